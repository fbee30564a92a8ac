# Well-separated groups: three tight clouds of 20 items in 2 features.
separated <- function(seed = 1, per_group = 20L) {
  withr::with_seed(seed, {
    centres <- rbind(c(0, 0), c(10, 0), c(0, 10))
    x <- centres[rep(1:3, each = per_group), ] + matrix(rnorm(6 * per_group, sd = 0.5), ncol = 2)
    rownames(x) <- paste0("item", seq_len(nrow(x)))
    x
  })
}
truth <- rep(1:3, each = 20L)

# Fails at k = 3 on the subsamples without the first item.
flaky <- function(x, k) {
  if (k == 3 && rownames(x)[1L] != "item1") stop("no")
  cutree(hclust(dist(x), "average"), k)
}

test_that("every clustering finds separated groups at the true k, and PAC picks it", {
  x <- separated()
  runs <- list(
    kmeans = consensus_cluster(x, k = 2:5, reps = 30, seed = 1, progress = FALSE, nstart = 3),
    pam = consensus_cluster(x, k = 2:5, reps = 30, cluster = "pam", seed = 1, progress = FALSE),
    hclust = consensus_cluster(x, k = 2:5, reps = 30, cluster = "hclust", seed = 1, progress = FALSE),
    dist = consensus_cluster(dist(x), k = 2:5, reps = 30, cluster = "pam", seed = 1, progress = FALSE),
    "a function" = consensus_cluster(x, k = 2:5, reps = 30, seed = 1, progress = FALSE,
                                     cluster = function(x, k) cutree(hclust(dist(x), "average"), k))
  )
  for (name in names(runs)) {
    r <- runs[[name]]
    classes <- consensus_classes(r, 3)
    expect_identical(names(classes), rownames(x), info = name)
    expect_identical(sum(diag(table(classes, truth)[unique(classes[order(truth)]), ])), 60L,
                     info = name)
    summary <- as.data.frame(r)
    expect_identical(summary$k, 2:5, info = name)
    expect_identical(summary$k[which.min(summary$pac)], 3L, info = name)
    expect_lt(summary$pac[summary$k == 3], 0.02)
    expect_true(all(cluster_consensus(r, 3) > 0.95), info = name)
  }
})

test_that("the summaries agree with the consensus computed directly", {
  x <- separated(2)
  r <- consensus_cluster(x, k = 2:5, reps = 15, seed = 3, progress = FALSE,
                         keep_consensus = TRUE, pac = c(0.2, 0.8))
  for (k in 2:5) {
    labels <- r$labels[[as.character(k)]]
    d <- consensus_dist(labels)
    expect_equal(as.vector(r$consensus[[as.character(k)]]), as.vector(d))
    consensus <- 1 - as.matrix(d)
    values <- consensus[lower.tri(consensus)]
    i <- match(k, r$k)
    expect_equal(r$summary$pac[i], mean(values > 0.2 & values <= 0.8))
    classes <- consensus_classes(r, k)
    expect_identical(unname(classes), unname(cutree(hclust(d, "average"), k)))
    item <- item_consensus(r, k)
    diag(consensus) <- NA
    expected <- sapply(seq_len(k), function(c)
      rowMeans(consensus[, classes == c, drop = FALSE], na.rm = TRUE))
    expect_equal(unname(item), unname(expected))
    within <- vapply(seq_len(k), function(c) {
      pairs <- consensus[classes == c, classes == c, drop = FALSE]
      if (nrow(pairs) < 2L) NA_real_ else mean(pairs[lower.tri(pairs)])
    }, 0)
    expect_equal(unname(cluster_consensus(r, k)), within)
    expect_identical(names(cluster_consensus(r, k)), as.character(seq_len(k)))
    expect_identical(unname(cluster_sizes(r, k)), tabulate(classes, k))
  }
  # Delta area (Monti et al. 2003): the first k's area under the CDF, then
  # each k's increase over the previous k's area, relative to it.
  # The CDF at j / 1000 compared exactly, in integers: together / sampled
  # <= j / 1000.
  sampled <- as.vector(unclass(co_label_counts(r$drawn)))
  area <- vapply(2:5, function(k) {
    together <- as.vector(unclass(co_label_counts(r$labels[[as.character(k)]])))
    cdf <- vapply(1:1000, function(j) mean(together * 1000 <= j * sampled), 0)
    sum(cdf) / 1000
  }, 0)
  expect_equal(r$summary$area, area)
  expect_equal(r$summary$delta_area, c(area[1], (area[2:4] - area[1:3]) / area[1:3]))
  expect_gt(length(unique(round(diff(area), 6))), 1L)
})

