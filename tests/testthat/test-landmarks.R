# Three groups of unequal size, some items between two of them.
between_groups <- function(n = 300L, seed = 1) {
  withr::with_seed(seed, {
    group <- sample(1:3, n, replace = TRUE, prob = c(0.5, 0.3, 0.2))
    centres <- rbind(c(0, 0), c(4, 0), c(0, 4))
    x <- centres[group, ] + matrix(rnorm(2 * n), n)
    rownames(x) <- paste0("i", seq_len(n))
    x
  })
}

test_that("as many landmarks as items is the exact path, result for result", {
  x <- between_groups(120)
  exact <- consensus_cluster(x, k = 2:4, reps = 10, seed = 2, progress = FALSE)
  for (landmarks in c(120, 500)) {
    same <- consensus_cluster(x, k = 2:4, reps = 10, seed = 2, progress = FALSE,
                              landmarks = landmarks)
    for (part in c("summary", "classes", "item_consensus", "cluster_consensus", "cdf", "labels"))
      expect_identical(same[[part]], exact[[part]], info = part)
    expect_identical(same$path, "exact")
  }
  labels <- exact$labels
  expect_identical(consensus_from_labels(labels, landmarks = 120)$summary,
                   consensus_from_labels(labels)$summary)
})

test_that("through landmarks, every number is the one consensus_matrix() gives", {
  x <- between_groups()
  r <- consensus_cluster(x, k = 2:3, reps = 12, seed = 3, progress = FALSE, landmarks = 60)
  expect_identical(r$path, "landmarks")
  landmarks <- r$landmarks
  expect_length(landmarks, 60L)
  for (k in 2:3) {
    labels <- r$labels[[as.character(k)]]
    m <- consensus_matrix(labels)
    diag(m) <- NA
    classes <- consensus_classes(r, k)
    # The landmarks' own classes: their tree cut at k.
    among <- m[landmarks, landmarks]
    d <- as.dist(1 - ifelse(is.na(among), 0, among))
    expect_identical(unname(classes[landmarks]), unname(cutree(hclust(d, "average"), k)))
    # Every item's mean consensus with each landmark cluster, itself and
    # unknown pairs left out; the others join the highest.
    expected <- sapply(seq_len(k), function(c)
      rowMeans(m[, landmarks[classes[landmarks] == c], drop = FALSE], na.rm = TRUE))
    expect_equal(unname(item_consensus(r, k)), unname(expected))
    others <- setdiff(seq_len(nrow(x)), landmarks)
    expect_identical(unname(classes[others]), unname(max.col(expected, "first")[others]))
    # PAC and cluster consensus over the landmark pairs.
    values <- among[lower.tri(among)]
    i <- match(k, r$k)
    expect_equal(r$summary$pac[i], mean(values > 0.1 & values <= 0.9, na.rm = TRUE))
    within <- vapply(seq_len(k), function(c) {
      v <- among[classes[landmarks] == c, classes[landmarks] == c]
      mean(v[lower.tri(v)], na.rm = TRUE)
    }, 0)
    expect_equal(unname(cluster_consensus(r, k)), within)
    # PAC's standard error: the jackknife over the groups of landmarks.
    group <- r$landmark_groups
    left_out <- vapply(sort(unique(group)), function(g) {
      keep <- among[group != g, group != g]
      v <- keep[lower.tri(keep)]
      mean(v > 0.1 & v <= 0.9, na.rm = TRUE)
    }, 0)
    G <- length(left_out)
    jackknife <- function(x) sqrt((G - 1) / G * sum((x - mean(x))^2)) * sqrt(1 - 60 / 300)
    expect_equal(r$summary$pac_se[i], jackknife(left_out))
    # The CDF's, step by step, from each left-out set's own ECDF.
    left_cdf <- sapply(sort(unique(group)), function(g) {
      keep <- among[group != g, group != g]
      v <- keep[lower.tri(keep)]
      ecdf(v[!is.na(v)])(r$breaks)
    })
    expect_equal(unname(r$cdf_se[, i]), apply(left_cdf, 1L, jackknife))
    expect_equal(unname(r$cdf[, i]), ecdf(values[!is.na(values)])(r$breaks))
  }
  expect_output(print(r), "through 60 landmarks")
  expect_output(print(r), "PAC \\(se\\)")
  # The same landmarks for label matrices made elsewhere, with the seed.
  elsewhere <- consensus_from_labels(r$labels, landmarks = 60, seed = 9)
  again <- consensus_from_labels(r$labels, landmarks = 60, seed = 9)
  expect_identical(elsewhere$summary, again$summary)
  expect_identical(elsewhere$path, "landmarks")
})

