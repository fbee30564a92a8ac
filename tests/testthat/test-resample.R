# Three tight groups of 20 items in 2 features, items named.
grouped <- function(seed = 1) {
  withr::with_seed(seed, {
    centres <- rbind(c(0, 0), c(10, 0), c(0, 10))
    x <- centres[rep(1:3, each = 20L), ] + matrix(rnorm(120, sd = 0.5), ncol = 2)
    rownames(x) <- paste0("item", seq_len(60))
    x
  })
}

test_that("without a seed each call draws anew and moves the session's generator on", {
  x <- grouped()
  withr::local_seed(11)
  first <- consensus_cluster(x, k = 2:3, reps = 4, progress = FALSE)
  after_first <- .Random.seed
  second <- consensus_cluster(x, k = 2:3, reps = 4, progress = FALSE)
  expect_false(identical(first$settings$seed, second$settings$seed))
  expect_false(identical(first$labels, second$labels))
  expect_false(identical(.Random.seed, after_first))
  # The same session state repeats the run, and the run's seed repeats it too.
  set.seed(11)
  expect_identical(consensus_cluster(x, k = 2:3, reps = 4, progress = FALSE)$labels, first$labels)
  expect_identical(consensus_cluster(x, k = 2:3, reps = 4, seed = first$settings$seed,
                                     progress = FALSE)$labels, first$labels)
})

test_that("the generator's kind is kept, with or without a seed, and a seed keeps its state", {
  x <- grouped()
  kinds <- list(default = c("Mersenne-Twister", "Inversion", "Rejection"),
                rounding = c("Mersenne-Twister", "Inversion", "Rounding"),
                other = c("Knuth-TAOCP-2002", "Box-Muller", "Rejection"))
  withr::local_preserve_seed()
  before <- RNGkind()
  withr::defer(suppressWarnings(do.call(RNGkind, as.list(before))))
  for (name in names(kinds)) {
    suppressWarnings(do.call(RNGkind, as.list(kinds[[name]])))
    set.seed(3)
    state <- .Random.seed
    # No warnings of R's own, not even for the "Rounding" sampler.
    expect_silent(consensus_cluster(x, k = 2:3, reps = 8, seed = 9, progress = FALSE))
    expect_identical(.Random.seed, state, info = name)
    expect_silent(consensus_cluster(x, k = 2:3, reps = 8, progress = FALSE))
    expect_identical(RNGkind(), kinds[[name]], info = name)
  }
})

test_that("a user's clustering of a dist sees the items' names", {
  d <- dist(grouped())
  seen <- NULL
  spy <- function(x, k) {
    seen <<- attr(x, "Labels")
    cutree(hclust(x), k)
  }
  # One subsample leaves items never clustered, which a warning says.
  expect_warning(consensus_cluster(d, k = 2, reps = 1, seed = 1, cluster = spy, progress = FALSE),
                 "never clustered")
  expect_length(seen, 48L)
  expect_true(all(seen %in% labels(d)))
  expect_false(is.unsorted(match(seen, labels(d))))
})

test_that("a run's labels and items drawn are named by item, as its classes are", {
  x <- grouped()
  r <- consensus_cluster(x, k = 2:3, reps = 4, seed = 1, progress = FALSE)
  for (m in c(r$labels, list(r$drawn))) expect_identical(colnames(m), rownames(x))
  again <- consensus_from_labels(r$labels)
  expect_identical(names(consensus_classes(again, k = 2)), rownames(x))
  expect_identical(unname(again$classes), unname(r$classes))
})

test_that("labels named by item are taken by name, whatever their order", {
  x <- withr::with_seed(6, rbind(matrix(rnorm(40), 20), matrix(rnorm(40, 6), 20)))
  rownames(x) <- paste0("s", 1:40)
  in_order <- function(x, k) stats::cutree(stats::hclust(stats::dist(x)), k)
  reversed <- function(x, k) rev(in_order(x, k))
  run <- function(cluster) consensus_cluster(x, k = 2:3, reps = 5, seed = 3, cluster = cluster,
                                             progress = FALSE)
  expect_identical(run(reversed)$summary, run(in_order)$summary)
  renamed <- function(x, k) stats::setNames(in_order(x, k), paste0("other", seq_len(nrow(x))))
  expect_error(run(renamed), "`cluster` returned labels named for other items than the subsample's for k = 2; only the labelling has \"other1\"")
})

