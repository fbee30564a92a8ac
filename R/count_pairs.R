# Calls of the compiled routine. .Fortran copies every argument and refuses
# vectors of 2^31 elements or more, so rows go in chunks of at most 2^22
# labels (16 MB): below malloc's 32 MB threshold for fresh mappings, so that
# each chunk's copies reuse memory already touched instead of paying a page
# fault per 4 KiB (1 GiB chunks spent two thirds of their time so). The
# count vector copied with each call is at most that of 1024 items (2 MB)
# in blocks of items, and the counting of a chunk takes far longer.
chunk_elements <- 2^22

chunk_rows <- function(n) {
  max(1, min(floor((2^31 - 1) / max(n, 1)), floor(chunk_elements / max(n, 1))))
}

# Adds the pair counts of the rows of `labels` (an integer matrix) to
# `counts`, which the caller has checked against overflow.
count_rows <- function(labels, counts, size = chunk_rows(ncol(labels))) {
  m <- nrow(labels)
  n <- ncol(labels)
  if (m == 0 || n < 2L)
    return(counts)
  if (m <= size)
    return(.Fortran(C_cconsensus, labels, n, m, counts, 0L, NAOK = TRUE)[[4L]])
  starts <- seq(1, m, by = size)
  for (i in seq_along(starts)) {
    rows <- labels[seq(starts[i], min(starts[i] + size - 1, m)), , drop = FALSE]
    counts <- .Fortran(C_cconsensus, rows, n, nrow(rows), counts, 0L,
                       NAOK = TRUE)[[4L]]
    # Each chunk leaves its copies behind: three of the chunk, two of counts.
    collect_garbage(i, 4 * (3 * size * n + 2 * length(counts)))
  }
  counts
}

# ---- pairs in blocks of items -----------------------------------------------
#
# Above block_items() items, no count vector of all pairs is made: each
# routine call counts the pairs among the columns of two blocks of items,
# and the pairs across the two blocks (half of what the call counts) go
# straight to their place in the result. Every call's count vector, and
# .Fortran's copies of it, stay at a few MB that R and malloc reuse from call
# to call (below malloc's 32 MB threshold for fresh mappings), where a vector
# of all pairs costs seconds per copy at 40,000 items; the extra counting
# costs less than that copying. 512 measured fastest of 256, 512 and 1024
# at 12,000 items; the option quillmar.block_items (unexported, for tests and
# tuning) sets another.
block_items <- function() getOption("quillmar.block_items", 512L)

# Position in dist order of the pair (k, l), k < l, as a double.
pair_position <- function(k, l, n) {
  k <- as.double(k)
  (k - 1) * n - k * (k - 1) / 2 + (l - k)
}

# `starts[i]`, `starts[i] + 1`, ..., `starts[i] + len - 1` for each i in turn.
runs <- function(starts, len) {
  rep(starts, each = len) + rep.int(seq_len(len) - 1, length(starts))
}

# The routine calls, as tasks: the items a..b with themselves (c = 0) or
# with the items c..e, and the rows `rows` of the labels (all when NULL).
block_tasks <- function(n, size = block_items()) {
  starts <- seq(1L, n, by = size)
  ends <- pmin(starts + size - 1L, n)
  tasks <- vector("list", length(starts) * (length(starts) + 1) / 2)
  t <- 0L
  for (i in seq_along(starts)) {
    t <- t + 1L
    tasks[[t]] <- c(a = starts[i], b = ends[i], c = 0L, e = 0L)
    for (j in seq_along(starts)[-seq_len(i)]) {
      t <- t + 1L
      tasks[[t]] <- c(a = starts[i], b = ends[i], c = starts[j], e = ends[j])
    }
  }
  tasks
}

task_columns <- function(task) {
  if (task[["c"]] == 0L) task[["a"]]:task[["b"]]
  else c(task[["a"]]:task[["b"]], task[["c"]]:task[["e"]])
}

