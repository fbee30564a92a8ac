clouds <- function(groups, per_group = 20L, seed = 1, spread = 0.6) {
  withr::with_seed(seed, {
    centres <- 6 * diag(3)[rep_len(1:3, groups), , drop = FALSE] +
      if (groups > 3) 6 * (seq_len(groups) > 3) else 0
    x <- centres[rep(seq_len(groups), each = per_group), , drop = FALSE] +
      matrix(rnorm(3 * groups * per_group, sd = spread), ncol = 3)
    rownames(x) <- paste0("i", seq_len(nrow(x)))
    x
  })
}

# One Gaussian whose features are correlated: no groups.
one_gaussian <- function(n = 100, seed = 1) {
  withr::with_seed(seed, {
    x <- matrix(rnorm(n * 4), n) %*% chol(matrix(0.5, 4, 4) + diag(0.5, 4))
    rownames(x) <- paste0("i", seq_len(n))
    x
  })
}

test_that("reference data keep the data's means and covariance, and their PAC is the consensus of their clusterings", {
  x <- one_gaussian(200)
  # With every item drawn, each clustering sees a whole data set: the data,
  # then each reference in turn.
  seen <- new.env()
  seen$runs <- list()
  record <- function(x, k) {
    labels <- kmeans(x, k)$cluster
    seen$runs[[length(seen$runs) + 1L]] <- list(x = x, k = k, labels = labels)
    labels
  }
  r <- consensus_cluster(x, k = 2:3, reps = 3, p_item = 1, seed = 7, cluster = record,
                         reference = 4, progress = FALSE)
  data_sets <- unique(lapply(seen$runs, `[[`, "x"))
  expect_length(data_sets, 5L)
  expect_identical(data_sets[[1L]], x)
  references <- data_sets[-1L]
  for (reference in references) {
    expect_identical(dimnames(reference), dimnames(x))
    expect_equal(colMeans(reference), colMeans(x), tolerance = 0.3)
  }
  expect_equal(Reduce(`+`, lapply(references, cov)) / 4, cov(x), tolerance = 0.15)
  for (b in 1:4) {
    mine <- Filter(function(run) identical(run$x, references[[b]]), seen$runs)
    labels <- lapply(2:3, function(k)
      do.call(rbind, lapply(Filter(function(run) run$k == k, mine), `[[`, "labels")))
    expect_equal(r$reference[b, ],
                 c(`2` = consensus_from_labels(labels, k = 2:3)$summary$pac[1],
                   `3` = consensus_from_labels(labels, k = 2:3)$summary$pac[2]))
  }
})

test_that("RCSI, the p-values and best_k() follow their definitions", {
  x <- clouds(3, spread = 1.6)
  plain <- consensus_cluster(x, k = 2:5, reps = 10, seed = 2, progress = FALSE)
  r <- consensus_cluster(x, k = 2:5, reps = 10, seed = 2, reference = 5, progress = FALSE)
  # The data's own results do not depend on the references.
  expect_identical(r$summary[names(plain$summary)], plain$summary)
  expect_identical(r$classes, plain$classes)
  s <- as.data.frame(r)
  n <- nrow(x)
  floor <- 1 / (n * (n - 1))
  for (i in seq_along(r$k)) {
    reference <- r$reference[, i]
    logs <- log(pmax(reference, floor))
    own <- log(max(s$pac[i], floor))
    expect_equal(s$pac_reference[i], mean(reference))
    expect_equal(s$pac_reference_sd[i], sd(reference))
    expect_equal(s$rcsi[i], mean(logs) - own)
    # The angular transform of PAC, normal among the references: one more
    # draw's predictive t.
    angle <- asin(sqrt(reference))
    expect_equal(s$p_value[i], pt((asin(sqrt(s$pac[i])) - mean(angle)) /
                                    (sd(angle) * sqrt(1 + 1 / 5)), df = 4))
    expect_equal(s$p_empirical[i], (1 + sum(reference <= s$pac[i])) / 6)
  }
  # Holm: the i-th smallest of m p-values times m - i + 1, kept increasing.
  o <- order(s$p_value)
  holm <- pmin(1, cummax((4:1) * s$p_value[o]))[order(o)]
  expect_equal(s$p_adjusted, holm)
  chosen <- s$k[s$p_adjusted <= 0.05]
  expect_identical(as.integer(best_k(r)), chosen[which.max(s$rcsi[s$k %in% chosen])])
  expect_identical(consensus_classes(r), consensus_classes(r, best_k(r)))
  expect_output(print(r), sprintf("Best k: %d, of largest RCSI", best_k(r)))
})

