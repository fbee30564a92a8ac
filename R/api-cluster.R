# Consensus clustering in one call (Monti et al. 2003): consensus_cluster()
# resamples the data, clusters every subsample for every k, and reads the
# consensus of each k; consensus_from_labels() reads the consensus of
# clusterings made elsewhere. Both check everything first, then do the
# work through resample.R, summarise.R (or landmarks.R) and reference.R,
# and return one result (result.R).

consensus_cluster <- function(x, k = 2:6, reps = 100, p_item = 0.8, p_feature = 1,
                              cluster = "kmeans", linkage = "average", seed = NULL,
                              cl = NULL, progress = interactive(), pac = c(0.1, 0.9),
                              keep_consensus = FALSE, checkpoint = NULL,
                              distance = "euclidean", reference = 0, landmarks = NULL, ...,
                              inner_linkage = linkage, final_linkage = linkage,
                              item_weights = NULL, feature_weights = NULL,
                              cor_use = "everything", use.dimred = NULL, assay.type = NULL,
                              subset.row = NULL, reduction = NULL, dims = NULL,
                              resolution = NULL, neighbours = 20) {
  call <- sys.call()
  warn_abbreviated(call, consensus_cluster)
  if (missing(x))
    fail(call, "`x` is missing: give the data, one row per item, or a dist object")
  data <- clustering_data(x, call, list(use.dimred = use.dimred, assay.type = assay.type,
                                        subset.row = subset.row, reduction = reduction,
                                        dims = dims))
  check_linkage(linkage, call)
  check_linkage(inner_linkage, call, "inner_linkage")
  check_linkage(final_linkage, call, "final_linkage")
  if (!missing(inner_linkage) && !identical(cluster, "hclust"))
    fail(call, "`inner_linkage` is the linkage of `cluster = \"hclust\"`'s trees of the subsamples; with another clustering it would change nothing (the consensus trees take `final_linkage`)")
  design <- checked_design(data, k, reps, p_item, p_feature, cluster,
                           inner_linkage, distance, list(...), call, item_weights,
                           feature_weights, cor_use, resolution, neighbours, !missing(k),
                           !missing(neighbours))
  data <- design$data
  reps <- design$reps
  reference <- check_reference(reference, data, distance, call)
  check_pac(pac, call)
  check_seed(seed, call)
  engine <- engine_of(cl, call)
  on.exit(engine_stop(engine), add = TRUE)
  check_flag(progress, "progress", call)
  check_flag(keep_consensus, "keep_consensus", call)
  labels_held <- reps * data$n * (length(design$k) + 1)
  landmarks <- landmark_count(landmarks, data$n,
                              exact_fits(data$n, length(design$k), keep_consensus,
                                         labels = labels_held),
                              if (design$method$grid == "k") design$k else 2L, call)
  check_memory(data$n, length(design$k), keep_consensus, call, labels = labels_held,
               landmarks = landmarks)

  run <- run_streams(reps, seed, checkpoint, call,
                     run_key(data, design$k, p_item, p_feature, cluster, inner_linkage,
                             design$args, distance, design$weights, cor_use, neighbours,
                             design$method$grid))
  streams <- run$streams
  checkpoint <- run$checkpoint
  # Landmarks come from the stream after the resamplings', among the items
  # that can be drawn: one of weight 0 would make a cluster of its own.
  if (!is.null(landmarks))
    landmarks <- draw_landmarks(data$n, landmarks, parallel::nextRNGStream(streams$streams[[reps]]),
                                pool = drawable_items(design$weights$items, landmarks, call))
  sampling <- resample_and_cluster(design, streams, engine, progress, call, checkpoint)
  settings <- consensus_settings(final_linkage, pac, keep_consensus,
                                 if (is.null(landmarks)) data$n else length(landmarks))
  result <- summarise_run(sampling, settings, landmarks, data$items, progress, engine, call)
  result$failures <- sampling$failures
  result$failed_rows <- sampling$failed_rows
  result$errors <- sampling$errors
  if (reference > 0L)
    result <- with_reference(result, design, reference, streams, pac, engine, progress, call,
                             checkpoint, landmarks)
  result$settings <- list(reps = reps, p_item = p_item, p_feature = p_feature,
                          cluster = if (is.character(cluster)) cluster
                                    else if (is.function(cluster)) "function" else "bluster",
                          distance = if (is.character(distance)) distance else "function",
                          inner_linkage = inner_linkage, final_linkage = final_linkage,
                          tree = settings$tree_package, seed = as.integer(streams$seed),
                          reference = reference, data = data$kind, landmarks = length(landmarks))
  if (design$method$grid == "resolution") result$settings$neighbours <- neighbours
  if (!is.null(data$source)) result$settings$source <- data$source
  result$call <- call
  warn_clustering_warnings(sampling, reps * length(design$k), call)
  warn_failures(result, reps, engine, call)
  result
}