# Where a task's pairs are in its own count vector (NULL: all of them) and
# among all n items' pairs. A block with itself gives all its pairs in their
# dist order; two blocks give the pairs across them, item by item of the
# first block, each a run of consecutive positions. Positions repeat from
# task to task, so they are kept in `cache`, an environment: the picks by
# shape, and the destinations of one first block, which shift by c.
task_pick <- function(task, cache) {
  if (task[["c"]] == 0L) return(NULL)
  left <- task[["b"]] - task[["a"]] + 1L
  right <- task[["e"]] - task[["c"]] + 1L
  key <- paste("pick", left, right)
  if (is.null(cache[[key]]))
    cache[[key]] <- runs(pair_position(seq_len(left), left + 1L, left + right), right)
  cache[[key]]
}

task_destination <- function(task, n, cache) {
  a <- task[["a"]]
  b <- task[["b"]]
  if (task[["c"]] == 0L) {
    if (a == b) return(numeric(0))
    k <- a:(b - 1L)
    len <- b - k
    return(rep(pair_position(k, k + 1L, n), len) + sequence(len) - 1)
  }
  key <- paste("destination", a, task[["e"]] - task[["c"]] + 1L)
  if (is.null(cache[[key]])) {
    rm(list = grep("^destination", ls(cache), value = TRUE), envir = cache)
    cache[[key]] <- runs(pair_position(a:b, 0, n), task[["e"]] - task[["c"]] + 1L)
  }
  cache[[key]] + task[["c"]]
}

# The counts of one job: the pairs of its columns, or those at `pick`; with
# `labelled` (the 0/1 matrix of labelled entries), also how often each pair
# was sampled together.
task_counts <- function(job) {
  n <- ncol(job$labels)
  zero <- integer(n * (n - 1) / 2)
  together <- count_rows(job$labels, zero)
  if (!is.null(job$pick)) together <- together[job$pick]
  if (is.null(job$labelled)) return(list(together = together))
  sampled <- count_rows(job$labelled, zero)
  if (!is.null(job$pick)) sampled <- sampled[job$pick]
  list(together = together, sampled = sampled)
}

# How the tasks run: in rounds of one task in this process, or one per
# worker with a cluster, so that results are used, and a progress bar
# moves, as each round comes back. The callers write each round's results
# into their result in their own frame, where R changes it in place.
block_plan <- function(labels, tasks, cl, progress, sampled) {
  per_round <- if (is.null(cl)) 1L else length(cl)
  list(labels = labels, tasks = tasks, cl = cl,
       labelled = if (sampled) labelled_matrix(labels),
       rounds = unname(split(seq_along(tasks), ceiling(seq_along(tasks) / per_round))),
       cache = new.env(parent = emptyenv()),
       bar = if (progress) utils::txtProgressBar(min = 0, max = length(tasks), style = 3))
}

plan_done <- function(plan) {
  if (!is.null(plan$bar)) close(plan$bar)
}

# The results of one round of tasks, each counted from its own columns (and
# rows) of the labels (and of the labelled matrix, when sampled-together
# counts are wanted), here or on the workers.
plan_round <- function(plan, round) {
  jobs <- lapply(plan$tasks[round], function(task) {
    rows <- attr(task, "rows")
    columns <- task_columns(task)
    part <- function(x) {
      if (is.null(x)) NULL
      else if (is.null(rows)) x[, columns, drop = FALSE]
      else x[rows, columns, drop = FALSE]
    }
    list(labels = part(plan$labels), labelled = part(plan$labelled),
         pick = task_pick(task, plan$cache))
  })
  results <- if (is.null(plan$cl)) lapply(jobs, task_counts)
             else parallel::clusterApply(plan$cl, jobs, worker_counts)
  # A task's temporaries come to about 50 bytes a pair it counts.
  collect_garbage(round, 50 * block_items()^2)
  if (!is.null(plan$bar)) utils::setTxtProgressBar(plan$bar, max(round))
  results
}

