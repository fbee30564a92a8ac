# What users read of a result of consensus_cluster() or
# consensus_from_labels(): its accessors, how its clusters split from one
# k or resolution to the next, print() and as.data.frame().

# Without k, the accessors take best_k()'s; where best_k() has none, the
# classes are NA, with a message saying why.
consensus_classes <- function(x, k = NULL, resolution = NULL) {
  call <- sys.call()
  check_result(x, call)
  if (is.null(k) && is.null(resolution)) {
    at <- chosen_position(x)
    if (is.na(at)) {
      grid <- grid_of(x)
      message(attr(at, "reason"), "; give `", grid$name, "` for the classes of one of ",
              paste(setting_text(grid$values), collapse = ", "))
      return(stats::setNames(rep(NA_integer_, nrow(x$classes)), rownames(x$classes)))
    }
    return(x$classes[, at])
  }
  x$classes[, k_index(x, k, call, resolution = resolution)]
}

item_consensus <- function(x, k = NULL, resolution = NULL) {
  i <- k_index(x, k, sys.call(), resolution = resolution)
  x$item_consensus[[i]]
}

cluster_consensus <- function(x, k = NULL, resolution = NULL) {
  i <- k_index(x, k, sys.call(), resolution = resolution)
  x$cluster_consensus[[i]]
}

# The sizes of the consensus clusters of one k, named by cluster.
cluster_sizes <- function(x, k = NULL, resolution = NULL) {
  i <- k_index(x, k, sys.call(), resolution = resolution)
  class_sizes(x$classes[, i], x$k[i])
}

# How the consensus clusters of each k (or resolution) with a consensus
# split or persist at the next one with a consensus: one row per pair of
# clusters sharing items, the largest part of each cluster first.
cluster_splits <- function(x) {
  check_result(x, sys.call())
  splits_table(x)
}

splits_table <- function(x) {
  setting <- grid_of(x)$values
  shown <- which(colSums(!is.na(x$classes)) > 0L)
  steps <- lapply(seq_len(max(0L, length(shown) - 1L)), function(s) {
    a <- shown[s]
    b <- shown[s + 1L]
    shared <- shared_items(x$classes[, a], x$k[a], x$classes[, b], x$k[b])
    at <- which(shared > 0L, arr.ind = TRUE)
    at <- at[order(at[, 1L], -shared[at]), , drop = FALSE]
    items <- shared[at]
    data.frame(from = rep(setting[a], length(items)), from_class = unname(at[, 1L]),
               to = rep(setting[b], length(items)), to_class = unname(at[, 2L]),
               items = items, share_of_from = items / rowSums(shared)[at[, 1L]],
               share_of_to = items / colSums(shared)[at[, 2L]])
  })
  if (length(steps) == 0L)
    return(data.frame(from = setting[0L], from_class = integer(), to = setting[0L],
                      to_class = integer(), items = integer(), share_of_from = numeric(),
                      share_of_to = numeric()))
  do.call(rbind, steps)
}

# Of a run resampled within strata, each consensus cluster of one k (by
# default the chosen one): its size, how many strata it is found in, and
# each stratum's share of its items.
cluster_strata <- function(x, k = NULL, resolution = NULL) {
  call <- sys.call()
  check_result(x, call)
  if (is.null(x$strata))
    fail(call, "`x` was not resampled within strata: give consensus_cluster() `strata`, the sample or batch of each item")
  i <- if (is.null(k) && is.null(resolution)) chosen_index(x, call)
       else k_index(x, k, call, resolution = resolution)
  if (is.na(x$summary$pac[i]))
    fail(call, "%s has no consensus classes: every clustering failed or no pair was clustered together",
         setting_title(x, i))
  strata_table(x, i)
}

# The table of cluster_strata() for the i-th k. A cluster is found in a
# stratum that holds at least half the share of its items that it holds of
# all items with a class: a cluster spread over the strata as the items are
# is found in every one, a cluster of one sample's items in that one only,
# whatever the strata's sizes.
strata_table <- function(x, i) {
  classes <- x$classes[, i]
  counts <- shared_items(classes, max(1L, x$k[i]), as.integer(x$strata), nlevels(x$strata))
  colnames(counts) <- levels(x$strata)
  sizes <- rowSums(counts)
  shares <- counts / pmax(sizes, 1)
  expected <- colSums(counts) / max(1, sum(counts))
  found <- rowSums(counts > 0 & shares >= rep(expected / 2, each = nrow(counts)))
  out <- data.frame(cluster = seq_len(nrow(counts)), size = as.integer(sizes),
                    strata_found = as.integer(found))
  cbind(out, as.data.frame(shares, optional = TRUE), row.names = NULL)
}

