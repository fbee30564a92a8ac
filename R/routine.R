# The calls of the compiled routine, the package's only native entry:
# .Fortran(C_cconsensus, labels, items, clusterings, counts, 0) adds the
# pair counts of the labels to `counts`. Nothing else calls it.
#
# .Fortran copies every argument and refuses vectors of 2^31 elements or
# more, so rows go in chunks of at most chunk_elements labels; labels of
# up to one_call_elements go in one call all the same (memory.R).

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
  chunks <- blocks_of(m, size)
  for (i in seq_along(chunks)) {
    rows <- labels[block_range(chunks[[i]]), , drop = FALSE]
    counts <- .Fortran(C_cconsensus, rows, n, nrow(rows), counts, 0L,
                       NAOK = TRUE)[[4L]]
    # Each chunk leaves its copies behind: three of the chunk, two of counts.
    collect_every(i, count_bytes * (3 * size * n + 2 * length(counts)))
  }
  counts
}

# Whether the counts of all pairs of n items from m clusterings, from zero,
# fit in one routine call: .Fortran's copies of the counts (already made,
# so no longer available) and of the labels, with r_reserve to spare.
one_call_fits <- function(m, n) {
  if (!in_one_call(m, n)) return(FALSE)
  copy <- count_bytes * pairs_of(n)
  available <- available_memory()
  if (!is.finite(available)) return(copy <= unknown_memory_copy)
  copy + count_bytes * as.double(m) * n + r_reserve <= available
}
