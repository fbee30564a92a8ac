# This process: `cl = NULL`. Tasks run one at a time, with the data as
# they are.

serial_kind <- list(rank = 1, described = "NULL", takes = is.null,
                    make = function(cl, call) serial_engine())

serial_engine <- function() new_engine("serial", 1L, this_process = TRUE, chunks = "single",
                                         label = "this R process")

engine_share.engine_serial <- function(engine, shared, call) shared

engine_round.engine_serial <- function(engine, chunks, worker, handle, call, step) {
  results <- run_chunk(unlist(chunks, recursive = FALSE), handle, worker)
  function() results
}
