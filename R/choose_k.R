# Choosing k: against reference data without groups when the run has them
# (John et al. 2020), else by the lowest PAC (Senbabaoglu et al. 2014).

# PAC is a share of pairs, so 0 has no logarithm: PAC is floored at half the
# smallest share above 0 that n items can have, one pair in all n(n - 1)/2.
# Below any PAC a run can give, the floor only bounds how far a PAC of 0
# stands out (its RCSI stays finite).
pac_floor <- function(n) 0.5 / (n * (n - 1) / 2)

# Per k, from the data's PAC and the references' (a reference x k matrix):
# the references' mean PAC and its standard deviation; RCSI, the mean of
# log reference PAC minus log PAC (John et al. 2020); p_value, the chance
# that a data set without groups has a PAC at or below the data's, with
# PAC's angular transform asin(sqrt(PAC)) taken as normal among the
# references: the predictive t distribution of one more draw of a normal
# whose mean and standard deviation are estimated from the R references,
# t = (a - mean) / (sd sqrt(1 + 1/R)) on R - 1 degrees of freedom, which
# gives p-values below 1/R and allows for the estimates' own error. PAC is
# a share of pairs, and the angular transform is the one that steadies a
# share's spread; PAC itself puts too much of a normal below 0, so that a
# PAC of 0 stands out little, and its log stretches the references' lower
# tail (a Gaussian sometimes has a split that holds at some k) further
# than a normal's. The three were compared on data sets without groups
# (bench/README.md, "Choosing k against reference data"); on three groups
# of 20 items (the tests) the angular transform found them where PAC
# itself did not.
# p_empirical is the Monte Carlo p-value (1 + references at or below) /
# (1 + R), which assumes no distribution but cannot go below 1 / (1 + R);
# p_adjusted, p_value corrected over the k by Holm's method. With one
# reference, or references that all have the same PAC, p_value is
# p_empirical.
reference_statistics <- function(pac, values, n) {
  floor <- pac_floor(n)
  columns <- vapply(seq_along(pac), function(i) {
    reference <- values[, i]
    reference <- reference[!is.na(reference)]
    if (is.na(pac[i]) || !length(reference)) return(rep(NA_real_, 5L))
    count <- length(reference)
    spread <- if (count > 1L) stats::sd(reference) else 0
    empirical <- (1 + sum(reference <= pac[i])) / (1 + count)
    angle <- asin(sqrt(reference))
    p <- if (count > 1L && stats::sd(angle) > 0)
      stats::pt((asin(sqrt(pac[i])) - mean(angle)) / (stats::sd(angle) * sqrt(1 + 1 / count)),
                count - 1L)
    else empirical
    c(mean(reference), if (count > 1L) spread else NA_real_,
      mean(log(pmax(reference, floor))) - log(max(pac[i], floor)), p, empirical)
  }, numeric(5L))
  out <- data.frame(pac_reference = columns[1L, ], pac_reference_sd = columns[2L, ],
                    rcsi = columns[3L, ], p_value = columns[4L, ], p_empirical = columns[5L, ])
  out$p_adjusted <- stats::p.adjust(out$p_value, "holm")
  out
}

# The k to report. With references: among the k whose PAC is below the
# references' at level alpha after Holm's correction over all the k tried,
# the one of largest RCSI (the smaller among ties); NA when there is none.
# Holm's step-down keeps the chance of naming any k on data without groups
# at most alpha whatever the number of k and however their PACs depend on
# each other, and is uniformly more powerful than Bonferroni's. Without
# references: the lowest PAC, and among ties the smaller k: well-separated
# groups give a PAC of 0 at their number and also at larger k whenever the
# extra clusters split a group the same way in every subsample (a stray
# item, a tight subgroup), and the smaller k is then the structure the
# larger one only refines.
best_k <- function(x, alpha = 0.05) {
  call <- sys.call()
  check_result(x, call)
  check_alpha(alpha, call)
  choose_k(x, alpha)
}

no_consensus <- function(grid) {
  sprintf("no %s has a consensus: every clustering failed or no pair was clustered together", grid)
}
one_class <- "every resolution's consensus is one class, or puts most items alone: try other resolutions"

# The chosen k, with attributes method ("reference" or "lowest PAC"),
# alpha, reason (when NA) and, over resolutions, the resolution whose
# consensus it is.
choose_k <- function(x, alpha = 0.05) {
  at <- chosen_position(x, alpha)
  k <- if (is.na(at)) NA_integer_ else x$summary$k[at]
  attributes(k) <- attributes(at)
  if (!is.null(x$resolution) && !is.na(at)) attr(k, "resolution") <- x$resolution[at]
  k
}