test_that("the CDF and PAC count every pair sampled together, however many clusterings", {
  # 7 clusterings: tallied by counts; 1100: binned by value. Zeros leave
  # some pairs never sampled together at 7, which count nowhere.
  for (clusterings in c(7L, 1100L)) {
    labels <- withr::with_seed(clusterings, matrix(sample(0:3, clusterings * 30, replace = TRUE,
                                                          prob = c(0.4, 0.2, 0.2, 0.2)), clusterings))
    r <- consensus_from_labels(list(`3` = labels), pac = c(0.25, 0.5))
    consensus <- consensus_matrix(labels)
    values <- consensus[lower.tri(consensus)]
    values <- values[!is.na(values)]
    expect_equal(r$summary$pac, mean(values > 0.25 & values <= 0.5), info = clusterings)
    expect_equal(unname(r$cdf[, 1]), vapply(0:1000, function(j) mean(ceiling(values * 1000) <= j), 0),
                 info = clusterings)
  }
})

test_that("the same seed gives the same result with and without workers, and the user's random state is kept", {
  x <- separated(4)
  withr::local_seed(99)
  before <- .Random.seed
  kind <- RNGkind()
  one <- consensus_cluster(x, k = 2:4, reps = 12, seed = 7, progress = FALSE)
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind(), kind)
  again <- consensus_cluster(x, k = 2:4, reps = 12, seed = 7, progress = FALSE)
  expect_identical(again$labels, one$labels)
  cl <- parallel::makePSOCKcluster(2)
  withr::defer(parallel::stopCluster(cl))
  parallel_run <- consensus_cluster(x, k = 2:4, reps = 12, seed = 7, cl = cl, progress = FALSE)
  expect_identical(parallel_run$labels, one$labels)
  expect_identical(parallel_run$summary, one$summary)
  # Without a seed, one is drawn from the user's generator: set.seed() before
  # the call reproduces it.
  set.seed(5)
  a <- consensus_cluster(x, k = 2:3, reps = 5, progress = FALSE)
  set.seed(5)
  b <- consensus_cluster(x, k = 2:3, reps = 5, progress = FALSE)
  expect_identical(a$labels, b$labels)
})

test_that("failed clusterings leave their subsamples unlabelled, with one warning that says why", {
  # k = 5 always fails; k = 3 on the subsamples without item1, for one of
  # two reasons.
  picky <- function(x, k) {
    if (k == 5) stop("five is too many")
    if (k == 3 && rownames(x)[1L] != "item1")
      stop(if ("item2" %in% rownames(x)) "with item2" else "without item2")
    cutree(hclust(dist(x), "average"), k)
  }
  warnings <- testthat::capture_warnings(
    r <- consensus_cluster(separated(), k = 2:5, reps = 12, seed = 1, cluster = picky,
                           p_item = 0.6, progress = FALSE))
  without1 <- r$drawn[, 1] == 0L
  reasons <- table(ifelse(r$drawn[without1, 2] == 1L, "with item2", "without item2"))
  expect_gt(length(reasons), 1L)
  expect_identical(unname(r$failures), c(0L, sum(without1), 0L, 12L))
  # Each distinct message with its count, the most frequent first.
  expect_identical(r$errors[["3"]][names(reasons)], stats::setNames(as.integer(reasons), names(reasons)))
  expect_false(is.unsorted(-r$errors[["3"]]))
  expect_identical(r$errors[["5"]], c("five is too many" = 12L))
  expect_identical(which(rowSums(r$labels[["3"]]) == 0), which(without1))
  expect_true(all(r$labels[["5"]] == 0L))
  shown <- r$errors[["3"]]
  expect_identical(warnings, sprintf(paste0(
    "the clustering failed on %d of 12 subsamples for k = 3 (\"%s\" (%d), \"%s\" (%d)), ",
    "12 of 12 subsamples for k = 5 (\"five is too many\" (12)); those subsamples are unlabelled for that k. ",
    "No clustering succeeded for k = 5: it has no consensus, its PAC, area and classes are NA"),
    sum(without1), names(shown)[1], shown[[1]], names(shown)[2], shown[[2]]))
  # Warnings of the clustering come back once, counted by clustering.
  noisy <- function(x, k) {
    if (k > 2) warning("slow to converge")
    if (k == 4) warning("empty cluster")
    cutree(hclust(dist(x)), k)
  }
  warnings <- testthat::capture_warnings(
    consensus_cluster(separated(), k = 2:4, reps = 5, seed = 1, cluster = noisy, progress = FALSE))
  expect_identical(warnings,
    "the clustering warned in 10 of 15 clusterings: \"slow to converge\" (10), \"empty cluster\" (5)")
})