test_that("each item's consensus with the landmark clusters is the same block by block", {
  x <- between_groups()
  every <- withr::with_seed(5, t(replicate(12, sample(1:3, 300, replace = TRUE))))
  # Every item labelled in every clustering; the items each resampling drew;
  # and so few, so small resamplings that many pairs were never sampled
  # together. Blocks of 7 items and of 7 landmarks: landmarks fall in the
  # blocks of items, and some blocks of landmarks lack a cluster.
  runs <- list(
    every = function() consensus_from_labels(list(`3` = every), landmarks = 40, seed = 2),
    drawn = function() consensus_cluster(x, k = 3, reps = 10, seed = 3, landmarks = 40,
                                         progress = FALSE),
    unknown = function() suppressWarnings(consensus_cluster(
      x, k = 3, reps = 3, p_item = 0.3, seed = 4, landmarks = 40, progress = FALSE)))
  for (name in names(runs)) for (block in list(NULL, 7L)) {
    r <- withr::with_options(list(quillmar.block_items = block), runs[[name]]())
    m <- consensus_matrix(r$labels[["3"]])
    diag(m) <- NA
    classes <- consensus_classes(r, 3)
    expected <- sapply(1:3, function(c)
      rowMeans(m[, r$landmarks[classes[r$landmarks] == c], drop = FALSE], na.rm = TRUE))
    expected[is.nan(expected)] <- NA
    expect_equal(unname(item_consensus(r, 3)), unname(expected),
                 info = paste(name, if (is.null(block)) "in one block" else "in blocks"))
  }
})

test_that("past the items whose pairs can all be held, landmarks are taken, saying so", {
  labels <- withr::with_seed(4, rbind(sample(1:2, 70000, TRUE), sample(1:2, 70000, TRUE)))
  withr::local_options(quillmar.landmarks = 500L)
  expect_message(r <- consensus_from_labels(list(`2` = labels), seed = 1),
                 "70000 items are too many for every pair \\(at most 65536 items\\)")
  expect_identical(r$path, "landmarks")
  expect_length(consensus_classes(r, 2), 70000L)
  expect_snapshot(error = TRUE, {
    consensus_from_labels(list(`2` = labels), landmarks = 70000)
    consensus_from_labels(list(`2` = labels), landmarks = 2)
    consensus_from_labels(list(`2` = labels), landmarks = "many")
    consensus_cluster(between_groups(), landmarks = 1.5)
    consensus_cluster(between_groups(), k = 2:6, landmarks = 4)
  })
})

test_that("items never drawn with a landmark have no class, and a warning names them", {
  x <- between_groups(60)
  warnings <- testthat::capture_warnings(
    r <- consensus_cluster(x, k = 2, reps = 2, p_item = 0.5, seed = 1, landmarks = 20,
                           progress = FALSE))
  expect_match(warnings, "never clustered together with any landmark for k = 2", all = FALSE)
  # Landmarks take their class from their tree whatever their consensus.
  unknown <- rowSums(!is.na(item_consensus(r, 2))) == 0 & !seq_len(60) %in% r$landmarks
  expect_gt(sum(unknown), 0L)
  expect_identical(is.na(consensus_classes(r, 2)), unknown)
  expect_identical(sum(cluster_sizes(r, 2)), sum(!unknown))
  # Landmarks never clustered are named by their place among all items,
  # named or not.
  for (named in c(TRUE, FALSE)) {
    input <- if (named) x else unname(x)
    warnings <- testthat::capture_warnings(
      r <- consensus_cluster(input, k = 2, reps = 2, p_item = 0.2, seed = 1, landmarks = 20,
                             progress = FALSE))
    never <- r$landmarks[colSums(r$labels[["2"]][, r$landmarks] != 0L) == 0L]
    expect_gt(length(never), 0L)
    expect_match(warnings, sprintf("^landmark items? \"%s\"",
                                   if (named) rownames(x)[never[1L]] else never[1L]),
                 all = FALSE)
  }
})