# The row of the summary chosen (NA when none), with choose_k()'s
# attributes. Among ties, the first row: the smaller k, or resolution.
chosen_position <- function(x, alpha = 0.05) {
  summary <- x$summary
  if (all(is.na(summary$pac)))
    return(structure(NA_integer_, method = if (is.null(summary$p_adjusted)) "lowest PAC"
                                           else "reference", reason = no_consensus(result_grid(x))))
  if (is.null(summary$p_adjusted)) {
    at <- lowest_pac_position(x)
    return(structure(at, method = "lowest PAC", reason = if (is.na(at)) one_class))
  }
  count <- nrow(x$reference)
  stands_out <- !is.na(summary$p_adjusted) & summary$p_adjusted <= alpha
  grid <- result_grid(x)
  if (!any(stands_out))
    return(structure(NA_integer_, method = "reference", alpha = alpha, reason = sprintf(
      "no %s stands out from data without groups: no PAC is below the %d reference data sets' at level %s (Holm-adjusted over %d %s)",
      grid, count, format(alpha), sum(!is.na(summary$p_value)),
      if (grid == "k") "k" else "resolutions")))
  rcsi <- ifelse(stands_out, summary$rcsi, -Inf)
  structure(which(rcsi >= max(rcsi) - 1e-12)[1L], method = "reference", alpha = alpha)
}

# The row of lowest PAC among those whose clusterings have groups (NA
# when none), the first among ties. PAC is the share of pairs whose
# consensus is ambiguous, and it is low for want of pairs as well as for
# clear structure: clusterings that put every item in one cluster (a low
# resolution's, or a method that finds nothing at a k) leave no pairs
# apart, clusterings that put most items alone (a high resolution's)
# almost no pairs together, and both give a PAC near 0 that says nothing
# of structure.
lowest_pac_position <- function(x) {
  degenerate <- is.na(x$summary$k) | x$summary$k < 2L |
    (if (is.null(x$without_groups)) vapply(x$labels, without_groups, NA) else x$without_groups)
  pac <- replace(x$summary$pac, degenerate, NA)
  if (all(is.na(pac))) return(NA_integer_)
  which(!is.na(pac) & pac <= min(pac, na.rm = TRUE) + 1e-12)[1L]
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

lowest_pac_k <- function(x) x$summary$k[lowest_pac_position(x)]

# The line print() ends with: the k chosen and how, and whether it lies at
# an edge of the k tried, past which a better k may lie.
chosen_k_text <- function(x) {
  if (!is.null(x$resolution)) return(chosen_resolution_text(x))
  text <- chosen_by_text(x)
  best <- choose_k(x)
  if (is.na(best) || length(x$k) < 2L) return(text)
  edge <- if (best == max(x$k)) "the largest k tried: larger k may do better"
          else if (best == min(x$k) && best > 2L) "the smallest k tried: smaller k may do better"
  if (is.null(edge)) text else sprintf("%s\nk = %d is %s", text, best, edge)
}

chosen_by_text <- function(x) {
  best <- choose_k(x)
  if (all(is.na(x$summary$pac)))
    return(paste0("N", substring(no_consensus("k"), 2L)))
  lowest <- lowest_pac_k(x)
  bounds <- sprintf("%.2f to %.2f", x$pac_bounds[1L], x$pac_bounds[2L])
  if (identical(attr(best, "method"), "reference")) {
    if (is.na(best))
      return(sprintf("No k stands out from data without groups (%d reference%s, Holm-adjusted p > 0.05 for every k); the lowest PAC (%s) is at k = %d",
                     nrow(x$reference), if (nrow(x$reference) == 1L) "" else "s", bounds, lowest))
    i <- chosen_position(x)
    return(sprintf("Best k: %d, of largest RCSI (%.2f) among the k whose PAC is below %d reference%s (Holm-adjusted p = %s)",
                   best, x$summary$rcsi[i], nrow(x$reference),
                   if (nrow(x$reference) == 1L) "'s" else "s'",
                   format.pval(x$summary$p_adjusted[i], digits = 2L)))
  }
  pac <- x$summary$pac
  tied <- sum(!is.na(pac) & pac <= min(pac, na.rm = TRUE) + 1e-12) > 1L
  sprintf("Lowest PAC (%s): k = %d%s%s", bounds, best, if (tied) ", the smaller among ties" else "",
          if (identical(x$settings$data, "matrix"))
            "; `reference` tests it against data without groups" else "")
}
