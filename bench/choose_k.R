# Choosing k against reference data without groups: does best_k() find the
# groups that are there and none where there are none, what the references
# cost, and how p-values behave on data without groups.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/choose_k.R targets|calibration|cost|table
# All data: 300 items in 10 features whose noise is correlated (0.5 between
# every two features), 50 resamplings of 80%, k = 2..6, k-means, 20
# references, unless said otherwise.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(Quillmar))

features <- 10L
noise <- function(n) matrix(rnorm(n * features), n) %*% chol(matrix(0.5, features, features) +
                                                               diag(0.5, features))

# `sizes` items around each of length(sizes) centres `apart` apart (on
# orthogonal random directions); `stretch` multiplies the noise along the
# first feature.
groups <- function(sizes, seed, stretch = 1, apart = 7) {
  set.seed(seed)
  g <- length(sizes)
  centres <- if (g == 1L) matrix(0, 1, features)
             else apart / sqrt(2) * t(qr.Q(qr(matrix(rnorm(features * g), features)))[, seq_len(g)])
  x <- centres[rep(seq_len(g), sizes), , drop = FALSE] + noise(sum(sizes))
  x[, 1] <- x[, 1] * stretch
  list(x = x, truth = g)
}

run <- function(x, seed, ...) {
  suppressWarnings(consensus_cluster(x, k = 2:6, reps = 50, reference = 20, seed = seed,
                                     progress = FALSE, ...))
}

# Monti et al. leave the choice from delta area to the eye: the k beyond
# which the area grows little. Here: the smallest k after which it grows by
# less than 10%.
delta_area_k <- function(r) {
  s <- r$summary
  small <- which(s$delta_area[-1L] < 0.1)
  if (length(small)) s$k[small[1L]] else max(s$k)
}

targets <- function() {
  cat("One Gaussian, 20 data sets (seeds 1..20):\n")
  rows <- t(vapply(1:20, function(seed) {
    r <- run(groups(300, seed)$x, seed)
    c(best_k = best_k(r), lowest_pac = r$summary$k[Quillmar:::lowest_pac_position(r)],
      min_p_adjusted = min(r$summary$p_adjusted))
  }, numeric(3)))
  print(table(best_k = rows[, 1], useNA = "always"))
  print(table(lowest_pac = rows[, 2]))
  cat(sprintf("best_k NA in %d of 20\n\n", sum(is.na(rows[, 1]))))
  for (case in list(list("three groups of 100, 7 apart", c(100, 100, 100), list(), 7),
                    list("five unequal groups (20..100) 7 apart, nstart = 5", c(20, 40, 60, 80, 100),
                         list(nstart = 5), 7),
                    list("five unequal groups (20..100) 10 apart, nstart = 5",
                         c(20, 40, 60, 80, 100), list(nstart = 5), 10))) {
    for (seed in 1:3) {
      r <- do.call(run, c(list(groups(case[[2]], seed, apart = case[[4]])$x, seed), case[[3]]))
      b <- best_k(r)
      cat(sprintf("%s, seed %d: best_k %s, Holm-adjusted p at the true k %.2g\n", case[[1]], seed,
                  b, r$summary$p_adjusted[r$k == length(case[[2]])]))
    }
  }
}

