consensus_cluster <- function(x, k = 2:6, reps = 100, p_item = 0.8, p_feature = 1,
                              cluster = "kmeans", linkage = "average", seed = NULL,
                              cl = NULL, progress = interactive(), pac = c(0.1, 0.9),
                              keep_consensus = FALSE, checkpoint = NULL,
                              distance = "euclidean", reference = 0, landmarks = NULL, ...) {
  call <- sys.call()
  if (missing(x))
    fail(call, "`x` is missing: give the data, one row per item, or a dist object")
  data <- clustering_data(x, call)
  k <- check_k(k, data$n, call)
  reps <- check_whole_number(reps, "reps", 1, call)
  p_item <- check_share(p_item, "p_item", call)
  p_feature <- check_share(p_feature, "p_feature", call)
  if (data$kind == "dist" && p_feature < 1)
    fail(call, "`p_feature` must be 1 when `x` is a dist object: it has no features")
  check_subsample(data$n, p_item, k, call)
  clusterer <- clustering_function(cluster, linkage, data, call)
  distance_of <- distance_function(distance, cluster, data, call)
  reference <- check_whole_number(reference, "reference", 0, call)
  if (reference > 0L && data$kind == "dist")
    fail(call, "`reference` data are drawn with the features' covariance, which a dist object does not have: give `x` as the data matrix, or `reference = 0`")
  if (reference > 0L && identical(distance, "binary"))
    fail(call, "`reference` data are Gaussian, without the zeros that `distance = \"binary\"` compares: with it every reference distance is 0; use `reference = 0`")
  check_linkage(linkage, call)
  check_pac(pac, call)
  check_seed(seed, call)
  engine <- engine_of(cl, call)
  on.exit(engine_done(engine), add = TRUE)
  check_flag(progress, "progress", call)
  check_flag(keep_consensus, "keep_consensus", call)
  labels_held <- reps * data$n * (length(k) + 1)
  landmarks <- landmark_count(landmarks, data$n,
                              exact_fits(data$n, length(k), keep_consensus, labels = labels_held),
                              k, call)
  check_memory(data$n, length(k), keep_consensus, call, labels = labels_held,
               landmarks = landmarks)

  args <- list(...)
  if (!is.null(checkpoint)) {
    checkpoint <- checkpoint_open(checkpoint, run_key(data, k, p_item, p_feature, cluster,
                                                      linkage, args, distance), seed, call)
    seed <- checkpoint$seed
  }
  streams <- resampling_streams(reps, seed)
  # Landmarks come from the stream after the resamplings'.
  if (!is.null(landmarks))
    landmarks <- draw_landmarks(data$n, landmarks, parallel::nextRNGStream(streams$streams[[reps]]))
  runs <- resample_and_cluster(data, k, streams, p_item, p_feature, clusterer, args,
                               engine, progress, call, checkpoint, distance_of)
  # A k whose clusterings failed, or left items unlabelled, has its
  # sampled-together counts read off its own labels.
  own_sampling <- runs$failures > 0L | runs$unclustered > 0
  result <- if (is.null(landmarks))
    summarise_consensus(runs$labels, runs$drawn, own_sampling, linkage, pac, keep_consensus,
                        data$items, progress, engine, call)
  else summarise_landmarks(runs$labels, runs$drawn, own_sampling, landmarks, linkage, pac,
                           keep_consensus, data$items, progress, engine, call)
  result$failures <- runs$failures
  result$failed_rows <- runs$failed_rows
  result$errors <- runs$errors
  if (reference > 0L) {
    result$reference <- reference_pac(data, reference, k, streams, p_item, p_feature,
                                      clusterer, args, distance_of, pac, engine, progress,
                                      call, checkpoint, landmarks)
    result$summary <- cbind(result$summary,
                            reference_statistics(result$summary$pac, result$reference,
                                                 if (is.null(landmarks)) data$n
                                                 else length(landmarks)))
  }
  result$settings <- list(reps = reps, p_item = p_item, p_feature = p_feature,
                          cluster = if (is.character(cluster)) cluster else "function",
                          distance = if (is.character(distance)) distance else "function",
                          linkage = linkage, seed = as.integer(streams$seed), reference = reference,
                          data = data$kind, landmarks = length(landmarks))
  result$call <- call
  if (runs$warned_clusterings > 0L)
    warning(simpleWarning(sprintf("the clustering warned in %d of %d clusterings: %s",
                                  runs$warned_clusterings, reps * length(k),
                                  shown_messages(runs$warned)), call))
  warn_failures(result, reps, engine, call)
  result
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
  k <- labels_k(labels, k, call)
  matrices <- lapply(seq_along(labels), function(i) tryCatch(
    label_matrix(labels[[i]], call, limit = FALSE),
    error = function(e) fail(call, "element %d of `labels`: %s", i, conditionMessage(e))))
  n <- ncol(matrices[[1L]]$labels)
  items <- matrices[[1L]]$items
  for (i in seq_along(matrices)) {
    if (ncol(matrices[[i]]$labels) != n)
      fail(call, "every label matrix must have the same items: element %d has %d, element 1 has %d",
           i, ncol(matrices[[i]]$labels), n)
    these <- matrices[[i]]$items
    # The same names in another order are the same items: put them in
    # the first matrix's order.
    if (!is.null(items) && !is.null(these) && !identical(these, items) &&
        !anyDuplicated(items) && setequal(these, items))
      matrices[[i]]$labels <- matrices[[i]]$labels[, match(items, these), drop = FALSE]
    else if (!identical(these, items))
      fail(call, "every label matrix must name its items alike: element %d differs from element 1", i)
    if (nrow(matrices[[i]]$labels) == 0L)
      fail(call, "element %d of `labels` holds no clusterings; each k needs at least one", i)
  }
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
  on.exit(engine_done(engine), add = TRUE)
  check_seed(seed, call)
  held <- sum(vapply(matrices, function(m) as.numeric(length(m$labels)), 0))
  landmarks <- landmark_count(landmarks, n, exact_fits(n, length(k), keep_consensus,
                                                      resampled = FALSE, labels = held), k, call)
  check_memory(n, length(k), keep_consensus, call, resampled = FALSE, labels = held,
               landmarks = landmarks)
  by_k <- order(k)
  k <- as.integer(k[by_k])
  label_list <- lapply(matrices[by_k], `[[`, "labels")
  names(label_list) <- k
  result <- if (is.null(landmarks)) {
    summarise_consensus(label_list, NULL, NULL, linkage, pac, keep_consensus, items, progress,
                        engine, call)
  } else {
    streams <- resampling_streams(1L, seed)
    summarise_landmarks(label_list, NULL, rep(TRUE, length(k)),
                        draw_landmarks(n, landmarks, streams$streams[[1L]]), linkage, pac,
                        keep_consensus, items, progress, engine, call)
  }
  result$failures <- stats::setNames(integer(length(k)), k)
  result$settings <- list(linkage = linkage, landmarks = length(landmarks),
                          seed = if (!is.null(landmarks)) streams$seed)
  result$call <- call
  warn_no_consensus(result, k, call)
  result
}

