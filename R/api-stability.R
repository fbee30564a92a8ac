# The stability of clusters a user already has: clusterwise Jaccard
# similarity under subsetting (Hennig 2007), as fpc::clusterboot computes it
# with bootmethod "subset". The data are resampled and clustered as in
# consensus_cluster(), at the number of the user's clusters by default;
# each of the user's clusters, restricted to the items a resampling's
# clustering labelled, is compared with that clustering's most similar
# cluster. Its mean over the resamplings is the cluster's stability; how
# often it falls to `dissolved` or below, or above `recovered`, says how
# often it dissolves or is found again.

cluster_stability <- function(x, labels, k = NULL, reps = 100, p_item = 0.8, p_feature = 1,
                              cluster = "kmeans", linkage = "average", seed = NULL, cl = NULL,
                              progress = interactive(), checkpoint = NULL,
                              distance = "euclidean", ..., dissolved = 0.5, recovered = 0.75,
                              use.dimred = NULL, assay.type = NULL, subset.row = NULL,
                              reduction = NULL, dims = NULL, resolution = NULL,
                              neighbours = 20, strata = NULL, neighbour_search = NULL) {
  started <- proc.time()
  call <- sys.call()
  warn_abbreviated(call, cluster_stability)
  if (missing(x))
    fail(call, "`x` is missing: give the data, one row per item, or a dist object")
  if (missing(labels))
    fail(call, "`labels` is missing: give the clusters you have, one label per item of `x`")
  data <- clustering_data(x, call, mget(object_arguments))
  given <- given_clusters(object_column(x, labels, "labels", call), data, call)
  k_given <- !is.null(k)
  if (is.null(k)) k <- max(2L, length(attr(given, "clusters")))
  check_linkage(linkage, call)
  if (several_methods(cluster))
    fail(call, "`cluster` must be one method: the stability of given clusters is read from one method's clusterings")
  design <- checked_design(data, design_spec(
    k, k_given, reps, p_item, p_feature, cluster, linkage, distance, list(...), resolution,
    neighbours, !missing(neighbours), strata = object_column(x, strata, "strata", call),
    neighbour_search = neighbour_search), call)
  grid <- design$grid
  if (over_resolutions(grid) && is.null(resolution))
    fail(call, "give one `resolution` at which to cluster the resamplings")
  if (length(grid$values) != 1L)
    fail(call, if (over_resolutions(grid)) "`resolution` must be one number"
               else "`k` must be one number of clusters")
  check_unit_interval(dissolved, "dissolved", call)
  check_unit_interval(recovered, "recovered", call)
  # Otherwise a cluster could count as dissolved and recovered at once.
  if (dissolved > recovered)
    fail(call, "`dissolved` (%s) must be at most `recovered` (%s): a Jaccard index at or below `dissolved` counts as dissolved, one above `recovered` as recovered",
         format(dissolved), format(recovered))
  check_seed(seed, call)
  check_flag(progress, "progress", call)
  engine <- engine_of(cl, call)
  on.exit(engine_stop(engine), add = TRUE)
  run <- design_streams(list(design), seed, checkpoint, call)
  streams <- run$streams
  sampling <- resample_and_cluster(design, streams, engine, progress, call, run$checkpoint)
  warn_clustering_warnings(sampling, design$reps, call)
  failed <- failures_text(sampling$failures, sampling$errors, grid, design$reps, engine)
  if (!is.null(failed)) warning(simpleWarning(failed, call))
  jaccard <- best_jaccard(given, sampling$labels[[1L]], sampling$failed_rows[[1L]])
  settings <- list(k = if (!over_resolutions(grid)) grid$values,
                   resolution = if (over_resolutions(grid)) grid$values,
                   reps = design$reps, p_item = p_item, p_feature = p_feature,
                   cluster = design$method$name, seed = as.integer(streams$seed),
                   dissolved = dissolved, recovered = recovered,
                   failures = sampling$failures[[1L]], engine = engine$label,
                   strata = length(design$strata$levels))
  result <- new_cluster_stability(jaccard, given, own_consensus(given, sampling$labels[[1L]]),
                                  settings, call,
                                  stratum_jaccard(given, sampling, design$strata))
  with_elapsed(result, started)
}

