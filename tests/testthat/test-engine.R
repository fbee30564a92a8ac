# This process's library paths without the one Quillmar is installed in:
# workers started on these find it only through the paths the engines lend.
without_quillmar <- function() setdiff(.libPaths(), dirname(system.file(package = "Quillmar")))

# Starts worker processes from a library that does not hold Quillmar.
from_other_library <- function(expr) {
  withr::with_envvar(c(R_LIBS = paste(without_quillmar(), collapse = .Platform$path.sep),
                       R_LIBS_USER = "", R_PROFILE_USER = ""), expr)
}

# Every engine that `cl` takes, with two workers where it has workers; those
# whose package is missing are skipped, saying so. Engines that start
# processes of their own start them from a library without Quillmar, and
# each is started once for all the calls of a test (`cleanup`, the test's
# frame).
engines <- function() {
  list(
    "this process" = function(cleanup) NULL,
    "parallel PSOCK cluster" = function(cleanup) {
      cl <- from_other_library(parallel::makePSOCKcluster(2))
      # stopCluster() stops at a killed worker (the test of dying workers):
      # the connections are closed here, not left to the garbage
      # collector's warnings.
      withr::defer({
        try(parallel::stopCluster(cl), silent = TRUE)
        for (node in cl) try(close(node$con), silent = TRUE)
      }, envir = cleanup)
      cl
    },
    "BiocParallel SnowParam" = function(cleanup) {
      skip_if_not_installed("BiocParallel")
      param <- BiocParallel::SnowParam(2)
      from_other_library(BiocParallel::bpstart(param))
      withr::defer(try(BiocParallel::bpstop(param), silent = TRUE), envir = cleanup)
      param
    },
    "BiocParallel MulticoreParam" = function(cleanup) {
      skip_if_not_installed("BiocParallel")
      skip_on_os("windows")
      param <- BiocParallel::MulticoreParam(2)
      BiocParallel::bpstart(param)
      withr::defer(try(BiocParallel::bpstop(param), silent = TRUE), envir = cleanup)
      param
    },
    "BiocParallel SerialParam" = function(cleanup) {
      skip_if_not_installed("BiocParallel")
      BiocParallel::SerialParam()
    },
    "future multisession" = function(cleanup) {
      skip_if_not_installed("future")
      old <- future::plan(future::multisession, workers = 2, rscript_libs = without_quillmar())
      withr::defer(future::plan(old), envir = cleanup)
      "future"
    },
    "future multicore" = function(cleanup) {
      skip_if_not_installed("future")
      skip_on_os("windows")
      old <- future::plan(future::multicore, workers = 2)
      withr::defer(future::plan(old), envir = cleanup)
      "future"
    },
    "future sequential" = function(cleanup) {
      skip_if_not_installed("future")
      old <- future::plan(future::sequential)
      withr::defer(future::plan(old), envir = cleanup)
      "future"
    }
  )
}

groups <- function() {
  withr::with_seed(5, {
    x <- rbind(matrix(rnorm(60, 0), 30), matrix(rnorm(60, 5), 30))
    rownames(x) <- paste0("i", seq_len(nrow(x)))
    x
  })
}

# Everything that takes `cl`, on small data.
run_everything <- function(cl) {
  x <- groups()
  labels <- withr::with_seed(2, matrix(sample(c(0:3, NA), 40 * 60, replace = TRUE), 40))
  # Three clusterings that leave many pairs never sampled together.
  sparse <- withr::with_seed(4, matrix(sample(c(0L, 0L, 1:2), 3 * 60, replace = TRUE), 3))
  # Blocks of 16 items, sent to the workers however few the clusterings.
  withr::local_options(quillmar.block_items = 16L, quillmar.engine_rows = 0L)
  list(cluster = consensus_cluster(x, k = 2:4, reps = 6, seed = 3, cl = cl, progress = FALSE,
                                  reference = 2),
       pearson = consensus_cluster(x, k = 2:3, reps = 4, seed = 1, cl = cl, progress = FALSE,
                                   cluster = "hclust", distance = "pearson"),
       counts = co_label_counts(labels, cl = cl),
       dist = consensus_dist(labels, cl = cl),
       matrix = consensus_matrix(labels, cl = cl),
       unsampled = consensus_dist(sparse, unsampled = 0.25, cl = cl),
       sparse = suppressWarnings(consensus_from_labels(list(`2` = sparse), cl = cl)),
       elsewhere = consensus_from_labels(list(`3` = labels), cl = cl))
}

