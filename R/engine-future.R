# Futures over the user's own future::plan(): `cl = "future"`. Each worker
# gets one future a round, of as many tasks as round_bytes() of results
# allow (usually all of them), with the call's data alongside: on a
# scheduler's plan (future.batchtools), one job per worker, each a chunk of
# resamplings, not one job per resampling. A plan that says it has no
# limit of workers gets 32 jobs; the option quillmar.future_jobs sets the
# number of jobs whatever the plan says. Each future's results are written
# as it resolves (a checkpoint's files with them), so that a job the
# scheduler cancels loses its own chunk only.

future_kind <- list(
  rank = 4,
  described = "\"future\"",
  takes = function(cl) identical(cl, "future"),
  make = function(cl, call) {
    need_package("future", "`cl = \"future\"`", call, "give another `cl`")
    workers <- future_jobs(future::nbrOfWorkers(), getOption("quillmar.future_jobs"), call)
    new_engine("future", workers, chunks = "fixed",
               label = engine_label(paste("future plan", plan_name()), workers),
               scheduler = startsWith(plan_name(), "batchtools"))
  })

# The plan's own class ("multisession", "batchtools_slurm"), past the
# classes every plan has.
plan_name <- function() setdiff(class(future::plan()), c("FutureStrategy", "tweaked"))[1L]

# How many futures run at once: the plan's workers, 32 where it has no
# limit, or the number the user set (`jobs`, the option).
future_jobs <- function(workers, jobs, call) {
  if (is.null(jobs)) return(if (is.finite(workers)) workers else 32L)
  if (!is.numeric(jobs) || length(jobs) != 1L || is.na(jobs) || jobs < 1 || jobs != round(jobs))
    fail(call, "the option quillmar.future_jobs must be a whole number of jobs, 1 or more")
  as.integer(jobs)
}

# Rounds of one future per worker; each future's results are delivered as
# it resolves, in whatever order the futures end. A future that fails (its
# worker died, its job was cancelled) stops the call once the round's
# others have returned and been delivered, so that they are kept.
engine_loop.engine_future <- function(engine, tasks, worker, handle, deliver, result_bytes, call,
                                      step) {
  size <- fixed_chunk_size(engine$workers, length(tasks), result_bytes)
  paths <- lent_paths()
  first <- 1L
  while (first <= length(tasks)) {
    round <- task_round(first, length(tasks), size, engine$workers)
    futures <- lapply(round$shares, function(share)
      engine_call(call, start_future(tasks[round$tasks[share]], handle, worker, paths, step)))
    waiting <- seq_along(futures)
    failed <- NULL
    pause <- 0.02
    while (length(waiting)) {
      # A future whose worker died may say so when asked whether it has
      # resolved: it has, with that error.
      done <- waiting[vapply(futures[waiting], function(f)
        tryCatch(future::resolved(f), error = function(e) TRUE), NA)]
      pause <- if (length(done)) 0.02 else min(1, 2 * pause)
      if (!length(done)) Sys.sleep(pause)
      for (j in done) {
        results <- tryCatch(engine_call(call, future::value(futures[[j]])), error = identity)
        if (inherits(results, "error")) failed <- c(failed, list(results))
        else deliver(round$tasks[round$shares[[j]]], results)
      }
      waiting <- setdiff(waiting, done)
    }
    if (length(failed)) stop(failed[[1L]])
    first <- round$tasks[length(round$tasks)] + 1L
  }
}

# The data are the call's own: they may pass future's default limit on
# what a future takes along, which is for globals found by accident.
start_future <- function(chunk, box, worker, paths, step) {
  old <- options(future.globals.maxSize = Inf)
  on.exit(options(old))
  future::future(remote_chunk(chunk, box, worker, paths, step),
                 globals = list(remote_chunk = remote_chunk, chunk = chunk, box = box,
                                worker = worker, paths = paths, step = step),
                 packages = character(0), seed = NULL)
}

# Futures tell of each task as it ends through progressr, where it is
# installed; otherwise the bar moves as results come back.
engine_progress.engine_future <- function(engine, total, run) {
  if (!requireNamespace("progressr", quietly = TRUE)) return(NextMethod())
  progressr::with_progress({
    step <- progressr::progressor(total)
    run(step, NULL)
  }, handlers = progressr::handler_txtprogressbar(style = 3, enable = TRUE, clear = FALSE),
  enable = TRUE)
}