# The user's clusters as codes 1..m in the order the labels first appear
# (NA for items in none), matched to the data's items by name when both
# name them; attribute "clusters", the labels they stand for.
given_clusters <- function(labels, data, call) {
  labels <- item_values(labels, "labels", data, call)
  codes <- clustering_codes(labels)
  codes[codes == 0L] <- NA_integer_
  if (all(is.na(codes)))
    fail(call, "`labels` puts no item in a cluster")
  known <- as.vector(labels)[!is.na(codes)]
  structure(codes, clusters = as.character(unique(known)))
}

# The Jaccard similarity of each given cluster (rows), restricted to the
# items a resampling's clustering labelled, with the most similar cluster
# of that clustering (columns: the resamplings); NA where the clustering
# failed or labelled none of the cluster's items.
best_jaccard <- function(given, labels, failed) {
  m <- length(attr(given, "clusters"))
  out <- matrix(NA_real_, m, nrow(labels),
                dimnames = list(attr(given, "clusters"), NULL))
  for (r in setdiff(seq_len(nrow(labels)), failed)) {
    found <- labels[r, ]
    clusters <- max(found)
    if (clusters == 0L) next
    both <- found > 0L & !is.na(given)
    shared <- matrix(tabulate(given[both] + m * (found[both] - 1L), m * clusters), m, clusters)
    sizes <- tabulate(found[found > 0L], clusters)
    restricted <- rowSums(shared)
    similarity <- shared / (restricted + rep(sizes, each = m) - shared)
    out[, r] <- ifelse(restricted > 0, apply(similarity, 1L, max), NA_real_)
  }
  out
}

# Each given cluster's mean Jaccard similarity within each stratum (a
# cluster x stratum matrix; NULL without strata): best_jaccard() of the
# stratum's items alone, so that a cluster found again in one sample but
# not in another shows it. NA where the cluster has no items of the
# stratum.
stratum_jaccard <- function(given, sampling, strata) {
  if (is.null(strata)) return(NULL)
  labels <- sampling$labels[[1L]]
  out <- vapply(strata$members, function(members) {
    within <- structure(given[members], clusters = attr(given, "clusters"))
    jaccard <- best_jaccard(within, labels[, members, drop = FALSE], sampling$failed_rows[[1L]])
    ifelse(rowSums(!is.na(jaccard)) > 0, rowMeans(jaccard, na.rm = TRUE), NA_real_)
  }, numeric(length(attr(given, "clusters"))))
  matrix(out, ncol = length(strata$members),
         dimnames = list(attr(given, "clusters"), strata$levels))
}

# Each given cluster's co-clustering: the mean consensus among its own
# items (cluster consensus, Monti et al. 2003), over the pairs both of whose
# items a clustering labelled. Of at most `largest` of its items, evenly
# spaced, in a cluster larger than that: the pairs of 2,000 took most of a
# run's time at 10,000 items (bench/README.md), and the mean of 124,750
# pairs is as good a summary.
own_consensus <- function(given, labels, largest = 500L) {
  vapply(seq_along(attr(given, "clusters")), function(c) {
    members <- which(given == c)
    if (length(members) < 2L) return(NA_real_)
    counts <- all_pair_counts(labels[, evenly_spaced(members, largest), drop = FALSE],
                              serial_engine())
    values <- pair_consensus(counts$together, sampled_together(counts, nrow(labels)))
    if (all(is.nan(values))) NA_real_ else mean(values[!is.nan(values)])
  }, 0)
}

# ---- the result -----------------------------------------------------------------

