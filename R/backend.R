# The one place that knows about parallel engines. `cl` names one: NULL
# (this process), a cluster of the parallel package, a BiocParallel param,
# or "future" (future.apply over the user's own plan()). Every exported
# function turns its `cl` into an engine with engine_of() and runs its work
# as tasks with run_tasks(): one loop over tasks, here.

engine_of <- function(cl, call) {
  if (is.null(cl))
    return(serial_engine)
  if (inherits(cl, "cluster")) {
    check_workers(cl, call)
    return(list(kind = "cluster", cl = cl, workers = length(cl)))
  }
  if (inherits(cl, "BiocParallelParam")) {
    need_package("BiocParallel", "a BiocParallel param as `cl`", call)
    # Started here, the param keeps its workers for all the call's rounds
    # (bplapply would otherwise start and stop them for each); the caller
    # stops it again with engine_done().
    started <- !BiocParallel::bpisup(cl)
    if (started) engine_call(call, BiocParallel::bpstart(cl))
    return(list(kind = "biocparallel", param = cl, workers = BiocParallel::bpnworkers(cl),
                started = started))
  }
  if (identical(cl, "future")) {
    need_package("future.apply", "`cl = \"future\"`", call)
    # A scheduler's plan may say it has no limit of workers: then the tasks
    # go as 32 jobs (the option quillmar.future_jobs sets another number),
    # each sent the data once, rather than one job per task.
    workers <- future::nbrOfWorkers()
    if (!is.finite(workers)) workers <- getOption("quillmar.future_jobs", 32L)
    return(list(kind = "future", workers = workers))
  }
  fail(call, "`cl` must be NULL, a cluster of the parallel package (such as parallel::makePSOCKcluster(2)), a BiocParallel param (such as BiocParallel::SnowParam(2)) or \"future\"")
}

# The engine for counting the pairs of `rows` clusterings, for
# co_label_counts(), consensus_dist() and consensus_matrix(). Each task's
# counts come back whole (8 bytes a pair) and are only written into place
# here, and moving them costs far more than counting them unless the
# clusterings are many: at 40,000 items and 100 clusterings,
# consensus_dist() took 44 s in this process and 89 s with two workers of
# a PSOCK cluster (bench/README.md). Below quillmar.engine_rows
# clusterings (an unexported option, for tests and tuning) they are counted
# here whatever the engine.
block_engine <- function(engine, rows) {
  if (rows >= getOption("quillmar.engine_rows", 2048L)) engine else serial_engine
}

# Stops what engine_of() started.
engine_done <- function(engine) {
  if (isTRUE(engine$started)) try(BiocParallel::bpstop(engine$param), silent = TRUE)
  invisible()
}

need_package <- function(package, what, call) {
  if (!requireNamespace(package, quietly = TRUE))
    fail(call, "%s needs the %s package; install it, or give another `cl`", what, package)
}

# The workers run functions of this package, so each must load it: from its
# own library paths, from those of this process, or from the library this
# process loaded it from (which library(lib.loc =) leaves out of
# .libPaths()).
lent_paths <- function() unique(c(.libPaths(), dirname(getNamespaceInfo("Quillmar", "path"))))

check_workers <- function(cl, call) {
  load_here <- function(paths) {
    .libPaths(unique(c(.libPaths(), paths)))
    requireNamespace("Quillmar", quietly = TRUE)
  }
  environment(load_here) <- globalenv()  # sent as is, without this namespace
  paths <- lent_paths()
  loaded <- tryCatch(unlist(parallel::clusterCall(cl, load_here, paths)), error = function(e) e)
  if (inherits(loaded, "error"))
    fail(call, "the workers of `cl` cannot be reached (%s); was the cluster stopped? Make a new one",
         conditionMessage(loaded))
  if (!all(loaded))
    fail(call, "workers %s of `cl` cannot load the Quillmar package, neither from their library paths nor from this process's (%s); install it where they can find it",
         paste(which(!loaded), collapse = ", "), paste(paths, collapse = ", "))
}

# ---- data held by the workers --------------------------------------------------

# What a call shares with all its tasks (the data, the labels), kept on each
# worker of a cluster under the call's key while the call runs, so that it
# crosses the connection once per worker, not once per task.
shared_store <- new.env(parent = emptyenv())

store_shared <- function(key, value) {
  assign(key, value, envir = shared_store)
  invisible(TRUE)
}

# A key no other call of this process uses (without touching the random
# state).
call_key <- local({
  calls <- 0
  function() {
    calls <<- calls + 1
    sprintf("call%d.%.0f", Sys.getpid(), calls)
  }
})

drop_shared <- function(key) {
  if (exists(key, envir = shared_store, inherits = FALSE)) rm(list = key, envir = shared_store)
  invisible(TRUE)
}

run_stored <- function(chunk, key, task_function) {
  f <- package_function(task_function)
  shared <- get(key, envir = shared_store, inherits = FALSE)
  lapply(chunk, f, shared)
}

# `step`: a progressr progressor, signalled as each task ends.
run_chunk <- function(chunk, shared, task_function, step = NULL) {
  f <- package_function(task_function)
  lapply(chunk, function(task) {
    result <- f(task, shared)
    if (!is.null(step)) step()
    result
  })
}

package_function <- function(name) get(name, envir = asNamespace("Quillmar"), mode = "function")

# What a BiocParallel or future worker is sent: it lends itself this
# process's library paths before it loads the package (it has no namespace
# of its own, so the engine does not load the package first).
remote_chunk <- function(chunk, shared, task_function, paths, step = NULL) {
  .libPaths(unique(c(.libPaths(), paths)))
  get("run_chunk", envir = asNamespace("Quillmar"))(chunk, shared, task_function, step)
}
environment(remote_chunk) <- globalenv()

