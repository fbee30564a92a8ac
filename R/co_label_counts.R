co_label_counts <- function(labels, counts = NULL, cl = NULL, progress = FALSE) {
  call <- sys.call()
  if (missing(labels)) missing_labels(call)
  engine <- engine_of(cl, call)
  on.exit(engine_done(engine), add = TRUE)
  check_flag(progress, "progress", call)
  input <- label_matrix(labels, call)
  input <- align_items(input, counts, call)
  n <- ncol(input$labels)
  start <- start_counts(counts, n, nrow(input$labels), call)
  new_co_label_counts(count_pairs(input$labels, start, engine, progress, call), n, input$items)
}

new_co_label_counts <- function(counts, n, items) {
  attr(counts, "Size") <- n
  if (!is.null(items)) attr(counts, "Labels") <- items
  class(counts) <- "co_label_counts"
  counts
}

check_flag <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    fail(call, "`%s` must be TRUE or FALSE", name)
}

# Earlier counts and new labels must speak of the same items in the same
# order: by name when both name their items (the labels' columns are put in
# the counts' order), and the names of either side are kept.
align_items <- function(input, counts, call) {
  known <- if (inherits(counts, "co_label_counts")) attr(counts, "Labels")
  if (is.null(known))
    return(input)
  if (is.null(input$items) || ncol(input$labels) == 0L) {
    if (ncol(input$labels) == 0L)
      input$labels <- matrix(0L, nrow(input$labels), length(known))
    input$items <- known
    return(input)
  }
  if (length(known) != length(input$items) || !setequal(known, input$items) ||
      anyDuplicated(known) || anyDuplicated(input$items)) {
    extra <- setdiff(input$items, known)
    missing <- setdiff(known, input$items)
    fail(call, "`labels` and `counts` name different items%s%s",
         if (length(extra)) paste0("; only `labels` has ", name_list(extra)) else "",
         if (length(missing)) paste0("; only `counts` has ", name_list(missing)) else
           if (!length(extra)) "; an item name appears twice" else "")
  }
  order <- match(known, input$items)
  if (!identical(order, seq_along(order)))
    input$labels <- input$labels[, order, drop = FALSE]
  input$items <- known
  input
}

name_list <- function(x) {
  shown <- paste0("\"", utils::head(x, 3L), "\"", collapse = ", ")
  if (length(x) > 3L) paste0(shown, " and ", length(x) - 3L, " more") else shown
}

# The counts to add to (NULL: from zero), checked so that the compiled
# code's additions cannot pass the integer range.
start_counts <- function(counts, n, clusterings, call) {
  pairs <- n * (n - 1) / 2
  if (is.null(counts))
    return(NULL)
  if (inherits(counts, "co_label_counts")) {
    size <- attr(counts, "Size")
    if (!is.numeric(size) || length(size) != 1L || is.na(size) || size != n)
      fail(call, "`counts` is for %s items, `labels` has %d",
           format(size), n)
  } else if (is.object(counts)) {
    fail(call, "`counts` must be an integer vector, such as an earlier result of co_label_counts(), not an object of class %s",
         class(counts)[1L])
  }
  if (!is.integer(counts))
    fail(call, "`counts` must be an integer vector, such as an earlier result of co_label_counts(), not %s",
         typeof(counts))
  if (length(counts) != pairs)
    fail(call, "`counts` has length %.0f; %d items need %.0f pair counts",
         length(counts), n, pairs)
  if (pairs > 0) {
    if (anyNA(counts))
      fail(call, "`counts` holds NA at position %.0f", which(is.na(counts))[1L])
    if (min(counts) < 0L)
      fail(call, "`counts` holds a negative count, %d at position %.0f; counts are 0 or more",
           min(counts), which(counts < 0L)[1L])
    if (as.double(max(counts)) + clusterings > .Machine$integer.max)
      fail(call, "`counts` holds %d; adding %.0f clusterings could pass the integer maximum",
           max(counts), clusterings)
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
  items <- attr(x, "Labels")
  values <- unclass(x)
  attributes(values) <- NULL
  m <- packed_to_matrix(values, n, NA_integer_)
  if (!is.null(items)) dimnames(m) <- list(items, items)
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
