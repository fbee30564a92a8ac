# The one place that knows about parallel engines. `cl` names one: NULL
# (this process), a cluster of the parallel package, a BiocParallel param,
# or "future" (futures over the user's own plan()). Every exported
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
    need_package("future", "`cl = \"future\"`", call)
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

# What a future or a BiocParallel worker runs, the call's data in a box
# (box_of()): it lends itself this process's library paths before it loads
# the package (it has no namespace of its own, so the engine does not load
# the package first).
remote_chunk <- function(chunk, box, task_function, paths, step = NULL) {
  .libPaths(unique(c(.libPaths(), paths)))
  get("run_chunk", envir = asNamespace("Quillmar"))(chunk, box$shared, task_function, step)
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
# `shared` crosses to each worker once per call, and this process writes
# results while the workers compute the next ones where the engine allows:
# - a cluster holds `shared` on its workers for the call and runs rounds
#   of one chunk of tasks per worker, chunks growing while they come back
#   fast (grow_chunk());
# - BiocParallel sends `shared` with bpiterate() once per worker (as a
#   static argument) and hands back each chunk's results as it ends, the
#   worker getting a new chunk at once; chunks grow as a cluster's do;
# - futures take `shared` along with each future, so each worker gets one
#   chunk of as many tasks as round_bytes() of results allow, usually all
#   of them; the next round starts before this process writes the last.
# BiocParallel on a scheduler (BatchtoolsParam) gets one chunk per worker as
# futures do, through bplapply() (each job costs seconds or more to start,
# and its registry takes one bpiterate() only).
run_tasks <- function(engine, tasks, fun, shared, consume, progress = FALSE, label = NULL,
                      task_bytes = 0, result_bytes = task_bytes, call = NULL) {
  if (!length(tasks)) return(invisible())
  if (progress && !is.null(label)) message(label)
  # Futures tell of each task as it ends through progressr, where it is
  # installed; otherwise the bar moves as results come back.
  if (progress && engine$kind == "future" && requireNamespace("progressr", quietly = TRUE)) {
    return(progressr::with_progress({
      step <- progressr::progressor(length(tasks))
      run_rounds(engine, tasks, fun, shared, consume, NULL, task_bytes, result_bytes, call, step)
    }, handlers = progressr::handler_txtprogressbar(style = 3, enable = TRUE, clear = FALSE),
    enable = TRUE))
  }
  bar <- if (progress) utils::txtProgressBar(min = 0, max = length(tasks), style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  run_rounds(engine, tasks, fun, shared, consume, bar, task_bytes, result_bytes, call)
}

# Results held at once by one chunk of tasks that grows, and by one round
# of fixed chunks.
chunk_bytes <- function() getOption("quillmar.chunk_bytes", 2^25)
round_bytes <- function() getOption("quillmar.round_bytes", 2^28)

# A round trip costs about 40 ms when results are tens of KB (TCP's
# delayed acknowledgement), more than a resampling of a few hundred items
# takes: 2,000 items with 20 references took 34 s on two PSOCK workers
# against 15 s in one process at one task per worker a round. So a chunk
# that comes back within a quarter of a second doubles the tasks of the
# next, up to 64 and to chunk_bytes() of results.
grow_chunk <- function(size, seconds, result_bytes) {
  most <- max(1L, min(64L, floor(chunk_bytes() / max(1, result_bytes))))
  if (seconds < 0.25) min(most, 2L * size) else min(most, size)
}

# Whether each worker gets one chunk of as many tasks as round_bytes()
# allows, and how many that is.
fixed_chunks <- function(engine) {
  engine$kind == "future" ||
    engine$kind == "biocparallel" && inherits(engine$param, "BatchtoolsParam")
}

fixed_chunk_size <- function(engine, tasks, result_bytes) {
  max(1L, min(ceiling(tasks / engine$workers),
              floor(round_bytes() / engine$workers / max(1, result_bytes))))
}

# The one loop over tasks. Every engine's results come to take(), which
# consumes them in order of arrival, collects garbage and moves the bar.
run_rounds <- function(engine, tasks, fun, shared, consume, bar, task_bytes, result_bytes, call,
                       step = NULL) {
  done <- 0L
  garbage <- 0
  take <- function(indices, results) {
    for (j in seq_along(indices)) consume(indices[j], results[[j]])
    done <<- done + length(indices)
    # Collecting the young generation every ~64 MB of temporaries lets
    # malloc hand the next tasks memory already touched.
    garbage <<- garbage + length(indices) * task_bytes
    if (garbage >= 64e6) {
      invisible(gc(verbose = FALSE, full = FALSE))
      garbage <<- 0
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
  if (engine$kind == "biocparallel" && !fixed_chunks(engine))
    return(biocparallel_stream(engine, tasks, fun, shared, take, result_bytes, call))
  if (engine$kind == "cluster") {
    key <- call_key()
    engine_call(call, parallel::clusterCall(engine$cl, store_shared, key, shared))
    on.exit(try(parallel::clusterCall(engine$cl, drop_shared, key), silent = TRUE))
  }
  paths <- lent_paths()
  size <- if (fixed_chunks(engine)) fixed_chunk_size(engine, length(tasks), result_bytes) else 1L
  # A round: up to one chunk of `size` tasks per worker, started by
  # start_round() and waited for by its `wait`.
  start_round <- function(first) {
    round <- seq.int(first, min(length(tasks), first + size * engine$workers - 1L))
    shares <- lapply(even_shares(length(round), min(engine$workers, ceiling(length(round) / size))),
                     function(share) round[share])
    started <- proc.time()[["elapsed"]]
    wait <- switch(engine$kind,
      serial = {
        results <- lapply(tasks[round], package_function(fun), shared)
        function() results
      },
      cluster = {
        results <- unlist(engine_call(call, parallel::clusterApply(
          engine$cl, lapply(shares, function(share) tasks[share]), run_stored, key = key,
          task_function = fun)), recursive = FALSE)
        function() results
      },
      biocparallel = {
        results <- unlist(engine_call(call, BiocParallel::bplapply(
          lapply(shares, function(share) tasks[share]), remote_chunk, box = box_of(shared),
          task_function = fun, paths = paths, BPPARAM = engine$param)), recursive = FALSE)
        function() results
      },
      future = {
        futures <- lapply(shares, function(share)
          engine_call(call, start_future(tasks[share], shared, fun, paths, step)))
        function() unlist(engine_call(call, lapply(futures, future::value)), recursive = FALSE)
      })
    list(round = round, wait = wait, started = started)
  }
  # Futures run the next round while this process writes this one; the
  # other engines have run a round by the time start_round() returns.
  ahead <- engine$kind == "future"
  pending <- start_round(1L)
  while (!is.null(pending)) {
    current <- pending
    results <- current$wait()
    if (engine$kind == "cluster")
      size <- grow_chunk(size, proc.time()[["elapsed"]] - current$started, result_bytes)
    after <- current$round[length(current$round)] + 1L
    pending <- if (ahead && after <= length(tasks)) start_round(after)
    take(current$round, results)
    results <- NULL
    if (!ahead && after <= length(tasks)) pending <- start_round(after)
  }
  invisible()
}

# A future running one chunk of tasks; the data go along with it. The data
# are the call's own: they may pass future's default limit on what a
# future takes along, which is for globals found by accident.
start_future <- function(chunk, shared, fun, paths, step) {
  old <- options(future.globals.maxSize = Inf)
  on.exit(options(old))
  box <- box_of(shared)
  future::future(remote_chunk(chunk, box, fun, paths, step),
                 globals = list(remote_chunk = remote_chunk, chunk = chunk, box = box,
                                fun = fun, paths = paths, step = step),
                 packages = character(0), seed = NULL)
}

# BiocParallel's bpiterate() keeps every worker busy and hands back each
# chunk's results as it ends; `shared` goes to each worker once, as a
# static argument, in a box (box_of()). Chunks carry the indices of their
# tasks, as they come back in any order, and when they were sent, for
# grow_chunk().
biocparallel_stream <- function(engine, tasks, fun, shared, take, result_bytes, call) {
  size <- 1L
  sent <- 0L
  next_chunk <- function() {
    if (sent >= length(tasks)) return(NULL)
    indices <- seq.int(sent + 1L, min(length(tasks), sent + size))
    sent <<- indices[length(indices)]
    list(indices = indices, tasks = tasks[indices], started = proc.time()[["elapsed"]])
  }
  gather <- function(count, chunk) {
    size <<- grow_chunk(size, proc.time()[["elapsed"]] - chunk$started, result_bytes)
    take(chunk$indices, chunk$results)
    count + length(chunk$indices)
  }
  engine_call(call, BiocParallel::bpiterate(next_chunk, remote_indexed_chunk,
                                            box = box_of(shared),
                                            task_function = fun, paths = lent_paths(),
                                            REDUCE = gather, init = 0L, reduce.in.order = FALSE,
                                            BPPARAM = engine$param))
  invisible()
}

remote_indexed_chunk <- function(chunk, box, task_function, paths) {
  .libPaths(unique(c(.libPaths(), paths)))
  run <- get("run_chunk", envir = asNamespace("Quillmar"))
  list(indices = chunk$indices, started = chunk$started,
       results = run(chunk$tasks, box$shared, task_function))
}
environment(remote_indexed_chunk) <- globalenv()

# `shared` in an environment. A BiocParallel worker keeps the static
# arguments among its options(), which R copies each time they are read,
# and again when the user's options are set and restored around each task:
# three copies of the data a task (a 128 MB argument cost 0.9 s a task on
# SnowParam, 16 tasks 14.9 s). An environment is not copied: in one, the
# data cross once per worker and stay put (the same 16 tasks, 1.9 s).
# Futures take the box too, so that one remote_chunk() serves both.
box_of <- function(shared) {
  box <- new.env(parent = emptyenv())
  box$shared <- shared
  box
}

# An engine's errors as errors of the exported call.
engine_call <- function(call, expr) {
  tryCatch(expr, error = function(e)
    fail(call, "the parallel workers of `cl` failed: %s", conditionMessage(e)))
}

serial_engine <- list(kind = "serial", workers = 1L)
