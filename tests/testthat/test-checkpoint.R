two_groups <- function() {
  withr::with_seed(6, {
    x <- rbind(matrix(rnorm(50, 0), 25), matrix(rnorm(50, 4), 25))
    rownames(x) <- paste0("i", seq_len(nrow(x)))
    x
  })
}

# A clustering that, told so by the environment, ends its own process after
# a number of clusterings (counted in a file of that process's temporary
# folder): a run or a worker stopped part way. Written to a file, so that a
# fresh R process defines the very same function.
stopping_clustering <- function() {
  file <- withr::local_tempfile(fileext = ".R", .local_envir = parent.frame())
  writeLines(c(
    "stop_after <- function(x, k) {",
    "  budget <- Sys.getenv('QUILLMAR_TEST_BUDGET')",
    "  if (nzchar(budget)) {",
    "    counter <- file.path(tempdir(), 'clusterings')",
    "    n <- if (file.exists(counter)) as.integer(readLines(counter)) else 0L",
    "    writeLines(as.character(n + 1L), counter)",
    "    if (n + 1L > as.integer(budget)) tools::pskill(Sys.getpid(), tools::SIGKILL)",
    "  }",
    "  cutree(hclust(dist(x), 'average'), k)",
    "}"), file)
  file
}

# hclust of the subsample, counting its calls in counter$calls.
counted_clustering <- function(counter) {
  counter$calls <- 0L
  function(x, k) {
    counter$calls <- counter$calls + 1L
    cutree(hclust(dist(x), "average"), k)
  }
}

test_that("a run stopped part way resumes from its checkpoint and gives what an unbroken run gives", {
  x <- two_groups()
  source(code <- stopping_clustering(), local = TRUE)
  unbroken <- consensus_cluster(x, k = 2:3, reps = 10, seed = 8, cluster = stop_after,
                                progress = FALSE)
  folder <- withr::local_tempdir()
  data_file <- withr::local_tempfile(fileext = ".rds")
  saveRDS(x, data_file)
  # A fresh R process killed after 9 clusterings: 4 resamplings of 2 k done.
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c("library(Quillmar)", sprintf("source('%s')", code),
               sprintf("consensus_cluster(readRDS('%s'), k = 2:3, reps = 10, seed = 8, cluster = stop_after, progress = FALSE, checkpoint = '%s')",
                       data_file, folder)), script)
  status <- system2(file.path(R.home("bin"), "Rscript"), shQuote(script), stdout = FALSE,
                    stderr = FALSE, env = c(sprintf("R_LIBS='%s'", paste(.libPaths(), collapse = ":")),
                                            "QUILLMAR_TEST_BUDGET=9"))
  expect_false(status == 0L)
  saved <- list.files(folder, pattern = "^resampling-")
  expect_length(saved, 4L)
  expect_length(list.files(folder, pattern = "writing"), 0L)
  # Resumed here, and on two workers of which one is killed in its second
  # clustering: each resumes, and the result is the unbroken one's.
  cl <- withr::with_envvar(c(QUILLMAR_TEST_BUDGET = "3"), parallel::makePSOCKcluster(2))
  # stopCluster() stops at the killed worker: the connections are closed
  # here, not left to the garbage collector's warnings.
  withr::defer({
    try(parallel::stopCluster(cl), silent = TRUE)
    for (node in cl) try(close(node$con), silent = TRUE)
  })
  # (Stopping, the call tries to catch the dead worker up, saying so.)
  expect_error(suppressMessages(consensus_cluster(
    x, k = 2:3, reps = 10, seed = 8, cluster = stop_after, cl = cl, progress = FALSE,
    checkpoint = folder)), "a worker of `cl` stopped before it returned its results")
  expect_gt(length(list.files(folder, pattern = "^resampling-")), 4L)
  resumed <- consensus_cluster(x, k = 2:3, reps = 10, seed = 8, cluster = stop_after,
                               progress = FALSE, checkpoint = folder)
  for (part in c("summary", "labels", "drawn", "classes", "item_consensus", "failed_rows"))
    expect_identical(resumed[[part]], unbroken[[part]], info = part)
  expect_length(list.files(folder, pattern = "^resampling-"), 10L)
})

