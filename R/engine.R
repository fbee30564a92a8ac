# Engines: where tasks run. Every exported function that takes `cl` turns
# it into an engine with engine_of() and runs its work as tasks with
# run_tasks(), the one loop over tasks; an engine is an object of class
# c("engine_<kind>", "engine") whose methods do what differs between
# engines, as BiocParallel's back ends do under bploop.
#
# What an engine provides (defaults below, methods in engine-<kind>.R):
#   fields: workers (how many run at once), label (what the engine is,
#     as a result reports it), this_process (TRUE only where
#     tasks run in this process), scheduler (TRUE where every round of
#     tasks is a scheduler's jobs, each waiting in its queue: worth it
#     for the resamplings, not for work of seconds), chunks ("single": one task at a time;
#     "growing": chunks that grow while they come back fast; "fixed": one
#     chunk per worker of as many tasks as round_bytes() of results allow).
#   engine_share(engine, shared, call): makes the call's data reachable by
#     the workers; returns a handle for the rounds.
#   engine_round(engine, chunks, worker, handle, call, step), which every
#     engine of the default loop must have: starts one chunk of tasks per
#     worker; returns a function that waits for the results and returns
#     them in the order of the tasks.
#   engine_release(engine, handle): undoes engine_share().
#   engine_loop(engine, ...): runs all the tasks; by default in rounds.
#   engine_progress(engine, ...): how a progress bar moves.
#   engine_stop(engine): stops what engine_of() started.
#   engine_abandoned(engine): the call stopped before it read all its
#     results (interrupted, or an error here); the workers may still be
#     running its tasks, whose results the next call must not read as its
#     own.
#
# To add an engine: a file engine-<kind>.R with its kind (engines.R) and
# the methods that differ from the defaults.

new_engine <- function(kind, workers, ..., this_process = FALSE, chunks = "growing",
                       label = kind, scheduler = FALSE) {
  structure(list(workers = workers, this_process = this_process, chunks = chunks,
                 label = label, scheduler = scheduler, ...),
            class = c(paste0("engine_", kind), "engine"))
}

# "SOCKcluster of 2 workers": an engine's label, from what it is and how
# many workers it has.
engine_label <- function(what, workers) {
  sprintf("%s of %s worker%s", what, format(workers), if (identical(as.numeric(workers), 1)) "" else "s")
}

engine_share <- function(engine, shared, call) UseMethod("engine_share")
engine_round <- function(engine, chunks, worker, handle, call, step) UseMethod("engine_round")
engine_release <- function(engine, handle) UseMethod("engine_release")
engine_loop <- function(engine, tasks, worker, handle, deliver, result_bytes, call, step) {
  UseMethod("engine_loop")
}
engine_progress <- function(engine, total, run) UseMethod("engine_progress")
engine_stop <- function(engine) UseMethod("engine_stop")
engine_abandoned <- function(engine) UseMethod("engine_abandoned")

# `shared` in an environment, which R does not copy when it is read or
# sent along with each chunk (bench/README.md, "Figures behind the R
# layer's choices"), and serialized here, to be read back on the worker by
# unbox() once the worker has loaded this package. Functions made in the
# package (a clustering method's) are closures of its namespace: read by a
# worker that has not loaded it yet, R would put the global environment in
# its place, and the functions would not find the package's own.
engine_share.engine <- function(engine, shared, call) {
  box <- new.env(parent = emptyenv())
  box$packed <- serialize(shared, NULL, xdr = FALSE)
  box
}

unbox <- function(box) unserialize(box$packed)

engine_release.engine <- function(engine, handle) invisible()

engine_stop.engine <- function(engine) invisible()

engine_abandoned.engine <- function(engine) invisible()

# A text progress bar that moves as results come back: run(step, bar).
engine_progress.engine <- function(engine, total, run) {
  bar <- utils::txtProgressBar(min = 0, max = total, style = 3)
  on.exit(close(bar))
  run(NULL, bar)
}

