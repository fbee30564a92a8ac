# A fixed table of calls on small data with fixed seeds, and what each
# returns that a user sees. fixtures/golden.rds holds what they returned
# when the table was made; test-golden.R checks that they still do.
golden_calls <- function() {
  x <- withr::with_seed(11, {
    centres <- matrix(c(0, 0, 0, 4, 4, 4, 0, 4, 0, 4, 0, 4), 3)
    m <- centres[rep(1:3, each = 12), ] + matrix(rnorm(36 * 4), 36)
    rownames(m) <- sprintf("s%02d", 1:36)
    m
  })
  labels <- withr::with_seed(2, matrix(sample(c(0:3, NA), 30 * 40, replace = TRUE), 30))
  colnames(labels) <- sprintf("i%02d", 1:40)
  by_k <- withr::with_seed(3, lapply(c(`2` = 2, `3` = 3), function(k)
    matrix(sample(c(0, seq_len(k)), 25 * 36, replace = TRUE), 25)))
  quiet <- function(expr) suppressMessages(suppressWarnings(expr))
  run <- function(...) quiet(consensus_cluster(x, reps = 12, seed = 7, progress = FALSE, ...))
  own_cluster <- function(x, k, ...) stats::cutree(stats::hclust(stats::dist(x), "complete"), k)
  list(
    counts = co_label_counts(labels),
    counts_blocks = withr::with_options(list(quillmar.block_items = 16L),
                                        co_label_counts(labels)),
    matrix = consensus_matrix(labels),
    matrix_blocks = withr::with_options(list(quillmar.block_items = 16L),
                                        consensus_matrix(labels)),
    dist = consensus_dist(labels),
    dist_blocks = withr::with_options(list(quillmar.block_items = 16L),
                                      consensus_dist(labels, unsampled = 0.5)),
    kmeans = run(k = 2:4),
    pam = run(k = 2:4, cluster = "pam"),
    hclust = run(k = 2:4, cluster = "hclust"),
    hclust_pearson = run(k = 2:4, cluster = "hclust", distance = "pearson",
                         linkage = "complete"),
    hclust_dist = quiet(consensus_cluster(stats::dist(x), k = 2:3, reps = 10, seed = 4,
                                          cluster = "hclust", progress = FALSE)),
    own_function = run(k = 2:3, cluster = own_cluster, p_feature = 0.75),
    keep = run(k = 2:3, keep_consensus = TRUE),
    blocks = withr::with_options(list(quillmar.block_items = 8L), run(k = 2:3)),
    from_labels = quiet(consensus_from_labels(by_k)),
    landmarks = run(k = 2:3, landmarks = 20),
    from_labels_landmarks = quiet(consensus_from_labels(by_k, landmarks = 18, seed = 9)),
    reference = run(k = 2:4, reference = 3),
    leiden = run(cluster = "leiden", resolution = c(0.5, 1.5), neighbours = 8)
  )
}

# What a user reads from each result: the whole of a count, matrix or dist;
# of a consensus clustering, every summary, class, item and cluster
# consensus, CDF (and its standard error), kept consensus, best_k() and the
# printed table.
golden_view <- function(results) {
  lapply(results, function(r) {
    if (!inherits(r, "consensus_cluster")) return(r)
    list(summary = r$summary, classes = r$classes, item = r$item_consensus,
         cluster = r$cluster_consensus, cdf = r$cdf, cdf_se = r$cdf_se,
         consensus = r$consensus, reference = r$reference, failures = r$failures,
         landmarks = r$landmarks, best = suppressMessages(best_k(r)),
         printed = utils::capture.output(print(r)))
  })
}

# Item consensus is summed by R's %*% and crossprod (item_consensus_of()),
# whose order of additions is the BLAS's, and through landmarks in the
# landmarks' order (landmark_block()), where the fixture's sums were the
# BLAS's: OpenBLAS orders them otherwise than the reference BLAS, and the
# sums then differ in the last bits. Cluster consensus is read from the same sums, and the
# summary's mean cluster consensus is their mean. golden_split() takes
# these out of a view (`summed`) and leaves in their place their shape,
# names and NAs (`exact`), so that all else of a view, and those, are
# compared exactly. The rest is not summed by the BLAS: counts, consensus
# values, the CDF and PAC are counted without it, and the printed table
# shows none of the sums. Two things read the BLAS's results and stay
# exact all the same, as long as no rounding decides them: an item's class
# through landmarks is the cluster of its highest item consensus (it moves
# only where two clusters tie), and reference data are drawn through the
# data's SVD and %*% (their PAC moves only if a clustering of them does).
golden_split <- function(view) {
  if (!is.list(view) || is.null(view$printed)) return(list(exact = view, summed = NULL))
  summed <- list(item = view$item, cluster = view$cluster,
                 mean_cluster_consensus = view$summary$mean_cluster_consensus)
  view$item <- lapply(view$item, is.na)
  view$cluster <- lapply(view$cluster, is.na)
  if (!is.null(view$summary$mean_cluster_consensus))
    view$summary$mean_cluster_consensus <- is.na(view$summary$mean_cluster_consensus)
  list(exact = view, summed = summed)
}

# How far the BLAS's sums may move, relative to their size. A mean of the
# consensus of up to n pairs (values in [0, 1]), added in two orders, is
# off by at most about 2 (n - 1) units of rounding (2^-53) between them:
# 8e-15 for the 36 items here (OpenBLAS moves them by 2.4e-16). A real
# change moves a pair's consensus by at least 1 / reps, an item's by about
# 1e-3: far beyond 1e-12.
golden_tolerance <- 1e-12
