# What the separation test costs in a run over a correlation distance: ALL
# (128 samples, the 5,000 genes of largest MAD, median-centred), hclust,
# k = 2..6, 50 resamplings of 80%; the run, and the separation of its
# classes alone, each the median of 3 after a first run. With a file
# name, the runs' summaries, separation and classes are saved there, to
# compare two versions of the package.
#   R_LIBS=<library> OPENBLAS_NUM_THREADS=1 Rscript bench/separation_correlation.R [file]
# Needs Debian's r-bioc-all.
source("bench/common.R")
suppressPackageStartupMessages({library(ALL); library(Quillmar)})
saved <- commandArgs(trailingOnly = TRUE)[1L]
data(ALL)
d <- Biobase::exprs(ALL)
d <- d[rev(order(apply(d, 1, mad)))[1:5000], ]
x <- t(sweep(d, 1, apply(d, 1, median)))
data <- Quillmar:::clustering_data(x, NULL)
run <- function(distance) consensus_cluster(x, k = 2:6, reps = 50, p_item = 0.8, cluster = "hclust",
                                            distance = distance, seed = 1, progress = FALSE)
median_seconds <- function(f) median(replicate(3L, system.time(f())[["elapsed"]]))
processor_line()
runs <- list()
for (distance in c("pearson", "spearman", "euclidean")) {
  r <- run(distance)
  runs[[distance]] <- r[c("summary", "separation", "classes")]
  whole <- median_seconds(function() run(distance))
  test <- median_seconds(function() Quillmar:::cluster_separation(data, r$classes, distance,
                                                                  !r$without_groups))
  cat(sprintf("%-9s the run %.2f s, of which the separation of its classes %.2f s\n", distance,
              whole, test))
}
if (!is.na(saved)) saveRDS(runs, saved)