test_that("a k without any successful clustering has no consensus and is never chosen", {
  # k = 4 fails with a message, k = 6 without one.
  no_four <- function(x, k) {
    if (k == 4) stop("no four")
    if (k == 6) stop()
    cutree(hclust(dist(x), "average"), k)
  }
  r <- suppressWarnings(consensus_cluster(separated(), k = 2:6, reps = 8, seed = 2, cluster = no_four,
                                          progress = FALSE))
  expect_identical(unname(r$failures), c(0L, 0L, 8L, 0L, 8L))
  expect_identical(r$errors[["6"]], stats::setNames(8L, ""))
  summary <- as.data.frame(r)
  failed <- summary$k %in% c(4, 6)
  for (column in c("pac", "area", "delta_area", "cluster_sizes", "mean_cluster_consensus"))
    expect_true(all(is.na(summary[[column]][failed])), info = column)
  # The next k's delta area is relative to k = 4's area: unknown too.
  expect_true(is.na(summary$delta_area[summary$k == 5]))
  expect_false(anyNA(summary$pac[!failed]))
  expect_true(all(is.na(consensus_classes(r, 4))))
  expect_true(all(is.na(item_consensus(r, 4))))
  # PAC is 0 at k = 2 and 3: the smaller, never a failed k.
  expect_output(print(r), "Lowest PAC \\(0.10 to 0.90\\) among the k whose clusters are separated: k = 2")
  expect_identical(as.integer(best_k(r)), 2L)
  expect_error(plot(r, "heatmap", k = 4), "k = 4 has no consensus to draw")
  # Every k failed: nothing is named.
  never <- suppressWarnings(consensus_cluster(separated(), k = 2:3, reps = 3, seed = 2,
                                              cluster = function(x, k) stop("never"),
                                              progress = FALSE))
  expect_true(all(is.na(never$summary$pac)))
  expect_output(print(never), "No k has a consensus")
  for (type in c("cdf", "delta", "pac", "heatmap", "items"))
    expect_error(plot(never, type), "no k of `x` has a consensus to draw", info = type)
  # The first k with a consensus has its area as its delta area.
  late <- suppressWarnings(consensus_cluster(separated(), k = 2:4, reps = 6, seed = 2,
    cluster = function(x, k) if (k == 2) stop("no two") else cutree(hclust(dist(x)), k),
    progress = FALSE))
  expect_identical(late$summary$delta_area[2], late$summary$area[2])
})

