test_that("clusterings go through the routine in chunks with the same result", {
  set.seed(3)
  m <- random_labels(23, 6, c(NA, 0L, 1:3))
  for (size in c(1, 2, 5, 22, 23, 100))
    expect_identical(count_rows(m, integer(15), size = size), reference_counts(m),
                     info = size)
})

test_that("blocks of items give the counts and consensus of all items at once", {
  set.seed(8)
  # Widths around the block size (4 here): one block, a block and one item,
  # several blocks and a short last one.
  for (n in c(4L, 5L, 8L, 13L)) {
    m <- random_labels(30, n, c(NA, 0L, 1:3))
    start <- sample(0:9, choose(n, 2), replace = TRUE)
    whole <- list(counts = co_label_counts(m, counts = start),
                  dist = consensus_dist(m, unsampled = 0.25),
                  matrix = consensus_matrix(m))
    withr::local_options(quillmar.block_items = 4L)
    # From zero, counts go in one call where a second vector of them fits,
    # in blocks where it does not (Inf: the system does not say); from
    # counts to start from, always in blocks.
    for (memory in list(NULL, 0, Inf)) {
      withr::local_options(quillmar.memory_available = memory)
      expect_identical(co_label_counts(m, counts = start), whole$counts, info = n)
      expect_identical(as.vector(unclass(co_label_counts(m))), reference_counts(m), info = n)
    }
    withr::local_options(quillmar.memory_available = NULL)
    expect_identical(as.vector(consensus_dist(m, unsampled = 0.25)), as.vector(whole$dist), info = n)
    expect_identical(consensus_matrix(m), whole$matrix, info = n)
    # Every item labelled in every clustering: no sampled counts needed.
    full <- abs(m) + 1L
    full[is.na(full)] <- 1L
    expect_equal(as.vector(consensus_dist(full)), 1 - reference_counts(full) / nrow(full), info = n)
    withr::local_options(quillmar.block_items = NULL)
  }
})

test_that("block positions follow dist order", {
  n <- 11L
  seen <- numeric(0)
  cache <- new.env()
  for (task in block_tasks(n, size = 3L))
    seen <- c(seen, task_destination(task, n, cache))
  expect_identical(sort(seen), as.double(seq_len(choose(n, 2))))
  expect_identical(pair_position(c(1, 2, 4), c(2, 3, 5), 5), c(1, 5, 10))
  expect_identical(pair_position(65535, 65536, 65536), 65536 * 65535 / 2)
})

test_that("a two-worker cluster gives the results of one process", {
  cl <- parallel::makePSOCKcluster(2)
  withr::defer(parallel::stopCluster(cl))
  set.seed(4)
  m <- random_labels(41, 30, c(NA, 0L, 1:4, 1e6L))
  start <- sample(0:9, choose(30, 2), replace = TRUE)
  expect_identical(co_label_counts(m, counts = start, cl = cl),
                   co_label_counts(m, counts = start))
  without_call <- function(d) `attr<-`(d, "call", NULL)
  expect_identical(without_call(consensus_dist(m, cl = cl)),
                   without_call(consensus_dist(m)))
  expect_identical(co_label_counts(m[1, , drop = FALSE], cl = cl),
                   co_label_counts(m[1, , drop = FALSE]))
  # In blocks, tasks go out a round per worker, and the bar moves by round.
  withr::local_options(quillmar.block_items = 7L)
  expect_identical(co_label_counts(m, counts = start, cl = cl),
                   co_label_counts(m, counts = start))
  expect_identical(consensus_matrix(m, cl = cl), consensus_matrix(m))
  progress <- capture.output(consensus_dist(m, cl = cl, progress = TRUE))
  expect_match(paste(progress, collapse = ""), "100%")
})

test_that("workers load the package from this process's library, or say they cannot", {
  # Workers started without R_LIBS do not see the library this package was
  # installed in; the main process's library paths are lent to them.
  withr::local_envvar(R_LIBS = "", R_LIBS_USER = "", R_LIBS_SITE = "")
  cl <- parallel::makePSOCKcluster(1)
  withr::defer(parallel::stopCluster(cl))
  m <- random_labels(5, 4)
  expect_identical(co_label_counts(m, cl = cl), co_label_counts(m))
  # Workers whose own library holds a copy that fails to load cannot load
  # it: the error says so.
  source <- file.path(withr::local_tempdir(), "Quillmar")
  dir.create(file.path(source, "R"), recursive = TRUE)
  writeLines(c("Package: Quillmar", "Version: 0.0.1", "Title: Broken", "License: GPL-2",
               "Description: Fails to load.", "Author: a", "Maintainer: a <a@b.org>"),
             file.path(source, "DESCRIPTION"))
  writeLines("", file.path(source, "NAMESPACE"))
  writeLines(".onLoad <- function(...) stop(\"broken\")", file.path(source, "R", "zzz.R"))
  broken <- withr::local_tempdir()
  system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(broken),
                                           shQuote(source)), stdout = FALSE, stderr = FALSE)
  expect_true(file.exists(file.path(broken, "Quillmar", "Meta", "package.rds")))
  withr::local_envvar(R_LIBS = broken)
  cl2 <- parallel::makePSOCKcluster(1)
  withr::defer(parallel::stopCluster(cl2))
  expect_error(co_label_counts(m, cl = cl2),
               "workers 1 of `cl` cannot load the Quillmar package")
})

test_that("workers load the package from the library it was loaded from with lib.loc", {
  # A copy of the installed package in a library that no library path of
  # the session, nor of its workers, names.
  lib <- withr::local_tempdir()
  file.copy(system.file(package = "Quillmar"), lib, recursive = TRUE)
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c(
    sprintf("library(Quillmar, lib.loc = '%s')", lib),
    "stopifnot(!'Quillmar' %in% rownames(installed.packages()))",
    "cl <- parallel::makePSOCKcluster(1)",
    "m <- matrix(c(1L, 1L, 2L, 2L, 1L, 2L), 2)",
    "stopifnot(identical(co_label_counts(m, cl = cl), co_label_counts(m)))",
    "parallel::stopCluster(cl)",
    "cat('counted on the worker\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = TRUE,
                 env = c("R_LIBS=''", "R_LIBS_USER=''", "R_LIBS_SITE=''"))
  expect_identical(out[length(out)], "counted on the worker", info = paste(out, collapse = "\n"))
})
