# Calls of the compiled routine. .Fortran copies every argument and refuses
# vectors of 2^31 elements or more, so rows go in chunks: each below that
# bound and small enough to copy cheaply, yet large enough that copying the
# count vector in and out costs little beside the counting itself (at least
# 4096 clusterings a call for the widest input).
chunk_elements <- 2^28

chunk_rows <- function(n) {
  max(1, min(floor((2^31 - 1) / max(n, 1)), floor(chunk_elements / max(n, 1))))
}

# Adds the pair counts of the rows of `labels` (an integer matrix) to
# `counts`, which the caller has checked against overflow.
count_rows <- function(labels, counts, progress = FALSE,
                       size = chunk_rows(ncol(labels))) {
  m <- nrow(labels)
  n <- ncol(labels)
  if (m == 0 || n < 2L)
    return(counts)
  starts <- seq(1, m, by = size)
  if (progress) {
    bar <- utils::txtProgressBar(min = 0, max = length(starts), style = 3)
    on.exit(close(bar))
  }
  for (i in seq_along(starts)) {
    rows <- if (length(starts) == 1L) labels
            else labels[seq(starts[i], min(starts[i] + size - 1, m)), , drop = FALSE]
    counts <- .Fortran(C_cconsensus, rows, n, nrow(rows), counts, 0L,
                       NAOK = TRUE)[[4L]]
    if (progress) utils::setTxtProgressBar(bar, i)
  }
  counts
}

# With a cluster, each worker counts a contiguous share of the rows from
# zero; the shares are added here. Integer addition cannot overflow: the
# start plus all rows was checked to stay in range.
count_pairs <- function(labels, counts, cl = NULL, progress = FALSE) {
  workers <- if (is.null(cl)) 1L else length(cl)
  m <- nrow(labels)
  if (workers < 2L || m < 2L || ncol(labels) < 2L)
    return(count_rows(labels, counts, progress))
  share <- split(seq_len(m), cut(seq_len(m), min(workers, m), labels = FALSE))
  parts <- lapply(share, function(rows) labels[rows, , drop = FALSE])
  partial <- parallel::clusterApply(cl, parts, count_share)
  for (p in partial) {
    counts <- counts + p
    if (progress) cat(".")
  }
  if (progress) cat("\n")
  counts
}

# What a worker runs: its share counted from zero. A function of the
# namespace, so the worker loads the installed package to run it.
count_share <- function(part) {
  count_rows(part, integer(ncol(part) * (ncol(part) - 1) / 2))
}

check_cluster <- function(cl) {
  if (!is.null(cl) && !inherits(cl, "cluster"))
    stop("`cl` must be NULL or a cluster from the parallel package, such as ",
         "parallel::makePSOCKcluster(2)", call. = FALSE)
}
