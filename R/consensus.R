consensus_matrix <- function(labels, cl = NULL, progress = FALSE) {
  call <- sys.call()
  if (missing(labels)) missing_labels(call)
  engine <- engine_of(cl, call)
  on.exit(engine_done(engine), add = TRUE)
  check_flag(progress, "progress", call)
  input <- label_matrix(labels, call)
  labels <- input$labels
  n <- ncol(labels)
  ever_labelled <- colSums(!is.na(labels) & labels != 0L) > 0L
  if (n <= blocked_above()) {
    m <- packed_to_matrix(consensus_values(labels, NULL, engine, NA_real_, progress = progress,
                                           call = call), n, 0)
  } else {
    # Block by block into the one n x n matrix: no other full-size object.
    m <- matrix(0, n, n)
    tasks <- block_tasks(n)
    run_tasks(block_engine(engine, nrow(labels)), tasks, "count_block",
              list(labels = labels, labelled = labelled_matrix(labels)), function(t, result) {
                task <- tasks[[t]]
                ratio <- consensus_values(labels, result, NULL, NA_real_)
                rows <- task[["a"]]:task[["b"]]
                if (task[["c"]] == 0L) {
                  m[rows, rows] <<- packed_to_matrix(ratio, length(rows), 0)
                } else {
                  cols <- task[["c"]]:task[["e"]]
                  m[cols, rows] <<- ratio
                  m[rows, cols] <<- t(m[cols, rows])
                }
              }, progress, task_bytes = 50 * block_items()^2,
              result_bytes = 8 * block_items()^2, call = call)
  }
  diag(m) <- ifelse(ever_labelled, 1, NA_real_)
  if (!is.null(input$items)) dimnames(m) <- list(input$items, input$items)
  m
}

consensus_dist <- function(labels, unsampled = 1, cl = NULL, progress = FALSE) {
  call <- sys.call()
  if (missing(labels)) missing_labels(call)
  if (!is.numeric(unsampled) || length(unsampled) != 1L || is.na(unsampled) ||
      unsampled < 0 || unsampled > 1)
    fail(call, "`unsampled` must be one number in [0, 1]")
  engine <- engine_of(cl, call)
  on.exit(engine_done(engine), add = TRUE)
  check_flag(progress, "progress", call)
  input <- label_matrix(labels, call)
  labels <- input$labels
  n <- ncol(labels)
  if (n <= blocked_above()) {
    d <- consensus_values(labels, NULL, engine, unsampled, dist = TRUE, progress = progress,
                          call = call)
  } else {
    # The result is the only full-size vector: each task's values go
    # straight to their place in it (assigned in this frame, so in place).
    d <- numeric(n * (n - 1) / 2)
    tasks <- block_tasks(n)
    cache <- new.env(parent = emptyenv())
    shared <- list(labels = labels, labelled = labelled_matrix(labels), unsampled = unsampled)
    engine <- block_engine(engine, nrow(labels))
    run_tasks(engine, tasks, "distance_block", shared, function(t, result) {
      d[task_destination(tasks[[t]], n, cache)] <<- result$distance
    }, progress, task_bytes = 50 * block_items()^2, result_bytes = 8 * block_items()^2,
    call = call)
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

# Consensus values in dist order, co-labelled over sampled together (or one
# minus that for a dist), with `unsampled` for the pairs never sampled
# together (0 / 0); from the counts of a task, or else counted here for all
# pairs of the labels.
consensus_values <- function(labels, counts, engine, unsampled, dist = FALSE,
                             progress = FALSE, call = NULL) {
  if (is.null(counts)) {
    counts <- list(together = count_pairs(labels, NULL, engine, progress, call))
    labelled <- labelled_matrix(labels)
    if (!is.null(labelled))
      counts$sampled <- count_pairs(labelled, NULL, engine, progress, call)
  }
  if (nrow(labels) == 0L)
    return(rep(unsampled, length(counts$together)))
  sampled <- if (is.null(counts$sampled)) nrow(labels) else counts$sampled
  # For a dist, (sampled - together) / sampled: one pass fewer than
  # 1 - together / sampled, and exact where the quotient is.
  value <- if (dist) (sampled - counts$together) / sampled else counts$together / sampled
  if (anyNA(value)) value[is.nan(value)] <- unsampled
  value
}
