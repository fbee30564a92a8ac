# The R layer at scale, one case per process so that /usr/bin/time -v gives
# each its own peak:
#   /usr/bin/time -v Rscript bench/scale.R <case>
# Cases: dist40k (consensus_dist, 40,000 items x 100 clusterings, labels
# 1..10, 20% unlabelled), dist65k (65,536 x 20), counts40k (co_label_counts,
# 40,000 x 100), and the label forms: tall16 (1e6 clusterings x 2 items,
# labels 1..16), few_large (50,000 x 200, a few large labels), wide_1e6
# (1000 x 2000, labels up to 1e6).
library(Quillmar)
case <- commandArgs(trailingOnly = TRUE)[1L]
set.seed(1)
labels_of <- function(clusterings, items, values, zeros = 0.2) {
  m <- matrix(sample(values, clusterings * items, replace = TRUE), clusterings, items)
  m[sample.int(length(m), zeros * length(m))] <- 0L
  m
}
timed <- function(what, expr) {
  elapsed <- system.time(value <- expr)[["elapsed"]]
  cat(sprintf("%s: %.2f s\n", what, elapsed))
  invisible(value)
}
switch(case,
  dist40k = {
    m <- labels_of(100L, 40000L, 1:10)
    d <- timed("consensus_dist, 40,000 items x 100 clusterings", consensus_dist(m))
    stopifnot(inherits(d, "dist"), attr(d, "Size") == 40000L)
  },
  dist65k = {
    m <- labels_of(20L, 65536L, 1:10)
    d <- timed("consensus_dist, 65,536 items x 20 clusterings", consensus_dist(m))
    stopifnot(inherits(d, "dist"), attr(d, "Size") == 65536L)
  },
  counts40k = {
    m <- labels_of(100L, 40000L, 1:10)
    counts <- timed("co_label_counts, 40,000 items x 100 clusterings", co_label_counts(m))
    stopifnot(attr(counts, "Size") == 40000L)
  },
  tall16 = {
    m <- labels_of(1e6L, 2L, 1:16, zeros = 0)
    timed("co_label_counts, 1e6 clusterings x 2 items, labels 1..16", co_label_counts(m))
  },
  few_large = {
    m <- labels_of(50000L, 200L, c(1L, 2L, 3L, 1e9L, -7e8L))
    timed("co_label_counts, 50,000 x 200, a few large labels", co_label_counts(m))
  },
  wide_1e6 = {
    m <- labels_of(1000L, 2000L, 1:1e6)
    timed("co_label_counts, 1000 x 2000, labels up to 1e6", co_label_counts(m))
  },
  stop("unknown case ", case)
)
