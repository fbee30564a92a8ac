# A cluster of the parallel package (makePSOCKcluster(), makeForkCluster(),
# machines over ssh). The call's data are kept on each worker under the
# call's key while the call runs, so that they cross the connection once
# per worker; rounds of one chunk per worker, chunks growing while they
# come back fast.

cluster_kind <- list(
  rank = 2,
  described = "a cluster of the parallel package (such as parallel::makePSOCKcluster(2))",
  takes = function(cl) inherits(cl, "cluster"),
  make = function(cl, call) {
    catch_up(cl, call)
    check_workers(cl, call)
    new_engine("cluster", length(cl), cl = cl,
               label = engine_label(class(cl)[1L], length(cl)))
  })

# ---- after a call that stops part way --------------------------------------------

# A call that stops part way (interrupted, or an error here) while the
# workers run its tasks leaves their results unread: the user's next call
# on the cluster, ours or their own, would read them as its own. Every
# exchange with the workers (exchange()) notes the cluster's nodes as
# behind (by their connections, as `cl` itself is a copy) until it has
# read all their answers. The call that stops catches them up as it ends
# (engine_release()); where that is interrupted in turn, or fails, the
# next call does.
behind <- new.env(parent = emptyenv())

node_key <- function(node) {
  if (is.null(node$con)) return(NULL)
  paste(as.integer(node$con), format(attr(node$con, "conn_id")))
}

exchange <- function(cl, expr) {
  keys <- unlist(lapply(cl, node_key))
  for (key in keys) assign(key, TRUE, envir = behind)
  value <- expr
  rm(list = keys, envir = behind)
  value
}

node_behind <- function(node) {
  key <- node_key(node)
  !is.null(key) && exists(key, envir = behind, inherits = FALSE)
}

is_behind <- function(cl) any(vapply(cl, node_behind, NA))

# Each node behind is sent a token and read until the token comes back:
# whatever came before it answered the call that stopped. A node without
# a connection of its own to read cannot be caught up.
catch_up <- function(cl, call) {
  if (!is_behind(cl)) return(invisible())
  message("Waiting for the workers of `cl` to finish the tasks they were running")
  token <- call_key()
  for (i in seq_along(cl)) {
    if (!node_behind(cl[[i]])) next
    caught <- tryCatch({
      got <- tryCatch(parallel::clusterCall(cl[i], forget_shared, token)[[1L]],
                      error = function(e) NULL)
      while (!identical(got, token)) got <- unserialize(cl[[i]]$con)$value
      TRUE
    }, error = function(e) FALSE)
    if (!caught)
      fail(call, "worker %d of `cl` cannot be reached since a call stopped part way; stop the cluster (parallel::stopCluster()) and make a new one",
           i)
    rm(list = node_key(cl[[i]]), envir = behind)
  }
  invisible()
}

check_workers <- function(cl, call) {
  load_here <- function(paths) with_lent_paths(paths, requireNamespace("Quillmar", quietly = TRUE))
  environment(load_here) <- travelling  # sent as is, without this namespace
  paths <- lent_paths()
  loaded <- tryCatch(unlist(exchange(cl, parallel::clusterCall(cl, load_here, paths))),
                     error = function(e) e)
  if (inherits(loaded, "error"))
    fail(call, "the workers of `cl` cannot be reached (%s); was the cluster stopped? Make a new one",
         conditionMessage(loaded))
  if (!all(loaded))
    fail(call, "workers %s of `cl` cannot load the Quillmar package, neither from their library paths nor from this process's (%s); install it where they can find it",
         paste(which(!loaded), collapse = ", "), paste(paths, collapse = ", "))
}

engine_share.engine_cluster <- function(engine, shared, call) {
  key <- call_key()
  engine_call(call, exchange(engine$cl, parallel::clusterCall(engine$cl, store_shared, key,
                                                              shared)))
  key
}

# After a stop part way, the workers are caught up, which also drops what
# they hold of every call.
engine_release.engine_cluster <- function(engine, handle) {
  if (is_behind(engine$cl)) try(catch_up(engine$cl, NULL), silent = TRUE)
  else try(exchange(engine$cl, parallel::clusterCall(engine$cl, drop_shared, handle)), silent = TRUE)
  invisible()
}

engine_round.engine_cluster <- function(engine, chunks, worker, handle, call, step) {
  results <- unlist(engine_call(call, exchange(engine$cl, parallel::clusterApply(
    engine$cl, chunks, run_stored, key = handle, worker = worker, paths = lent_paths()))),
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

# Drops all the calls' data and returns `token`.
forget_shared <- function(token) {
  rm(list = ls(shared_store, all.names = TRUE), envir = shared_store)
  token
}

# The packages the tasks use may be found on this process's library paths
# alone: borrowed for the chunk, as remote_chunk() does.
run_stored <- function(chunk, key, worker, paths) {
  with_lent_paths(paths, run_chunk(chunk, get(key, envir = shared_store, inherits = FALSE),
                                   worker))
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
