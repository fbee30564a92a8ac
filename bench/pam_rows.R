# pam given a subsample's rows against pam given their dist: the same
# labels, and the time of each (cluster::pam reorders a dist into its own
# order on every call; given rows it computes their Euclidean distance
# itself). 150 data sets of 50 to 800 items in 2 to 20 features, a third
# of them rounded (tied distances), a fifth scaled by 1,000 and offset by
# 10^6; k = 2..6; FastPAM1's swaps (pamonce = 3), as the run calls pam.
# Then, by the number of features, the time of each per subsample.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/pam_rows.R
source("bench/common.R")
set.seed(42)
differ <- 0L
total <- 0L
seconds <- c(dist = 0, rows = 0)
for (i in 1:150) {
  n <- sample(c(50, 120, 300, 800), 1L)
  p <- sample(c(2, 3, 5, 10, 20), 1L)
  x <- matrix(rnorm(n * p), n) + sample(0:3, n, TRUE) * 3
  if (i %% 3 == 0) x <- round(x, 0)
  if (i %% 5 == 0) x <- x * 1e3 + 1e6
  for (k in 2:6) {
    seconds[["dist"]] <- seconds[["dist"]] + system.time(
      from_dist <- cluster::pam(stats::dist(x), k, cluster.only = TRUE, pamonce = 3))[["elapsed"]]
    seconds[["rows"]] <- seconds[["rows"]] + system.time(
      from_rows <- cluster::pam(x, k, cluster.only = TRUE, pamonce = 3))[["elapsed"]]
    total <- total + 1L
    differ <- differ + !identical(unname(from_dist), unname(from_rows))
  }
}
processor_line()
cat(sprintf("labels differ in %d of %d; seconds from the dist (made each time) %.2f, from the rows %.2f (%.2fx)\n",
            differ, total, seconds[["dist"]], seconds[["rows"]], seconds[["dist"]] / seconds[["rows"]]))

# Where the rows stop paying: per subsample, the dist made once and read
# at k = 2..6, against pam computing the distance from the rows at each k.
for (n in c(200L, 800L)) for (p in c(5L, 10L, 20L, 40L, 80L)) {
  x <- matrix(rnorm(n * p), n) + sample(0:2, n, TRUE) * 3
  from_dist <- system.time(for (r in 1:3) {
    d <- stats::dist(x)
    for (k in 2:6) cluster::pam(d, k, cluster.only = TRUE, pamonce = 3)
  })[["elapsed"]]
  from_rows <- system.time(for (r in 1:3) for (k in 2:6)
    cluster::pam(x, k, cluster.only = TRUE, pamonce = 3))[["elapsed"]]
  cat(sprintf("%4d items, %2d features: the dist once %.3f s, the rows at each k %.3f s (%.2fx)\n",
              n, p, from_dist, from_rows, from_dist / from_rows))
}