test_that("labels from the user's clustering are clusters by value, whatever their type", {
  x <- separated(3)
  tree_cut <- function(x, k) unname(cutree(hclust(dist(x), "average"), k))
  kinds <- list(
    "0-based" = function(g) g - 1L,
    "fractions" = function(g) c(1.2, 1.7, 2.5, 9.25)[g],
    "beyond the integer range" = function(g) g * 1e12,
    "negative" = function(g) -g,
    "character" = function(g) c("b", "a", "c", "d")[g],
    "factor" = function(g) factor(c("b", "a", "c", "d")[g]),
    "logical (k = 2)" = function(g) if (max(g) == 2) g == 1L else g
  )
  run <- function(f) consensus_cluster(x, k = 2:4, reps = 6, seed = 4, progress = FALSE,
                                       cluster = function(x, k) f(tree_cut(x, k)))
  expected <- run(identity)
  for (name in names(kinds)) {
    got <- expect_silent(run(kinds[[name]]))
    expect_identical(got$labels, expected$labels, info = name)
    expect_identical(got$summary, expected$summary, info = name)
  }
  # NA is "not clustered": item1 never is, so its pairs are never sampled
  # together and count nowhere; the others' summaries read as the counts say.
  expect_warning(shy <- run(function(g) replace(g, 1L, NA)),
                 "item \"item1\" was never clustered for k = 2, 3, 4: it has no known pair.*a cluster of its own$")
  expect_true(all(shy$labels[["3"]][, 1L] == 0L))
  # Other items never clustered at another k are not named as the first k's.
  at <- function(item) replace(matrix(1L, 3, 6), cbind(1:3, item), 0L)
  expect_warning(consensus_from_labels(list(`3` = at(2), `4` = at(5), `5` = at(2))),
                 "item \"2\" was never clustered for k = 3, 5: .*; other items for k = 4$")
  expect_true(all(is.na(item_consensus(shy, 3)[1L, ])))
  consensus <- consensus_matrix(shy$labels[["3"]])
  values <- consensus[lower.tri(consensus)]
  expect_equal(shy$summary$pac[2L], mean(values[!is.na(values)] > 0.1 & values[!is.na(values)] <= 0.9))
})

test_that("pairs never sampled together are left out of every mean", {
  # Items 1 and 2 belong together but never share a clustering; items 3..6
  # are sampled together at times.
  labels <- rbind(c(1, 0, 1, 2, 2, 2),
                  c(0, 1, 1, 2, 2, 0),
                  c(1, 0, 1, 1, 2, 2),
                  c(0, 3, 3, 0, 4, 4),
                  c(5, 0, 5, 6, 6, 6))
  r <- consensus_from_labels(list(`2` = labels))
  consensus <- consensus_matrix(labels)
  expect_true(is.na(consensus[1, 2]))
  classes <- consensus_classes(r, 2)
  diag(consensus) <- NA
  expected_items <- sapply(1:2, function(c) rowMeans(consensus[, classes == c, drop = FALSE],
                                                     na.rm = TRUE))
  expected_items[is.nan(expected_items)] <- NA
  expect_equal(unname(item_consensus(r, 2)), expected_items)
  pairs_mean <- function(c) {
    within <- consensus[classes == c, classes == c]
    mean(within[lower.tri(within)], na.rm = TRUE)
  }
  expect_equal(unname(cluster_consensus(r, 2)), c(pairs_mean(1), pairs_mean(2)))
  values <- consensus[lower.tri(consensus)]
  expect_equal(r$summary$pac, mean(values[!is.na(values)] > 0.1 & values[!is.na(values)] <= 0.9))
  # In blocks of items, the same.
  blocks <- withr::with_options(list(quillmar.block_items = 2L),
                                consensus_from_labels(list(`2` = labels)))
  expect_equal(blocks$item_consensus, r$item_consensus)
  expect_equal(blocks$cluster_consensus, r$cluster_consensus)
})

test_that("no clusterings is an error; no pair sampled together, NA summaries and a warning", {
  expect_error(consensus_from_labels(list(`2` = matrix(0L, 0, 5))),
               "element 1 of `labels` holds no clusterings")
  lonely <- rbind(c(1, 0, 0, 0), c(0, 2, 0, 0), c(0, 0, NA, 3))
  expect_warning(r <- consensus_from_labels(list(`2` = lonely, `3` = rbind(c(1, 1, 2, 2)))),
                 "no pair of items was clustered in the same clustering for k = 2")
  expect_true(is.na(r$summary$pac[1]))
  expect_false(is.na(r$summary$pac[2]))
  expect_output(print(r), "Lowest PAC .*: k = 3")
})

test_that("blocks of items give the same summaries as all items at once", {
  x <- separated(8)
  # Failed rows of a k are left out of its sampled-together counts.
  elsewhere <- withr::with_seed(3, lapply(2:3, function(k)
    matrix(sample(c(0:k, NA), 20 * nrow(x), replace = TRUE), 20)))
  run <- function() list(
    resampled = suppressWarnings(consensus_cluster(x, k = 2:4, reps = 12, seed = 5, cluster = flaky,
                                                   progress = FALSE)),
    elsewhere = consensus_from_labels(elsewhere, k = 2:3))
  whole <- run()
  blocks <- withr::with_options(list(quillmar.block_items = 16L), run())
  expect_gt(whole$resampled$failures[["3"]], 0L)
  expect_lt(whole$resampled$failures[["3"]], 12L)
  for (name in names(whole)) {
    for (part in c("summary", "classes", "cdf", "item_consensus", "cluster_consensus"))
      expect_equal(blocks[[name]][[part]], whole[[name]][[part]], info = paste(name, part))
  }
})

