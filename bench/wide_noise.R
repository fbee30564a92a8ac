# How often best_k() names a k on noise of few items in many features:
# 20 data sets of 40 items in 5,000 independent standard normal features,
# each run as a user would (consensus_cluster(x, seed = s), k-means, and
# with cluster = "pam").
#   OPENBLAS_NUM_THREADS=1 Rscript bench/wide_noise.R [sets] [items] [features]
args <- as.integer(commandArgs(trailingOnly = TRUE))
sets <- if (length(args) >= 1L) args[1L] else 20L
items <- if (length(args) >= 2L) args[2L] else 40L
features <- if (length(args) >= 3L) args[3L] else 5000L
suppressPackageStartupMessages(library(Quillmar))
source("bench/common.R")
processor_line()
for (cluster in c("kmeans", "pam")) {
  k <- vapply(seq_len(sets), function(s) {
    x <- withr::with_seed(s, matrix(stats::rnorm(items * features), items))
    as.integer(best_k(consensus_cluster(x, seed = s, cluster = cluster, progress = FALSE)))
  }, 0L)
  cat(sprintf("%-7s a k named on %d of %d data sets of %d x %d noise (k: %s)\n", cluster,
              sum(!is.na(k)), sets, items, features, paste(stats::na.omit(k), collapse = " ")))
}
