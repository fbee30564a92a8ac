# Several clustering methods on the same resamplings
# (consensus_cluster(cluster = c("kmeans", "hclust", "leiden"))): each
# method's result as a run of it alone would give, which (method, k or
# resolution) stands out most among all of them, and how far the methods
# agree on the classes each chose.

# `results`, one consensus_cluster result per method, named by method.
new_consensus_methods <- function(results, call) {
  out <- list(methods = results, summary = across_summary(results))
  at <- chosen_across(out)
  out$agreement <- agreement(results, if (!is.na(at)) out$summary$k[at])
  out$settings <- results[[1L]]$settings[c("reps", "p_item", "p_feature", "seed", "reference",
                                                  "engine")]
  out$call <- call
  class(out) <- "consensus_methods"
  out
}

# Every method's summary in one table: the method, what its row was made
# at (k, or resolution), the number of consensus classes, PAC and, with
# reference data, the references' statistics, their p-values adjusted by
# Holm's method over all rows of all methods.
across_summary <- function(results) {
  rows <- lapply(names(results), function(name) {
    x <- results[[name]]
    grid <- grid_of(x)
    s <- x$summary
    out <- data.frame(method = name, grid = grid$name, value = as.numeric(grid$values),
                      k = s$k, pac = s$pac, own_choice = seq_len(nrow(s)) %in% chosen_position(x),
                      stringsAsFactors = FALSE)
    if (!is.null(s$p_value))
      out <- cbind(out, s[c("pac_reference", "rcsi", "p_value", "p_empirical")])
    out$p_dip <- if (is.null(x$separation)) NA_real_ else x$separation$p_dip
    out
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  if (!is.null(out$p_value)) out$p_adjusted <- stats::p.adjust(out$p_value, "holm")
  out
}

# The row of the summary across methods chosen (NA when none), with
# attributes method ("reference" or "lowest PAC"), alpha and reason. With
# references: among the rows whose PAC is below their method's references
# at level alpha after Holm's correction over every row of every method,
# the one of largest RCSI, which keeps the chance of naming any row on
# data without groups at most alpha whatever the number of methods.
# Without them: clearest_across().
chosen_across <- function(x, alpha = 0.05) {
  s <- x$summary
  if (all(is.na(s$pac)))
    return(structure(NA_integer_, method = if (is.null(s$p_adjusted)) "lowest PAC" else "reference",
                     reason = "no method has a consensus at any k or resolution"))
  if (is.null(s$p_adjusted))
    return(clearest_across(s, alpha, identical(x$methods[[1L]]$settings$data, "matrix")))
  stands_out <- !is.na(s$p_adjusted) & s$p_adjusted <= alpha
  if (!any(stands_out))
    return(structure(NA_integer_, method = "reference", alpha = alpha, reason = sprintf(
      "no method stands out from data without groups at any k or resolution: no PAC is below the reference data sets' at level %s (Holm-adjusted over %d rows of %d methods)",
      format(alpha), sum(!is.na(s$p_value)), length(x$methods))))
  # Separated clusters, as for one method (choose_k.R); a method that
  # could not tell (data without features) is taken as separated.
  chosen <- stands_out & (is.na(s$p_dip) | s$p_dip <= alpha)
  if (!any(chosen))
    return(structure(NA_integer_, method = "reference", alpha = alpha, reason = sprintf(
      "%d (method, k or resolution) stand out from data without groups, but the clusters of none are separated (the closest's least separated pair: %s)",
      sum(stands_out), dip_statement(min(s$p_dip[stands_out])))))
  rcsi <- ifelse(chosen, s$rcsi, -Inf)
  structure(which(rcsi >= max(rcsi) - 1e-12)[1L], method = "reference", alpha = alpha)
}

# Without references, the row of lowest PAC among the rows of every
# method whose consensus is clear (PAC at most `clear_pac`: at most a
# tenth of the pairs ambiguous, by the interval of Senbabaoglu et al.
# 2014) and whose clusters are separated at level alpha (choose_k.R); of
# equal PAC, the larger k. The separation test is what makes a row a
# number of clusters; PAC alone would choose the method rather than the
# structure (hierarchical clustering of a subsample has no random start,
# and its PAC is low at every k), and without a separation test (a dist,
# `features` FALSE) nothing is chosen. Two rows of equal PAC, both
# separated, are most often two methods without a random start at PAC 0,
# or one at two k: the larger k parts clusters the smaller one leaves
# together, each as separated and as stable. Over the rows of 4 methods
# (bench/README.md, "Choosing across methods"), the cap on PAC halves
# how often a k is named on data without groups (2 of 100 with it).
clearest_across <- function(s, alpha, features) {
  if (!features)
    return(structure(NA_integer_, method = "lowest PAC", reason = paste(
      "a dist has no features to test whether clusters are separated, and PAC alone does not",
      "compare methods, whose clusterings differ in stability whatever the data:",
      "each method's own choice stands; give the data as a matrix for a choice across methods")))
  if (all(is.na(s$p_dip)))
    return(structure(NA_integer_, method = "lowest PAC", reason = paste(
      "every method's consensus is one class, or puts most items alone, at every k or resolution:",
      "try other k or resolutions")))
  candidate <- !is.na(s$pac) & s$pac <= clear_pac & separated(s$p_dip, alpha)
  if (!any(candidate))
    return(structure(NA_integer_, method = "lowest PAC", alpha = alpha, reason = sprintf(
      "no method has a clear consensus (PAC at most %s) whose clusters are separated at level %s, at any k or resolution",
      format(clear_pac), format(alpha))))
  pac <- ifelse(candidate, s$pac, Inf)
  lowest <- which(pac <= min(pac) + 1e-12)
  structure(lowest[which.max(s$k[lowest])], method = "lowest PAC", alpha = alpha)
}

# The largest PAC of a consensus the choice across methods without
# references calls clear.
clear_pac <- 0.1

# The k chosen across methods, with chosen_across()'s attributes and the
# method chosen ("clustering") and, for a graph method, its resolution.
choose_across <- function(x, alpha = 0.05) {
  at <- chosen_across(x, alpha)
  k <- if (is.na(at)) NA_integer_ else x$summary$k[at]
  attributes(k) <- attributes(at)
  if (!is.na(at)) {
    attr(k, "clustering") <- x$summary$method[at]
    if (x$summary$grid[at] == "resolution") attr(k, "resolution") <- x$summary$value[at]
  }
  k
}

# How far each pair of methods agree: the adjusted Rand index (Hubert and
# Arabie 1985) between the classes each chose on its own (best_k()'s for
# it alone), or where it chose none, its classes at `k` (the k chosen
# across methods: its row of that k, the first such resolution's over
# resolutions), over the items both classed; NA where a method has
# neither.
agreement <- function(results, k = NULL) {
  classes <- lapply(results, function(x) {
    at <- chosen_position(x)
    if (is.na(at) && !is.null(k)) at <- which(x$summary$k == k)[1L]
    if (is.na(at)) NULL else x$classes[, at]
  })
  m <- length(results)
  out <- matrix(NA_real_, m, m, dimnames = list(names(results), names(results)))
  for (a in seq_len(m)) for (b in seq_len(m)) {
    if (is.null(classes[[a]]) || is.null(classes[[b]])) next
    out[a, b] <- adjusted_rand(classes[[a]], classes[[b]])
  }
  out
}

# The adjusted Rand index of two labellings of the same items (Hubert and
# Arabie 1985): the Rand index corrected for the agreement expected by
# chance under the two labellings' cluster sizes, 1 for the same
# partition, about 0 for unrelated ones. Items without a label in either
# are left out; NA with fewer than two items left.
adjusted_rand <- function(a, b) {
  known <- !is.na(a) & !is.na(b)
  a <- a[known]
  b <- b[known]
  n <- length(a)
  if (n < 2L) return(NA_real_)
  pairs <- function(counts) sum(counts * (counts - 1) / 2)
  both <- pairs(as.vector(table(a, b)))
  first <- pairs(as.vector(table(a)))
  second <- pairs(as.vector(table(b)))
  expected <- first * second / pairs(n)
  most <- (first + second) / 2
  if (most == expected) return(if (both == most) 1 else 0)
  (both - expected) / (most - expected)
}
