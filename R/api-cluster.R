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
                              resolution = NULL, neighbours = 20, strata = NULL,
                              neighbour_search = NULL) {
  started <- proc.time()
  call <- sys.call()
  warn_abbreviated(call, consensus_cluster)
  if (missing(x))
    fail(call, "`x` is missing: give the data, one row per item, or a dist object")
  data <- clustering_data(x, call, mget(object_arguments))
  check_linkage(linkage, call)
  check_linkage(inner_linkage, call, "inner_linkage")
  check_linkage(final_linkage, call, "final_linkage")
  if (!missing(inner_linkage) &&
      !any(vapply(as.list(cluster), function(m) isTRUE(clustering_rules(m)$linkage), NA)))
    fail(call, "`inner_linkage` is the linkage of `cluster = \"hclust\"`'s trees of the subsamples; with another clustering it would change nothing (the consensus trees take `final_linkage`)")
  designs <- checked_designs(data, design_spec(
    k, !missing(k), reps, p_item, p_feature, cluster, inner_linkage, distance, list(...),
    resolution, neighbours, !missing(neighbours), item_weights, feature_weights, cor_use,
    object_column(x, strata, "strata", call), neighbour_search), call)
  data <- designs[[1L]]$data
  reference <- check_reference(reference, data, distance, call)
  check_pac(pac, call)
  check_seed(seed, call)
  engine <- engine_of(cl, call)
  on.exit(engine_stop(engine), add = TRUE)
  check_flag(progress, "progress", call)
  check_flag(keep_consensus, "keep_consensus", call)
  ks <- sum(vapply(designs, function(design) length(design$grid$values), 0L))
  labels_held <- designs[[1L]]$reps * data$n * (ks + 1)
  # Over resolutions the number of classes is known only once found: 2,
  # the fewest worth a tree, until then.
  landmarks <- landmark_count(landmarks, data$n,
                              exact_fits(data$n, ks, keep_consensus, labels = labels_held),
                              unlist(lapply(designs, function(design)
                                if (over_resolutions(design$grid)) 2L else design$grid$values)),
                              call)
  check_memory(data$n, ks, keep_consensus, call, labels = labels_held, landmarks = landmarks)

  run <- design_streams(designs, seed, checkpoint, call)
  # Landmarks come from the stream after the resamplings', among the items
  # that can be drawn: one of weight 0 would make a cluster of its own.
  if (!is.null(landmarks))
    landmarks <- draw_landmarks(data$n, landmarks, landmark_stream(run$streams),
                                pool = drawable_items(designs[[1L]]$weights$items, landmarks,
                                                      call))
  settings <- consensus_settings(final_linkage, pac, keep_consensus,
                                 if (is.null(landmarks)) data$n else length(landmarks))
  results <- run_consensus(designs, run, settings, landmarks, reference, engine, progress, call,
                           function(design) c(
    list(reps = design$reps, p_item = p_item, p_feature = p_feature, cluster = design$method$name,
         distance = if (is.character(distance)) distance else "function",
         inner_linkage = inner_linkage, final_linkage = final_linkage,
         tree = settings$tree_package, seed = as.integer(run$streams$seed),
         reference = reference, data = data$kind, landmarks = length(landmarks),
         engine = engine$label, strata = length(design$strata$levels)),
    if (over_resolutions(design$grid)) list(neighbours = neighbours),
    if (!is.null(design$method$search)) list(neighbour_search = class(design$method$search)[1L]),
    if (!is.null(data$source)) list(source = data$source)))
  with_elapsed(if (length(results) == 1L) results[[1L]] else new_consensus_methods(results, call),
               started)
}

# Consensus summaries of clusterings made elsewhere: one label matrix per k
# (one row per clustering, one column per item, 0 or NA where an item was
# left out), in a list named by k or with `k` given.
consensus_from_labels <- function(labels, k = NULL, linkage = "average",
                                  pac = c(0.1, 0.9), keep_consensus = FALSE,
                                  progress = FALSE, cl = NULL, landmarks = NULL, seed = NULL) {
  started <- proc.time()
  call <- sys.call()
  if (missing(labels) || !is.list(labels) || is.object(labels) || length(labels) == 0L)
    fail(call, "`labels` must be a list of label matrices, one per k")
  k <- check_labels_k(labels, k, call)
  matrices <- label_matrices(labels, call)
  n <- ncol(matrices[[1L]]$labels)
  if (n < 3L)
    fail(call, "`labels` has %d items; consensus clustering needs at least 3", n)
  check_k(k, n, call)
  if (anyDuplicated(k))
    fail(call, "`k` must give each k once; %s is repeated", k[anyDuplicated(k)])
  check_summary_settings(linkage, pac, keep_consensus, progress, call)
  engine <- engine_of(cl, call)
  on.exit(engine_stop(engine), add = TRUE)
  check_seed(seed, call)
  labels_consensus(matrices, k, linkage, pac, keep_consensus, progress, engine, landmarks, seed,
                   started, call)
}

# The consensus of checked label matrices (label_matrices()), one per k:
# the work of consensus_from_labels() and pooled_consensus().
labels_consensus <- function(matrices, k, linkage, pac, keep_consensus, progress, engine,
                             landmarks, seed, started, call) {
  n <- ncol(matrices[[1L]]$labels)
  items <- matrices[[1L]]$items
  held <- sum(vapply(matrices, function(m) as.numeric(length(m$labels)), 0))
  landmarks <- landmark_count(landmarks, n, exact_fits(n, length(k), keep_consensus,
                                                      resampled = FALSE, labels = held), k, call)
  check_memory(n, length(k), keep_consensus, call, resampled = FALSE, labels = held,
               landmarks = landmarks)
  by_k <- order(k)
  k <- as.integer(k[by_k])
  sampling <- new_sampling(stats::setNames(lapply(matrices[by_k], `[[`, "labels"), k), NULL,
                           grid = new_grid("k", k))
  streams <- if (!is.null(landmarks)) resampling_streams(0L, seed)
  if (!is.null(landmarks)) landmarks <- draw_landmarks(n, landmarks, landmark_stream(streams))
  settings <- consensus_settings(linkage, pac, keep_consensus,
                                 if (is.null(landmarks)) n else length(landmarks))
  records <- summarise_run(sampling, settings, landmarks, items, progress, engine, call)
  result <- new_consensus_cluster(records, sampling, settings, items, landmarks, run = list(
    final_linkage = linkage, tree = settings$tree_package, landmarks = length(landmarks),
    seed = streams$seed, engine = engine$label), call = call)
  warn_no_consensus(result, rep(TRUE, length(k)), call)
  with_elapsed(result, started)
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
