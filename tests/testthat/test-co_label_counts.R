test_that("counts are added to an earlier result or an integer vector", {
  set.seed(2)
  m <- matrix(sample(c(0L, 1:3), 10 * 7, replace = TRUE), 10, 7)
  first <- co_label_counts(m[1:4, ])
  both <- co_label_counts(m[5:10, ], counts = first)
  expect_identical(both, co_label_counts(m))
  start <- sample(0:50, 21, replace = TRUE)
  expect_identical(as.vector(unclass(co_label_counts(m, counts = start))),
                   reference_counts(m, start))
})

test_that("bad counts and options give errors naming the argument", {
  m <- matrix(1L, 3, 4)
  cases <- list(
    list(list(counts = 1:5), "`counts` has length 5; 4 items need 6 pair counts"),
    list(list(counts = as.double(1:6)), "`counts` must be an integer vector.*not double"),
    list(list(counts = c(1:5, NA)), "`counts` holds NA at position 6"),
    list(list(counts = c(1:5, .Machine$integer.max - 2L)),
         "`counts` holds 2147483645; adding 3 clusterings could pass the integer maximum"),
    list(list(counts = co_label_counts(matrix(1L, 1, 3))), "`counts` is for 3 items, `labels` has 4"),
    list(list(cl = "localhost"), "`cl` must be NULL or a cluster from the parallel package"),
    list(list(progress = NA), "`progress` must be TRUE or FALSE")
  )
  for (case in cases)
    expect_error(do.call(co_label_counts, c(list(m), case[[1]])), case[[2]])
  # The limit itself is fine.
  expect_identical(
    as.vector(unclass(co_label_counts(m, counts = c(1:5, .Machine$integer.max - 3L)))),
    c(4:8, .Machine$integer.max))
})

test_that("the result converts to a symmetric matrix and prints briefly", {
  m <- matrix(c(1L, 2L, 1L, 1L, 2L, 2L, 2L, 0L, 1L, 1L, 2L, 0L), 3, 4,
              dimnames = list(NULL, c("a", "b", "c", "d")))
  counts <- co_label_counts(m)
  expect_s3_class(counts, "co_label_counts")
  full <- as.matrix(counts)
  expect_identical(full, matrix(c(NA, 2L, 1L, 2L, 2L, NA, 0L, 2L, 1L, 0L, NA, 0L,
                                  2L, 2L, 0L, NA), 4, 4,
                                dimnames = list(c("a", "b", "c", "d"), c("a", "b", "c", "d"))))
  expect_identical(full[lower.tri(full)], as.vector(unclass(counts)))
  expect_output(print(counts), "^Co-labelling counts of 4 items \\(6 pairs\\), from 0 to 2$")
  expect_output(print(co_label_counts(matrix(1L, 2, 1))), "1 items \\(0 pairs\\)")
})

test_that("clusterings go through the routine in chunks with the same result", {
  set.seed(3)
  m <- matrix(sample(c(NA, 0L, 1:3), 23 * 6, replace = TRUE), 23, 6)
  for (size in c(1, 2, 5, 22, 23, 100)) {
    expect_identical(count_rows(m, integer(15), size = size), reference_counts(m),
                     info = size)
  }
  expect_output(co <- co_label_counts(m, progress = TRUE), "100%")
  expect_identical(as.vector(unclass(co)), reference_counts(m))
})

test_that("a two-worker cluster gives the counts of one process", {
  skip_if_not_installed("parallel")
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  set.seed(4)
  m <- matrix(sample(c(NA, 0L, 1:4, 1e6L), 41 * 30, replace = TRUE), 41, 30)
  start <- sample(0:9, choose(30, 2), replace = TRUE)
  expect_identical(co_label_counts(m, counts = start, cl = cl),
                   co_label_counts(m, counts = start))
  without_call <- function(d) `attr<-`(d, "call", NULL)
  expect_identical(without_call(consensus_dist(m, cl = cl)),
                   without_call(consensus_dist(m)))
  expect_identical(co_label_counts(m[1, , drop = FALSE], cl = cl),
                   co_label_counts(m[1, , drop = FALSE]))
})

test_that("a label matrix of more than 2^31 elements is counted", {
  skip_on_cran()
  available <- tryCatch({
    info <- readLines("/proc/meminfo")
    as.numeric(gsub("[^0-9]", "", grep("^MemAvailable", info, value = TRUE))) * 1024
  }, error = function(e) 0, warning = function(w) 0)
  skip_if(available < 16 * 2^30, "needs 16 GiB of free memory")
  rows <- 2^30 + 1
  m <- matrix(7L, rows, 2L)
  m[c(1, rows), 2L] <- c(0L, 8L)
  m[2^29, ] <- NA
  expect_identical(as.vector(unclass(co_label_counts(m))), as.integer(rows - 3))
})
