# Consensus clustering through landmarks against the exact path, PAC's
# standard error against the spread of PAC over landmark draws, and runs
# past the exact path's limit.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/landmarks.R agreement [items] [landmarks]
#   OPENBLAS_NUM_THREADS=1 Rscript bench/landmarks.R calibration
#   OPENBLAS_NUM_THREADS=1 Rscript bench/landmarks.R near_zero
#   OPENBLAS_NUM_THREADS=1 Rscript bench/landmarks.R sweep [items]
#   OPENBLAS_NUM_THREADS=1 /usr/bin/time -v Rscript bench/landmarks.R scale <items> [workers]
suppressPackageStartupMessages(library(Quillmar))
source("bench/common.R")
args <- commandArgs(trailingOnly = TRUE)
processor_line()

# Unequal groups (50%, 30%, 20% of the items) in `features` features, and
# 5% of the items halfway between the first two.
unequal_groups <- function(n, features = 10L, seed = 1) {
  set.seed(seed)
  truth <- sample(1:3, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
  centres <- matrix(0, 3, features)
  centres[2, 1] <- 5
  centres[3, 2] <- 5
  x <- centres[truth, ] + matrix(rnorm(n * features), n)
  between <- sample.int(n, round(0.05 * n))
  x[between, 1] <- x[between, 1] - 5 * (truth[between] == 2) + 2.5
  list(x = x, truth = truth)
}

# Three groups in `features` features, centres 8.5 apart (so that the
# groups overlap in about one item in 100,000), for the runs at scale.
three_groups <- function(n, features = 20L, seed = 1) {
  set.seed(seed)
  truth <- rep_len(1:3, n)
  centres <- 6 * diag(features)[1:3, ]
  list(x = centres[truth, ] + matrix(rnorm(n * features), n), truth = truth)
}

own_consensus <- function(r, k) {
  item_consensus(r, k)[cbind(seq_len(nrow(r$classes)), consensus_classes(r, k))]
}

compare <- function(exact, landmark, truth_k, exact_seconds, landmark_seconds) {
  s <- as.data.frame(landmark)
  e <- as.data.frame(exact)
  cat(sprintf("exact %.1f s, landmarks %.1f s (%.2f of the exact time)\n", exact_seconds,
              landmark_seconds, landmark_seconds / exact_seconds))
  print(data.frame(k = s$k, exact_pac = round(e$pac, 4), landmark_pac = round(s$pac, 4),
                   se = round(s$pac_se, 4), difference = round(abs(s$pac - e$pac), 4),
                   within = abs(s$pac - e$pac) <= pmax(0.02, 3 * s$pac_se)), row.names = FALSE)
  cat(sprintf("k = %d: adjusted Rand index against the exact classes %.4f; own-cluster item consensus correlated r = %.4f\n",
              truth_k, adjusted_rand(consensus_classes(exact, truth_k),
                                     consensus_classes(landmark, truth_k)),
              cor(own_consensus(exact, truth_k), own_consensus(landmark, truth_k))))
}

agreement <- function(items = 20000L, landmarks = 2000L) {
  data <- unequal_groups(items)
  time <- function(expr) system.time(expr)[["elapsed"]]
  exact_seconds <- time(exact <- consensus_cluster(data$x, k = 2:5, reps = 50, seed = 1,
                                                   progress = FALSE))
  landmark_seconds <- time(landmark <- consensus_cluster(data$x, k = 2:5, reps = 50, seed = 1,
                                                         progress = FALSE,
                                                         landmarks = landmarks))
  cat(sprintf("%d items x 10 features, 50 resamplings, k = 2..5, %d landmarks\n", items,
              landmarks))
  compare(exact, landmark, 3L, exact_seconds, landmark_seconds)
}

# One data set's clusterings, landmarks drawn 40 times: the spread of PAC
# against the standard error each draw reports.
calibration <- function(items = 10000L, landmarks = 1000L, draws = 40L) {
  data <- unequal_groups(items)
  r <- consensus_cluster(data$x, k = 2:5, reps = 30, seed = 1, progress = FALSE,
                         landmarks = landmarks)
  runs <- lapply(seq_len(draws), function(seed)
    consensus_from_labels(r$labels, landmarks = landmarks, seed = seed))
  pac <- sapply(runs, function(run) run$summary$pac)
  se <- sapply(runs, function(run) run$summary$pac_se)
  cat(sprintf("%d items, %d landmarks, %d draws of the landmarks on one run's clusterings (30 resamplings)\n",
              items, landmarks, draws))
  cat("The 95% interval against the exact PAC of the same clusterings:\n")
  print(coverage_of(runs, consensus_from_labels(r$labels)), row.names = FALSE)
  print(data.frame(k = 2:5, mean_pac = round(rowMeans(pac), 4), sd_over_draws = round(apply(pac, 1, sd), 5),
                   mean_reported_se = round(rowMeans(se), 5),
                   ratio = round(rowMeans(se) / apply(pac, 1, sd), 2)), row.names = FALSE)
  # The CDF's standard error at three steps.
  for (at in c(0.1, 0.5, 0.9)) {
    step <- match(at, round(runs[[1L]]$breaks, 3))
    cdf <- sapply(runs, function(run) run$cdf[step, ])
    se <- sapply(runs, function(run) run$cdf_se[step, ])
    cat(sprintf("\nCDF at %.1f:\n", at))
    print(data.frame(k = 2:5, mean_cdf = round(rowMeans(cdf), 4),
                     sd_over_draws = round(apply(cdf, 1, sd), 5),
                     mean_reported_se = round(rowMeans(se), 5),
                     ratio = round(rowMeans(se) / apply(cdf, 1, sd), 2)), row.names = FALSE)
  }
}

# Whether PAC's 95% interval covers the exact PAC over `draws` draws of
# the landmarks on one run's clusterings; `coverage_of(runs, exact)`
# per k.
coverage_of <- function(runs, exact) {
  low <- sapply(runs, function(run) run$summary$pac_low)
  high <- sapply(runs, function(run) run$summary$pac_high)
  pac <- sapply(runs, function(run) run$summary$pac)
  se <- sapply(runs, function(run) run$summary$pac_se)
  data.frame(k = exact$k, exact_pac = round(exact$summary$pac, 5),
             mean_landmark_pac = round(rowMeans(pac), 5),
             draws_at_0 = rowSums(pac == 0), smallest_se = signif(apply(se, 1, min), 3),
             mean_high = signif(rowMeans(high), 3),
             covered = rowMeans(low <= exact$summary$pac & exact$summary$pac <= high))
}

# PAC near 0: three tight groups and a few items between two of them, so
# that the ambiguous pairs are those of a handful of items, which most
# draws of landmarks miss.
near_zero <- function(items = 1000L, landmarks = 150L, draws = 40L, between = 3L) {
  set.seed(2)
  truth <- rep_len(1:3, items)
  x <- cbind(c(0, 6, 0)[truth], c(0, 0, 6)[truth]) + matrix(rnorm(2 * items, sd = 0.7), items)
  x[seq_len(between), ] <- cbind(rnorm(between, 3, 0.05), rnorm(between, sd = 0.05))
  r <- consensus_cluster(x, k = 2:5, reps = 50, seed = 1, progress = FALSE, nstart = 3)
  exact <- consensus_from_labels(r$labels)
  runs <- lapply(seq_len(draws), function(seed)
    consensus_from_labels(r$labels, landmarks = landmarks, seed = seed))
  cat(sprintf("%d items (%d between two groups), %d landmarks, %d draws of the landmarks on one run's clusterings (50 resamplings, k-means)\n",
              items, between, landmarks, draws))
  print(coverage_of(runs, exact), row.names = FALSE)
}

sweep <- function(items = 40000L) {
  data <- unequal_groups(items)
  time <- function(expr) system.time(expr)[["elapsed"]]
  exact_seconds <- time(exact <- consensus_cluster(data$x, k = 2:5, reps = 50, seed = 1,
                                                   progress = FALSE))
  for (landmarks in c(1000L, 2000L, 5000L, 10000L)) {
    seconds <- time(r <- consensus_cluster(data$x, k = 2:5, reps = 50, seed = 1,
                                           progress = FALSE, landmarks = landmarks))
    cat(sprintf("\n%d items, %d landmarks:\n", items, landmarks))
    compare(exact, r, 3L, exact_seconds, seconds)
  }
}

scale_run <- function(items, workers = 2L) {
  data <- three_groups(items)
  cl <- if (workers > 1L) parallel::makePSOCKcluster(workers)
  if (!is.null(cl)) on.exit(parallel::stopCluster(cl))
  # Each stage's start, from the progress messages, for where the time goes.
  started <- Sys.time()
  stamp <- function(m) cat(sprintf("[%7.1f s] %s", as.numeric(Sys.time() - started, units = "secs"),
                                   conditionMessage(m)))
  seconds <- system.time(r <- withCallingHandlers(
    consensus_cluster(data$x, k = 2:6, reps = 100, seed = 1, progress = TRUE, cl = cl),
    message = stamp))[["elapsed"]]
  print(r)
  cat(sprintf("%d items x 20 features, 100 resamplings, k = 2..6, k-means, %d workers: %.1f s; ARI at k = 3 against the truth %.4f\n",
              items, workers, seconds, adjusted_rand(consensus_classes(r, 3), data$truth)))
  # The peak resident memory of each process (the workers are not children
  # that /usr/bin/time waits for).
  peak <- function() grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
  cat("peak, this process:", peak(), "\n")
  if (!is.null(cl))
    cat(sprintf("peak, worker %d: %s\n", seq_along(cl), unlist(parallel::clusterCall(cl, peak))),
        sep = "")
}

switch(if (length(args)) args[1L] else "agreement",
       agreement = do.call(agreement, as.list(as.integer(args[-1L]))),
       calibration = calibration(),
       near_zero = do.call(near_zero, as.list(as.integer(args[-1L]))),
       sweep = do.call(sweep, as.list(as.integer(args[-1L]))),
       scale = do.call(scale_run, as.list(as.integer(args[-1L]))),
       stop("unknown mode ", args[1L]))
