# How often best_k() names a k on data without groups, of four shapes:
#   gaussian  one Gaussian, 500 items in 10 features correlated 0.5;
#   bar       a uniform bar, 12 long, with standard normal noise in 10
#             features (a trajectory without branches);
#   arc       half a circle of radius 6 with the same noise (a curved
#             trajectory);
#   golfball  FCPS's GolfBall, 500 of its 4,002 points on a sphere's
#             surface drawn per data set (a sphere when FCPS is missing);
#   ring      (only when named among the shapes) a whole circle of
#             radius 5 in 2 features, with noise of sd 0.3: a closed curve.
# Each data set is run as a user would (k = 2..6, 100 resamplings, one
# k-means start), once with the defaults (no references: the lowest PAC,
# tested for separated clusters) and once with `reference` data sets.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/choose_k_null.R [sets per shape] [references] [nstart] [items] [features] [cluster] [shapes] [folder]
# (references 0: the defaults alone; cluster "kmeans" by default, or
# another built-in method, such as "leiden" over its default resolutions,
# which takes no nstart, or "methods": k-means with 10 starts, pam,
# hclust and Leiden in one run, the choice made across them; shapes, a
# comma-separated subset of the four, to run them in separate processes;
# folder: where each run with the defaults is saved, as
# <shape>_<seed>_<items>x<features>__<cluster>.rds, for
# bench/separation_features.R).
words <- commandArgs(trailingOnly = TRUE)
args <- suppressWarnings(as.integer(words))
sets <- if (length(args) >= 1L) args[1L] else 25L
references <- if (length(args) >= 2L) args[2L] else 10L
nstart <- if (length(args) >= 3L) args[3L] else 1L
items <- if (length(args) >= 4L) args[4L] else 500L
features <- if (length(args) >= 5L) args[5L] else 10L
cluster <- if (length(words) >= 6L) words[6L] else "kmeans"
shapes <- if (length(words) >= 7L) strsplit(words[7L], ",")[[1L]] else
  c("gaussian", "bar", "arc", "golfball")
saved <- if (length(words) >= 8L) words[8L]
suppressPackageStartupMessages(library(Quillmar))

null_data <- function(shape, seed, n = 500L, p = 10L) {
  set.seed(seed)
  noise <- matrix(rnorm(n * p), n)
  switch(shape,
    gaussian = noise %*% chol(matrix(0.5, p, p) + diag(0.5, p)),
    bar = { noise[, 1] <- noise[, 1] + runif(n, -6, 6); noise },
    arc = {
      t <- runif(n, 0, pi)
      noise[, 1:2] <- noise[, 1:2] + 6 * cbind(cos(t), sin(t))
      noise
    },
    ring = {
      t <- stats::runif(n, 0, 2 * pi)
      5 * cbind(cos(t), sin(t)) + matrix(rnorm(n * 2, sd = 0.3), n)
    },
    golfball = if (requireNamespace("FCPS", quietly = TRUE)) {
      e <- new.env()
      utils::data("GolfBall", package = "FCPS", envir = e)
      e$GolfBall$Data[sample(nrow(e$GolfBall$Data), n), ]
    } else {
      s <- matrix(rnorm(n * 3), n)
      s / sqrt(rowSums(s^2))
    })
}

kmeans_10 <- function(x, k) stats::kmeans(x, k, nstart = 10)$cluster
declared <- function(x, seed, reference, file = NULL) {
  options <- if (cluster == "kmeans") list(nstart = nstart) else if (cluster == "methods")
    list(cluster = list(kmeans = kmeans_10, pam = "pam", hclust = "hclust", leiden = "leiden")) else
    list(cluster = cluster)
  r <- suppressWarnings(do.call(consensus_cluster, c(list(x, seed = seed, reference = reference,
                                                          progress = FALSE), options)))
  if (!is.null(file)) saveRDS(r, file)
  best <- best_k(r)
  if (inherits(r, "consensus_methods")) return(c(best = best, lowest_pac = NA))
  lowest <- Quillmar:::lowest_pac_position(r)
  c(best = best, lowest_pac = r$summary$k[lowest])
}

cat(sprintf("%d data sets per shape of %d items in %d features (GolfBall: 3), %d references, %s\n",
            sets, items, features, references,
            if (cluster == "kmeans") sprintf("nstart = %d", nstart) else cluster))
total <- c(default = 0L, reference = 0L)
for (shape in shapes) {
  t <- system.time(rows <- t(vapply(seq_len(sets), function(seed) {
    x <- null_data(shape, seed, items, features)
    file <- if (!is.null(saved))
      file.path(saved, sprintf("%s_%d_%dx%d__%s.rds", shape, seed, items, features, cluster))
    c(declared(x, seed, 0L, file),
      if (references > 0L) declared(x, seed, references)[["best"]] else NA_real_)
  }, numeric(3))))[["elapsed"]]
  named <- colSums(!is.na(rows[, c(1, 3), drop = FALSE]))
  total <- total + named
  cat(sprintf("%-8s  lowest PAC alone names a k in %d of %d; best_k() by default %d (k: %s); with %d references %d (k: %s); %.0f s\n",
              shape, sum(!is.na(rows[, 2])), sets, named[1L],
              paste(stats::na.omit(rows[, 1]), collapse = " "), references, named[2L],
              paste(stats::na.omit(rows[, 3]), collapse = " "), t))
}
cat(sprintf("all shapes: by default %d of %d (%.1f%%), with references %d of %d (%.1f%%)\n",
            total[1L], length(shapes) * sets, 100 * total[1L] / (length(shapes) * sets), total[2L], length(shapes) * sets,
            100 * total[2L] / (length(shapes) * sets)))