test_that("the heatmap counts consensus as the summaries do, failed clusterings left out", {
  r <- suppressWarnings(consensus_cluster(separated(8), k = 2:3, reps = 12, seed = 5, cluster = flaky,
                                          progress = FALSE, keep_consensus = TRUE))
  expect_gt(r$failures[["3"]], 0L)
  shown <- c(1, 5, 21, 30, 41, 60)
  for (k in 2:3) {
    expected <- 1 - as.matrix(r$consensus[[as.character(k)]])[shown, shown]
    expect_equal(unname(shown_consensus(r, match(k, r$k), shown)), unname(expected), info = k)
  }
})

test_that("cluster_splits() counts how each k's classes split at the next k with a consensus", {
  no_four <- function(x, k) if (k == 4) stop("no four") else cutree(hclust(dist(x), "average"), k)
  cases <- list(
    `every k` = list(k = 2:5, cluster = "kmeans"),
    `a k without consensus passed over` = list(k = 2:6, cluster = no_four),
    `one k` = list(k = 3, cluster = "kmeans"))
  for (case in names(cases)) {
    r <- suppressWarnings(do.call(consensus_cluster, c(list(separated(4)), cases[[case]],
                                                       list(reps = 8, seed = 1, progress = FALSE))))
    kept <- r$k[colSums(!is.na(r$classes)) > 0L]
    by_hand <- do.call(rbind, lapply(seq_len(length(kept) - 1L), function(s) {
      counts <- table(consensus_classes(r, kept[s]), consensus_classes(r, kept[s + 1L]))
      cells <- which(counts > 0, arr.ind = TRUE)
      data.frame(from = kept[s], from_class = unname(cells[, 1]), to = kept[s + 1L],
                 to_class = unname(cells[, 2]), items = as.vector(counts[cells]),
                 share_of_from = prop.table(counts, 1)[cells],
                 share_of_to = prop.table(counts, 2)[cells])
    }))
    splits <- cluster_splits(r)
    expect_named(splits, c("from", "from_class", "to", "to_class", "items", "share_of_from",
                           "share_of_to"))
    if (is.null(by_hand)) {
      expect_identical(nrow(splits), 0L, label = case)
      next
    }
    key <- function(d) d[order(d$from, d$from_class, d$to_class), ]
    expect_equal(key(splits), key(by_hand), ignore_attr = TRUE, label = case)
    # Within each cluster, its largest part comes first.
    first <- !duplicated(splits[c("from", "from_class")])
    largest <- stats::ave(splits$items, interaction(splits$from, splits$from_class, drop = TRUE),
                          FUN = max)
    expect_equal(splits$items[first], largest[first], label = case)
  }
})