test_that("on futures, each job's resamplings are kept as it returns: a job lost loses its own only", {
  skip_if_not_installed("future")
  # Starting workers draws from this session's generator: the tests after
  # this one draw as they would without it.
  withr::local_preserve_seed()
  x <- two_groups()
  source(code <- stopping_clustering(), local = TRUE)
  unbroken <- suppressWarnings(consensus_cluster(x, k = 2:3, reps = 3, seed = 8,
                                                 cluster = stop_after, progress = FALSE))
  folder <- withr::local_tempdir()
  # Two jobs, of one resampling and of two (2 and 4 clusterings); each
  # worker dies at its third clustering, so the job of two is lost and the
  # job of one returns.
  old <- withr::with_envvar(c(QUILLMAR_TEST_BUDGET = "3"),
                            future::plan(future::multisession, workers = 2))
  withr::defer(future::plan(old))
  expect_error(consensus_cluster(x, k = 2:3, reps = 3, seed = 8, cluster = stop_after,
                                 cl = "future", progress = FALSE, checkpoint = folder),
               "stopped before it returned its results")
  expect_length(list.files(folder, pattern = "^resampling-"), 1L)
  future::plan(future::sequential)
  resumed <- suppressWarnings(consensus_cluster(x, k = 2:3, reps = 3, seed = 8,
                                                cluster = stop_after, progress = FALSE,
                                                checkpoint = folder))
  for (part in c("summary", "labels", "drawn", "classes", "item_consensus", "failed_rows"))
    expect_identical(resumed[[part]], unbroken[[part]], info = part)
})

test_that("a finished checkpoint is read, not run again, and more resamplings extend it", {
  x <- two_groups()
  counter <- new.env()
  counted <- counted_clustering(counter)
  folder <- withr::local_tempdir()
  first <- consensus_cluster(x, k = 2:3, reps = 4, cluster = counted, progress = FALSE,
                             checkpoint = folder)
  expect_identical(counter$calls, 8L)
  # Without a seed, the checkpoint's own seed.
  again <- consensus_cluster(x, k = 2:3, reps = 4, cluster = counted, progress = FALSE,
                             checkpoint = folder)
  expect_identical(counter$calls, 8L)
  expect_identical(again$summary, first$summary)
  longer <- consensus_cluster(x, k = 2:3, reps = 6, cluster = counted, progress = FALSE,
                              checkpoint = folder)
  expect_identical(counter$calls, 12L)
  direct <- consensus_cluster(x, k = 2:3, reps = 6, seed = first$settings$seed, cluster = counted,
                              progress = FALSE)
  expect_identical(longer$labels, direct$labels)
  # The same distances, made by another expression, are the same data.
  d_folder <- withr::local_tempdir()
  on_dist <- consensus_cluster(dist(x), k = 2:3, reps = 4, cluster = "hclust", seed = 1,
                               progress = FALSE, checkpoint = d_folder)
  for (made_otherwise in list(stats::dist(x, method = "euclidean"), as.dist(as.matrix(dist(x))),
                              dist(x, diag = TRUE, upper = TRUE)))
    expect_identical(consensus_cluster(made_otherwise, k = 2:3, reps = 4, cluster = "hclust",
                                       progress = FALSE, checkpoint = d_folder)$summary,
                     on_dist$summary)
})

test_that("a function passed to the clustering in ... does not stop a resume once R compiles it", {
  x <- two_groups()
  inner <- function(x, k) stats::kmeans(x, k)$cluster
  folder <- withr::local_tempdir()
  first <- consensus_cluster(x, k = 2:3, reps = 6, seed = 2, progress = FALSE,
                             cluster = function(x, k, f) f(x, k), f = inner, checkpoint = folder)
  # R compiles a function after a few calls; the same function, compiled.
  again <- consensus_cluster(x, k = 2:3, reps = 6, seed = 2, progress = FALSE,
                             cluster = function(x, k, f) f(x, k), f = compiler::cmpfun(inner),
                             checkpoint = folder)
  expect_identical(again$summary, first$summary)
  expect_error(consensus_cluster(x, k = 2:3, reps = 6, seed = 2, progress = FALSE,
                                 cluster = function(x, k, f) f(x, k),
                                 f = function(x, k) stats::kmeans(x, k, nstart = 2)$cluster,
                                 checkpoint = folder),
               "differs from this one in: clustering's arguments")
})