print.consensus_cluster <- function(x, digits = 4L, ...) {
  check_digits(digits, sys.call())
  cat(run_text(x), "\n", sep = "")
  print(summary_table(x$summary, x$failures, digits, x$separation), row.names = FALSE)
  cat(chosen_text(x), "\n", sep = "")
  invisible(x)
}

# What the run was, as print() first says it.
run_text <- function(x) {
  reps <- range(vapply(x$labels, nrow, 0L))
  sprintf("Consensus clustering of %d items%s over %s clusterings per %s%s", nrow(x$classes),
          if (identical(x$path, "landmarks"))
            sprintf(" through %d landmarks (PAC from their pairs, with its standard error)",
                    length(x$landmarks)) else "",
          if (reps[1L] == reps[2L]) reps[1L] else paste(reps, collapse = " to "),
          if (over_resolutions(grid_of(x))) clustering_shown(x$settings) else "k",
          if (is.null(x$strata)) ""
          else sprintf(", each subsample drawn within %d strat%s", nlevels(x$strata),
                       if (nlevels(x$strata) == 1L) "um" else "a"))
}

# The summary as print() shows it, with how separated each row's clusters
# are where the run could tell (`separation`).
summary_table <- function(s, failures, digits, separation = NULL) {
  # Over resolutions, each row leads with its resolution and the clusters
  # its clusterings found.
  leading <- if (!is.null(s$resolution))
    list(resolution = setting_text(s$resolution),
         `clusters found` = ifelse(is.na(s$clusters_median), NA_character_, sprintf(
           "%g (%g-%g)", s$clusters_median, s$clusters_min, s$clusters_max)))
  table <- data.frame(c(leading, shown_statistics(s, digits)), check.names = FALSE,
                      stringsAsFactors = FALSE)
  if (!is.null(s$pac_se)) {
    table$PAC <- ifelse(is.na(s$pac), NA_character_, sprintf(
      "%s (%s)", format(round(s$pac, digits), nsmall = digits),
      format(round(s$pac_se, digits), nsmall = digits)))
    names(table)[names(table) == "PAC"] <- "PAC (se)"
  }
  if (!is.null(s$rcsi)) {
    table$`reference PAC` <- round(s$pac_reference, digits)
    table$RCSI <- round(s$rcsi, max(2L, digits - 2L))
    table$`p (Holm)` <- format.pval(s$p_adjusted, digits = 2L)
  }
  if (!is.null(separation)) table$`dip p` <- dip_text(separation$p_dip)
  if (any(failures > 0L)) table$`failed clusterings` <- as.integer(failures)
  table
}

# One row per k; with `k`, one row per item of that k: its class and its
# item consensus with its own cluster.
as.data.frame.consensus_cluster <- function(x, row.names = NULL, optional = FALSE, k = NULL,
                                            resolution = NULL, ...) {
  call <- sys.call()
  whole <- is.null(k) && is.null(resolution)
  out <- if (whole) x$summary else item_table(x, k_index(x, k, call, resolution = resolution))
  if (whole) out$failed_clusterings <- as.integer(x$failures)
  if (whole && !is.null(x$separation)) out$p_dip <- x$separation$p_dip
  if (!is.null(row.names)) {
    if (length(row.names) != nrow(out) || anyNA(row.names) || anyDuplicated(row.names))
      fail(call, "`row.names` must give %d distinct names, one per %s", nrow(out),
           if (whole) grid_of(x)$name else "item")
    row.names(out) <- row.names
  }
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
# larger one only refines. Of a run over several methods, the k of the
# (method, k or resolution) that stands out most among all of them
# (chosen_across()), attribute "clustering" naming the method.
best_k <- function(x, alpha = 0.05) {
  call <- sys.call()
  if (!missing(x) && inherits(x, "consensus_methods")) {
    check_alpha(alpha, call)
    return(choose_across(x, alpha))
  }
  check_result(x, call)
  check_alpha(alpha, call)
  choose_k(x, alpha)
}