# ---- the loop over tasks -------------------------------------------------------

# Runs the function named `fun` (of this package) on every task, as
# fun(task, shared), on the engine, and hands each result to
# consume(index of the task, result) here, as results come back, so that
# callers write them into their result in place and a progress bar moves.
# `task_bytes`: about what a task's temporaries take here; `result_bytes`,
# what its result takes.
#
# This process runs one task at a time. A cluster holds `shared` on its
# workers for the call and runs rounds of one chunk of tasks per worker,
# one task each at first, more when rounds are short (see run_rounds();
# parallel hands back a round's results only when the round ends, so a
# worker lost part way loses one round at most). BiocParallel and futures run one
# chunk of tasks per worker with `shared` sent along with each chunk: once
# per worker for the whole call, unless the results of all tasks would pass
# round_bytes(), in which case the tasks go in rounds of that much, each
# sending `shared` again; a round's results are held until it ends.
run_tasks <- function(engine, tasks, fun, shared, consume, progress = FALSE, label = NULL,
                      task_bytes = 0, result_bytes = task_bytes, call = NULL) {
  if (!length(tasks)) return(invisible())
  per_round <- switch(engine$kind,
    serial = 1L,
    cluster = engine$workers,
    max(engine$workers, floor(round_bytes() / max(1, result_bytes))))
  if (progress && !is.null(label)) message(label)
  # Futures tell of each task as it ends through progressr, where it is
  # installed; otherwise the bar moves as each round comes back.
  if (progress && engine$kind == "future" && requireNamespace("progressr", quietly = TRUE)) {
    return(progressr::with_progress({
      step <- progressr::progressor(length(tasks))
      run_rounds(engine, tasks, per_round, fun, shared, consume, NULL, task_bytes, call, step)
    }, handlers = progressr::handler_txtprogressbar(style = 3, enable = TRUE, clear = FALSE),
    enable = TRUE))
  }
  bar <- if (progress) utils::txtProgressBar(min = 0, max = length(tasks), style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  run_rounds(engine, tasks, per_round, fun, shared, consume, bar, task_bytes, call)
}

# A cluster's round trip costs about 40 ms when results are tens of KB
# (TCP's delayed acknowledgement), more than a resampling of a few hundred
# items takes: 2,000 items with 20 references took 34 s on two PSOCK
# workers against 15 s in one process at one task per worker a round. So a
# round that comes back within a quarter of a second doubles the tasks
# each worker gets at once, up to 64.
run_rounds <- function(engine, tasks, per_round, fun, shared, consume, bar, task_bytes, call,
                       step = NULL) {
  if (engine$kind == "cluster") {
    key <- call_key()
    engine_call(call, parallel::clusterCall(engine$cl, store_shared, key, shared))
    on.exit(try(parallel::clusterCall(engine$cl, drop_shared, key), silent = TRUE))
  }
  done <- 0L
  garbage <- 0
  while (done < length(tasks)) {
    round <- seq.int(done + 1L, min(length(tasks), done + per_round))
    started <- proc.time()[["elapsed"]]
    results <- switch(engine$kind,
      serial = lapply(tasks[round], package_function(fun), shared),
      cluster = unlist(engine_call(call, parallel::clusterApply(
        engine$cl, lapply(even_shares(length(round), min(engine$workers, length(round))),
                          function(share) tasks[round[share]]),
        run_stored, key = key, task_function = fun)), recursive = FALSE),
      in_chunks(engine, tasks[round], fun, shared, call, step))
    for (j in seq_along(round)) consume(round[j], results[[j]])
    results <- NULL
    if (engine$kind == "cluster" && proc.time()[["elapsed"]] - started < 0.25)
      per_round <- min(64L * engine$workers, 2L * per_round)
    done <- done + length(round)
    # Collecting the young generation every ~64 MB of temporaries lets
    # malloc hand the next tasks memory already touched.
    garbage <- garbage + length(round) * task_bytes
    if (garbage >= 64e6) {
      invisible(gc(verbose = FALSE, full = FALSE))
      garbage <- 0
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
  invisible()
}

# Results of a round held at once by BiocParallel and futures.
round_bytes <- function() getOption("quillmar.round_bytes", 2^28)

# One chunk of tasks per worker, through BiocParallel or future.apply; the
# results in the order of the tasks.
in_chunks <- function(engine, tasks, fun, shared, call, step = NULL) {
  chunks <- lapply(even_shares(length(tasks), min(engine$workers, length(tasks))),
                   function(share) tasks[share])
  paths <- lent_paths()
  results <- if (engine$kind == "biocparallel") {
    engine_call(call, BiocParallel::bplapply(chunks, remote_chunk, shared = shared,
                                             task_function = fun, paths = paths,
                                             BPPARAM = engine$param))
  } else {
    # The data is the call's own: it may pass future's default limit on
    # what a future takes along, which is for globals found by accident.
    old <- options(future.globals.maxSize = Inf)
    on.exit(options(old))
    engine_call(call, future.apply::future_lapply(chunks, remote_chunk, shared = shared,
                                                  task_function = fun, paths = paths, step = step,
                                                  future.scheduling = 1, future.seed = NULL))
  }
  unlist(results, recursive = FALSE)
}

# An engine's errors as errors of the exported call.
engine_call <- function(call, expr) {
  tryCatch(expr, error = function(e)
    fail(call, "the parallel workers of `cl` failed: %s", conditionMessage(e)))
}

serial_engine <- list(kind = "serial", workers = 1L)
