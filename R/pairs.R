# The pairs of n items, in dist order, walked block by block: the one loop
# that every caller of pairs goes through (counts, the consensus matrix and
# dist, each k's consensus and tally, PAC of reference data), and the
# geometry of its blocks.

# Position in dist order of the pair of items (a, b), a < b, as a double.
pair_position <- function(a, b, n) {
  a <- as.double(a)
  (a - 1) * n - a * (a - 1) / 2 + (b - a)
}

# `starts[i]`, `starts[i] + 1`, ..., `starts[i] + len - 1` for each i in turn.
consecutive_runs <- function(starts, len) {
  rep(starts, each = len) + rep.int(seq_len(len) - 1, length(starts))
}

# ---- tasks -------------------------------------------------------------------

# A task: the pairs among the items `items` (first and last), or, with
# `across` (first and last), the pairs between those items and these.
pair_block <- function(items, across = NULL) list(items = items, across = across)

# Every pair of n items as tasks of blocks of `size` items.
block_tasks <- function(n, size = block_items()) {
  blocks <- blocks_of(n, size)
  tasks <- vector("list", length(blocks) * (length(blocks) + 1) / 2)
  done <- 0L
  for (i in seq_along(blocks)) {
    done <- done + 1L
    tasks[[done]] <- pair_block(blocks[[i]])
    for (j in seq_along(blocks)[-seq_len(i)]) {
      done <- done + 1L
      tasks[[done]] <- pair_block(blocks[[i]], blocks[[j]])
    }
  }
  tasks
}

# All pairs of n items: one task up to blocked_above() items, blocks above.
pair_tasks <- function(n) {
  if (n <= blocked_above()) list(pair_block(c(1L, n))) else block_tasks(n)
}

# The columns of the labels that a task counts.
task_columns <- function(task) {
  if (is.null(task$across)) block_range(task$items)
  else c(block_range(task$items), block_range(task$across))
}

# Where the pairs across `left` and `right` consecutive columns are among
# all the pairs of those columns: item by item of the left, each a run over
# the right. The same shapes come again and again, so they are kept in
# `cache`, an environment.
across_pick <- function(left, right, cache) {
  key <- paste("pick", left, right)
  if (is.null(cache[[key]]))
    cache[[key]] <- as.integer(consecutive_runs(pair_position(seq_len(left), left + 1L,
                                                              left + right), right))
  cache[[key]]
}

# Where a task's pairs are in its own count vector: NULL for a block with
# itself (all of them, in order).
task_pick <- function(task, cache) {
  if (is.null(task$across)) return(NULL)
  across_pick(diff(task$items) + 1L, diff(task$across) + 1L, cache)
}

# Where a task's pairs go among all n items' pairs: NULL for the one task of
# all of them; a block with itself gives its pairs in their dist order, two
# blocks give the pairs across them, item by item of the first, each a run
# of consecutive positions. The runs of one first block shift with the
# second's start, and are kept in `places` (an environment) meanwhile.
#
# Positions are integers: the pairs of at most max_items items number
# fewer than 2^31. R takes an integer subscript as it is, where it checks
# and copies a double one at every use.
task_destination <- function(task, n, places) {
  first <- task$items[1L]
  last <- task$items[2L]
  if (is.null(task$across)) {
    if (first == 1L && last == n) return(NULL)
    if (first == last) return(integer(0))
    a <- first:(last - 1L)
    len <- last - a
    return(as.integer(rep(pair_position(a, a + 1L, n), len) + sequence(len) - 1))
  }
  width <- diff(task$across) + 1L
  latest_of(places, "destination", paste(first, width), function() {
    as.integer(consecutive_runs(pair_position(first:last, 0, n), width))
  }) + task$across[1L]
}

# ---- the loop ----------------------------------------------------------------

# Walks the pairs of n items as tasks on the engine: worker(task, shared)
# runs where the engine runs it, and write(result, at, task) here, as each
# result comes back, `at` being where the task's pairs go among all pairs
# (task_destination(), computed only when write() reads it). The one task
# of all pairs runs in this process. `rows`: the clusterings counted, when
# each task's result has a value per pair, which costs more to send than to
# count unless the clusterings are many (block_engine()).
walk_pairs <- function(n, worker, shared, write, engine = serial_engine(), rows = NULL,
                       progress = FALSE, call = NULL, result_bytes = block_result_bytes()) {
  tasks <- pair_tasks(n)
  if (length(tasks) == 1L) engine <- serial_engine()
  else if (!is.null(rows)) engine <- block_engine(engine, rows)
  places <- new.env(parent = emptyenv())
  run_tasks(engine, tasks, worker, shared, function(i, result) {
    write(result, task_destination(tasks[[i]], n, places), tasks[[i]])
  }, progress, task_bytes = block_temporary_bytes(), result_bytes = result_bytes, call = call)
}