# Every clustering built in, a user's function and cluster_stability(),
# each a small run (the graph clusterings where bluster and igraph are
# installed).
clusterings <- function() {
  own <- function(x, k) stats::cutree(stats::hclust(stats::dist(x), "single"), k)
  graph <- requireNamespace("bluster", quietly = TRUE) && requireNamespace("igraph", quietly = TRUE)
  runs <- list(
    kmeans = list(cluster = "kmeans", k = 2:3),
    pam = if (requireNamespace("cluster", quietly = TRUE)) list(cluster = "pam", k = 2:3),
    hclust = list(cluster = "hclust", k = 2:3),
    own_function = list(cluster = own, k = 2:3),
    several = list(cluster = list(kmeans = "kmeans", own = own), k = 2:3),
    leiden = if (graph) list(cluster = "leiden", resolution = c(0.5, 1), neighbours = 10),
    louvain = if (graph) list(cluster = "louvain", resolution = c(0.5, 1), neighbours = 10),
    bluster = if (graph) list(cluster = bluster::SNNGraphParam(k = 10, cluster.fun = "leiden"),
                              resolution = c(0.5, 1)))
  runs[!vapply(runs, is.null, NA)]
}

run_clusterings <- function(cl) {
  x <- groups()
  out <- lapply(clusterings(), function(run)
    do.call(consensus_cluster, c(list(x, reps = 4, seed = 2, cl = cl, progress = FALSE), run)))
  given <- rep(1:2, each = 30)
  out$stability <- cluster_stability(x, given, reps = 4, seed = 2, cl = cl, progress = FALSE)
  if ("leiden" %in% names(out))
    out$stability_leiden <- cluster_stability(x, given, reps = 4, seed = 2, cl = cl,
                                              progress = FALSE, cluster = "leiden",
                                              resolution = 0.5, neighbours = 10)
  out
}

in_this_process <- run_everything(NULL)
clusterings_here <- run_clusterings(NULL)

for (name in names(engines())[-1]) {
  test_that(paste("the same seed gives the same results on", name), {
    cl <- engines()[[name]](environment())
    got <- run_everything(cl)
    # The result says what ran it.
    expect_match(got$cluster$settings$engine, "^(SOCKcluster|BiocParallel [A-Za-z]+Param|future plan [a-z]+) of [0-9]+ workers?$")
    for (part in c("counts", "dist", "matrix", "unsampled"))
      expect_identical(got[[part]], in_this_process[[part]], info = part)
    for (part in c("summary", "classes", "labels", "drawn", "item_consensus", "errors"))
      expect_identical(got$cluster[[part]], in_this_process$cluster[[part]], info = part)
    expect_identical(got$cluster$reference, in_this_process$cluster$reference)
    expect_identical(got$pearson$summary, in_this_process$pearson$summary)
    expect_identical(got$elsewhere$summary, in_this_process$elsewhere$summary)
    for (part in c("summary", "classes", "item_consensus", "cdf"))
      expect_identical(got$sparse[[part]], in_this_process$sparse[[part]], info = part)
    # Every clustering, on workers that found the package only through the
    # paths lent them.
    got <- run_clusterings(cl)
    expect_identical(names(got), names(clusterings_here))
    # All but the calls and what names the engine.
    for (run in names(got)) {
      expect_identical(outcome(got[[run]]), outcome(clusterings_here[[run]]), info = run)
      if (!inherits(got[[run]], "cluster_stability"))
        expect_false(anyNA(got[[run]]$summary$pac), info = run)
    }
  })
}

