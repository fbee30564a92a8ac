# pam's first medoids (its BUILD phase) found once per subsample for every
# k, against pam building them again at each k: the same labels, and the
# time of each. Through the package's own pam method (what a run calls),
# against cluster::pam called at each k as the run called it before
# (FastPAM1's swaps, pamonce = 3). 200 data sets of 30 to 800 items in 2
# to 40 features, a third rounded and a quarter rounded to halves (tied
# distances), a fifth offset by 10^6, a seventh of them with items drawn
# twice or more (duplicated items); half given as a dist; k = 2 to 4..9.
# Then the time per subsample of 800 items, k = 2..6, by the number of
# features; by the number of items; and FastPAM1 on a lattice.
#   R_LIBS=<library> OPENBLAS_NUM_THREADS=1 Rscript bench/pam_build.R
source("bench/common.R")
suppressPackageStartupMessages(library(Quillmar))
method <- Quillmar:::clustering_method("pam", "average", NULL, list(), quote(bench()))
shared_labels <- function(x, ks) {
  prepared <- method$prepare(x, list(), ks)
  lapply(ks, function(k) method$label(prepared, k, list()))
}
each_k_labels <- function(x, ks) {
  if (!inherits(x, "dist") && ncol(x) > Quillmar:::pam_row_features) x <- stats::dist(x)
  lapply(ks, function(k) cluster::pam(x, k, cluster.only = TRUE, pamonce = 3L))
}
set.seed(2)
differ <- 0L
total <- 0L
seconds <- c(each = 0, shared = 0)
for (i in 1:200) {
  n <- sample(c(30, 50, 200, 800), 1L)
  p <- sample(c(2, 5, 10, 20, 40), 1L)
  x <- matrix(rnorm(n * p), n) + sample(0:3, n, TRUE) * sample(c(0, 2), 1L)
  if (i %% 3 == 0) x <- round(x)
  if (i %% 4 == 0) x <- round(x * 2) / 2
  if (i %% 5 == 0) x <- x + 1e6
  if (i %% 7 == 0) x <- x[sample(n, n, TRUE), ]
  if (i %% 2 == 0) x <- stats::dist(x)
  ks <- 2:sample(4:9, 1L)
  seconds[["each"]] <- seconds[["each"]] + system.time(each <- each_k_labels(x, ks))[["elapsed"]]
  seconds[["shared"]] <- seconds[["shared"]] + system.time(shared <- shared_labels(x, ks))[["elapsed"]]
  total <- total + length(ks)
  differ <- differ + sum(!mapply(identical, each, shared))
}
processor_line()
cat(sprintf("labels differ in %d of %d clusterings; seconds, BUILD at each k %.2f, once %.2f (%.2fx)\n",
            differ, total, seconds[["each"]], seconds[["shared"]],
            seconds[["each"]] / seconds[["shared"]]))
for (p in c(5L, 10L, 20L, 40L, 80L)) {
  x <- matrix(rnorm(800 * p), 800) + sample(0:2, 800, TRUE) * 3
  each <- system.time(for (r in 1:5) each_k_labels(x, 2:6))[["elapsed"]]
  shared <- system.time(for (r in 1:5) shared_labels(x, 2:6))[["elapsed"]]
  cat(sprintf("800 items, %2d features, k = 2..6: BUILD at each k %.1f ms, once %.1f ms (%.2fx)\n",
              p, each / 5 * 1e3, shared / 5 * 1e3, each / shared))
}

# Where finding them once starts to pay (pam_build_items): by the number
# of items, 10 features, k = 2..6, the medoids found once at any size.
assignInNamespace("pam_build_items", 0L, "Quillmar")
for (n in c(30L, 60L, 100L, 150L, 200L, 400L)) {
  x <- matrix(rnorm(n * 10), n) + sample(0:2, n, TRUE) * 2
  reps <- max(3L, round(20000 / n))
  each <- system.time(for (r in seq_len(reps)) each_k_labels(x, 2:6))[["elapsed"]]
  shared <- system.time(for (r in seq_len(reps)) shared_labels(x, 2:6))[["elapsed"]]
  cat(sprintf("%3d items, 10 features, k = 2..6, found once at any size: %.2fx\n", n, each / shared))
}

# FastPAM1's swaps against the original algorithm's where two swaps lower
# the cost equally: subsamples of 16 of the 20 points of a 4 x 4 lattice
# (two of its points three times), k = 2..5.
lattice <- as.matrix(expand.grid(1:4, 1:4))[rep(1:16, c(3, rep(1, 14), 3)), ]
set.seed(1)
cost <- c(same = 0L, lower = 0L, higher = 0L)
total <- 0L
for (r in 1:300) {
  x <- lattice[sort(sample(20, 16)), ]
  for (k in 2:5) {
    fast <- cluster::pam(x, k, pamonce = 3L)
    original <- cluster::pam(x, k)
    total <- total + 1L
    if (identical(fast$clustering, original$clustering)) next
    change <- fast$objective[["swap"]] - original$objective[["swap"]]
    at <- if (abs(change) < 1e-12) "same" else if (change < 0) "lower" else "higher"
    cost[[at]] <- cost[[at]] + 1L
  }
}
cat(sprintf("lattice: FastPAM1's labels differ from the original's in %d of %d clusterings: %d at the same cost, %d lower, %d higher\n",
            sum(cost), total, cost[["same"]], cost[["lower"]], cost[["higher"]]))
