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
    list(list(counts = c(1:4, -3L, -3L)), "`counts` holds a negative count, -3 at position 5"),
    list(list(counts = c(1:5, .Machine$integer.max - 2L)),
         "`counts` holds 2147483645; adding 3 clusterings could pass the integer maximum"),
    list(list(counts = co_label_counts(matrix(1L, 1, 3))), "`counts` is for 3 items, `labels` has 4"),
    list(list(counts = factor(1:6)), "`counts` must be an integer vector.*not an object of class factor"),
    list(list(cl = "localhost"), "`cl` must be NULL, a cluster of the parallel package"),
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
  # Arithmetic keeps the class: shares print as the numbers they are.
  expect_output(print(counts / 4), "of 4 items \\(6 pairs\\), from 0 to 0.5$")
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

test_that("earlier counts and new labels are matched by item name", {
  A <- matrix(c(1, 1, 2, 1, 1, 2), 2, byrow = TRUE, dimnames = list(NULL, c("a", "b", "c")))
  named <- co_label_counts(A)
  # Columns in another order are put in the counts' order.
  both <- co_label_counts(A[, c("c", "b", "a")], counts = named)
  expect_identical(as.matrix(both)["a", "b"], 4L)
  expect_identical(both, co_label_counts(rbind(A, A)))
  # Names on one side only are kept.
  expect_identical(attr(co_label_counts(unname(A), counts = named), "Labels"), c("a", "b", "c"))
  expect_identical(attr(co_label_counts(A, counts = co_label_counts(unname(A))), "Labels"),
                   c("a", "b", "c"))
  expect_identical(attr(co_label_counts(A, counts = as.vector(unclass(named))), "Labels"),
                   c("a", "b", "c"))
  # A Size stored as a double is still the same size.
  doubled <- named
  attr(doubled, "Size") <- 3
  expect_identical(co_label_counts(A, counts = doubled), co_label_counts(rbind(A, A)))
  # Different items are refused, naming them.
  B <- A
  colnames(B) <- c("a", "b", "z")
  expect_error(co_label_counts(B, counts = named),
               "`labels` and `counts` name different items; only `labels` has \"z\"; only `counts` has \"c\"")
  colnames(B) <- c("a", "b", "b")
  expect_error(co_label_counts(B, counts = named), "name different items")
})

test_that("empty inputs give empty results with a consistent size", {
  cases <- list(
    list(list(), 0L, NULL),
    list(data.frame(), 0L, NULL),
    list(matrix(0L, 0L, 0L), 0L, NULL),
    list(matrix(0L, 0L, 3L), 3L, NULL),
    list(data.frame(row.names = c("a", "b", "c")), 3L, c("a", "b", "c")),
    list(matrix(1L, 4L, 1L, dimnames = list(NULL, "a")), 1L, "a")
  )
  for (case in cases) {
    counts <- co_label_counts(case[[1]])
    n <- case[[2]]
    expect_identical(attr(counts, "Size"), n)
    expect_identical(attr(counts, "Labels"), case[[3]])
    expect_identical(as.vector(unclass(counts)), integer(n * (n - 1) / 2))
    expect_identical(dim(as.matrix(counts)), c(n, n))
    d <- consensus_dist(case[[1]])
    expect_identical(attr(d, "Size"), n)
    expect_equal(length(d), n * (n - 1) / 2)
    expect_true(all(d == 1))
    expect_identical(dim(consensus_matrix(case[[1]])), c(n, n))
  }
  # No new clusterings: the earlier counts, with their names.
  earlier <- co_label_counts(matrix(1:3, 1, dimnames = list(NULL, c("x", "y", "z"))))
  expect_identical(co_label_counts(list(), counts = earlier), earlier)
})

test_that("a progress bar moves while counting", {
  m <- random_labels(23, 6)
  expect_output(co <- co_label_counts(m, progress = TRUE), "100%")
  expect_identical(as.vector(unclass(co)), reference_counts(m))
})

test_that("counts go in blocks where a memory limit refuses one call its copy", {
  # A ulimit, like a scheduler's cgroup, is not in the memory the system
  # says is available: one call for all 16,000 items' pairs passes the
  # check, then cannot copy its 512 MB of counts under the limit, which
  # leaves room for the counts and blocks.
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not(file.exists("/proc/self/status"))
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c(
    "library(Quillmar)",
    "vm <- function() as.numeric(gsub('[^0-9]', '', grep('^VmPeak', readLines('/proc/self/status'), value = TRUE)))",
    "if (identical(commandArgs(TRUE), 'start')) { cat(vm()); quit() }",
    "set.seed(1)",
    "n <- 16000",
    "m <- matrix(sample(c(NA, 0L, 1:3), 3 * n, replace = TRUE), 3)",
    "counts <- unclass(co_label_counts(m))",
    "k <- c(1, 1, 7, 15999); l <- c(2, n, 9001, n)",
    "same <- mapply(function(k, l) sum(m[, k] == m[, l] & m[, k] != 0L, na.rm = TRUE), k, l)",
    "cat(identical(counts[(k - 1) * n - k * (k - 1) / 2 + l - k], same))"), script)
  run <- function(limit, ...) {
    command <- paste(c(if (!is.null(limit)) sprintf("ulimit -v %.0f;", limit),
                       paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":"))),
                       shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script), ...),
                     collapse = " ")
    suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE, stderr = TRUE))
  }
  start <- as.numeric(run(NULL, "start"))
  expect_identical(run(start + 800 * 1024), "TRUE")
})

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