test_that("BiocParallel on a scheduler (BatchtoolsParam) gives the same results", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("batchtools")
  skip_on_os("windows")
  # Jobs polled every 0.1 s, not batchtools' default of 5 s and more.
  conf <- withr::local_tempfile(fileext = ".R")
  writeLines("sleep = function(i) 0.1", conf)
  param <- BiocParallel::BatchtoolsParam(
    workers = 2, cluster = "multicore",
    registryargs = BiocParallel::batchtoolsRegistryargs(conf.file = conf))
  labels <- withr::with_seed(2, matrix(sample(c(0:3, NA), 40 * 60, replace = TRUE), 40))
  withr::local_options(quillmar.block_items = 16L, quillmar.engine_rows = 0L)
  # Each call runs several rounds of jobs on the param's one registry.
  got <- suppressMessages(consensus_cluster(groups(), k = 2:4, reps = 6, seed = 3, cl = param,
                                            progress = FALSE, reference = 2))
  for (part in c("summary", "classes", "labels", "reference"))
    expect_identical(got[[part]], in_this_process$cluster[[part]], info = part)
  expect_identical(c(suppressMessages(consensus_dist(labels, cl = param))),
                   c(in_this_process$dist))
})

# An engine is one file's kind and methods: this test adds one that runs
# every task here, in reverse order, and nothing else, and every exported
# function runs on it as on the others.
test_that("an engine added as one kind runs every call", {
  local_namespace_value("reverse_kind", list(
    rank = 5, described = "\"reverse\"", takes = function(cl) identical(cl, "reverse"),
    make = function(cl, call) Quillmar:::new_engine("reverse", 1L, this_process = TRUE)))
  registerS3method("engine_share", "engine_reverse", function(engine, shared, call) shared,
                   envir = asNamespace("Quillmar"))
  registerS3method("engine_round", "engine_reverse",
                   function(engine, chunks, worker, handle, call, step) {
                     tasks <- unlist(chunks, recursive = FALSE)
                     results <- rev(Quillmar:::run_chunk(rev(tasks), handle, worker))
                     function() results
                   }, envir = asNamespace("Quillmar"))
  expect_identical(lapply(run_everything("reverse"), outcome), lapply(in_this_process, outcome))
  expect_error(co_label_counts(matrix(1L, 2, 3), cl = "futures"), 'or "reverse"')
})

test_that("an engine that is not there, or not an engine, is refused by name", {
  expect_error(co_label_counts(matrix(1L, 2, 3), cl = "futures"),
               "`cl` must be NULL, a cluster of the parallel package")
  expect_error(consensus_cluster(groups(), cl = list()), "`cl` must be NULL")
})

test_that("the progress bar moves on workers too", {
  x <- groups()
  for (name in c("parallel PSOCK cluster", "future multisession")) {
    file <- withr::local_tempfile()
    con <- file(file, "w")
    sink(con)
    sink(con, type = "message")
    consensus_cluster(x, k = 2:3, reps = 4, seed = 1, cl = engines()[[name]](environment()),
                      progress = TRUE)
    sink(type = "message")
    sink()
    close(con)
    text <- paste(readLines(file), collapse = "")
    expect_match(text, "Resampling and clustering:.*100%.*Consensus of each k:.*100%", info = name)
  }
})

test_that("a clustering that needs objects the workers lack fails with a warning saying what to do", {
  cl <- engines()[["parallel PSOCK cluster"]](environment())
  assign("starts_here", 3, envir = globalenv())
  withr::defer(rm("starts_here", envir = globalenv()))
  needs_global <- function(x, k) kmeans(x, k, nstart = starts_here)$cluster
  environment(needs_global) <- globalenv()
  warnings <- testthat::capture_warnings(
    consensus_cluster(groups(), k = 2:3, reps = 2, seed = 1, cluster = needs_global, cl = cl,
                      progress = FALSE))
  expect_match(warnings, "object 'starts_here' not found.*export them to the workers", all = FALSE)
})

test_that("a worker that dies is reported plainly on every engine with workers", {
  # Runs only on the workers: this process would die with it.
  dies <- function(x, k) tools::pskill(Sys.getpid(), tools::SIGKILL)
  for (name in c("parallel PSOCK cluster", "BiocParallel SnowParam",
                 "BiocParallel MulticoreParam", "future multisession")) {
    cl <- tryCatch(engines()[[name]](environment()), skip = function(e) NULL)
    if (is.null(cl)) next
    # (Stopping, the call tries to catch the dead worker up, saying so.)
    expect_error(
      suppressMessages(suppressWarnings(consensus_cluster(
        groups(), k = 2, reps = 4, seed = 1, cluster = dies, cl = cl, progress = FALSE))),
      "a worker of `cl` stopped before it returned its results", info = name)
  }
  # A BiocParallel param one of whose workers was killed cannot be stopped;
  # collected, it says so (on standard error), which is no news here.
  withr::deferred_run()
  rm(cl)
  utils::capture.output(invisible(gc()), type = "message")
})

