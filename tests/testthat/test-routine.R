test_that("the routine is registered under one name and nothing else is found", {
  routines <- getDLLRegisteredRoutines("Quillmar")
  expect_length(routines$.C, 0L)
  expect_length(routines$.Call, 0L)
  expect_length(routines$.External, 0L)
  expect_named(routines$.Fortran, "cconsensus")
  expect_identical(routines$.Fortran$cconsensus$numParameters, 5L)

  expect_s3_class(C_cconsensus, "FortranRoutine")
  expect_identical(C_cconsensus$numParameters, 5L)

  dll <- getLoadedDLLs()[["Quillmar"]]
  expect_false(dll[["dynamicLookup"]])
  # With dynamic lookup off, exported symbols are not reachable by name.
  expect_true(is.loaded("cconsensus", PACKAGE = "Quillmar", type = "Fortran"))
  expect_false(is.loaded("cconsensus_", PACKAGE = "Quillmar"))
  expect_false(is.loaded("R_init_Quillmar", PACKAGE = "Quillmar"))
  # The host checks the argument count against the registration.
  expect_error(.Fortran(C_cconsensus, 1L, 1L, 1L, integer(0)), "5")
})

test_that("the worked example counts as expected, and counts are added to", {
  labels <- matrix(c(1L, 2L, 1L, 1L, 2L, 2L, 2L, 0L, 1L, 1L, 2L, 0L), 3, 4)
  expect_identical(labels[1, ], c(1L, 1L, 2L, 1L))
  expect_identical(cconsensus(labels), c(2L, 1L, 2L, 0L, 2L, 0L))

  start <- c(41L, -7L, 0L, 100L, .Machine$integer.max - 2L, 5L)
  expect_identical(cconsensus(labels, start), start + c(2L, 1L, 2L, 0L, 2L, 0L))

  # Pair (1, 3) is co-labelled in exactly one row: 41 becomes 42.
  expect_identical(cconsensus(labels, rep(41L, 6))[2], 42L)
})

test_that("dist order: pair (k, l) sits at (k - 1) n - k (k - 1) / 2 + l - k", {
  for (n in c(2L, 4L, 5L, 9L)) {
    for (k in seq_len(n - 1L)) for (l in (k + 1L):n) {
      labels <- matrix(0L, 1L, n)
      labels[c(k, l)] <- 3L
      expected <- integer(choose(n, 2))
      expected[(k - 1) * n - k * (k - 1) / 2 + (l - k)] <- 1L
      expect_identical(cconsensus(labels), expected, info = paste(n, k, l))
    }
  }
  # The same order as stats::dist.
  expect_identical(cconsensus(matrix(c(1L, 1L, 2L, 2L, 2L), 1L)),
                   as.integer(as.vector(dist(c(1, 1, 2, 2, 2))) == 0))
})

test_that("without rows or without pairs nothing is written", {
  labels <- matrix(1L, 2L, 4L)
  start <- c(9L, NA, -1L, 0L, 3L, .Machine$integer.max)
  cases <- list(
    list(nrow = 0L, ncol = 4L, counts = start),
    list(nrow = -1L, ncol = 4L, counts = start),
    list(nrow = -.Machine$integer.max, ncol = 4L, counts = start),
    list(nrow = 2L, ncol = 1L, counts = integer(0)),
    list(nrow = 2L, ncol = 0L, counts = integer(0)),
    list(nrow = 2L, ncol = -3L, counts = integer(0)),
    list(nrow = 0L, ncol = 0L, counts = integer(0))
  )
  for (case in cases) {
    expect_identical(
      cconsensus(labels, case$counts, ncol = case$ncol, nrow = case$nrow),
      case$counts, info = paste("nrow", case$nrow, "ncol", case$ncol))
  }
})

test_that("equal labels pair unless they are 0 or NA, whatever their size", {
  big <- .Machine$integer.max
  cases <- data.frame(
    e = c(0L, 3L, -3L, -3L, NA, NA, 0L, 1L, 65536L, 46341L, big, -big, 2L^30, -65536L, NA),
    f = c(0L, 3L, -3L, 3L, NA, 0L, NA, 2L, 65536L, 46341L, big, -big, 2L^30, -65536L, 5L),
    pairs = c(0L, 1L, 1L, 0L, 0L, 0L, 0L, 0L, 1L, 1L, 1L, 1L, 1L, 1L, 0L)
  )
  for (i in seq_len(nrow(cases))) {
    labels <- matrix(c(cases$e[i], cases$f[i]), 1L, 2L)
    expect_identical(cconsensus(labels, 10L), 10L + cases$pairs[i],
                     info = paste(cases$e[i], cases$f[i]))
  }
  # Two items over many rows: the count is the number of co-labelled rows.
  labels <- matrix(as.integer(t(as.matrix(cases[, 1:2]))), ncol = 2L, byrow = TRUE)
  expect_identical(cconsensus(labels), sum(cases$pairs))
})

test_that("random matrices match the plain R reference over many shapes", {
  set.seed(20261216)
  widths <- c(2:5, 7:9, 15:17, 31:33, 63:65, 100L)
  heights <- c(1:3, 7L, 16L, 17L, 64L, 65L, 130L)
  value_sets <- list(
    small = c(NA, 0L, 1:5),
    signed = c(NA, -2:2),
    large = c(NA, 0L, .Machine$integer.max, -.Machine$integer.max, 65536L, 46341L)
  )
  for (ncol in widths) for (nrow in heights) {
    values <- value_sets[[1L + (ncol + nrow) %% 3L]]
    labels <- random_labels(nrow, ncol, values)
    start <- sample(0:1000, choose(ncol, 2), replace = TRUE)
    expect_identical(cconsensus(labels, start), reference_counts(labels, start),
                     info = paste(nrow, "x", ncol))
  }
})
