# Consensus clustering of the iris measurements: k-means on random 80%
# subsamples, then how often each pair of flowers was clustered together.
x <- scale(iris[, 1:4])
n <- nrow(x)
runs <- 200L
set.seed(1)

labels <- matrix(0L, runs, n)  # 0: left out of that subsample
clustering_time <- system.time(
  for (r in seq_len(runs)) {
    keep <- sort(sample.int(n, round(0.8 * n)))
    labels[r, keep] <- kmeans(x[keep, ], centers = 3, nstart = 1)$cluster
  }
)[["elapsed"]]

counting_time <- system.time(
  counts <- .Fortran(Quillmar:::C_cconsensus, labels, n, runs,
                     integer(n * (n - 1) / 2), 0L, NAOK = TRUE)[[4L]]
)[["elapsed"]]

# Item pairs in dist order.
pair_k <- rep(seq_len(n - 1), (n - 1):1)
pair_l <- unlist(lapply(seq_len(n - 1), function(k) (k + 1):n))
show <- function(idx) {
  data.frame(item1 = pair_k[idx], species1 = iris$Species[pair_k[idx]],
             item2 = pair_l[idx], species2 = iris$Species[pair_l[idx]],
             together = counts[idx])
}
cat(sprintf("%d k-means clusterings of %d flowers, %d pairs\n\n",
            runs, n, length(counts)))
cat("Pairs most often clustered together:\n")
print(show(head(order(counts, decreasing = TRUE), 5)), row.names = FALSE)
cat("\nPairs least often clustered together:\n")
print(show(head(order(counts), 5)), row.names = FALSE)
cat(sprintf("\nclusterings: %.3f s; counting: %.4f s\n",
            clustering_time, counting_time))