test_that("best_k() finds the groups that are there and none where there are none", {
  cases <- list(
    list(x = clouds(3), expected = 3L, nstart = 3),
    # PAC is 0 at k = 2 too (one group far from three): k = 4 has the
    # larger RCSI once k-means finds the four groups every time.
    list(x = clouds(4, per_group = 15), expected = 4L, nstart = 10),
    list(x = one_gaussian(), expected = NA_integer_, nstart = 3)
  )
  for (case in cases) {
    r <- consensus_cluster(case$x, k = 2:6, reps = 15, seed = 1, reference = 20,
                           progress = FALSE, nstart = case$nstart)
    expect_identical(as.integer(best_k(r)), case$expected)
    if (!is.na(case$expected))
      expect_lt(r$summary$p_adjusted[r$k == case$expected], 0.05)
  }
  # With no groups, classes without k are NA, and the message says why.
  expect_message(classes <- consensus_classes(r), "no k stands out from data without groups")
  expect_true(all(is.na(classes)))
  expect_identical(names(classes), rownames(cases[[3]]$x))
  expect_output(print(r), "No k stands out from data without groups")
})

test_that("without references, the lowest PAC is chosen, the smaller k among ties", {
  # Two clean clusterings, the second splitting one group the same way
  # every time: PAC 0 at both k.
  two <- matrix(rep(c(1, 1, 1, 2, 2, 2), 5), 5, byrow = TRUE)
  three <- matrix(rep(c(1, 1, 3, 2, 2, 2), 5), 5, byrow = TRUE)
  r <- consensus_from_labels(list(`2` = two, `3` = three))
  expect_identical(r$summary$pac, c(0, 0))
  expect_identical(as.integer(best_k(r)), 2L)
  expect_identical(attr(best_k(r), "method"), "lowest PAC")
  expect_identical(consensus_classes(r), consensus_classes(r, 2))
  expect_output(print(r), "Lowest PAC \\(0.10 to 0.90\\): k = 2, the smaller among ties")
})

test_that("clusterings without groups (all in one cluster, or most items alone) are never the lowest PAC's choice", {
  x <- clouds(3)
  # At k = 2 a method that finds nothing; at k = 4 most items alone. Both
  # give a PAC of 0; the groups at k = 3 a PAC above it.
  labels <- function(x, k) {
    if (k == 2) return(rep(1L, nrow(x)))
    if (k == 4) return(seq_len(nrow(x)))
    out <- stats::kmeans(x, k, nstart = 3)$cluster
    out[1L] <- out[1L] %% k + 1L
    out
  }
  r <- consensus_cluster(x, k = 2:4, reps = 8, seed = 1, cluster = labels, progress = FALSE)
  expect_identical(r$summary$pac[c(1, 3)], c(0, 0))
  expect_gt(r$summary$pac[2], 0)
  expect_identical(as.integer(best_k(r)), 3L)
  # From labels given whole, alike.
  given <- consensus_from_labels(r$labels)
  expect_identical(as.integer(best_k(given)), 3L)
})

test_that("print says when the chosen k lies at an edge of the k tried, and names ties only when there are", {
  clean <- function(k) matrix(rep(rep(seq_len(k), each = 24 / k), 6), 6, byrow = TRUE)
  noisy <- function(k) withr::with_seed(k, matrix(sample(seq_len(k), 6 * 24, replace = TRUE), 6))
  cases <- list(
    list(list(`2` = clean(2), `3` = noisy(3)), 2, NULL),
    list(list(`2` = noisy(2), `3` = clean(3)), 3, "k = 3 is the largest k tried"),
    list(list(`3` = clean(3), `4` = noisy(4)), 3, "k = 3 is the smallest k tried"),
    list(list(`2` = noisy(2), `3` = clean(3), `4` = noisy(4)), 3, NULL))
  for (case in cases) {
    printed <- paste(utils::capture.output(print(consensus_from_labels(case[[1]]))),
                     collapse = "\n")
    expect_match(printed, sprintf("Lowest PAC \\(0.10 to 0.90\\): k = %d($|\n)", case[[2]]),
                 info = names(case[[1]]))
    if (is.null(case[[3]])) expect_no_match(printed, "k tried", info = names(case[[1]]))
    else expect_match(printed, case[[3]], info = names(case[[1]]))
  }
  # A k chosen against reference data is at an edge alike.
  x <- withr::with_seed(42, rbind(matrix(rnorm(60, 0), 20), matrix(rnorm(60, 10), 20),
                                  matrix(rnorm(60, 20), 20)))
  r <- consensus_cluster(x, k = 2:3, reps = 10, seed = 1, reference = 5, cluster = "hclust",
                         progress = FALSE)
  expect_match(paste(utils::capture.output(print(r)), collapse = "\n"),
               "Best k: 3, .*\nk = 3 is the largest k tried")
})

test_that("bad arguments for choosing k are refused by name", {
  x <- clouds(3)
  r <- consensus_cluster(x, k = 2:3, reps = 3, seed = 1, progress = FALSE)
  none <- suppressWarnings(consensus_from_labels(list(`2` = matrix(0L, 2, 4)), k = 2))
  expect_snapshot(error = TRUE, {
    best_k(list())
    best_k(r, alpha = 1)
    best_k(r, alpha = c(0.01, 0.05))
    consensus_cluster(x, reference = -1)
    consensus_cluster(x, reference = 2.5)
    consensus_cluster(dist(x), cluster = "pam", reference = 5)
    plot(r, "reference")
    item_consensus(none)
    item_consensus(1)
    consensus_cluster(x, cluster = "hclust", distance = "binary", reference = 2)
  })
})