# With a result (or labels) of GBs alive, R lets the temporaries of each
# call pile up as garbage to a fraction of that before it collects, each in
# fresh memory that costs a page fault per 4 KiB. Collecting the young
# generation after about 64 MB of them, `bytes` a step, lets malloc hand the
# same, already touched memory to the next steps.
collect_garbage <- function(step, bytes) {
  every <- max(1, 64e6 %/% bytes)
  if (max(step) %% every == 0) invisible(gc(verbose = FALSE, full = FALSE))
}

# The 0/1 matrix of labelled entries, or NULL when every entry is labelled
# (then every pair was sampled together in every row).
labelled_matrix <- function(labels) {
  if (!anyNA(labels) && all(labels != 0L))
    return(NULL)
  labelled <- !is.na(labels) & labels != 0L
  storage.mode(labelled) <- "integer"
  labelled
}

# What a worker runs. A function of the namespace: the worker loads the
# installed package to run it (check_workers() made sure it can).
worker_counts <- function(job) task_counts(job)

# The tasks for `labels`: blocks of items above block_items(), and otherwise
# the items all at once, in shares of the rows: one per chunk the routine
# takes at a time, and at least one per worker.
tasks_for <- function(labels, cl) {
  n <- ncol(labels)
  m <- nrow(labels)
  if (n > block_items())
    return(block_tasks(n))
  whole <- c(a = 1L, b = n, c = 0L, e = 0L)
  workers <- if (is.null(cl)) 1L else length(cl)
  pieces <- min(m, max(workers, ceiling(m / chunk_rows(n))))
  if (pieces < 2L)
    return(list(whole))
  shares <- split(seq_len(m), cut(seq_len(m), pieces, labels = FALSE))
  lapply(unname(shares), function(rows) structure(whole, rows = rows))
}

# Adds the pair counts of `labels` to `counts` (NULL: from zero), which the
# caller has checked against overflow. Integer addition cannot overflow:
# the start plus all rows was checked to stay in range.
count_pairs <- function(labels, counts, cl = NULL, progress = FALSE) {
  n <- ncol(labels)
  if (is.null(counts)) counts <- integer(n * (n - 1) / 2)
  if (n < 2L || nrow(labels) == 0L)
    return(counts)
  if (n <= block_items() && is.null(cl) && !progress)
    return(count_rows(labels, counts))
  plan <- block_plan(labels, tasks_for(labels, cl), cl, progress, sampled = FALSE)
  on.exit(plan_done(plan))
  for (round in plan$rounds) {
    results <- plan_round(plan, round)
    for (j in seq_along(round)) {
      at <- task_destination(plan$tasks[[round[j]]], n, plan$cache)
      counts[at] <- counts[at] + results[[j]]$together
    }
  }
  counts
}

check_cluster <- function(cl, call) {
  if (is.null(cl))
    return(invisible())
  if (!inherits(cl, "cluster"))
    fail(call, "`cl` must be NULL or a cluster from the parallel package, such as parallel::makePSOCKcluster(2)")
  check_workers(cl, call)
}

# The workers run functions of this package, so each must load it: from its
# own library paths, from those of this process, or from the library this
# process loaded it from (which library(lib.loc =) leaves out of
# .libPaths()).
check_workers <- function(cl, call) {
  load_here <- function(paths) {
    .libPaths(unique(c(.libPaths(), paths)))
    requireNamespace("Quillmar", quietly = TRUE)
  }
  environment(load_here) <- globalenv()  # sent as is, without this namespace
  paths <- unique(c(.libPaths(), dirname(getNamespaceInfo("Quillmar", "path"))))
  loaded <- tryCatch(unlist(parallel::clusterCall(cl, load_here, paths)), error = function(e) e)
  if (inherits(loaded, "error"))
    fail(call, "the workers of `cl` cannot be reached (%s); was the cluster stopped? Make a new one",
         conditionMessage(loaded))
  if (!all(loaded))
    fail(call, "workers %s of `cl` cannot load the Quillmar package, neither from their library paths nor from this process's (%s); install it where they can find it",
         paste(which(!loaded), collapse = ", "), paste(paths, collapse = ", "))
}
