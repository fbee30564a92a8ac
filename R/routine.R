# The calls of the compiled routine, the package's only native entry:
# .Fortran(C_cconsensus, labels, items, clusterings, counts, 0) adds the
# pair counts of the labels to `counts`. Nothing else calls it.
#
# .Fortran copies every argument and refuses vectors of 2^31 elements or
# more, so rows go in chunks of at most chunk_elements labels: below
# malloc's threshold for fresh mappings, so that each chunk's copies reuse
# memory already touched instead of paying a page fault per 4 KiB. Labels
# of up to one_call_elements go in one call all the same: one copy of them
# costs less than extracting and copying chunks (bench/README.md,
# "Figures behind the R layer's choices").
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
    collect_garbage(i, count_bytes * (3 * size * n + 2 * length(counts)))
  }
  counts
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

# With a result (or labels) of GBs alive, R lets the temporaries of each
# call pile up as garbage to a fraction of that before it collects, each in
# fresh memory that costs a page fault per 4 KiB. Collecting the young
# generation after about 64 MB of them, `bytes` a step, lets malloc hand the
# same, already touched memory to the next steps.
collect_garbage <- function(step, bytes) {
  every <- max(1, 64e6 %/% bytes)
  if (max(step) %% every == 0) invisible(gc(verbose = FALSE, full = FALSE))
}
