# Several clustering methods in one run: each subsample is drawn once and
# clustered by every method, each from the stream's state after the draw,
# so each method's result is the one a run of it alone gives.
three_groups <- function() {
  withr::with_seed(42, rbind(matrix(rnorm(60, 0), 20), matrix(rnorm(60, 6), 20),
                             matrix(rnorm(60, 12), 20)))
}

test_that("each method of a run over several is the run of that method alone", {
  x <- three_groups()
  graph <- requireNamespace("bluster", quietly = TRUE) && requireNamespace("igraph", quietly = TRUE)
  methods <- c("kmeans", "hclust", if (graph) "leiden")
  # Cases: the run's own arguments; with reference data; through landmarks.
  cases <- list(list(), list(reference = 3), list(landmarks = 30))
  for (case in cases) {
    run <- function(cluster) do.call(consensus_cluster, c(list(
      x, reps = 8, seed = 1, cluster = cluster, progress = FALSE),
      if (any(cluster != "leiden")) list(k = 2:4),
      if ("leiden" %in% cluster) list(resolution = c(0.5, 1)), case))
    together <- run(methods)
    expect_s3_class(together, "consensus_methods")
    expect_identical(names(together$methods), methods)
    for (method in methods)
      expect_identical(outcome(together$methods[[method]]), outcome(run(method)),
                       info = paste(method, deparse(case)))
  }
  # A list of one method is that method's run.
  expect_identical(outcome(run(list(hclust = "hclust"))), outcome(run("hclust")))
})

test_that("the choice across methods is made against reference data, Holm over every row", {
  x <- three_groups()
  r <- consensus_cluster(x, k = 2:4, reps = 10, seed = 1, cluster = c("kmeans", "hclust"),
                         reference = 10, progress = FALSE)
  s <- as.data.frame(r)
  expect_identical(s$method, rep(c("kmeans", "hclust"), each = 3L))
  # The p-values of every row of both methods, adjusted together.
  own <- c(r$methods$kmeans$summary$p_value, r$methods$hclust$summary$p_value)
  expect_equal(s$p_adjusted, stats::p.adjust(own, "holm"))
  best <- best_k(r)
  at <- which(s$p_adjusted <= 0.05)
  expect_identical(attr(best, "clustering"), s$method[at][which.max(s$rcsi[at])])
  expect_identical(as.integer(best), s$k[at][which.max(s$rcsi[at])])
  expect_match(paste(capture.output(print(r)), collapse = "\n"), "Best: .* at k = 3")
  # Its plot draws, and puts the user's graphical settings back.
  file <- withr::local_tempfile(fileext = ".png")
  grDevices::png(file, width = 480, height = 360)
  graphics::par(mfrow = c(1, 2), mar = c(1, 2, 3, 4))
  expect_identical(plot(r), r)
  expect_identical(graphics::par("mfrow"), c(1L, 2L))
  expect_identical(graphics::par("mar"), c(1, 2, 3, 4))
  grDevices::dev.off()
  # Each method's own choice is marked beside the choice across methods.
  plain <- consensus_cluster(x, k = 2:4, reps = 10, seed = 1, cluster = c("kmeans", "hclust"),
                             progress = FALSE)
  expect_identical(as.data.frame(plain)$own_choice,
                   c(seq_len(3L) %in% Quillmar:::chosen_position(plain$methods$kmeans),
                     seq_len(3L) %in% Quillmar:::chosen_position(plain$methods$hclust)))
})