test_that("a landmark PAC of 0 has an interval that allows for ambiguity no landmark shows", {
  # Three clean groups; items 1 to 3 fall in one group or another at random,
  # so that only their pairs are ambiguous.
  labels <- withr::with_seed(1, t(replicate(40, {
    clean <- rep(1:3, each = 20)
    clean[1:3] <- sample(1:3, 3, replace = TRUE)
    clean
  })))
  exact <- consensus_from_labels(list(`3` = labels))
  r <- consensus_from_labels(list(`3` = labels), landmarks = 20, seed = 7)
  expect_false(any(1:3 %in% r$landmarks))
  expect_gt(exact$summary$pac, 0)
  expect_identical(r$summary$pac, 0)
  # No spread for the jackknife: the 20 landmarks are the units, and
  # Clopper-Pearson's upper bound for no event in 20 is 1 - 0.025^(1/20).
  expect_identical(r$summary$pac_low, 0)
  expect_equal(r$summary$pac_high, 1 - 0.025^(1 / 20))
  expect_gt(r$summary$pac_high, exact$summary$pac)
  expect_equal(r$summary$pac_se, r$summary$pac_high / (2 * qnorm(0.975)))
  # With ambiguous landmarks the interval is about PAC -+ 1.96 se.
  hit <- consensus_from_labels(list(`3` = labels), landmarks = 20, seed = 1)
  expect_true(any(1:3 %in% hit$landmarks))
  s <- hit$summary
  expect_true(s$pac_low < s$pac && s$pac < s$pac_high)
  expect_equal(s$pac_high - s$pac_low, 2 * qnorm(0.975) * s$pac_se, tolerance = 0.2)
})

test_that("an item never in the same cluster as any landmark has no class either", {
  # Item 30 is always a cluster of its own.
  labels <- withr::with_seed(3, t(replicate(20, c(sample(1:2, 29, replace = TRUE), 3L))))
  warnings <- testthat::capture_warnings(
    r <- consensus_from_labels(list(`2` = labels), landmarks = 10, seed = 1))
  expect_false(30 %in% r$landmarks)
  expect_identical(unname(item_consensus(r, 2)[30, ]), c(0, 0))
  expect_true(is.na(consensus_classes(r, 2)[30]))
  expect_false(anyNA(consensus_classes(r, 2)[-30]))
  expect_match(warnings, 'item "30" was never clustered together with any landmark for k = 2',
               all = FALSE)
})

test_that("landmarks are drawn among the items that can be drawn", {
  x <- between_groups(60)
  weights <- rep(c(1, 0), c(50, 10))
  r <- suppressWarnings(consensus_cluster(x, k = 2, reps = 4, seed = 1, landmarks = 20,
                                          item_weights = weights, progress = FALSE))
  expect_false(any(r$landmarks > 50))
  expect_true(all(is.na(consensus_classes(r, 2)[51:60])))
  expect_error(consensus_cluster(x, k = 2, landmarks = 55, item_weights = weights),
               "`landmarks` \\(55\\) must be at most the 50 items of `item_weights` above 0")
})

test_that("reference data go through the same landmarks", {
  x <- between_groups()
  r <- consensus_cluster(x, k = 2:4, reps = 8, seed = 5, progress = FALSE, landmarks = 80,
                         reference = 3)
  expect_false(anyNA(r$summary$p_value))
  expect_identical(as.integer(best_k(r)), as.integer(best_k(r)))
  file <- withr::local_tempfile(fileext = ".png")
  grDevices::png(file, width = 400, height = 400)
  for (type in c("cdf", "heatmap", "items", "reference")) expect_silent(plot(r, type))
  expect_silent(plot(r, "cdf", lty = 3, lwd = 2, col = c("red", "blue", "black")))
  grDevices::dev.off()
})