test_that("damaged resampling files are run again; a damaged run file is refused by name", {
  x <- two_groups()
  counter <- new.env()
  counted <- counted_clustering(counter)
  folder <- withr::local_tempdir()
  first <- consensus_cluster(x, k = 2:3, reps = 4, seed = 2, cluster = counted,
                             progress = FALSE, checkpoint = folder)
  writeLines("garbage", file.path(folder, "resampling-2.rds"))
  saveRDS(list(a = 1), file.path(folder, "resampling-3.rds"))
  again <- consensus_cluster(x, k = 2:3, reps = 4, seed = 2, cluster = counted,
                             progress = FALSE, checkpoint = folder)
  # Two resamplings of two k each clustered again, and written anew.
  expect_identical(counter$calls, 12L)
  expect_identical(again$labels, first$labels)
  consensus_cluster(x, k = 2:3, reps = 4, seed = 2, cluster = counted, progress = FALSE,
                    checkpoint = folder)
  expect_identical(counter$calls, 12L)
  writeLines("garbage", file.path(folder, "run.rds"))
  expect_error(consensus_cluster(x, k = 2:3, reps = 4, seed = 2, cluster = counted,
                                 progress = FALSE, checkpoint = folder),
               "`checkpoint` file .*run.rds is damaged")
})

test_that("reference data are kept in the checkpoint too, and resume alike", {
  x <- two_groups()
  counter <- new.env()
  counted <- counted_clustering(counter)
  folder <- withr::local_tempdir()
  first <- consensus_cluster(x, k = 2:3, reps = 4, seed = 3, cluster = counted, reference = 2,
                             progress = FALSE, checkpoint = folder)
  expect_identical(counter$calls, 24L)
  expect_length(list.files(folder, pattern = "^reference-2-resampling-"), 4L)
  # The second reference lost half its resamplings: only those run again.
  unlink(file.path(folder, sprintf("reference-2-resampling-%d.rds", 1:2)))
  resumed <- consensus_cluster(x, k = 2:3, reps = 4, seed = 3, cluster = counted, reference = 2,
                               progress = FALSE, checkpoint = folder)
  expect_identical(counter$calls, 28L)
  expect_identical(resumed$summary, first$summary)
  expect_identical(resumed$reference, first$reference)
})

test_that("a resampling file copied from another seed's checkpoint, or renamed, is run again", {
  x <- two_groups()
  counter <- new.env()
  counted <- counted_clustering(counter)
  run <- function(seed, folder) consensus_cluster(x, k = 2:3, reps = 4, seed = seed,
                                                  cluster = counted, progress = FALSE,
                                                  checkpoint = folder)
  one <- withr::local_tempdir()
  two <- withr::local_tempdir()
  run(1, one)
  unbroken <- run(2, two)
  file.copy(file.path(one, "resampling-1.rds"), file.path(two, "resampling-1.rds"), overwrite = TRUE)
  file.copy(file.path(two, "resampling-3.rds"), file.path(two, "resampling-4.rds"), overwrite = TRUE)
  before <- counter$calls
  resumed <- run(2, two)
  expect_identical(counter$calls - before, 4L)  # resamplings 1 and 4, for both k
  expect_identical(resumed$labels, unbroken$labels)
  expect_identical(resumed$summary, unbroken$summary)
})