test_that("cluster_strata() says which strata each cluster is found in, and their shares", {
  # Three groups; the third holds items of stratum "A" only. Strata of
  # unequal sizes: a cluster spread as the items are is found in each.
  x <- separated()
  n <- nrow(x)
  group <- truth
  strata <- ifelse(group == 3, "A", rep_len(c("A", "A", "B", "C"), n))
  r <- consensus_cluster(x, k = 2:4, reps = 10, seed = 2, strata = strata, progress = FALSE,
                         nstart = 3)
  table <- cluster_strata(r, k = 3)
  classes <- consensus_classes(r, 3)
  counts <- sapply(c("A", "B", "C"), function(s) sapply(1:3, function(c) sum(classes == c & strata == s)))
  shares <- counts / rowSums(counts)
  expected <- colSums(counts) / n
  expect_identical(table$size, as.integer(rowSums(counts)))
  expect_equal(as.matrix(table[c("A", "B", "C")]), shares, ignore_attr = TRUE)
  expect_identical(table$strata_found,
                   as.integer(rowSums(counts > 0 & sweep(shares, 2, expected / 2, ">="))))
  own <- classes[group == 3][1]
  expect_identical(table$strata_found[own], 1L)
  expect_true(all(table$strata_found[-own] == 3L))
  # By default, at the k best_k() chose.
  expect_identical(cluster_strata(r), cluster_strata(r, k = best_k(r)))
  expect_output(print(r), "each subsample drawn within 3 strata")
  expect_error(cluster_strata(consensus_cluster(x, k = 2:3, reps = 4, seed = 1, progress = FALSE)),
               "`x` was not resampled within strata")
  failed <- suppressWarnings(consensus_cluster(x, k = 2:3, reps = 4, seed = 1, strata = strata,
                                               cluster = function(x, k) stop("no"),
                                               progress = FALSE))
  expect_error(cluster_strata(failed, k = 2), "k = 2 has no consensus classes")
  several <- consensus_cluster(x, k = 2:3, reps = 4, seed = 1, strata = strata,
                               cluster = c("kmeans", "hclust"), progress = FALSE)
  expect_error(cluster_strata(several, k = 3), "give one method's result, such as `x\\$methods\\$kmeans`")
  expect_identical(cluster_strata(several$methods$hclust, k = 3)$size,
                   as.integer(table(consensus_classes(several$methods$hclust, 3))))
})

test_that("labels from elsewhere get the same summaries", {
  x <- separated(6)
  r <- consensus_cluster(x, k = 2:4, reps = 10, seed = 2, progress = FALSE)
  # Left-out items are 0 in the labels; with every clustering successful the
  # drawn items are the labelled ones, so the summaries match.
  elsewhere <- consensus_from_labels(r$labels)
  expect_identical(unname(elsewhere$classes), unname(r$classes))
  expect_equal(elsewhere$summary$pac, r$summary$pac)
  expect_identical(consensus_from_labels(unname(r$labels), k = 2:4)$summary,
                   elsewhere$summary)
  # Each matrix stays with its k, in whatever order they come.
  expect_identical(consensus_from_labels(rev(unname(r$labels)), k = 4:2)$summary,
                   elsewhere$summary)
  # Matrices naming the same items in another order are matched by name.
  named <- lapply(r$labels, function(m) `colnames<-`(m, rownames(x)))
  shuffled <- named
  shuffled[["3"]] <- shuffled[["3"]][, rev(seq_len(nrow(x)))]
  expect_identical(consensus_from_labels(shuffled)$summary, consensus_from_labels(named)$summary)
})

test_that("print and as.data.frame take their usual arguments; progress names each stage", {
  x <- separated(8)
  r <- consensus_cluster(x, k = 2:4, reps = 10, seed = 1, progress = FALSE, nstart = 5)
  expect_output(print(r), "k +PAC +delta area +cluster sizes")
  expect_output(print(r), "Lowest PAC \\(0.10 to 0.90\\) among the k whose clusters are separated: k = 3")
  # PAC at k = 2 has more than two decimals here.
  expect_gt(nchar(format(r$summary$pac[1], digits = 15)), 4L)
  two <- utils::capture.output(print(r, digits = 2))
  row <- strsplit(trimws(two[grepl("^ *2 ", two)]), " +")[[1]]
  expect_identical(row[2], format(round(r$summary$pac[1], 2)))
  table <- as.data.frame(r, row.names = c("two", "three", "four"))
  expect_identical(row.names(table), c("two", "three", "four"))
  expect_identical(table$pac, r$summary$pac)
  # With k, the items: class and item consensus with their own cluster.
  items <- as.data.frame(r, k = 3)
  expect_identical(items$item, rownames(x))
  expect_identical(items$class, unname(consensus_classes(r, 3)))
  expect_identical(items$item_consensus,
                   unname(item_consensus(r, 3)[cbind(seq_len(nrow(x)), items$class)]))
  expect_error(as.data.frame(r, k = 5), "`k` must be one of the k of `x`: 2, 3, 4")
  expect_error(as.data.frame(r, k = 3, row.names = "a"), "one per item")
  messages <- testthat::capture_messages(utils::capture.output(
    consensus_cluster(x, k = 2:3, reps = 2, seed = 1, progress = TRUE)))
  expect_identical(messages, c("Resampling and clustering:\n", "Consensus of each k:\n"))
})

