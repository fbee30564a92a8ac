# The work of counting pairs as tasks for the engine: blocks of items
# (each task the pairs among one block, or across two), or shares of the
# clusterings, and where each task's pairs go in the result.
#
# Above blocked_above() items, no count vector of all pairs is made: each
# routine call counts the pairs among the columns of two blocks of
# block_items() items, and the pairs across the two blocks (half of what
# the call counts) go straight to their place in the result. Every call's
# count vector, and .Fortran's copies of it, stay at a few MB that R and
# malloc reuse from call to call (below malloc's 32 MB threshold for fresh
# mappings), where consensus values from counts of all pairs would take
# several vectors of all pairs (both counts, .Fortran's copies, the
# quotient): 16 GB at 40,000 items. co_label_counts(), whose result is one
# such vector, still counts in one call where a second fits
# (one_call_fits()). 512 measured
# fastest of 256, 512 and 1024 at 12,000 items, and of 512 to 4096 at
# 4,000 and 10,000 items. Up to 4096 items (8.4 million pairs, 32 MB of
# counts) one call for all pairs is as fast as the raw routine and the
# blocks' work per task (columns, picks, places) is not: at 2,000 items
# and 200 clusterings of 50 labels, 0.008 s at once against 0.15 s in
# blocks (bench/README.md). The option quillmar.block_items (unexported,
# for tests and tuning) sets both the block size and where blocks begin.
blocked_above <- function() getOption("quillmar.block_items", 4096L)

block_items <- function() min(512L, blocked_above())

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
# with the items c..e.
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

# All pairs of n items as tasks: one task of all of them up to
# blocked_above() items, which runs best in this process, and blocks above.
pair_tasks <- function(n) {
  if (n <= blocked_above()) list(c(a = 1L, b = n, c = 0L, e = 0L)) else block_tasks(n)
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
#
# Positions are integers: the pairs of at most max_items items number
# fewer than 2^31. R takes an integer subscript as it is, where it checks
# and copies a double one at every use, which made writing a block's
# values into place cost five times as much.
task_pick <- function(task, cache) {
  if (task[["c"]] == 0L) return(NULL)
  left <- task[["b"]] - task[["a"]] + 1L
  right <- task[["e"]] - task[["c"]] + 1L
  key <- paste("pick", left, right)
  if (is.null(cache[[key]]))
    cache[[key]] <- as.integer(runs(pair_position(seq_len(left), left + 1L, left + right), right))
  cache[[key]]
}

task_destination <- function(task, n, cache) {
  a <- task[["a"]]
  b <- task[["b"]]
  if (task[["c"]] == 0L) {
    if (a == b) return(integer(0))
    k <- a:(b - 1L)
    len <- b - k
    return(as.integer(rep(pair_position(k, k + 1L, n), len) + sequence(len) - 1))
  }
  width <- task[["e"]] - task[["c"]] + 1L
  kept_one(cache, "destination", paste(a, width),
           function() as.integer(runs(pair_position(a:b, 0, n), width))) + task[["c"]]
}

# The value of `kind` for `key` in `cache`, made by make() the first time:
# one value of each kind is kept, the last key's, as tasks come (mostly) in
# order of their first block, all of one block size.
kept_one <- function(cache, kind, key, make) {
  name <- paste(kind, key)
  if (is.null(cache[[name]])) {
    rm(list = grep(paste0("^", kind, " "), ls(cache), value = TRUE), envir = cache)
    cache[[name]] <- make()
  }
  cache[[name]]
}

# What a worker does with a task of blocks: count the pairs of its columns
# (those at its pick for two blocks) in the shared labels, and, with a
# shared labelled matrix, how often each pair was sampled together. Picks
# and zero counts repeat from task to task and are kept in the worker's
# task_cache.
count_block <- function(task, shared) {
  columns <- task_columns(task)
  task_counts(list(labels = shared$labels[, columns, drop = FALSE],
                   labelled = if (!is.null(shared$labelled)) shared$labelled[, columns, drop = FALSE],
                   pick = task_pick(task, task_cache)))
}

task_cache <- new.env(parent = emptyenv())

# What a worker does with a task of blocks when the caller wants distances:
# 1 - co-labelled / sampled together for the task's pairs, as
# (sampled - together) / sampled, exact where the quotient is (NaN where never
# sampled together, or shared$unsampled when given), the places of those
# unknown pairs among the task's, and, with shared$most, the task's
# pair_tally() for the CDF and PAC. Computed here, so that the caller only
# writes the values into place: with workers, that is all the caller does.
distance_block <- function(task, shared) {
  counts <- count_block(task, shared)
  sampled <- sampled_together(counts, shared)
  distance <- (sampled - counts$together) / sampled
  unknown <- if (anyNA(distance)) which(is.na(distance))
  if (!is.null(unknown) && !is.null(shared$unsampled)) distance[unknown] <- shared$unsampled
  list(distance = distance, unknown = unknown,
       tally = if (!is.null(shared$most)) pair_tally(counts$together, sampled, shared$most,
                                                     shared$pac))
}

# How often each of a task's pairs was sampled together: every clustering
# when all items are labelled in all of them.
sampled_together <- function(counts, shared) {
  if (is.null(counts$sampled)) nrow(shared$labels) else counts$sampled
}

# What a worker does with a task of blocks when only the CDF tally is
# wanted (the PAC of reference data).
tally_block <- function(task, shared) {
  counts <- count_block(task, shared)
  pair_tally(counts$together, sampled_together(counts, shared), shared$most, shared$pac)
}

# What a worker does with a share of the clusterings: count all its pairs.
count_share <- function(task, shared) task_counts(list(labels = task))

# The 0/1 matrix of labelled entries, or NULL when every entry is labelled
# (then every pair was sampled together in every row).
labelled_matrix <- function(labels) {
  if (!anyNA(labels) && all(labels != 0L))
    return(NULL)
  labelled <- !is.na(labels) & labels != 0L
  storage.mode(labelled) <- "integer"
  labelled
}

# The shares of the rows of `m` clusterings of n items (below the block
# size): one per chunk the routine takes at a time, and at least one per
# worker.
row_shares <- function(m, n, workers) {
  pieces <- min(m, max(workers, ceiling(m / chunk_rows(n))))
  even_shares(m, pieces)
}

# 1..m in `pieces` runs of as equal lengths as can be.
even_shares <- function(m, pieces) {
  unname(split(seq_len(m), ceiling(seq_len(m) * pieces / m)))
}
