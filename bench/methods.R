# Several clustering methods on the same resamplings, against one method
# with the same references: what a run over four methods costs beside a
# k-means run, on 2 workers, each run in a fresh cluster's second call (the
# first call pays the workers' start and package loading: "Parallel
# engines").
#   OPENBLAS_NUM_THREADS=1 Rscript bench/methods.R [reps] [references]
# Data: 3 groups of 300 items in 10 features (1,000 items with 100 noise
# items), k = 2..6; the graph method at its default resolutions.
args <- as.integer(commandArgs(trailingOnly = TRUE))
reps <- if (length(args) >= 1L) args[1L] else 50L
references <- if (length(args) >= 2L) args[2L] else 10L
suppressPackageStartupMessages(library(Quillmar))
set.seed(1)
x <- rbind(matrix(rnorm(3000), 300) + 0, matrix(rnorm(3000), 300) + 3,
           matrix(rnorm(3000), 300) + 6, matrix(rnorm(1000, 3, 3), 100))
cl <- parallel::makePSOCKcluster(2)
on.exit(parallel::stopCluster(cl))
warm <- consensus_cluster(x[1:50, ], k = 2:3, reps = 4, cl = cl, progress = FALSE, seed = 1)
time_of <- function(cluster) {
  k <- if (!identical(cluster, "leiden")) list(k = 2:6)
  t <- system.time(r <- suppressWarnings(do.call(consensus_cluster, c(list(
    x, reps = reps, reference = references, seed = 1, cluster = cluster, cl = cl,
    progress = FALSE), k))))[["elapsed"]]
  cat(sprintf("%-32s %6.1f s\n", paste(cluster, collapse = ", "), t))
  list(seconds = t, result = r)
}
cat(sprintf("%d items, %d resamplings, %d references, 2 PSOCK workers; seconds:\n", nrow(x), reps,
            references))
one <- time_of("kmeans")
methods <- c("kmeans", "pam", "hclust", if (requireNamespace("bluster", quietly = TRUE)) "leiden")
several <- time_of(methods)
alone <- vapply(methods[-1L], function(m) time_of(m)$seconds, 0)
cat(sprintf("processor: %s\n", sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])))
cat(sprintf("%d items, %d resamplings, %d references, 2 PSOCK workers\n", nrow(x), reps, references))
cat(sprintf("%d methods together: %.1f s, %.2fx k-means alone; the methods alone sum to %.1f s\n",
            length(methods), several$seconds, several$seconds / one$seconds,
            one$seconds + sum(alone)))
print(several$result)