test_that("the subsamples' trees and the consensus tree take their own linkage", {
  x <- separated()
  apart <- consensus_cluster(x, k = 2:3, reps = 6, seed = 1, cluster = "hclust",
                             inner_linkage = "single", final_linkage = "complete",
                             progress = FALSE)
  inner <- consensus_cluster(x, k = 2:3, reps = 6, seed = 1, cluster = "hclust",
                             linkage = "single", progress = FALSE)
  expect_identical(apart$labels, inner$labels)
  expect_identical(unique(vapply(apart$trees, `[[`, "", "method")), "complete")
  expect_identical(unique(vapply(inner$trees, `[[`, "", "method")), "single")
  expect_identical(apart$settings[c("inner_linkage", "final_linkage")],
                   list(inner_linkage = "single", final_linkage = "complete"))
  expect_error(consensus_cluster(x, final_linkage = "ward"),
               "`final_linkage` must be one of \"average\"")
})

test_that("consensus trees are stats::hclust's up to thousands of items, whatever is installed", {
  # Few clusterings: consensus values tie, and the order of tied merges
  # decides which items go together at k = 3.
  labels <- withr::with_seed(2, matrix(sample(1:3, 4 * 12, replace = TRUE), 4))
  r <- consensus_from_labels(list(`3` = labels))
  expected <- cutree(stats::hclust(as.dist(1 - consensus_matrix(labels)), "average"), 3)
  expect_identical(unname(consensus_classes(r, 3)), unname(expected))
  expect_identical(r$settings$tree, "stats")
  # Distances of 1 - 2/3 and 1/3 round apart: the tree is built on the
  # former, as ConsensusClusterPlus builds it.
  tied <- rbind(c(2, 1, 2, 1, 3, 3), c(3, 1, 2, 2, 2, 3), c(1, 3, 2, 2, 1, 3))
  m <- consensus_matrix(tied)
  diag(m) <- 1
  expect_identical(unname(consensus_classes(consensus_from_labels(list(`2` = tied)), 2)),
                   unname(cutree(stats::hclust(as.dist(1 - m), "average"), 2)))
  big <- withr::with_seed(1, matrix(sample(1:2, 3 * 2100, replace = TRUE), 3))
  expect_identical(consensus_from_labels(list(`2` = big))$settings$tree, "fastcluster")
})

test_that("bad input gets an error naming the argument", {
  x <- separated()
  labels <- matrix(c(1L, 1L, 2L, 2L), 1)
  named <- matrix(c(1L, 1L, 2L, 2L), 1, dimnames = list(NULL, letters[1:4]))
  result <- consensus_cluster(x, k = 2:3, reps = 2, seed = 1, progress = FALSE)
  stopped <- parallel::makePSOCKcluster(1)
  parallel::stopCluster(stopped)
  expect_snapshot(error = TRUE, {
    consensus_cluster(x, k = 1:3)
    consensus_cluster(x, k = c(2, 60))
    consensus_cluster(x, reps = 0)
    consensus_cluster(x, p_item = 0)
    consensus_cluster(x, p_feature = 1.5)
    consensus_cluster(dist(x), p_feature = 0.5)
    consensus_cluster(x, cluster = "dbscan")
    consensus_cluster(x, linkage = "ward")
    consensus_cluster(x, cluster = "pam", inner_linkage = "single")
    consensus_cluster(x, pac = c(0.9, 0.1))
    consensus_cluster(letters)
    consensus_cluster(matrix(0, 65537, 1), landmarks = 70000)
    consensus_cluster(x, k = 2, reps = 2, seed = 1, cluster = function(x, k) 1:3)
    consensus_cluster(x, k = 2, reps = 2, seed = 1, cluster = function(x, k) as.list(seq_len(nrow(x))))
    consensus_cluster(x, k = 2, reps = 2, seed = 1, cluster = function(x, k) NULL)
    consensus_cluster(dist(x))
    consensus_cluster(x[, 0])
    consensus_cluster(x[0, ])
    consensus_cluster(x[1:2, ])
    consensus_cluster(x, k = 2:10, p_item = 0.1)
    consensus_cluster(x, reps = Inf)
    consensus_cluster(x, k = c(2, Inf))
    consensus_cluster(x, seed = 2^31)
    consensus_cluster(x, seed = 1.5)
    consensus_cluster(replace(dist(x), 3, NA), cluster = "pam")
    consensus_cluster(replace(dist(x), 5, -1), cluster = "pam")
    consensus_cluster(x, cl = stopped)
    consensus_cluster(x, nstrat = 3)
    consensus_cluster(x, cluster = "pam", centers = 2, metrc = "manhattan")
    consensus_cluster(x, cluster = "hclust", method = "single")
    consensus_cluster(x, cluster = "hclust", members = rep(1, 60))
    consensus_cluster(x, cluster = "pam", diss = TRUE)
    consensus_cluster(x, cluster = function(x, k) kmeans(x, k)$cluster, nstart = 3)
    consensus_classes(result, 5)
    plot(result, "heatmap", max_items = 0)
    plot(result, "heatmap", max_items = -5)
    plot(result, "heatmap", max_items = NA)
    plot(result, "heatmap", max_items = 1)
    as.data.frame(result, row.names = c("a", "b", "c"))
    cluster_splits(list(k = 2:3))
    consensus_from_labels(list(labels, labels), k = c(2, 2))
    consensus_from_labels(list(labels, named), k = 2:3)
    consensus_from_labels(list(`2` = labels, `3` = labels), k = c(3, 2))
    consensus_from_labels(list(labels, labels), k = 2)
    consensus_from_labels(list(`2` = labels[, 1:2, drop = FALSE]))
    consensus_from_labels(list(`2` = labels[, 1:3]))
    consensus_from_labels(list(`2` = labels, `3` = labels + 0.5))
    consensus_from_labels(list(labels), k = NA)
    consensus_from_labels()
    consensus_cluster()
    plot(result, "bogus")
    plot(result, "heatmap", k = 2:3)
    print(result, digits = "a")
    as.data.frame(result, row.names = c("a", "a"))
  })
})

