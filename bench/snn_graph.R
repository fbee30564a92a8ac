# The shared-nearest-neighbour graph of one subsample: Quillmar's (the
# weights of a block of cells at a time, pruned at once) against bluster's
# makeSNNGraph(type = "jaccard") pruned after, as Quillmar built it before;
# the same neighbours (BiocNeighbors), the same edges and weights checked
# identical. Times are medians of 3 after one untimed run; memory is R's
# heap peak above the start (gc()'s "max used").
#   OPENBLAS_NUM_THREADS=1 Rscript bench/snn_graph.R [cells ...]
suppressPackageStartupMessages({
  library(Quillmar)
  library(igraph)
})
source("bench/common.R")
args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.integer(args) else c(10000L, 40000L)
processor_line()
snn_graph <- get("snn_graph", asNamespace("Quillmar"))
bluster_pruned <- function(x, k) {
  graph <- bluster::makeSNNGraph(x, k = k, type = "jaccard")
  delete_edges(graph, which(E(graph)$weight < 1 / 15))
}
timed <- function(f) {
  f()
  gc(reset = TRUE)
  start <- sum(gc()[, 2L])
  times <- numeric(3)
  for (i in seq_along(times)) times[i] <- system.time(result <- f())[["elapsed"]]
  list(result = result, seconds = median(times), peak_mb = sum(gc()[, 6L]) - start)
}
for (n in sizes) {
  set.seed(1)
  # 12 groups in 20 principal components, as cells.
  x <- matrix(rnorm(12 * 20, sd = 3), 12)[sample.int(12, n, replace = TRUE), ] +
    matrix(rnorm(n * 20), n)
  # The neighbour search draws from the random numbers: the same seed for both.
  ours <- timed(function() { set.seed(2); snn_graph(x, 20L) })
  theirs <- timed(function() { set.seed(2); bluster_pruned(x, 20L) })
  same <- identical(as_adjacency_matrix(ours$result, attr = "weight"),
                    as_adjacency_matrix(theirs$result, attr = "weight"))
  cat(sprintf("%d cells, 20 neighbours: Quillmar %.1f s (peak %.0f MB), bluster + pruning %.1f s (peak %.0f MB): %.1fx; %d edges, identical: %s\n",
              n, ours$seconds, ours$peak_mb, theirs$seconds, theirs$peak_mb,
              theirs$seconds / ours$seconds, ecount(ours$result), same))
}
