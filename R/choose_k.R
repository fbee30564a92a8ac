# Choosing k: against reference data without groups when the run has them
# (John et al. 2020), else by the lowest PAC (Senbabaoglu et al. 2014);
# either way, only a k whose clusters are separated (cluster_separation():
# every two of them two modes along the line between their centres and
# along the data, or, where their centres coincide, in their distances
# from it).

no_consensus <- function(grid) {
  sprintf("no %s has a consensus: every clustering failed or no pair was clustered together", grid)
}
# Why the lowest PAC chose nothing (lowest_pac_position()).
one_class <- function(grid) {
  sprintf("every %s's consensus is one class, or puts most items alone: try other %s",
          grid$name, grid_plural(grid))
}

# The chosen k, with attributes method ("reference" or "lowest PAC"),
# alpha, reason (when NA) and, over resolutions, the resolution whose
# consensus it is.
choose_k <- function(x, alpha = 0.05) {
  at <- chosen_position(x, alpha)
  k <- if (is.na(at)) NA_integer_ else x$summary$k[at]
  attributes(k) <- attributes(at)
  grid <- grid_of(x)
  if (over_resolutions(grid) && !is.na(at)) attr(k, "resolution") <- grid$values[at]
  k
}

# The row of the summary chosen (NA when none), with choose_k()'s
# attributes. Among ties, the first row: the smaller k, or resolution.
chosen_position <- function(x, alpha = 0.05) {
  summary <- x$summary
  if (all(is.na(summary$pac)))
    return(structure(NA_integer_, method = if (is.null(summary$p_adjusted)) "lowest PAC"
                                           else "reference", reason = no_consensus(grid_of(x)$name)))
  if (is.null(summary$p_adjusted)) {
    # The lowest PAC among the rows whose clusters are separated.
    at <- lowest_pac_position(x, separated_rows(x, alpha))
    if (is.na(at) && !is.na(lowest_pac_position(x)))
      return(structure(NA_integer_, method = "lowest PAC", alpha = alpha,
                       reason = not_separated(x, which(!degenerate_rows(x) & !is.na(summary$pac)))))
    return(structure(at, method = "lowest PAC", reason = if (is.na(at)) one_class(grid_of(x))))
  }
  count <- nrow(x$reference)
  stands_out <- !is.na(summary$p_adjusted) & summary$p_adjusted <= alpha
  grid <- grid_of(x)
  if (!any(stands_out))
    return(structure(NA_integer_, method = "reference", alpha = alpha, reason = sprintf(
      "no %s stands out from data without groups: no PAC is below the %d reference data sets' at level %s (Holm-adjusted over %d %s)",
      grid$name, count, format(alpha), sum(!is.na(summary$p_value)), grid_plural(grid))))
  chosen <- stands_out & separated_rows(x, alpha)
  if (!any(chosen))
    return(structure(NA_integer_, method = "reference", alpha = alpha, reason = not_separated(
      x, which(stands_out), sprintf("%s out from data without groups, but",
                                    if (sum(stands_out) == 1L) "stands" else "stand"))))
  rcsi <- ifelse(chosen, summary$rcsi, -Inf)
  structure(which(rcsi >= max(rcsi) - 1e-12)[1L], method = "reference", alpha = alpha)
}

# Which rows' clusters are separated at level alpha (all, where the run
# could not tell: a dist has no features to project).
separated_rows <- function(x, alpha) {
  p <- x$separation$p_dip
  if (is.null(p)) return(rep(TRUE, nrow(x$summary)))
  separated(p, alpha)
}

# Whether clusters whose least separated pair has dip test p-value `p_dip`
# are separated at level alpha (not where the test could not be made).
separated <- function(p_dip, alpha) !is.na(p_dip) & p_dip <= alpha

# Why none of the rows `at` was chosen, though each was a candidate (for
# the reason `why`, which leads, or for their PAC): the least separated
# pair of the closest of them.
not_separated <- function(x, at, why = NULL) {
  s <- x$separation
  best <- at[which.min(s$p_dip[at])]
  rows <- paste(vapply(at, function(i) row_text(x, i), ""), collapse = ", ")
  sprintf("%s; %s: clusters %s cannot be shown to be two modes (%s)",
          if (is.null(why)) sprintf("the clusters of no %s are separated", grid_of(x)$name)
          else if (length(at) == 1L) sprintf("%s %s its clusters are not separated", rows, why)
          else sprintf("%s %s the clusters of none are separated", rows, why),
          if (length(at) == 1L && !is.null(why)) "there" else sprintf("the closest, %s", row_text(x, best)),
          s$least_separated[best], pair_tests_text(s, best))
}

# How the least separated pair of row `i` of a run's separation `s` was
# tested: along the line, the data and between the centres, or, where its
# centres coincide, along the distance from its centre (runs made before
# those rules have no p_between, no p_radius).
pair_tests_text <- function(s, i) {
  radius <- if (is.null(s$p_radius)) NA_real_ else s$p_radius[i]
  if (!is.na(radius))
    return(sprintf("%s along the distance from their centre, which both share", dip_statement(radius)))
  between <- if (is.null(s$p_between)) NA_real_ else s$p_between[i]
  sprintf("%s along the line between their centres, %s along the data%s",
          dip_statement(s$p_line[i]), dip_text(s$p_path[i]),
          if (is.na(between)) "" else sprintf(", %s between the centres", dip_text(between)))
}

# A row by its k; or by its resolution, with the k it is cut at.
row_text <- function(x, i) {
  grid <- grid_of(x)
  if (!over_resolutions(grid)) sprintf("k = %d", x$summary$k[i])
  else sprintf("resolution %s (k = %d)", setting_text(grid$values[i]), x$summary$k[i])
}

