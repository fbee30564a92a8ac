# Calls of the compiled routine. .Fortran copies every argument and refuses
# vectors of 2^31 elements or more, so rows go in chunks of at most 2^22
# labels (16 MB): below malloc's 32 MB threshold for fresh mappings, so that
# each chunk's copies reuse memory already touched instead of paying a page
# fault per 4 KiB (1 GiB chunks spent two thirds of their time so). Labels
# of up to 2^24 (64 MB) go in one call all the same: one copy of them costs
# less than extracting and copying chunks (50,000 clusterings of 200
# items: 0.013 s at once, 0.030 s in three chunks, as one raw call 0.013 s).
# The count vector copied with each call is at most that of 1024 items
# (2 MB) in blocks of items, and the counting of a chunk takes far longer.
chunk_elements <- 2^22
one_call_elements <- 2^24

chunk_rows <- function(n) {
  max(1, min(floor((2^31 - 1) / max(n, 1)), floor(chunk_elements / max(n, 1))))
}

# Whether count_rows() takes m clusterings of n items in one call, with
# chunks of `size` rows.
in_one_call <- function(m, n, size = chunk_rows(n)) {
  m <= size || as.double(m) * n <= one_call_elements
}

# Adds the pair counts of the rows of `labels` (an integer matrix) to
# `counts`, which the caller has checked against overflow.
count_rows <- function(labels, counts, size = chunk_rows(ncol(labels))) {
  m <- nrow(labels)
  n <- ncol(labels)
  if (m == 0 || n < 2L)
    return(counts)
  if (in_one_call(m, n, size))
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

# The counts of one job: the pairs of its columns, or those at `pick`; with
# `labelled` (the 0/1 matrix of labelled entries), also how often each pair
# was sampled together.
task_counts <- function(job) {
  zero <- zero_counts(ncol(job$labels))
  together <- count_rows(job$labels, zero)
  if (!is.null(job$pick)) together <- together[job$pick]
  if (is.null(job$labelled)) return(list(together = together))
  sampled <- count_rows(job$labelled, zero)
  if (!is.null(job$pick)) sampled <- sampled[job$pick]
  list(together = together, sampled = sampled)
}

# Zero counts for the pairs of n items. .Fortran copies the vector it is
# given, so one zero vector serves every call of the same size: blocks of
# items make two calls a task with 2 MB of zeros each. Kept only for
# blocks, so that what stays behind after a call is small.
zero_counts <- function(n) {
  if (n > 2L * block_items()) return(integer(n * (n - 1) / 2))
  kept_one(task_cache, "zero", n, function() integer(n * (n - 1) / 2))
}

# Adds the pair counts of `labels` to `counts` (NULL: from zero), which the
# caller has checked against overflow, on the engine. Integer addition
# cannot overflow: the start plus all rows was checked to stay in range.
# In this process, in one call up to blocked_above() items and, from zero,
# above it where one_call_fits(); otherwise, above blocked_above() items, by blocks
# of items; below, the clusterings in shares (one per worker, or per chunk
# the routine takes), each task carrying its own rows.
count_pairs <- function(labels, counts, engine = serial_engine, progress = FALSE, call = NULL) {
  n <- ncol(labels)
  from_zero <- is.null(counts)
  if (from_zero) counts <- integer(n * (n - 1) / 2)
  if (n < 2L || nrow(labels) == 0L)
    return(counts)
  engine <- block_engine(engine, nrow(labels))
  if (engine$kind == "serial" && !progress) {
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
      invisible(gc(verbose = FALSE))
      counts <- integer(n * (n - 1) / 2)
    }
  }
  if (n > blocked_above()) {
    tasks <- block_tasks(n)
    cache <- new.env(parent = emptyenv())
    run_tasks(engine, tasks, "count_block", list(labels = labels), function(t, result) {
      at <- task_destination(tasks[[t]], n, cache)
      counts[at] <<- counts[at] + result$together
    }, progress, task_bytes = 50 * block_items()^2, result_bytes = 8 * block_items()^2,
    call = call)
  } else {
    tasks <- lapply(row_shares(nrow(labels), n, engine$workers), function(rows)
      labels[rows, , drop = FALSE])
    run_tasks(engine, tasks, "count_share", NULL, function(t, result) {
      counts <<- counts + result$together
    }, progress, task_bytes = 16 * length(counts), call = call)
  }
  counts
}

# Whether the counts of all pairs of n items, from m clusterings and from
# zero, go in one call above blocked_above() items: where the clusterings go in one call
# and the copies that .Fortran makes of the counts (already made, so no
# longer available) and of the labels fit in memory, with 1 GiB to spare.
# One call then costs the raw routine's time, where blocks add their work
# per pair (picks, places) and count the pairs within blocks again: at
# 40,000 items and 100 clusterings, 18.3 s at once against 35.4 s in
# blocks, at 10,000 and 50, 0.54 s against 1.95 s (AMD EPYC Zen 3,
# bench/README.md); the peak is the counts twice (6.3 GB at 40,000 items)
# instead of once. Where the system does not say what memory is available,
# only a copy of up to 1 GiB is risked.
one_call_fits <- function(m, n) {
  pairs <- n * (n - 1) / 2
  if (!in_one_call(m, n)) return(FALSE)
  available <- available_memory()
  if (!is.finite(available)) return(4 * pairs <= 2^30)
  4 * pairs + 4 * as.double(m) * n + 2^30 <= available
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
