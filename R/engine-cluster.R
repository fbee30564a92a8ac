# A cluster of the parallel package (makePSOCKcluster(), makeForkCluster(),
# machines over ssh). The call's data are kept on each worker under the
# call's key while the call runs, so that they cross the connection once
# per worker; rounds of one chunk per worker, chunks growing while they
# come back fast.

cluster_kind <- list(
  described = "a cluster of the parallel package (such as parallel::makePSOCKcluster(2))",
  takes = function(cl) inherits(cl, "cluster"),
  make = function(cl, call) {
    check_workers(cl, call)
    new_engine("cluster", length(cl), cl = cl)
  })

check_workers <- function(cl, call) {
  load_here <- function(paths) {
    own <- .libPaths()
    on.exit(.libPaths(own))
    .libPaths(unique(c(own, paths)))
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

engine_share.engine_cluster <- function(engine, shared, call) {
  key <- call_key()
  engine_call(call, parallel::clusterCall(engine$cl, store_shared, key, shared))
  key
}

engine_release.engine_cluster <- function(engine, handle) {
  try(parallel::clusterCall(engine$cl, drop_shared, handle), silent = TRUE)
  invisible()
}

engine_round.engine_cluster <- function(engine, chunks, worker, handle, call, step) {
  results <- unlist(engine_call(call, parallel::clusterApply(
    engine$cl, chunks, run_stored, key = handle, worker = worker, paths = lent_paths())),
    recursive = FALSE)
  function() results
}

# ---- on the workers -----------------------------------------------------------

# What the calls share with their tasks, by key.
shared_store <- new.env(parent = emptyenv())

store_shared <- function(key, value) {
  assign(key, value, envir = shared_store)
  invisible(TRUE)
}

drop_shared <- function(key) {
  if (exists(key, envir = shared_store, inherits = FALSE)) rm(list = key, envir = shared_store)
  invisible(TRUE)
}

# The packages the tasks use may be found on this process's library paths
# alone: borrowed for the chunk, as remote_chunk() does.
run_stored <- function(chunk, key, worker, paths) {
  own <- .libPaths()
  on.exit(.libPaths(own))
  .libPaths(unique(c(own, paths)))
  run_chunk(chunk, get(key, envir = shared_store, inherits = FALSE), worker)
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
