test_that("consensus is co-labelled over co-sampled, with the NA rules", {
  # Item 4 is never sampled with item 3; item 5 never at all.
  labels <- rbind(c(1L, 1L, 2L, 0L, 0L),
                  c(1L, 2L, 0L, 3L, NA),
                  c(4L, 4L, 4L, 0L, 0L))
  m <- consensus_matrix(labels)
  expect_identical(m[1, 2], 2 / 3)
  expect_identical(m[1, 3], 1 / 2)
  expect_identical(m[1, 4], 0)
  expect_identical(m[3, 4], NA_real_)
  expect_identical(unname(diag(m)), c(1, 1, 1, 1, NA))
  expect_true(all(is.na(m[5, -5])))
  expect_identical(m, t(m))
})

test_that("consensus invariants hold on random clusterings", {
  set.seed(5)
  for (n in c(2L, 7L, 40L)) {
    labels <- matrix(sample(c(0L, NA, 1:3), 30 * n, replace = TRUE), 30, n)
    m <- consensus_matrix(labels)
    together <- as.matrix(co_label_counts(labels))
    sampled <- as.matrix(co_label_counts((!is.na(labels) & labels != 0L) + 0L))
    off <- row(m) != col(m)
    expect_true(all(together[off] <= sampled[off]))
    expect_true(all(m[!is.na(m)] >= 0 & m[!is.na(m)] <= 1))
    expect_identical(is.na(m[off]), sampled[off] == 0L)
    expect_equal(m[off & sampled > 0], together[off & sampled > 0] / sampled[off & sampled > 0])
  }
})

test_that("consensus_dist is 1 - consensus as a dist, ready for hclust", {
  set.seed(6)
  labels <- matrix(sample(c(0L, 1:3), 25 * 12, replace = TRUE), 25, 12,
                   dimnames = list(NULL, paste0("item", 1:12)))
  labels[, 12] <- 0L
  d <- consensus_dist(labels, unsampled = 0.75)
  expect_s3_class(d, "dist")
  expect_identical(attr(d, "Size"), 12L)
  expect_identical(attr(d, "Labels"), paste0("item", 1:12))
  m <- consensus_matrix(labels)
  expected <- 1 - m
  expected[is.na(expected)] <- 0.75
  diag(expected) <- 0
  expect_equal(as.matrix(d), expected)
  h <- hclust(d, method = "average")
  expect_identical(h$labels, paste0("item", 1:12))
  expect_length(cutree(h, k = 3), 12L)
})

test_that("bad unsampled and cl give errors naming the argument", {
  labels <- matrix(1L, 2, 3)
  for (bad in list(-0.1, 1.5, NA, c(0, 1), "1"))
    expect_error(consensus_dist(labels, unsampled = bad),
                 "`unsampled` must be one number in \\[0, 1\\]")
  expect_error(consensus_matrix(labels, cl = 2), "`cl` must be NULL, a cluster of the parallel package")
  expect_error(consensus_dist(list(1:2, 1:3)), "clustering 2 of `labels` has 3 items")
})
