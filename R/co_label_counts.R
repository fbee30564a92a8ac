co_label_counts <- function(labels, counts = NULL, cl = NULL, progress = FALSE) {
  check_cluster(cl)
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress))
    stop("`progress` must be TRUE or FALSE", call. = FALSE)
  input <- label_matrix(labels)
  n <- ncol(input$labels)
  start <- start_counts(counts, n, nrow(input$labels))
  new_co_label_counts(count_pairs(input$labels, start, cl, progress), n,
                      input$items)
}

new_co_label_counts <- function(counts, n, items) {
  attr(counts, "Size") <- n
  if (!is.null(items)) attr(counts, "Labels") <- items
  class(counts) <- "co_label_counts"
  counts
}

# The counts to add to, checked so that the compiled code's additions cannot
# pass the integer range.
start_counts <- function(counts, n, clusterings) {
  pairs <- n * (n - 1) / 2
  if (is.null(counts))
    return(integer(pairs))
  if (inherits(counts, "co_label_counts") && !identical(attr(counts, "Size"), n))
    stop(sprintf("`counts` is for %d items, `labels` has %d",
                 attr(counts, "Size"), n), call. = FALSE)
  if (!is.integer(counts))
    stop("`counts` must be an integer vector, such as an earlier result of ",
         "co_label_counts(), not ", typeof(counts), call. = FALSE)
  if (length(counts) != pairs)
    stop(sprintf("`counts` has length %.0f; %d items need %.0f pair counts",
                 length(counts), n, pairs), call. = FALSE)
  if (pairs > 0) {
    if (anyNA(counts))
      stop(sprintf("`counts` holds NA at position %d", which(is.na(counts))[1L]),
           call. = FALSE)
    if (as.double(max(counts)) + clusterings > .Machine$integer.max)
      stop(sprintf("`counts` holds %d; adding %d clusterings could pass the integer maximum",
                   max(counts), clusterings), call. = FALSE)
  }
  attributes(counts) <- NULL
  counts
}

print.co_label_counts <- function(x, ...) {
  n <- attr(x, "Size")
  values <- unclass(x)
  attributes(values) <- NULL
  cat(sprintf("Co-labelling counts of %d items (%.0f pairs)", n, length(values)))
  if (length(values) > 0L)
    cat(sprintf(", from %d to %d", min(values), max(values)))
  cat("\n")
  invisible(x)
}

as.matrix.co_label_counts <- function(x, ...) {
  n <- attr(x, "Size")
  values <- unclass(x)
  attributes(values) <- NULL
  m <- packed_to_matrix(values, n, NA_integer_)
  items <- attr(x, "Labels")
  dimnames(m) <- if (!is.null(items)) list(items, items)
  m
}

# The symmetric matrix of a vector in dist order.
packed_to_matrix <- function(values, n, diagonal) {
  m <- matrix(vector(typeof(values), 1L), n, n)
  m[lower.tri(m)] <- values
  m <- m + t(m)
  diag(m) <- diagonal
  m
}