test_that("a small run goes ahead where little memory is free", {
  # The reserve for R's temporaries grows with the run's vectors.
  withr::local_options(quillmar.memory_available = 2e8)
  r <- consensus_from_labels(list(`2` = matrix(c(1L, 1L, 2L, 2L, 1L), 1)))
  expect_identical(unname(r$classes[, 1L]), c(1L, 1L, 2L, 2L, 1L))
})

test_that("a dist whose labels do not match its size, and a print of fractional digits, are refused", {
  bad <- structure(as.numeric(1:6), Size = 4L, Labels = c("a", "b"), class = "dist")
  expect_error(consensus_cluster(bad, k = 2, cluster = "pam", reps = 2),
               "`x` is not a valid dist object: it has 2 labels for 4 items", fixed = TRUE)
  r <- consensus_from_labels(list(`2` = matrix(c(1L, 1L, 2L, 2L), 1)))
  expect_error(print(r, digits = 2.5), "`digits` must be one whole number from 0 to 15",
               fixed = TRUE)
})

test_that("a run that cannot fit in memory stops before it starts, saying what it needs", {
  withr::local_options(quillmar.memory_available = 2e9)
  x <- matrix(0, 20000, 1)
  # Every pair asked for (as many landmarks as items).
  expect_error(consensus_cluster(x, k = 2, reps = 1, landmarks = 20000),
               "20000 items need about 5.1 GB (199990000 pairs: their counts, consensus and tree); 2.0 GB are available; `landmarks` needs less",
               fixed = TRUE)
  expect_error(consensus_from_labels(list(`2` = matrix(1L, 1, 20000)), keep_consensus = TRUE,
                                     landmarks = 20000),
               "20000 items need about 4.3 GB (199990000 pairs: their counts, consensus and tree, and the kept consensus of every k); 2.0 GB are available",
               fixed = TRUE)
  # Left to choose, the run goes through landmarks, and says so.
  expect_message(r <- consensus_from_labels(list(`2` = matrix(1:2, 2, 20000)), landmarks = NULL,
                                            seed = 1),
                 "20000 items are too many for every pair \\(not enough memory\\)")
  expect_identical(r$path, "landmarks")
  withr::local_options(quillmar.memory_available = 1.2e9)
  expect_error(consensus_from_labels(list(`2` = matrix(1:2, 2, 20000)), landmarks = 5000),
               "20000 items through 5000 landmarks need about 1.9 GB", fixed = TRUE)
})
