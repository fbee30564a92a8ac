# The pair counts and what is read from them directly: co_label_counts()
# (the counts themselves, to which later clusterings can be added),
# consensus_matrix() and consensus_dist() (together / sampled together, or
# one minus that). Each checks its arguments, turns `cl` into an engine and
# walks the pairs (pairs.R).

co_label_counts <- function(labels, counts = NULL, cl = NULL, progress = FALSE) {
  call <- sys.call()
  if (missing(labels)) missing_labels(call)
  input <- checked_labels(labels, cl, progress, call)
  on.exit(engine_stop(input$engine), add = TRUE)
  input <- align_items(input, counts, call)
  n <- ncol(input$labels)
  start <- check_counts(counts, n, nrow(input$labels), call)
  new_co_label_counts(count_pairs(input$labels, start, input$engine, progress, call), n,
                      input$items)
}

# The labels (label_matrix()) of an exported function of labels, and the
# engine of its `cl`, which is stopped again when a check fails.
checked_labels <- function(labels, cl, progress, call) {
  engine <- engine_of(cl, call)
  input <- tryCatch({
    check_flag(progress, "progress", call)
    label_matrix(labels, call)
  }, error = function(e) {
    engine_stop(engine)
    stop(e)
  })
  c(input, list(engine = engine))
}

new_co_label_counts <- function(counts, n, items) {
  attr(counts, "Size") <- n
  if (!is.null(items)) attr(counts, "Labels") <- items
  class(counts) <- "co_label_counts"
  counts
}

consensus_matrix <- function(labels, cl = NULL, progress = FALSE) {
  call <- sys.call()
  if (missing(labels)) missing_labels(call)
  input <- checked_labels(labels, cl, progress, call)
  on.exit(engine_stop(input$engine), add = TRUE)
  engine <- input$engine
  labels <- input$labels
  ever_labelled <- colSums(is_labelled(labels)) > 0L
  m <- consensus_matrix_of(labels, labelled_matrix(labels), engine, progress, call)
  diag(m) <- ifelse(ever_labelled, 1, NA_real_)
  if (!is.null(input$items)) dimnames(m) <- list(input$items, input$items)
  m
}

consensus_dist <- function(labels, unsampled = 1, cl = NULL, progress = FALSE) {
  call <- sys.call()
  if (missing(labels)) missing_labels(call)
  check_unit_interval(unsampled, "unsampled", call)
  input <- checked_labels(labels, cl, progress, call)
  on.exit(engine_stop(input$engine), add = TRUE)
  engine <- input$engine
  labels <- input$labels
  n <- ncol(labels)
  if (n <= blocked_above()) {
    counts <- all_pair_counts(labels, engine, progress, call)
    d <- pair_consensus(counts$together, sampled_together(counts, nrow(labels)),
                        distance = TRUE, never = unsampled)
  } else {
    # The result is the only full-size vector: each task's values go
    # straight to their place in it (assigned in this frame, so in place).
    d <- numeric(pairs_of(n))
    walk_pairs(n, "consensus_block", list(labels = labels, labelled = labelled_matrix(labels),
                                        distance = TRUE, unsampled = unsampled),
               function(result, at, task) d[at] <<- result$value,
               engine, rows = nrow(labels), progress = progress, call = call)
  }
  attributes(d) <- c(dist_attributes(n, input$items), list(call = match.call()))
  d
}

print.co_label_counts <- function(x, ...) {
  n <- attr(x, "Size")
  values <- unclass(x)
  attributes(values) <- NULL
  cat(sprintf("Co-labelling counts of %s items (%.0f pairs)", format(n), length(values)))
  # Counts, or what arithmetic made of them.
  if (length(values) > 0L)
    cat(sprintf(", from %s to %s", format(min(values)), format(max(values))))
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

# The counts to add to (NULL: from zero), checked so that the compiled
# code's additions cannot pass the integer range.
check_counts <- function(counts, n, clusterings, call) {
  pairs <- pairs_of(n)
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