# The row of lowest PAC among those whose clusterings have groups (and
# are `among` those asked for; NA when none), the first among ties. PAC is the share of pairs whose
# consensus is ambiguous, and it is low for want of pairs as well as for
# clear structure: clusterings that put every item in one cluster (a low
# resolution's, or a method that finds nothing at a k) leave no pairs
# apart, clusterings that put most items alone (a high resolution's)
# almost no pairs together, and both give a PAC near 0 that says nothing
# of structure.
lowest_pac_position <- function(x, among = TRUE) {
  pac <- replace(x$summary$pac, degenerate_rows(x) | !among, NA)
  if (all(is.na(pac))) return(NA_integer_)
  which(!is.na(pac) & pac <= min(pac, na.rm = TRUE) + 1e-12)[1L]
}

# The rows whose clusterings are mostly without groups, or without a
# consensus of two classes or more, which the lowest PAC never chooses.
degenerate_rows <- function(x) {
  is.na(x$summary$k) | x$summary$k < 2L |
    (if (is.null(x$without_groups)) vapply(x$labels, without_groups, NA) else x$without_groups)
}

# Whether most of the clusterings of a label matrix (one row each; 0 or NA
# where an item is not labelled) put every item they label in one
# cluster, or more than half of them alone in theirs. Clusterings that
# labelled nothing are not counted.
without_groups <- function(labels) {
  verdicts <- apply(labels, 1L, function(row) {
    row <- row[!is.na(row) & row != 0L]
    if (!length(row)) return(NA)
    sizes <- tabulate(match(row, unique(row)))
    length(sizes) == 1L || sum(sizes == 1L) > length(row) / 2
  })
  verdicts <- verdicts[!is.na(verdicts)]
  length(verdicts) > 0L && mean(verdicts) > 0.5
}

# The line print() ends with: what was chosen and how, and, over k,
# whether it lies at an edge of the k tried, past which a better k may lie.
chosen_text <- function(x) {
  grid <- grid_of(x)
  if (all(is.na(x$summary$pac))) return(paste0("N", substring(no_consensus(grid$name), 2L)))
  at <- chosen_position(x)
  over_k <- !over_resolutions(grid)
  bounds <- sprintf("%.2f to %.2f", x$pac_bounds[1L], x$pac_bounds[2L])
  references <- nrow(x$reference)
  if (identical(attr(at, "method"), "reference")) {
    lowest <- lowest_pac_position(x)
    stood_out <- !is.na(x$summary$p_adjusted) & x$summary$p_adjusted <= 0.05
    if (is.na(at) && any(stood_out))
      return(sprintf("No %s chosen: %s", grid$name, attr(at, "reason")))
    if (is.na(at))
      return(sprintf("No %s stands out from data without groups (%d reference%s, Holm-adjusted p > 0.05 for every %s)%s",
                     grid$name, references, if (references == 1L) "" else "s", grid$name,
                     if (is.na(lowest)) "" else sprintf("; the lowest PAC (%s) is at %s", bounds,
                                                        row_text(x, lowest))))
    return(chosen_edge(sprintf(
      "%s, of largest RCSI (%.2f) among the %s whose PAC is below %d reference%s (Holm-adjusted p = %s)%s",
      if (over_k) sprintf("Best k: %d", x$summary$k[at]) else sprintf("Best: %s", row_text(x, at)),
      x$summary$rcsi[at], grid_plural(grid), references, if (references == 1L) "'s" else "s'",
      format.pval(x$summary$p_adjusted[at], digits = 2L), separated_text(x, at)), x, at))
  }
  if (is.na(at)) return(sprintf("No %s chosen: %s", grid$name, attr(at, "reason")))
  tested <- !is.null(x$separation)
  pac <- replace(x$summary$pac, degenerate_rows(x) | !separated_rows(x, 0.05), NA)
  tied <- sum(!is.na(pac) & pac <= pac[at] + 1e-12) > 1L
  lower <- lowest_pac_position(x)
  text <- sprintf("Lowest PAC (%s)%s: %s%s%s%s%s", bounds,
                  if (tested) sprintf(" among the %s whose clusters are separated", grid_plural(grid))
                  else "", row_text(x, at),
                  if (!over_k) ", k the number of clusters found most often there"
                  else if (tied) ", the smaller among ties" else "",
                  if (tested) sprintf(" (%s)", dip_statement(x$separation$p_dip[at])) else "",
                  if (!is.na(lower) && lower != at)
                    sprintf("; %s has a lower PAC, but its clusters are not separated", row_text(x, lower))
                  else "",
                  if (identical(x$settings$data, "matrix"))
                    "; `reference` tests it against data without groups" else "")
  chosen_edge(text, x, at)
}

# How far apart the chosen row's clusters are, where the run could tell.
separated_text <- function(x, at) {
  p <- x$separation$p_dip[at]
  if (is.null(p)) "" else sprintf(", its clusters separated (%s)", dip_statement(p))
}

# Over k, a note on a chosen k at an edge of those tried.
chosen_edge <- function(text, x, at) {
  k <- x$summary$k
  if (over_resolutions(grid_of(x)) || is.na(at) || length(k) < 2L) return(text)
  best <- k[at]
  edge <- if (best == max(k)) "the largest k tried: larger k may do better"
          else if (best == min(k) && best > 2L) "the smallest k tried: smaller k may do better"
  if (is.null(edge)) text else sprintf("%s\nk = %d is %s", text, best, edge)
}
