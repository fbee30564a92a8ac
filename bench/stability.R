# cluster_stability() beside fpc::clusterboot (subsetting, the same
# k-means, 100 resamplings of 80% of the items) on data with known groups:
# each cluster's mean Jaccard, and the time, side by side in one run.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/stability.R
# Run from the repository root after `make install`; needs Debian's
# r-cran-fpc.
suppressPackageStartupMessages({
  library(fpc)
  library(Quillmar, lib.loc = "build/rlib")
})
cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])
cat(sprintf("processor: %s, %d cores; R %s; fpc %s; %s\n", cpu, parallel::detectCores(),
            paste(R.version$major, R.version$minor, sep = "."), utils::packageVersion("fpc"),
            format(Sys.Date())))

# Gaussian groups of `sizes` items in `features` features, centres
# `apart` apart on the axes (the last two groups closer, `close` apart).
groups <- function(sizes, features, apart, close, seed) {
  set.seed(seed)
  g <- length(sizes)
  centres <- matrix(0, g, features)
  for (i in seq_len(g - 1L)) centres[i + 1L, i] <- apart
  centres[g, ] <- centres[g - 1L, ] + c(close, rep(0, features - 1L))
  truth <- rep(seq_len(g), sizes)
  centres[truth, ] + matrix(rnorm(length(truth) * features), length(truth))
}

data_sets <- list(
  iris = list(x = scale(iris[, 1:4]), k = 3L),
  three = list(x = groups(c(100, 100, 100), 5, 8, 3, 1), k = 3L),
  five = list(x = groups(c(200, 150, 100, 50, 50), 4, 7, 2.5, 2), k = 5L))

# kmeansCBI runs kmeansruns(runs = 1): one start, at most 100 iterations;
# Quillmar's k-means is given the same.
compare <- function(name, x, k, reps = 100L, seed = 1L) {
  n <- nrow(x)
  peer_seconds <- system.time(
    cb <- clusterboot(x, B = reps, bootmethod = "subset", subtuning = round(0.8 * n),
                      clustermethod = kmeansCBI, k = k, runs = 1, seed = seed,
                      count = FALSE))[[3L]]
  seconds <- system.time(
    s <- cluster_stability(x, cb$partition, k = k, reps = reps, seed = seed, progress = FALSE,
                           iter.max = 100))[[3L]]
  ours <- as.data.frame(s)
  # Monte Carlo error of each mean: its standard deviation over the
  # resamplings over sqrt(resamplings), on each side; the difference in
  # their combined errors.
  peer_se <- apply(cb$subsetresult, 1L, stats::sd) / sqrt(reps)
  at <- match(seq_len(nrow(ours)), as.integer(ours$cluster))
  difference <- ours$mean_jaccard[at] - cb$subsetmean
  data.frame(data = name, n = n, seed = seed, cluster = seq_len(k), clusterboot = round(cb$subsetmean, 3),
             Quillmar = round(ours$mean_jaccard[at], 3),
             z = round(difference / sqrt(ours$se[at]^2 + peer_se^2), 2),
             dissolved_cb = cb$subsetbrd, dissolved_q = round(ours$dissolved[at] * reps),
             recovered_cb = cb$subsetrecover, recovered_q = round(ours$recovered[at] * reps),
             clusterboot_s = round(peer_seconds, 2), Quillmar_s = round(seconds, 2))
}

rows <- lapply(names(data_sets), function(name)
  compare(name, data_sets[[name]]$x, data_sets[[name]]$k))
print(do.call(rbind, rows), row.names = FALSE)

# 10,000 items: the time of each; with other seeds, how far the means
# stray where k-means' local optima decide most of it. And iris with 400
# resamplings, three seeds.
big <- groups(c(4000, 3000, 2000, 1000), 10, 8, 4, 3)
print(do.call(rbind, lapply(1:4, function(seed)
  suppressWarnings(compare("10,000 items", big, 4L, seed = seed)))), row.names = FALSE)
print(do.call(rbind, lapply(1:3, function(seed)
  compare("iris", data_sets$iris$x, 3L, reps = 400L, seed = seed))), row.names = FALSE)

# Every clustering the two share, with 100 resamplings, seed 1: pam (fpc's
# claraCBI with usepam), hclust with average linkage on the Euclidean
# distance and on 1 - Pearson correlation (fpc given the dist).
others <- function(name, x, k, reps = 100L) {
  n <- nrow(x)
  pearson <- stats::as.dist(1 - stats::cor(t(x)))
  cases <- list(
    pam = list(data = x, method = claraCBI, args = list(usepam = TRUE), ours = list(cluster = "pam")),
    # hclustCBI scales the data unless told not to; for a dist, fpc's
    # disthclustCBI (hclustCBI would compute distances between its rows).
    hclust = list(data = x, method = hclustCBI, args = list(method = "average", scaling = FALSE),
                  ours = list(cluster = "hclust")),
    hclust_pearson = list(data = pearson, method = disthclustCBI,
                          args = list(method = "average"),
                          ours = list(cluster = "hclust", distance = "pearson")))
  do.call(rbind, lapply(names(cases), function(case) {
    cs <- cases[[case]]
    peer_seconds <- system.time(cb <- do.call(clusterboot, c(list(cs$data, B = reps,
      bootmethod = "subset", subtuning = round(0.8 * n), clustermethod = cs$method, k = k,
      seed = 1, count = FALSE), cs$args)))[[3L]]
    seconds <- system.time(s <- do.call(cluster_stability, c(list(x, cb$partition, k = k,
      reps = reps, seed = 1, progress = FALSE), cs$ours)))[[3L]]
    ours <- as.data.frame(s)
    at <- match(seq_len(k), as.integer(ours$cluster))
    peer_se <- apply(cb$subsetresult, 1L, stats::sd) / sqrt(reps)
    data.frame(data = name, clustering = case, cluster = seq_len(k),
               clusterboot = round(cb$subsetmean, 3), Quillmar = round(ours$mean_jaccard[at], 3),
               z = round((ours$mean_jaccard[at] - cb$subsetmean) /
                           sqrt(ours$se[at]^2 + peer_se^2), 2),
               clusterboot_s = round(peer_seconds, 2), Quillmar_s = round(seconds, 2))
  }))
}
print(others("iris", data_sets$iris$x, 3L), row.names = FALSE)
print(others("five", data_sets$five$x, 5L), row.names = FALSE)