test_that("weights choose which items and features are drawn", {
  x <- withr::with_seed(1, matrix(rnorm(30 * 6), 30, dimnames = list(NULL, letters[1:6])))
  seen <- character(0)
  features_seen <- function(x, k) {
    seen <<- union(seen, colnames(x))
    kmeans(x, k)$cluster
  }
  expect_warning(
    r <- consensus_cluster(x, k = 2, reps = 10, p_item = 0.5, p_feature = 0.5, seed = 1,
                           cluster = features_seen, item_weights = rep(c(1, 0, 3), 10),
                           feature_weights = c(1, 1, 0, 2, 0, 1), progress = FALSE),
    "items \"2\", \"5\", \"8\" and 7 more were never clustered")
  expect_setequal(seen, c("a", "b", "d", "f"))
  expect_true(all(r$drawn[, seq(2, 30, by = 3)] == 0L))
  # Items of three times the weight are drawn more often.
  expect_gt(mean(r$drawn[, seq(3, 30, by = 3)]), mean(r$drawn[, seq(1, 30, by = 3)]))
  # Equal weights draw as no weights do.
  plain <- consensus_cluster(x, k = 2, reps = 4, p_feature = 0.5, seed = 2, progress = FALSE)
  equal <- consensus_cluster(x, k = 2, reps = 4, p_feature = 0.5, seed = 2, progress = FALSE,
                             item_weights = rep(1, 30), feature_weights = rep(1, 6))
  expect_identical(equal$drawn, plain$drawn)
  # Named weights go by name, whatever their order.
  named <- rev(stats::setNames(c(1, 1, 0, 2, 0, 1), colnames(x)))
  seen <- character(0)
  consensus_cluster(x, k = 2, reps = 10, p_feature = 0.5, seed = 1, cluster = features_seen,
                    feature_weights = named, progress = FALSE)
  expect_setequal(seen, c("a", "b", "d", "f"))
})

test_that("within strata, every subsample draws its share of each stratum, by name", {
  x <- grouped()
  # Strata of 30, 20 and 10 items, interleaved with the groups.
  strata <- rep_len(c("a", "a", "a", "b", "b", "c"), 60)
  r <- consensus_cluster(x, k = 2:3, reps = 12, p_item = 0.5, seed = 5, strata = strata,
                         progress = FALSE)
  drawn <- r$drawn > 0L
  per_stratum <- t(apply(drawn, 1L, function(d) table(factor(strata[d], c("a", "b", "c")))))
  expect_true(all(per_stratum == rep(c(15L, 10L, 5L), each = nrow(drawn))))
  # Different items each time, within each stratum.
  expect_gt(nrow(unique(drawn)), 1L)
  expect_identical(r$strata, stats::setNames(factor(strata), rownames(x)))
  # Named strata go by name, whatever their order; the same seed draws alike
  # on workers.
  named <- rev(stats::setNames(strata, rownames(x)))
  again <- consensus_cluster(x, k = 2:3, reps = 12, p_item = 0.5, seed = 5, strata = named,
                             progress = FALSE)
  expect_identical(again$drawn, r$drawn)
  cl <- parallel::makePSOCKcluster(2L)
  withr::defer(parallel::stopCluster(cl))
  expect_identical(outcome(consensus_cluster(x, k = 2:3, reps = 12, p_item = 0.5, seed = 5,
                                             strata = strata, cl = cl, progress = FALSE)),
                   outcome(r))
  # A stratum of one item is in every subsample; weights draw within each.
  expect_warning(one <- consensus_cluster(x, k = 2, reps = 6, p_item = 0.4, seed = 1,
                                          progress = FALSE,
                                          strata = replace(rep("big", 60), 7, "alone"),
                                          item_weights = rep(c(1, 0), 30)),
                 "never clustered")
  expect_true(all(one$drawn[, 7] > 0L))
  expect_true(all(one$drawn[, seq(2, 60, by = 2)] == 0L))
})

test_that("bad strata are refused by name", {
  x <- grouped()
  strata <- rep(c("a", "b"), 30)
  expect_snapshot(error = TRUE, {
    consensus_cluster(x, strata = strata[-1])
    consensus_cluster(x, strata = replace(strata, 3, NA))
    consensus_cluster(x, strata = factor(replace(strata, 3, NA), exclude = NULL))
    consensus_cluster(x, strata = matrix(strata, 30))
    consensus_cluster(x, strata = stats::setNames(strata, 1:60))
    consensus_cluster(x, p_item = 0.3, strata = rep(c("a", "b"), each = 30),
                      item_weights = rep(c(1, 0), each = 30))
  })
})

test_that("bad weights are refused by name", {
  x <- withr::with_seed(1, matrix(rnorm(30 * 6), 30))
  expect_snapshot(error = TRUE, {
    consensus_cluster(x, item_weights = 1:3)
    consensus_cluster(x, item_weights = c(-1, rep(1, 29)))
    consensus_cluster(x, item_weights = c(NA, rep(1, 29)))
    consensus_cluster(x, item_weights = c(rep(1, 10), rep(0, 20)))
    consensus_cluster(x, p_feature = 0.5, feature_weights = c(1, 0, 0, 0, 0, 0))
    consensus_cluster(x, feature_weights = "a")
    consensus_cluster(dist(x), cluster = "pam", feature_weights = rep(1, 6))
    consensus_cluster(x, p_feature = 0.5, feature_weights = c(u = 1, v = 1, w = 1, y = 1, z = 1, q = 1))
    consensus_cluster(x, item_weights = stats::setNames(rep(1, 30), 1:30))
  })
})

test_that("an abbreviated argument taken for one of consensus_cluster()'s is said", {
  x <- withr::with_seed(1, matrix(rnorm(30 * 2), 30))
  f <- function(x, k, s = 1) kmeans(x, k)$cluster
  expect_warning(r <- consensus_cluster(x, k = 2, reps = 2, p_item = 1, cluster = f, s = 5,
                                        progress = FALSE),
                 "`s` taken as `seed`, which it abbreviates")
  expect_identical(r$settings$seed, 5L)
  expect_no_warning(consensus_cluster(x, k = 2, reps = 2, p_item = 1, seed = 1,
                                      progress = FALSE))
})