test_that("a checkpoint of another call is refused, saying what differs", {
  x <- two_groups()
  folder <- withr::local_tempdir()
  consensus_cluster(x, k = 2:3, reps = 8, seed = 1, progress = FALSE, checkpoint = folder)
  other <- x
  other[1, 1] <- 99
  cases <- list(
    list(list(seed = 2), "differs from this one in: seed;"),
    list(list(k = 2:4), "differs from this one in: k;"),
    list(list(x = other), "differs from this one in: data;"),
    list(list(p_item = 0.7), "differs from this one in: p_item;"),
    list(list(cluster = "hclust"), "differs from this one in: clustering;"),
    list(list(nstart = 3), "differs from this one in: clustering's arguments \\(...\\);"),
    list(list(cluster = "hclust", distance = "manhattan"),
         "differs from this one in: clustering, distance;"),
    list(list(seed = 2, k = 2:4), "differs from this one in: k, seed;"),
    list(list(strata = rep(1:2, length.out = nrow(x))), "differs from this one in: strata;"))
  for (case in cases) {
    args <- utils::modifyList(list(x = x, k = 2:3, reps = 8, seed = 1, progress = FALSE,
                                   checkpoint = folder), case[[1]])
    expect_error(do.call(consensus_cluster, args), case[[2]], info = case[[2]])
  }
  expect_error(consensus_cluster(x, checkpoint = 1), "`checkpoint` must be NULL or the path of a folder")
  # With hclust, the linkage makes the clusterings.
  tree_folder <- withr::local_tempdir()
  consensus_cluster(x, k = 2:3, reps = 8, seed = 1, cluster = "hclust", progress = FALSE,
                    checkpoint = tree_folder)
  expect_error(consensus_cluster(x, k = 2:3, reps = 8, seed = 1, cluster = "hclust", linkage = "single",
                                 progress = FALSE, checkpoint = tree_folder),
               "differs from this one in: clustering;")
  # A function is its code and what its own environment holds.
  by_method <- function(method) function(x) dist(x, method = method)
  distance_folder <- withr::local_tempdir()
  consensus_cluster(x, k = 2:3, reps = 4, seed = 1, cluster = "hclust", progress = FALSE,
                    distance = by_method("manhattan"), checkpoint = distance_folder)
  expect_error(consensus_cluster(x, k = 2:3, reps = 4, seed = 1, cluster = "hclust",
                                 progress = FALSE, distance = by_method("canberra"),
                                 checkpoint = distance_folder),
               "differs from this one in: distance;")
  file <- withr::local_tempfile()
  writeLines("notes", file)
  expect_error(consensus_cluster(x, checkpoint = file), "is a file; give the path of a folder")
  expect_error(consensus_cluster(x, checkpoint = dirname(file)), "holds other files and no checkpoint")
})

test_that("a sparse matrix's checkpoint knows the matrix by all its values, not its first items alone", {
  skip_if_not_installed("Matrix")
  sparse <- Matrix::Matrix(withr::with_seed(3, matrix(rpois(150 * 4, 1), 150)), sparse = TRUE)
  folder <- withr::local_tempdir()
  run <- function(x) consensus_cluster(x, k = 2:3, reps = 4, seed = 1, progress = FALSE,
                                       checkpoint = folder)
  first <- run(sparse)
  expect_identical(run(sparse)$classes, first$classes)
  changed <- sparse
  changed[140, 2] <- changed[140, 2] + 1
  expect_error(run(changed), "differs from this one in: data;")
})

test_that("resamplings whose clustering failed are not kept, so a resumed run tries them again", {
  x <- two_groups()
  folder <- withr::local_tempdir()
  flaky <- function(x, k) {
    if (identical(Sys.getenv("QUILLMAR_TEST_FAIL"), "yes")) stop("not today")
    cutree(hclust(dist(x), "average"), k)
  }
  withr::with_envvar(c(QUILLMAR_TEST_FAIL = "yes"), expect_warning(
    consensus_cluster(x, k = 2:3, reps = 4, seed = 2, cluster = flaky, progress = FALSE,
                      checkpoint = folder), "not today"))
  expect_length(list.files(folder, pattern = "^resampling-"), 0L)
  resumed <- consensus_cluster(x, k = 2:3, reps = 4, seed = 2, cluster = flaky, progress = FALSE,
                               checkpoint = folder)
  direct <- consensus_cluster(x, k = 2:3, reps = 4, seed = 2, cluster = flaky, progress = FALSE)
  expect_identical(resumed$summary, direct$summary)
})

test_that("a checkpoint folder that cannot be written stops the run, saying so", {
  folder <- withr::local_tempdir()
  # A folder that goes away once the run has started.
  goes <- function(x, k) {
    unlink(folder, recursive = TRUE)
    kmeans(x, k)$cluster
  }
  expect_error(consensus_cluster(two_groups(), k = 2, reps = 2, seed = 1, cluster = goes,
                                 progress = FALSE, checkpoint = folder),
               "cannot write the checkpoint file .*resampling-1[.]rds: ")
  # One that cannot be written from the start (as root, every folder can).
  locked <- withr::local_tempdir()
  Sys.chmod(locked, "0555")
  withr::defer(Sys.chmod(locked, "0755"))
  skip_if(file.access(locked, 2) == 0, "this user can write to any folder")
  expect_error(consensus_cluster(two_groups(), k = 2, reps = 2, progress = FALSE,
                                 checkpoint = locked),
               "`checkpoint` folder .* cannot be written: check its permissions")
})