test_that("without references the lowest clear PAC among separated rows of every method is chosen", {
  across <- Quillmar:::chosen_across
  # A summary across methods as the run makes it, its rows given.
  summary_of <- function(method, k, pac, p_dip, data = "matrix")
    list(summary = data.frame(method = method, grid = "k", value = k, k = k, pac = pac,
                              own_choice = FALSE, p_dip = p_dip, stringsAsFactors = FALSE),
         methods = list(a = list(settings = list(data = data))))
  cases <- list(
    # The lowest PAC among separated rows, whichever method's.
    list(name = "lowest", x = summary_of(c("a", "a", "b", "b"), c(2, 3, 2, 3),
                                         c(0.05, 0.02, 0.01, 0.03), c(0.01, 0.01, 0.2, 0.01)),
         at = 2L),
    # Of equal PAC, the larger k (hclust at PAC 0 at two k).
    list(name = "ties", x = summary_of(c("a", "b", "b"), c(3, 2, 4), c(0, 0, 0), c(0.01, 0.01, 0.01)),
         at = 3L),
    # A consensus with more than a tenth of its pairs ambiguous is not
    # clear, however separated.
    list(name = "unclear", x = summary_of(c("a", "b"), c(2, 3), c(0.2, 0.15), c(0, 0)),
         at = NA_integer_, reason = "no method has a clear consensus \\(PAC at most 0.1\\)"),
    # No row separated, or no test of separation (a dist): nothing.
    list(name = "not separated", x = summary_of(c("a", "b"), c(2, 2), c(0.01, 0), c(0.3, NA)),
         at = NA_integer_, reason = "separated at level 0.05"),
    list(name = "a dist", x = summary_of(c("a", "b"), c(2, 2), c(0.01, 0), c(NA, NA), "dist"),
         at = NA_integer_, reason = "a dist has no features .* give the data as a matrix"),
    # A matrix whose every consensus is one class: none was tested.
    list(name = "one class", x = summary_of(c("a", "b"), c(2, 2), c(0.01, 0), c(NA, NA)),
         at = NA_integer_, reason = "every method's consensus is one class"))
  for (case in cases) {
    got <- across(case$x)
    expect_identical(as.integer(got), case$at, info = case$name)
    expect_identical(attr(got, "method"), "lowest PAC", info = case$name)
    if (!is.null(case$reason)) expect_match(attr(got, "reason"), case$reason, info = case$name)
  }
  # Through a run: three groups far apart, k = 3 by both methods.
  x <- three_groups()
  plain <- consensus_cluster(x, k = 2:4, reps = 10, seed = 1, cluster = c("kmeans", "hclust"),
                             progress = FALSE)
  best <- best_k(plain)
  expect_identical(as.integer(best), 3L)
  expect_match(paste(capture.output(print(plain)), collapse = "\n"),
               "Best: (kmeans|hclust) at k = 3, of lowest PAC")
  # A dist: each method's own choice alone.
  apart <- consensus_cluster(stats::dist(x), k = 2:4, reps = 10, seed = 1,
                             cluster = c("pam", "hclust"), progress = FALSE)
  expect_true(is.na(best_k(apart)))
  expect_match(attr(best_k(apart), "reason"), "a dist has no features")
  expect_snapshot(error = TRUE, as.data.frame(plain, row.names = 1:3))
})

test_that("the adjusted Rand index is Hubert and Arabie's", {
  ari <- Quillmar:::adjusted_rand
  # A worked example: 6 items, labellings (1 1 1 2 2 2) and (1 1 2 2 3 3).
  # Pairs together in both: 1 + 1 = 2; in the first 6, in the second 3;
  # expected 6 * 3 / 15 = 1.2; the maximum 4.5: (2 - 1.2) / (4.5 - 1.2).
  expect_equal(ari(c(1, 1, 1, 2, 2, 2), c(1, 1, 2, 2, 3, 3)), 0.8 / 3.3)
  expect_identical(ari(c(1, 1, 2, 2), c(5, 5, 7, 7)), 1)
  # Items without a label in either are left out; fewer than two, no index.
  expect_identical(ari(c(1, NA, 2, 2, 2), c(5, 5, NA, 7, 7)), 1)
  expect_identical(ari(c(1, NA, 2), c(NA, 5, 7)), NA_real_)
  if (requireNamespace("mclust", quietly = TRUE)) {
    a <- withr::with_seed(1, sample(1:4, 200, TRUE))
    b <- withr::with_seed(2, ifelse(runif(200) < 0.7, a, sample(1:5, 200, TRUE)))
    expect_equal(ari(a, b), mclust::adjustedRandIndex(a, b))
  }
})

test_that("a run over several methods resumes from its checkpoint", {
  x <- three_groups()
  folder <- withr::local_tempdir()
  run <- function(cluster = c("kmeans", "hclust"), ...)
    consensus_cluster(x, k = 2:3, reps = 6, seed = 1, cluster = cluster, progress = FALSE,
                      checkpoint = folder, ...)
  first <- run()
  files <- list.files(folder, full.names = TRUE)
  times <- file.mtime(files)
  again <- run()
  expect_identical(file.mtime(files), times)
  expect_identical(outcome(again$methods$hclust), outcome(first$methods$hclust))
  expect_error(run(c("kmeans", "pam")), "differs from this one in: clustering")
})

test_that("what applies to some methods only is refused where none takes it", {
  x <- three_groups()
  # A user's function that returns no labels is named among the methods.
  wrong <- function(x, k) rep(1L, 3)
  expect_error(consensus_cluster(x, k = 2:3, reps = 2, progress = FALSE,
                                 cluster = list(kmeans = "kmeans", mine = wrong)),
               "method \"mine\": `cluster` returned an integer vector of length 3")
  expect_snapshot(error = TRUE, {
    consensus_cluster(x, cluster = c("kmeans", "hclust"), resolution = 1)
    consensus_cluster(x, cluster = c("kmeans", "hclust"), neighbours = 10)
    consensus_cluster(x, cluster = c("kmeans", "hclust"), nstart = 5)
    consensus_cluster(x, cluster = c("kmeans", NA))
    cluster_stability(x, rep(1:3, each = 20), cluster = c("kmeans", "hclust"))
  })
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  expect_error(consensus_cluster(x, k = 2:3, cluster = c("leiden", "louvain")),
               "every method of `cluster` is run at resolutions")
})