# ---- the loop over tasks -------------------------------------------------------

# Runs worker(task, shared) for every task on the engine, and hands each
# result to consume(index of the task, result) here, as results come back,
# so that callers write them into their result in place and a progress bar
# moves. `worker` names a function of this package (check_worker()). `task_bytes`: about what
# a task's temporaries take here; `result_bytes`, what its result takes.
run_tasks <- function(engine, tasks, worker, shared, consume, progress = FALSE, label = NULL,
                      task_bytes = 0, result_bytes = task_bytes, call = NULL) {
  if (!length(tasks)) return(invisible())
  if (progress && !is.null(label)) message(label)
  name <- check_worker(worker)
  run <- function(step, bar) {
    finished <- FALSE
    handle <- engine_share(engine, shared, call)
    on.exit({
      if (!finished) engine_abandoned(engine)
      engine_release(engine, handle)
    })
    engine_loop(engine, tasks, name, handle, result_taker(consume, bar, task_bytes),
                result_bytes, call, step)
    finished <- TRUE
  }
  if (progress) engine_progress(engine, length(tasks), run) else run(NULL, NULL)
  invisible()
}

# What every engine's results go to: consumed in order of arrival, garbage
# collected every garbage_step_bytes of temporaries (so that malloc hands
# the next tasks memory already touched), and the bar moved.
result_taker <- function(consume, bar, task_bytes) {
  done <- 0L
  garbage <- 0
  function(indices, results) {
    for (j in seq_along(indices)) consume(indices[j], results[[j]])
    done <<- done + length(indices)
    garbage <<- garbage + length(indices) * task_bytes
    if (garbage >= garbage_step_bytes) {
      collect_garbage(full = FALSE)
      garbage <<- 0
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
}

# Rounds of up to one chunk of tasks per worker, each started by
# engine_round(), which has run it by the time its results are read; the
# next round starts once this one is written. Growing chunks double while
# they come back fast.
engine_loop.engine <- function(engine, tasks, worker, handle, deliver, result_bytes, call, step) {
  size <- chunk_size(engine, length(tasks), result_bytes)
  first <- 1L
  while (first <= length(tasks)) {
    round <- task_round(first, length(tasks), size$now(), engine$workers)
    started <- elapsed()
    results <- engine_round(engine, lapply(round$shares, function(share) tasks[round$tasks[share]]),
                            worker, handle, call, step)()
    size$came_back(started)
    deliver(round$tasks, results)
    results <- NULL
    first <- round$tasks[length(round$tasks)] + 1L
  }
}

# The round of tasks that starts at `first` of `n`: up to `size` tasks for
# each of `workers` (`tasks`), and the positions among them of each
# worker's chunk (`shares`).
task_round <- function(first, n, size, workers) {
  tasks <- seq.int(first, min(n, first + size * workers - 1L))
  list(tasks = tasks, shares = even_shares(length(tasks), min(workers, ceiling(length(tasks) / size))))
}

elapsed <- function() proc.time()[["elapsed"]]

# The size of the engine's chunks of tasks: now(), and came_back(started)
# as a chunk started at `started` comes back. Fixed chunks keep their size
# (fixed_chunk_size()); growing chunks start at one task and grow while
# they come back fast (grow_chunk()); single tasks stay single.
chunk_size <- function(engine, tasks, result_bytes) {
  size <- if (engine$chunks == "fixed")
    fixed_chunk_size(engine$workers, tasks, result_bytes) else 1L
  list(now = function() size,
       came_back = function(started) {
         if (engine$chunks == "growing")
           size <<- grow_chunk(size, elapsed() - started, result_bytes)
       })
}

# A round trip costs tens of ms when results are small, more than a resampling
# of a few hundred items takes (bench/README.md, "Figures behind the R layer's
# choices"). So a chunk that comes back within a quarter of a second doubles the
# tasks of the next, up to 64 and to chunk_bytes() of results.
grow_chunk <- function(size, seconds, result_bytes) {
  largest <- max(1L, min(64L, floor(chunk_bytes() / max(1, result_bytes))))
  if (seconds < 0.25) min(largest, 2L * size) else min(largest, size)
}

# One chunk per worker, as many tasks as round_bytes() of results allow.
fixed_chunk_size <- function(workers, tasks, result_bytes) {
  max(1L, min(ceiling(tasks / workers), floor(round_bytes() / workers / max(1, result_bytes))))
}

# ---- what runs on the workers ---------------------------------------------------

# Workers run functions of this package by name (`worker`, a string),
# looked up once the worker has loaded the package: a function sent as it
# is would load the package while it is read, before the worker has this
# process's library paths. A worker function takes (task, shared).
check_worker <- function(worker) {
  if (!is.character(worker) || length(worker) != 1L ||
      !exists(worker, envir = asNamespace("Quillmar"), mode = "function", inherits = FALSE))
    stop("a task's worker must be the name of a function of this package")
  worker
}

# The workers run functions of this package, so each must load it: from its
# own library paths, from those of this process, or from the library this
# process loaded it from (which library(lib.loc =) leaves out of
# .libPaths()).
lent_paths <- function() unique(c(.libPaths(), dirname(getNamespaceInfo("Quillmar", "path"))))

# `step`: a progressr progressor, signalled as each task ends.
run_chunk <- function(chunk, shared, worker, step = NULL) {
  f <- get(worker, envir = asNamespace("Quillmar"), mode = "function")
  lapply(chunk, function(task) {
    result <- f(task, shared)
    if (!is.null(step)) step()
    result
  })
}

# Evaluates `expr` with `paths` added to the library paths, and gives them
# back after, so that the worker's session is as its owner set it up: how
# a worker borrows this process's library paths. The functions sent to a
# worker that has not loaded the package (remote_chunk(), and the cluster
# engine's check) take it along in their environment, `travelling`, which
# holds it alone over the global environment.
with_lent_paths <- function(paths, expr) {
  own <- .libPaths()
  on.exit(.libPaths(own))
  .libPaths(unique(c(own, paths)))
  expr
}
environment(with_lent_paths) <- globalenv()
travelling <- list2env(list(with_lent_paths = with_lent_paths), parent = globalenv())

# What a future or a BiocParallel worker runs, the call's data in a box
# (engine_share(), read by unbox()): it borrows this process's library
# paths while it loads the package and runs the chunk (it has no namespace
# of its own, so the engine does not load the package first).
remote_chunk <- function(chunk, box, worker, paths, step = NULL) {
  with_lent_paths(paths, {
    # A worker loads the packages of the data's class as it reads them
    # (HDF5Array's and its dependencies' for an HDF5 matrix): their start-up
    # messages would come back with the results, a hundred lines a worker.
    suppressPackageStartupMessages({
      package <- asNamespace("Quillmar")
      get("run_chunk", envir = package)(chunk, get("unbox", envir = package)(box), worker, step)
    })
  })
}
environment(remote_chunk) <- travelling

# An engine's errors as errors of the exported call. A worker that died
# (killed, or out of memory) shows as whatever its back end made of the
# lost connection or result, which does not say so: it is said plainly.
engine_call <- function(call, expr) {
  tryCatch(expr, error = function(e) {
    if (worker_stopped(e))
      fail(call, "a worker of `cl` stopped before it returned its results (was it killed, or out of memory?); the back end said: %s",
           conditionMessage(e))
    fail(call, "the parallel workers of `cl` failed: %s", conditionMessage(e))
  })
}

# What the back ends report when a worker's process is gone: a parallel
# cluster its connection, future a FutureError (errors of the tasks
# themselves come back as they were), BiocParallel a result it could not
# assign or a signal.
worker_stopped <- function(e) {
  inherits(e, "FutureError") ||
    grepl("error (reading from|writing to) connection|wrong args for environment subassignment|SIGPIPE",
          conditionMessage(e))
}