# The resampling design of consensus_cluster(), its arguments checked in
# the order the user reads them; `data` as from clustering_data().
checked_design <- function(data, k, reps, p_item, p_feature, cluster, linkage, distance, args,
                           call, item_weights = NULL, feature_weights = NULL,
                           cor_use = "everything", resolution = NULL, neighbours = 20,
                           k_given = TRUE, neighbours_given = FALSE) {
  grid <- clustering_grid(cluster, k_given, resolution, call)
  if (neighbours_given && !builtin_graph(cluster))
    fail(call, "`neighbours` is the number of neighbours of the graph of `cluster = \"leiden\"` or \"louvain\"; %s",
         if (methods::is(cluster, "BlusterParam")) "a bluster parameter object sets its own (its `k`)"
         else "with another clustering it would change nothing")
  if (grid == "resolution") {
    neighbours <- check_whole_number(neighbours, "neighbours", 2, call)
    if (!identical(distance, "euclidean"))
      fail(call, "`distance` must stay \"euclidean\" with graph clustering: the neighbours are found in the data's own space")
    k <- if (is.null(resolution)) default_resolutions else check_resolution(resolution, call)
  } else {
    k <- check_k(k, data$n, call)
  }
  reps <- check_whole_number(reps, "reps", 1, call)
  p_item <- check_share(p_item, "p_item", call)
  p_feature <- check_share(p_feature, "p_feature", call)
  if (data$kind == "dist" && p_feature < 1)
    fail(call, "`p_feature` must be 1 when `x` is a dist object: it has no features")
  if (data$kind == "dist" && !is.null(feature_weights))
    fail(call, "`feature_weights` cannot be used when `x` is a dist object: it has no features")
  check_subsample(data$n, p_item, if (grid == "k") k, call)
  weights <- list(
    items = check_weights(item_weights, "item_weights", data$n, subsample_size(data$n, p_item),
                          call, data$items),
    features = check_weights(feature_weights, "feature_weights", data$p,
                             feature_count(data$p, p_feature), call,
                             data$features))
  method <- clustering_method(cluster, linkage, data, args, call, neighbours, grid)
  resampling_design(data, k, reps, p_item, p_feature, method, args,
                    distance_function(distance, cluster, data, cor_use, call), weights)
}

# The result for the clusterings of `sampling`: of every pair, or through
# `landmarks` when drawn.
summarise_run <- function(sampling, settings, landmarks, items, progress, engine, call) {
  if (is.null(landmarks)) summarise_consensus(sampling, settings, items, progress, engine, call)
  else summarise_landmarks(sampling, landmarks, settings, items, progress, engine, call)
}

# Consensus summaries of clusterings made elsewhere: one label matrix per k
# (one row per clustering, one column per item, 0 or NA where an item was
# left out), in a list named by k or with `k` given.
consensus_from_labels <- function(labels, k = NULL, linkage = "average",
                                  pac = c(0.1, 0.9), keep_consensus = FALSE,
                                  progress = FALSE, cl = NULL, landmarks = NULL, seed = NULL) {
  call <- sys.call()
  if (missing(labels) || !is.list(labels) || is.object(labels) || length(labels) == 0L)
    fail(call, "`labels` must be a list of label matrices, one per k")
  k <- check_labels_k(labels, k, call)
  matrices <- label_matrices(labels, call)
  n <- ncol(matrices[[1L]]$labels)
  items <- matrices[[1L]]$items
  if (n < 3L)
    fail(call, "`labels` has %d items; consensus clustering needs at least 3", n)
  check_k(k, n, call)
  if (anyDuplicated(k))
    fail(call, "`k` must give each k once; %s is repeated", k[anyDuplicated(k)])
  check_linkage(linkage, call)
  check_pac(pac, call)
  check_flag(keep_consensus, "keep_consensus", call)
  check_flag(progress, "progress", call)
  engine <- engine_of(cl, call)
  on.exit(engine_stop(engine), add = TRUE)
  check_seed(seed, call)
  held <- sum(vapply(matrices, function(m) as.numeric(length(m$labels)), 0))
  landmarks <- landmark_count(landmarks, n, exact_fits(n, length(k), keep_consensus,
                                                      resampled = FALSE, labels = held), k, call)
  check_memory(n, length(k), keep_consensus, call, resampled = FALSE, labels = held,
               landmarks = landmarks)
  by_k <- order(k)
  k <- as.integer(k[by_k])
  sampling <- new_sampling(stats::setNames(lapply(matrices[by_k], `[[`, "labels"), k), NULL)
  streams <- if (!is.null(landmarks)) resampling_streams(1L, seed)
  if (!is.null(landmarks)) landmarks <- draw_landmarks(n, landmarks, streams$streams[[1L]])
  settings <- consensus_settings(linkage, pac, keep_consensus,
                                 if (is.null(landmarks)) n else length(landmarks))
  result <- summarise_run(sampling, settings, landmarks, items, progress, engine, call)
  result$failures <- stats::setNames(integer(length(k)), k)
  result$settings <- list(final_linkage = linkage, tree = settings$tree_package,
                          landmarks = length(landmarks), seed = streams$seed)
  result$call <- call
  warn_no_consensus(result, rep(TRUE, length(k)), call)
  result
}

# The label matrices of consensus_from_labels(), each checked, of the same
# items in the first one's order, and none empty.
label_matrices <- function(labels, call) {
  matrices <- lapply(seq_along(labels), function(i) tryCatch(
    label_matrix(labels[[i]], call, limit = FALSE),
    error = function(e) fail(call, "element %d of `labels`: %s", i, conditionMessage(e))))
  n <- ncol(matrices[[1L]]$labels)
  for (i in seq_along(matrices)) {
    if (ncol(matrices[[i]]$labels) != n)
      fail(call, "every label matrix must have the same items: element %d has %d, element 1 has %d",
           i, ncol(matrices[[i]]$labels), n)
    matrices[[i]] <- align_label_matrix(matrices[[i]], matrices[[1L]]$items, i, call)
    if (nrow(matrices[[i]]$labels) == 0L)
      fail(call, "element %d of `labels` holds no clusterings; each k needs at least one", i)
  }
  matrices
}
