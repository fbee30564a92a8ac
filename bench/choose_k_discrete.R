# How often best_k() names a k on discrete data without groups (its
# defaults: k-means, k = 2..6, 50 resamplings), 20 data sets of 500 items
# each: values drawn uniformly from 1..5 in 4 features, from 1..10 in 10
# features, a Gaussian of 10 features rounded to integers, and the same
# Gaussian unrounded.
#   R_LIBS=<library> OPENBLAS_NUM_THREADS=1 Rscript bench/choose_k_discrete.R
source("bench/common.R")
suppressPackageStartupMessages(library(Quillmar))
named <- function(make, sets = 20L) sum(vapply(seq_len(sets), function(seed) {
  x <- withr::with_seed(seed, make())
  r <- suppressWarnings(consensus_cluster(x, k = 2:6, reps = 50, seed = seed, progress = FALSE))
  !is.na(best_k(r))
}, NA))
processor_line()
cat("uniform on 1..5 in 4 features:", named(function() matrix(sample(1:5, 2000, TRUE), 500)), "of 20\n")
cat("uniform on 1..10 in 10 features:", named(function() matrix(sample(1:10, 5000, TRUE), 500)), "of 20\n")
cat("a Gaussian rounded to integers, 10 features:", named(function() round(matrix(rnorm(5000), 500))), "of 20\n")
cat("the same Gaussian, unrounded:", named(function() matrix(rnorm(5000), 500)), "of 20\n")