test_that("workers' library paths are theirs again after the call", {
  cl <- engines()[["parallel PSOCK cluster"]](environment())
  # Workers that cannot find the package on their own paths borrow this
  # process's for the call only.
  # (.libPaths itself would be sent with this process's paths inside it.)
  paths <- function() .libPaths()
  without <- setdiff(.libPaths(), dirname(system.file(package = "Quillmar")))
  own <- parallel::clusterCall(cl, function(without) .libPaths(without), without)
  consensus_cluster(groups(), k = 2:3, reps = 4, seed = 1, cluster = "pam", cl = cl,
                    progress = FALSE)
  expect_identical(parallel::clusterCall(cl, paths), own)
  skip_if_not_installed("future")
  skip_if(!nzchar(system.file(package = "future", lib.loc = without)),
          "future is in Quillmar's library alone")
  old <- future::plan(future::cluster, workers = cl)
  withr::defer(future::plan(old))
  consensus_cluster(groups(), k = 2:3, reps = 4, seed = 1, cl = "future", progress = FALSE)
  expect_identical(parallel::clusterCall(cl, paths), own)
})

test_that("a call that stops part way leaves the user's workers in step with the next", {
  x <- groups()
  expected <- consensus_cluster(x, k = 2:3, reps = 6, seed = 1, progress = FALSE)
  slow <- function(x, k) {
    Sys.sleep(0.1)
    stats::kmeans(x, k)$cluster
  }
  # No labels for some subsamples, found while the others still run.
  unlabelled <- function(x, k) {
    Sys.sleep(0.1)
    if (k == 3 && x[1, 1] > 0.5) "no labels" else stats::kmeans(x, k)$cluster
  }
  stops <- list(
    "an error here" = function(cl) consensus_cluster(x, k = 2:3, reps = 40, seed = 1,
                                                     cluster = unlabelled, cl = cl,
                                                     progress = FALSE),
    # As an interrupt (the user's Ctrl-C) does, where R next looks for one;
    # once, as an interrupt is, not again while the call cleans up.
    "a time limit" = function(cl) withCallingHandlers({
      setTimeLimit(elapsed = 1, transient = TRUE)
      consensus_cluster(x, k = 2:3, reps = 60, seed = 1, cluster = slow, cl = cl,
                        progress = FALSE)
    }, error = function(e) setTimeLimit(elapsed = Inf)))
  for (name in c("parallel PSOCK cluster", "BiocParallel SnowParam")) {
    cl <- tryCatch(engines()[[name]](environment()), skip = function(e) NULL)
    if (is.null(cl)) next
    for (stop in names(stops)) {
      # (The message that it waits for the workers comes as the call
      # unwinds, past any handler inside expect_error().)
      suppressMessages(expect_error(stops[[stop]](cl), info = paste(name, stop)))
      # The user's own calls on the cluster get their own answers.
      if (inherits(cl, "cluster"))
        expect_identical(parallel::clusterCall(cl, function() "mine"), list("mine", "mine"),
                         info = stop)
      # (If the stopped call could not catch the workers up, this one does,
      # saying so.)
      got <- suppressMessages(consensus_cluster(x, k = 2:3, reps = 6, seed = 1, cl = cl,
                                                progress = FALSE))
      expect_identical(got$summary, expected$summary, info = paste(name, stop))
    }
  }
})

test_that("the option quillmar.future_jobs sets how many futures run at once", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  withr::defer(future::plan(old))
  withr::local_options(quillmar.future_jobs = 3L)
  r <- consensus_cluster(groups(), k = 2:3, reps = 7, seed = 1, cl = "future", progress = FALSE)
  expect_identical(r$settings$engine, "future plan sequential of 3 workers")
  expect_identical(outcome(r), outcome(consensus_cluster(groups(), k = 2:3, reps = 7, seed = 1,
                                                         progress = FALSE)))
  withr::local_options(quillmar.future_jobs = 0)
  expect_error(consensus_cluster(groups(), k = 2, reps = 2, cl = "future", progress = FALSE),
               "the option quillmar.future_jobs must be a whole number of jobs, 1 or more")
})
