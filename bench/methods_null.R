# How often a run over several methods names a (method, k) on data without
# groups: the choice across methods against references, Holm over every
# row of every method. Data: one Gaussian, 300 items in 10 features whose
# noise is correlated (0.5 between every two), as bench/choose_k.R's; and
# the same stretched 4-fold along one feature (a gradient).
#   OPENBLAS_NUM_THREADS=1 Rscript bench/methods_null.R [data sets] [references]
args <- as.integer(commandArgs(trailingOnly = TRUE))
sets <- if (length(args) >= 1L) args[1L] else 20L
references <- if (length(args) >= 2L) args[2L] else 10L
suppressPackageStartupMessages(library(Quillmar))
features <- 10L
null_data <- function(seed, stretch) {
  set.seed(seed)
  x <- matrix(rnorm(300 * features), 300) %*% chol(matrix(0.5, features, features) +
                                                   diag(0.5, features))
  x[, 1] <- x[, 1] * stretch
  x
}
methods <- c("kmeans", "hclust")
for (stretch in c(1, 4)) {
  named <- character(0)
  own <- 0L
  t <- system.time(for (s in seq_len(sets)) {
    r <- suppressWarnings(consensus_cluster(null_data(s, stretch), k = 2:6, reps = 30,
                                            reference = references, seed = s,
                                            cluster = methods, progress = FALSE))
    best <- best_k(r)
    if (!is.na(best)) named <- c(named, sprintf("%s k = %d", attr(best, "clustering"), best))
    own <- own + sum(vapply(r$methods, function(m) !is.na(best_k(m)), NA))
  })[["elapsed"]]
  cat(sprintf("stretch %g: a (method, k) named in %d of %d data sets%s; each method alone named a k %d times of %d; %.0f s\n",
              stretch, length(named), sets,
              if (length(named)) paste0(" (", paste(named, collapse = ", "), ")") else "",
              own, sets * length(methods), t))
}
