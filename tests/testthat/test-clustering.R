# The built-in methods prepare once per subsample what every k shares (the
# distance, the tree) and label each k from it: their results must be those
# of clustering every k from scratch, as a user's function does.
test_that("built-in methods give the results of clustering each k from scratch", {
  skip_if_not_installed("cluster")
  x <- withr::with_seed(3, rbind(matrix(rnorm(60), 20), matrix(rnorm(60, 2.5), 20),
                                 matrix(rnorm(45, c(0, 5, 0)), 15, byrow = TRUE)))
  pam <- function(x, k, ...) cluster::pam(x, k, cluster.only = TRUE, ...)
  cut_tree <- function(linkage) function(x, k) {
    stats::cutree(stats::hclust(if (inherits(x, "dist")) x else stats::dist(x), linkage), k)
  }
  # Each case: the built-in method and its arguments (`...` only the
  # built-in gets), the same clustering from scratch, the options of both,
  # and data other than `x`. pam's swaps, found faster, are the original
  # algorithm's, where distances tie too, but for swaps that lower the cost
  # equally, as on a lattice: there the same faster swaps from scratch. Its
  # first medoids, found once for every k of a subsample of 200 items or
  # more, are those it finds at each, also where they tie, where items are
  # duplicated, and where distances are too small for its sums to tell
  # apart.
  fast_pam <- function(x, k) pam(x, k, pamonce = 3L)
  many <- withr::with_seed(5, matrix(rnorm(810, rep(c(0, 3, 6), each = 270)), 270))
  lattice <- as.matrix(expand.grid(1:16, 1:16))[rep(1:256, c(3, rep(1, 254), 3)), ]
  cases <- list(
    list("pam", list(), pam, list()),
    list("pam", list(), pam, list(), round(x)),
    list("pam", list(), pam, list(), many),
    list("pam", list(), pam, list(distance = "canberra"), many),
    list("pam", list(), fast_pam, list(), lattice),
    list("pam", list(), fast_pam, list(), many * 1e-17),
    list("pam", list(), fast_pam, list(distance = "manhattan"), lattice),
    list("pam", list(metric = "manhattan"), function(x, k) pam(x, k, metric = "manhattan"),
         list()),
    list("pam", list(), pam, list(distance = "canberra")),
    list("hclust", list(), cut_tree("complete"), list(linkage = "complete")),
    list("hclust", list(), cut_tree("average"), list(distance = "pearson")))
  for (case in cases) {
    run <- function(cluster, extra) {
      data <- if (length(case) > 4L) case[[5L]] else x
      do.call(consensus_cluster, c(list(data, k = 2:5, reps = 8, seed = 2, cluster = cluster,
                                        progress = FALSE), case[[4L]], extra))
    }
    built_in <- run(case[[1L]], case[[2L]])
    from_scratch <- run(case[[3L]], list())
    what <- paste(case[[1L]], deparse(c(case[[2L]], case[[4L]])))
    expect_identical(built_in$labels, from_scratch$labels, label = what)
    expect_identical(built_in$summary, from_scratch$summary, label = what)
  }
})

test_that("a preparation that fails fails every k, saying why", {
  # Two items without a feature in common: their distance is NA, which
  # hclust() refuses, in every subsample (all items drawn, half the
  # features). With every feature drawn, the call stops before the work.
  x <- withr::with_seed(1, matrix(rnorm(160), 40))
  x[1, 1:2] <- NA
  x[2, 3:4] <- NA
  expect_warning(
    r <- consensus_cluster(x, k = 2:4, reps = 3, p_item = 1, p_feature = 0.5, seed = 1,
                           cluster = "hclust", progress = FALSE),
    "3 of 3 subsamples for k = 2 \\(\"NA/NaN/Inf in foreign function call.*k = 3.*k = 4")
  # pam, which computes the distance itself of complete rows, is given
  # the run's of rows with missing values, and stops as hclust does.
  for (method in c("hclust", "pam"))
    expect_error(consensus_cluster(x, k = 2:4, reps = 3, cluster = method, progress = FALSE),
                 "`x`'s items 1 and 2 share too few features with values for a distance \\(1 pair has",
                 info = method)
  expect_equal(unname(r$failures), c(3L, 3L, 3L))
})

# A clustering method is one entry of the table of built-in methods: this
# test adds divisive clustering (cluster::diana) there and nowhere else,
# and the run, its checks and its checkpoint take it as they take the
# others.
test_that("a method added as one entry runs as the built-in ones do", {
  skip_if_not_installed("cluster")
  builtin <- Quillmar:::builtin_clusterings
  local_namespace_value("builtin_clusterings", c(builtin, list(diana = list(
    package = "cluster",
    refuses = list(missing = "`x` holds missing values (NA), which `cluster = \"diana\"` cannot take"),
    receiver = function() cluster::diana,
    set = c("x", "diss"),
    euclidean = function(args, data) !any(c("metric", "stand") %in% names(args)),
    make = function(linkage, ...) list(
      prepare = function(x, args, values) do.call(cluster::diana, c(list(x), args)),
      label = function(tree, k, args) stats::cutree(stats::as.hclust(tree), k))))))
  x <- withr::with_seed(4, rbind(matrix(rnorm(40), 20), matrix(rnorm(40, 3), 20)))
  from_scratch <- function(x, k) stats::cutree(stats::as.hclust(cluster::diana(x)), k)
  added <- consensus_cluster(x, k = 2:4, reps = 6, seed = 1, cluster = "diana", progress = FALSE)
  user <- consensus_cluster(x, k = 2:4, reps = 6, seed = 1, cluster = from_scratch,
                            progress = FALSE)
  expect_identical(added$labels, user$labels)
  expect_identical(added$summary, user$summary)
  expect_identical(added$settings$cluster, "diana")
  # Its rules: the user's arguments checked against its receiver, its
  # refusal of missing values.
  expect_error(consensus_cluster(x, cluster = "diana", nstart = 2), "not an argument of")
  x[1, 1] <- NA
  expect_error(consensus_cluster(x, cluster = "diana"), "cannot take")
})