# p-values on data without groups: how often Holm's correction names a k,
# with the p-value from the angular transform (as reported), from PAC
# itself and from log PAC, all from the same references.
calibration <- function(count = 60L) {
  n <- 300
  floor <- 0.5 / (n * (n - 1) / 2)
  predictive <- function(transform) function(pac, reference) {
    a <- transform(reference)
    pt((transform(pac) - mean(a)) / (sd(a) * sqrt(1 + 1 / length(a))), length(a) - 1L)
  }
  ways <- list(angular = predictive(function(p) asin(sqrt(p))), pac = predictive(identity),
               log = predictive(function(p) log(pmax(p, floor))))
  runs <- lapply(seq_len(count), function(seed) run(groups(300, seed)$x, seed))
  for (way in names(ways)) {
    p <- t(vapply(runs, function(r) vapply(seq_along(r$k), function(i)
      ways[[way]](r$summary$pac[i], r$reference[, i]), 0), numeric(5)))
    named <- apply(p, 1L, function(row) any(p.adjust(row, "holm") <= 0.05))
    cat(sprintf("%-8s share of p < 0.05 per k (2..6): %s; a k named (Holm, 0.05): %d of %d (%.1f%%)\n",
                way, paste(sprintf("%.3f", colMeans(p < 0.05)), collapse = " "), sum(named), count,
                100 * mean(named)))
  }
  reported <- vapply(runs, function(r) is.na(best_k(r)), NA)
  cat(sprintf("best_k() NA in %d of %d\n", sum(reported), count))
  ranks <- t(vapply(runs, function(r) vapply(seq_along(r$k), function(i)
    sum(r$reference[, i] < r$summary$pac[i]), 0), numeric(5)))
  cat(sprintf("mean rank of the data's PAC among 20 references (10 if exchangeable): %s\n",
              paste(sprintf("%.1f", colMeans(ranks)), collapse = " ")))
}

cost <- function() {
  time <- function(expr) system.time(expr)[["elapsed"]]
  for (items in c(300L, 2000L)) {
    x <- groups(rep(items %/% 3L, 3), 1)$x
    plain <- function() consensus_cluster(x, k = 2:6, reps = 50, seed = 1, progress = FALSE)
    with_references <- function(cl = NULL)
      consensus_cluster(x, k = 2:6, reps = 50, seed = 1, reference = 20, progress = FALSE, cl = cl)
    plain()
    one <- median(replicate(3, time(plain())))
    twenty <- median(replicate(3, time(with_references())))
    cat(sprintf("%d x 10, 50 resamplings, k = 2..6: without references %.2f s, with 20 %.2f s: %.1f times\n",
                nrow(x), one, twenty, twenty / one))
  }
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  here <- with_references()
  workers <- time(there <- with_references(cl))
  cat(sprintf("2000 items with 20 references on two PSOCK workers: %.2f s (%.2f times faster); p-values identical to one process: %s\n",
              workers, twenty / workers, identical(there$summary, here$summary)))
}

table_of_cases <- function() {
  cases <- list(
    "no groups" = list(300, 1),
    "2 groups" = list(c(150, 150), 1),
    "3 groups" = list(c(100, 100, 100), 1),
    "4 groups" = list(rep(75, 4), 1),
    "5 groups" = list(rep(60, 5), 1),
    "6 groups" = list(rep(50, 6), 1),
    "4 unequal groups (30, 60, 90, 120)" = list(c(30, 60, 90, 120), 1),
    "3 elongated groups (sd 3 along one axis)" = list(c(100, 100, 100), 3))
  rows <- lapply(names(cases), function(name) {
    case <- cases[[name]]
    out <- vapply(1:3, function(seed) {
      data <- groups(case[[1]], seed, case[[2]])
      r <- run(data$x, seed, nstart = 5)
      c(r$summary$k[Quillmar:::lowest_pac_position(r)], delta_area_k(r), best_k(r))
    }, numeric(3))
    shown <- function(v) paste(ifelse(is.na(v), "NA", v), collapse = ", ")
    data.frame(data = name, truth = if (length(case[[1]]) == 1L) "none" else length(case[[1]]),
               `lowest PAC` = shown(out[1, ]), `delta area` = shown(out[2, ]),
               `best_k()` = shown(out[3, ]), check.names = FALSE)
  })
  table <- do.call(rbind, rows)
  cat("| data | truth | lowest PAC | delta area | best_k() |\n|---|---|---|---|---|\n")
  cat(sprintf("| %s | %s | %s | %s | %s |\n", table$data, table$truth, table$`lowest PAC`,
              table$`delta area`, table$`best_k()`), sep = "")
}

switch(if (length(args)) args[1L] else "targets",
       targets = targets(), calibration = calibration(), cost = cost(),
       table = table_of_cases(), stop("unknown mode ", args[1L]))