new_cluster_stability <- function(jaccard, given, together, settings, call,
                                  by_stratum = NULL) {
  valid <- rowSums(!is.na(jaccard))
  share <- function(hit) ifelse(valid > 0, rowSums(hit, na.rm = TRUE) / valid, NA_real_)
  mean_jaccard <- ifelse(valid > 0, rowMeans(jaccard, na.rm = TRUE), NA_real_)
  spread <- apply(jaccard, 1L, function(j) if (sum(!is.na(j)) > 1L) stats::sd(j, na.rm = TRUE)
                                          else NA_real_)
  clusters <- data.frame(cluster = attr(given, "clusters"),
                         size = tabulate(given, length(attr(given, "clusters"))),
                         mean_jaccard = mean_jaccard, se = spread / sqrt(valid),
                         dissolved = share(jaccard <= settings$dissolved),
                         recovered = share(jaccard > settings$recovered),
                         resamplings = valid, co_clustering = together,
                         row.names = NULL, stringsAsFactors = FALSE)
  structure(list(clusters = clusters, jaccard = jaccard, labels = given, settings = settings,
                 by_stratum = by_stratum, call = call), class = "cluster_stability")
}

print.cluster_stability <- function(x, digits = 3L, ...) {
  check_digits(digits, sys.call())
  s <- x$settings
  cat(sprintf("Stability of %d given cluster%s: %d resamplings of %s%% of the items, each clustered %s (%s)\n",
              nrow(x$clusters), if (nrow(x$clusters) == 1L) "" else "s", s$reps,
              format(100 * s$p_item), stability_setting(s), s$cluster))
  table <- stability_table(x, digits)
  print(table, row.names = FALSE)
  if (s$failures > 0L) cat(sprintf("%d of %d clusterings failed and count in no mean\n",
                                   s$failures, s$reps))
  if (!is.null(x$by_stratum)) {
    cat(sprintf("Mean Jaccard within each of %d strata:\n", ncol(x$by_stratum)))
    print(round(x$by_stratum, digits))
  }
  invisible(x)
}

# The clusters' table as print() shows it.
stability_table <- function(x, digits) {
  s <- x$settings
  table <- x$clusters
  table[c("mean_jaccard", "se", "dissolved", "recovered", "co_clustering")] <-
    lapply(table[c("mean_jaccard", "se", "dissolved", "recovered", "co_clustering")], round,
           digits)
  names(table) <- c("cluster", "size", "mean Jaccard", "se",
                    sprintf("dissolved (<= %s)", s$dissolved),
                    sprintf("recovered (> %s)", s$recovered), "resamplings", "co-clustering")
  table
}

as.data.frame.cluster_stability <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$clusters
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

# Each cluster's Jaccard similarities over the resamplings, the lines of
# dissolution and recovery across.
plot.cluster_stability <- function(x, ...) {
  scale <- device_scale(sys.call())
  old <- par_to_restore()
  on.exit(graphics::par(old))
  shrink_text(scale)
  s <- x$settings
  values <- lapply(seq_len(nrow(x$jaccard)), function(i) x$jaccard[i, !is.na(x$jaccard[i, ])])
  names(values) <- x$clusters$cluster
  defaults <- list(x = values, ylim = c(0, 1), xlab = "given cluster",
                   ylab = "Jaccard similarity with the best match", las = 1,
                   main = sprintf("Cluster stability (%d resamplings, %s)", s$reps,
                                  sub("^(into|at) ", "", stability_setting(s))))
  do.call(graphics::boxplot, utils::modifyList(defaults, list(...)))
  graphics::abline(h = c(s$dissolved, s$recovered), lty = 2, col = "grey40")
  graphics::points(seq_along(values), x$clusters$mean_jaccard, pch = 19)
  invisible(x)
}

# "into k = 3", or "at resolution 0.5": what each resampling was clustered at.
stability_setting <- function(s) {
  if (is.null(s$resolution)) sprintf("into k = %d", s$k)
  else sprintf("at resolution %s", setting_text(s$resolution))
}
