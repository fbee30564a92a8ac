# A BiocParallel param (SnowParam, MulticoreParam, SerialParam,
# BatchtoolsParam, ...). Started here, the param keeps its workers for all
# the call's rounds (bplapply would otherwise start and stop them for
# each); engine_stop() stops it again. The tasks stream through
# bpiterate(): every worker busy, each chunk's results handed back as it
# ends, the call's data sent once per worker as a static argument, in a
# box (engine_share()). BatchtoolsParam's registry takes one bpiterate()
# only, so it runs in rounds of one fixed chunk per worker through
# bplapply().

biocparallel_kind <- list(
  rank = 3,
  described = "a BiocParallel param (such as BiocParallel::SnowParam(2))",
  takes = function(cl) inherits(cl, "BiocParallelParam"),
  make = function(cl, call) {
    need_package("BiocParallel", "a BiocParallel param as `cl`", call, "give another `cl`")
    started <- !BiocParallel::bpisup(cl)
    if (started) engine_call(call, BiocParallel::bpstart(cl))
    batchtools <- inherits(cl, "BatchtoolsParam")
    new_engine("biocparallel", BiocParallel::bpnworkers(cl), param = cl, started = started,
               chunks = if (batchtools) "fixed" else "growing", streams = !batchtools,
               scheduler = batchtools,
               label = engine_label(paste("BiocParallel", class(cl)[1L]),
                                    BiocParallel::bpnworkers(cl)))
  })

engine_stop.engine_biocparallel <- function(engine) {
  if (isTRUE(engine$started)) try(BiocParallel::bpstop(engine$param), silent = TRUE)
  invisible()
}

# A param's workers may still be running the tasks of a call that stopped
# part way, and their results would be read by the next call as its own:
# a param the user started is started anew (one started here is stopped
# anyway).
engine_abandoned.engine_biocparallel <- function(engine) {
  if (isTRUE(engine$started)) return(invisible())
  try({
    BiocParallel::bpstop(engine$param)
    BiocParallel::bpstart(engine$param)
  }, silent = TRUE)
  invisible()
}

engine_round.engine_biocparallel <- function(engine, chunks, worker, handle, call, step) {
  results <- unlist(engine_call(call, BiocParallel::bplapply(
    chunks, remote_chunk, box = handle, worker = worker, paths = lent_paths(),
    BPPARAM = engine$param)), recursive = FALSE)
  function() results
}

# Chunks carry the indices of their tasks, as they come back in any order,
# and when they were sent, for grow_chunk().
engine_loop.engine_biocparallel <- function(engine, tasks, worker, handle, deliver, result_bytes,
                                            call, step) {
  if (!engine$streams) return(NextMethod())
  size <- chunk_size(engine, length(tasks), result_bytes)
  sent <- 0L
  next_chunk <- function() {
    if (sent >= length(tasks)) return(NULL)
    indices <- seq.int(sent + 1L, min(length(tasks), sent + size$now()))
    sent <<- indices[length(indices)]
    list(indices = indices, tasks = tasks[indices], started = elapsed())
  }
  gather <- function(count, chunk) {
    size$came_back(chunk$started)
    deliver(chunk$indices, chunk$results)
    count + length(chunk$indices)
  }
  engine_call(call, BiocParallel::bpiterate(next_chunk, remote_indexed_chunk, box = handle,
                                            worker = worker, paths = lent_paths(),
                                            run = remote_chunk, REDUCE = gather, init = 0L,
                                            reduce.in.order = FALSE, BPPARAM = engine$param))
}

# remote_chunk() is given along (`run`): on the worker, it is found
# nowhere else.
remote_indexed_chunk <- function(chunk, box, worker, paths, run) {
  list(indices = chunk$indices, started = chunk$started,
       results = run(chunk$tasks, box, worker, paths))
}
environment(remote_indexed_chunk) <- globalenv()
