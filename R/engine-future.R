# Futures over the user's own future::plan(): `cl = "future"`. Each worker
# gets one future a round, of as many tasks as round_bytes() of results
# allow (usually all of them), with the call's data alongside; the next
# round starts before this process writes the last. A scheduler's plan may
# say it has no limit of workers: then the tasks go as 32 jobs (the option
# quillmar.future_jobs sets another number), each sent the data once,
# rather than one job per task.

future_kind <- list(
  rank = 4,
  described = "\"future\"",
  takes = function(cl) identical(cl, "future"),
  make = function(cl, call) {
    need_package("future", "`cl = \"future\"`", call, "give another `cl`")
    workers <- future::nbrOfWorkers()
    if (!is.finite(workers)) workers <- getOption("quillmar.future_jobs", 32L)
    new_engine("future", workers, chunks = "fixed", ahead = TRUE,
               label = engine_label(paste("future plan", plan_name()), workers))
  })

# The plan's own class ("multisession", "batchtools_slurm"), past the
# classes every plan has.
plan_name <- function() setdiff(class(future::plan()), c("FutureStrategy", "tweaked"))[1L]

engine_round.engine_future <- function(engine, chunks, worker, handle, call, step) {
  paths <- lent_paths()
  futures <- lapply(chunks, function(chunk)
    engine_call(call, start_future(chunk, handle, worker, paths, step)))
  function() unlist(engine_call(call, lapply(futures, future::value)), recursive = FALSE)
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
