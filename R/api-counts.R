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
  n <- ncol(labels)
  ever_labelled <- colSums(is_labelled(labels)) > 0L
  if (n <= blocked_above()) {
    counts <- all_pair_counts(labels, engine, progress, call)
    m <- packed_to_matrix(pair_consensus(counts$together,
                                         sampled_together(counts, nrow(labels)),
                                         never = NA_real_), n, 0)
  } else {
    # Block by block into the one n x n matrix: no other full-size object.
    m <- matrix(0, n, n)
    walk_pairs(n, consensus_block, list(labels = labels, labelled = labelled_matrix(labels),
                                        unsampled = NA_real_),
               function(result, at, task) {
                 rows <- block_range(task$items)
                 if (is.null(task$across)) {
                   m[rows, rows] <<- packed_to_matrix(result$value, length(rows), 0)
                 } else {
                   cols <- block_range(task$across)
                   m[cols, rows] <<- result$value
                   m[rows, cols] <<- t(m[cols, rows])
                 }
               }, engine, rows = nrow(labels), progress = progress, call = call)
  }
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
    walk_pairs(n, consensus_block, list(labels = labels, labelled = labelled_matrix(labels),
                                        distance = TRUE, unsampled = unsampled),
               function(result, at, task) d[at] <<- result$value,
               engine, rows = nrow(labels), progress = progress, call = call)
  }
  attributes(d) <- c(dist_attributes(n, input$items), list(call = match.call()))
  d
}

# The attributes that make a vector of all pairs a dist object of n items.
# Returned rather than set, so that callers set them on their own vector in
# place: a vector passed to a function that sets them would be copied.
dist_attributes <- function(n, items) {
  c(list(Size = n), if (!is.null(items)) list(Labels = items),
    list(Diag = FALSE, Upper = FALSE, method = "consensus", class = "dist"))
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

# The symmetric matrix of a vector in dist order.
packed_to_matrix <- function(values, n, diagonal) {
  m <- matrix(vector(typeof(values), 1L), n, n)
  m[lower.tri(m)] <- values
  m <- m + t(m)
  diag(m) <- diagonal
  m
}