# The k of each label matrix: `k`, or the list's names when they are all
# whole numbers; both, only when they agree.
labels_k <- function(labels, k, call) {
  named <- suppressWarnings(as.numeric(names(labels)))
  if (is.null(names(labels)) || anyNA(named) || any(named != trunc(named))) named <- NULL
  if (is.null(k)) {
    if (is.null(named))
      fail(call, "give `k`, or name the elements of `labels` by their k")
    return(named)
  }
  if (!is.numeric(k) || anyNA(k))
    fail(call, "`k` must be whole numbers, one for each element of `labels`")
  if (length(k) != length(labels))
    fail(call, "`k` must give one k for each of the %d elements of `labels`", length(labels))
  if (!is.null(named) && !identical(as.numeric(k), named))
    fail(call, "`k` (%s) disagrees with the names of `labels` (%s); give one or the other",
         paste(k, collapse = ", "), paste(names(labels), collapse = ", "))
  k
}

# One warning for the failed clusterings, with why they failed, and for the
# k left without a consensus.
warn_failures <- function(result, reps, engine, call) {
  failed <- result$failures > 0L
  if (any(failed)) {
    each <- vapply(which(failed), function(i)
      sprintf("%d of %d subsamples for k = %d (%s)", result$failures[[i]], reps, result$k[i],
              shown_messages(result$errors[[i]])), "")
    all_failed <- result$k[result$failures == reps]
    # On workers, a function of the user's sees only its own arguments
    # and the packages it names.
    lost <- engine$kind != "serial" &&
      any(grepl("could not find function|object '.*' not found", unlist(lapply(result$errors, names))))
    warning(simpleWarning(sprintf(
      "the clustering failed on %s; those subsamples are unlabelled for that k%s%s",
      paste(each, collapse = ", "),
      if (lost) ". On the workers of `cl` the clustering, and a `distance` function, see only their arguments, their own environment and the packages they name with :: (such as cluster::pam): pass the clustering's other objects in `...`, make a `distance` function hold what it uses (function(x) dist(x, \"canberra\")), or export them to the workers" else "",
      if (length(all_failed))
        sprintf(". No clustering succeeded for k = %s: %s no consensus, %s PAC, area and classes are NA",
                paste(all_failed, collapse = ", "), if (length(all_failed) > 1L) "they have" else "it has",
                if (length(all_failed) > 1L) "their" else "its") else ""), call))
  }
  warn_no_consensus(result, result$k[result$failures < reps], call)
}

# The k (among `among`) of which no pair of items was ever clustered in the
# same clustering.
warn_no_consensus <- function(result, among, call) {
  none <- intersect(result$k[is.na(result$summary$pac)], among)
  if (length(none))
    warning(simpleWarning(sprintf(
      "no pair of items was clustered in the same clustering for k = %s: %s no consensus, %s PAC, area and classes are NA",
      paste(none, collapse = ", "), if (length(none) > 1L) "they have" else "it has",
      if (length(none) > 1L) "their" else "its"), call))
}