# The engine for tasks whose results have a value per pair: moving them
# costs far more than counting them unless the clusterings are many
# (bench/README.md, "Figures behind the R layer's choices"). Below
# quillmar.engine_rows clusterings (an unexported option, for tests and
# tuning) they are counted here whatever the engine.
block_engine <- function(engine, rows) {
  if (rows >= getOption("quillmar.engine_rows", 2048L)) engine else serial_engine()
}

# ---- counting pairs ---------------------------------------------------------

# Adds the pair counts of `labels` to `counts` (NULL: from zero), which the
# caller has checked against overflow, on the engine. Integer addition
# cannot overflow: the start plus all rows was checked to stay in range.
# In this process, in one call up to blocked_above() items and, from zero,
# above it where one_call_fits(); otherwise, above blocked_above() items,
# by blocks of items; below, the clusterings in shares (one per worker, or
# per chunk the routine takes), each task carrying its own rows.
count_pairs <- function(labels, counts, engine = serial_engine(), progress = FALSE,
                        call = NULL) {
  n <- ncol(labels)
  from_zero <- is.null(counts)
  if (from_zero) counts <- integer(pairs_of(n))
  if (n < 2L || nrow(labels) == 0L)
    return(counts)
  engine <- block_engine(engine, nrow(labels))
  if (engine$this_process && !progress) {
    if (n <= blocked_above())
      return(count_rows(labels, counts))
    if (from_zero && one_call_fits(nrow(labels), n)) {
      # A limit that the memory available does not show (ulimit, a
      # scheduler's cgroup) may still refuse .Fortran its copies: then
      # blocks, which need none. The refused call leaves `counts` marked as
      # shared, so that the blocks' first write would copy it all: fresh
      # zeros take its place. (Counts to start from are never risked so:
      # they could not be replaced.)
      counted <- tryCatch(count_rows(labels, counts), error = function(e) NULL)
      if (!is.null(counted)) return(counted)
      counts <- NULL
      collect_garbage()
      counts <- integer(pairs_of(n))
    }
  }
  if (n > blocked_above()) {
    walk_pairs(n, "count_block", list(labels = labels), function(result, at, task) {
      counts[at] <<- counts[at] + result$together
    }, engine, progress = progress, call = call)
  } else {
    shares <- lapply(row_shares(nrow(labels), n, engine$workers), function(rows)
      labels[rows, , drop = FALSE])
    run_tasks(engine, shares, "count_share", NULL, function(i, result) {
      counts <<- counts + result$together
    }, progress, task_bytes = 2 * value_bytes * length(counts), call = call)
  }
  counts
}

# What a worker does with a task of blocks: count the pairs of its columns
# in the shared labels and, with a shared labelled matrix, how often each
# was sampled together.
count_block <- function(task, shared) {
  columns <- task_columns(task)
  column_counts(shared$labels[, columns, drop = FALSE],
                if (!is.null(shared$labelled)) shared$labelled[, columns, drop = FALSE],
                task_pick(task, worker_cache))
}

# What a worker does with a share of the clusterings: count all its pairs.
count_share <- function(rows, shared) column_counts(rows)

# The shares of the rows of `m` clusterings of n items (below the block
# size): one per chunk the routine takes at a time, and at least one per
# worker.
row_shares <- function(m, n, workers) {
  pieces <- min(m, max(workers, ceiling(m / chunk_rows(n))))
  even_shares(m, pieces)
}

# The counts of the pairs of some columns: `labels` and, optionally,
# `labelled` (the 0/1 matrix of labelled entries) hold just those columns;
# `pick`, where given, the positions of the pairs wanted among all of
# theirs. `together`: how often each pair was clustered together;
# `sampled`, with `labelled`, how often it was sampled together.
column_counts <- function(labels, labelled = NULL, pick = NULL) {
  zero <- zero_counts(ncol(labels))
  together <- count_rows(labels, zero)
  if (!is.null(pick)) together <- together[pick]
  if (is.null(labelled)) return(list(together = together))
  sampled <- count_rows(labelled, zero)
  if (!is.null(pick)) sampled <- sampled[pick]
  list(together = together, sampled = sampled)
}

# Zero counts for the pairs of n items. .Fortran copies the vector it is
# given, so one zero vector serves every call of the same size: blocks of
# items make two calls a task. Kept only for blocks, so that what stays
# behind after a call is small.
zero_counts <- function(n) {
  if (n > 2L * block_items()) return(integer(pairs_of(n)))
  latest_of(worker_cache, "zero", n, function() integer(pairs_of(n)))
}
