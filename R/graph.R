# Graph clustering, as single-cell analysts cluster: one shared-nearest-
# neighbour graph per subsample, built by bluster (neighbours found by
# BiocNeighbors), and igraph's Leiden or Louvain on it at every resolution
# of the grid. The graph is Seurat's: each cell's `neighbours` nearest
# neighbours (Euclidean, 20 as Seurat's FindNeighbors), every pair of cells
# that share any joined by the Jaccard index of their neighbour sets, and
# edges below 1/15 pruned (Seurat's prune.SNN), which keeps the graph a
# few times the cells in edges and Leiden at a second or less a
# resolution. Resolution is modularity's (Reichardt and Bornholdt 2006),
# the scale Seurat's and scanpy's resolutions are on. Leiden and Louvain
# draw from R's random numbers, so each resampling's stream decides them.

# Edges with a weight below this are pruned, as Seurat's prune.SNN.
snn_prune <- 1 / 15

# The resolutions a graph clustering is run at when none are given.
default_resolutions <- c(0.2, 0.4, 0.6, 0.8, 1, 1.2, 1.6, 2)

snn_graph <- function(x, neighbours) {
  graph <- bluster::makeSNNGraph(x, k = min(neighbours, nrow(x) - 1L), type = "jaccard")
  weights <- igraph::E(graph)$weight
  pruned <- igraph::delete_edges(graph, which(weights < snn_prune))
  # Unpruned, the graph is some 25 times larger (GBs for 100,000 cells):
  # collected now, not beside the next subsample's.
  if (length(weights) >= 2^22) {
    rm(graph, weights)
    invisible(gc(verbose = FALSE))
  }
  pruned
}

leiden_labels <- function(graph, resolution, args, objective = "modularity") {
  do.call(igraph::cluster_leiden,
          c(list(graph, objective_function = objective, weights = igraph::E(graph)$weight,
                 resolution_parameter = resolution), args))$membership
}

louvain_labels <- function(graph, resolution, args) {
  as.vector(igraph::membership(do.call(igraph::cluster_louvain, c(
    list(graph, weights = igraph::E(graph)$weight, resolution = resolution), args))))
}

graph_data_check <- function(data, name, call) {
  if (data$kind == "dist")
    fail(call, "`cluster = \"%s\"` builds a nearest-neighbour graph from the data matrix, not a dist object: give `x` as one row per item (a PCA, say)",
         name)
  if (isTRUE(data$missing))
    fail(call, "`x` holds missing values (NA), which the nearest-neighbour graph of `cluster = \"%s\"` cannot take: impute them first",
         name)
}

# A bluster parameter object for a graph (SNNGraphParam, KNNGraphParam):
# its graph built once per subsample as bluster builds it, then its
# community detection at every resolution (Leiden on modularity unless its
# cluster.args choose another objective).
bluster_clustering <- function(param, data, args, call) {
  if (!requireNamespace("bluster", quietly = TRUE))
    fail(call, "`cluster` is a bluster parameter object, which needs the bluster package; install it")
  if (!methods::is(param, "SNNGraphParam") && !methods::is(param, "KNNGraphParam"))
    fail(call, "`cluster` as a bluster parameter object must be a graph's (NNGraphParam()); for k-means or hierarchical clustering give `cluster = \"kmeans\"` or \"hclust\"")
  detection <- param[["cluster.fun"]]
  if (!detection %in% c("leiden", "louvain"))
    fail(call, "`cluster`'s cluster.fun is \"%s\"; a resolution grid needs \"leiden\" or \"louvain\"",
         detection)
  if (length(args))
    fail(call, "with a bluster parameter object as `cluster`, give the clustering's arguments in its cluster.args, not in `...`")
  graph_data_check(data, "a bluster graph", call)
  for (package in c("igraph", "BiocNeighbors"))
    if (!requireNamespace(package, quietly = TRUE))
      fail(call, "`cluster` as a bluster graph needs the %s package; install it", package)
  shared <- methods::is(param, "SNNGraphParam")
  settings <- list(k = param[["k"]], BNPARAM = param[["BNPARAM"]],
                   type = if (shared) param[["type"]], directed = if (!shared) param[["directed"]],
                   shared = shared, detection = detection, cluster_args = param[["cluster.args"]])
  new_clustering(
    "bluster",
    self_contained(function(x, args) {
      k <- min(settings$k, nrow(x) - 1L)
      if (settings$shared) bluster::makeSNNGraph(x, k = k, type = settings$type,
                                                 BNPARAM = settings$BNPARAM)
      else bluster::makeKNNGraph(x, k = k, directed = settings$directed, BNPARAM = settings$BNPARAM)
    }, settings = settings),
    self_contained(function(graph, resolution, args) {
      given <- settings$cluster_args
      if (settings$detection == "leiden") {
        objective <- if (is.null(given$objective_function)) "modularity"
                     else given$objective_function
        given$objective_function <- given$resolution_parameter <- NULL
        leiden_labels(graph, resolution, given, objective)
      } else {
        given$resolution <- NULL
        louvain_labels(graph, resolution, given)
      }
    }, settings = settings),
    grid = "resolution")
}

# Resolutions: positive numbers, each once, in increasing order.
check_resolution <- function(resolution, call) {
  if (!is.numeric(resolution) || !length(resolution) || any(!is.finite(resolution)) ||
      any(resolution <= 0))
    fail(call, "`resolution` must be positive numbers")
  resolution <- sort(unique(as.numeric(resolution)))
  close <- which(utils::head(setting_text(resolution), -1L) == setting_text(resolution)[-1L])
  if (length(close))
    fail(call, "`resolution` gives %s and %s, too close to tell apart (shown to six significant digits, they read alike): give resolutions that differ there",
         format(resolution[close[1L]], digits = 15L), format(resolution[close[1L] + 1L], digits = 15L))
  resolution
}

# A resolution is found as it is, or as it is shown (0.333333 for 1/3;
# 0.1 + 0.2 for 0.3): the grid holds no two shown alike.
same_resolution <- function(grid, resolution) {
  abs(grid - resolution) <= 1e-9 * abs(grid) | setting_text(grid) == setting_text(resolution)
}

# Whether `cluster` names a graph clustering built in here (its graph of
# `neighbours` neighbours built here).
builtin_graph <- function(cluster) {
  builtin_clustering(cluster) && identical(builtin_clusterings[[cluster]]$grid, "resolution")
}

# The number of clusters each clustering of a label matrix found (NA for
# one that labelled nothing).
clusters_found <- function(labels) {
  found <- apply(labels, 1L, function(row) length(unique(row[row > 0L])))
  found[found == 0L] <- NA_integer_
  found
}

# The number of consensus classes at each resolution: the number of
# clusters found most often across its clusterings (the smaller among
# ties), at least 1.
modal_clusters <- function(found) {
  found <- found[!is.na(found)]
  if (!length(found)) return(NA_integer_)
  counts <- tabulate(found)
  as.integer(which.max(counts))
}

# A sampling of resolutions with the number of clusters each clustering
# found (`found`, per resolution) and the number of consensus classes of
# each resolution (`cuts`: the most frequent number found; NA where no
# clustering succeeded, as it has no consensus).
with_clusters_found <- function(sampling) {
  sampling$found <- lapply(seq_along(sampling$labels), function(i) {
    found <- clusters_found(sampling$labels[[i]])
    found[sampling$failed_rows[[i]]] <- NA_integer_
    found
  })
  names(sampling$found) <- names(sampling$labels)
  sampling$cuts <- vapply(sampling$found, modal_clusters, 0L)
  sampling
}

# The result of a run over resolutions: each resolution's row of the
# summary leads with the resolution and the number of clusters its
# clusterings found (median and range); k is the number of consensus
# classes; `found` keeps every clustering's number.
with_resolutions <- function(out, sampling) {
  resolution <- as.numeric(names(sampling$labels))
  found <- sampling$found
  quantiles <- function(f) {
    f <- f[!is.na(f)]
    if (!length(f)) c(NA_real_, NA_real_, NA_real_) else c(stats::median(f), range(f))
  }
  spread <- vapply(found, quantiles, numeric(3))
  out$resolution <- resolution
  out$found <- found
  out$summary <- data.frame(resolution = resolution, out$summary[1L],
                            clusters_median = spread[1L, ], clusters_min = spread[2L, ],
                            clusters_max = spread[3L, ], out$summary[-1L],
                            stringsAsFactors = FALSE)
  out$summary$delta_area <- NULL
  out
}

# What the clusterings of a run are made at: "resolution" for graph
# clustering (Leiden, Louvain, a bluster graph) and for a function of the
# user's given `resolution`; else "k". `k_given`: whether the user gave k.
clustering_grid <- function(cluster, k_given, resolution, call) {
  graph <- builtin_graph(cluster) || methods::is(cluster, "BlusterParam")
  if (graph || (is.function(cluster) && !is.null(resolution))) {
    if (k_given && !is.null(resolution))
      fail(call, "give `k` or `resolution`, not both: %s",
           if (graph) "graph clustering is run at resolutions" else "a function of yours is called at one or the other")
    if (k_given)
      fail(call, "graph clustering is run at resolutions, not at `k`: give `resolution` (a grid, such as c(0.2, 0.5, 1)) in place of `k`")
    return("resolution")
  }
  if (!is.null(resolution)) {
    if (is.character(cluster) && !builtin_clustering(cluster)) unknown_clustering(call)
    fail(call, "`resolution` is for graph clustering (`cluster = \"leiden\"` or \"louvain\", a bluster graph parameter object, or a function(x, resolution) of yours); %s is run at `k`",
         if (is.character(cluster)) sprintf("\"%s\"", cluster) else "this clustering")
  }
  "k"
}

# The position of a resolution among x's; with `k` alone, the resolution
# whose consensus has k classes when only one has; with neither, best_k()'s.
resolution_index <- function(x, k, resolution, call, argument = "x") {
  if (is.null(x$resolution))
    fail(call, "`resolution` is for a run over resolutions; `%s` was run at k: give `k`", argument)
  if (!is.null(resolution)) {
    if (!is.null(k))
      fail(call, "give `k` or `resolution`, not both")
    at <- if (is.numeric(resolution) && length(resolution) == 1L)
      which(same_resolution(x$resolution, resolution))
    if (!length(at))
      fail(call, "`resolution` must be one of the resolutions of `%s`: %s", argument,
           paste(setting_text(x$resolution), collapse = ", "))
    return(at)
  }
  if (!is.null(k)) {
    at <- if (is.numeric(k) && length(k) == 1L) which(x$k == k)
    if (!length(at))
      fail(call, "`k` must be one of the numbers of classes of `%s`'s resolutions: %s", argument,
           paste(unique(x$k), collapse = ", "))
    if (length(at) > 1L)
      fail(call, "%d resolutions of `%s` have k = %d classes (%s): give `resolution`", length(at),
           argument, k, paste(setting_text(x$resolution[at]), collapse = ", "))
    return(at)
  }
  at <- chosen_position(x)
  if (is.na(at))
    fail(call, "`resolution` is not given and best_k() chose none: %s; give one of the resolutions of `%s`: %s",
         attr(at, "reason"), argument, paste(setting_text(x$resolution), collapse = ", "))
  at
}

# The line print() ends with for a run over resolutions: the resolution
# chosen, its number of classes, and how it was chosen.
chosen_resolution_text <- function(x) {
  if (all(is.na(x$summary$pac))) return(paste0("N", substring(no_consensus("resolution"), 2L)))
  at <- chosen_position(x)
  bounds <- sprintf("%.2f to %.2f", x$pac_bounds[1L], x$pac_bounds[2L])
  named <- function(i) sprintf("resolution %s (k = %d)", setting_text(x$resolution[i]), x$summary$k[i])
  references <- nrow(x$reference)
  lowest <- lowest_pac_position(x)
  if (identical(attr(at, "method"), "reference")) {
    if (is.na(at))
      return(sprintf("No resolution stands out from data without groups (%d reference%s, Holm-adjusted p > 0.05 for every resolution)%s",
                     references, if (references == 1L) "" else "s",
                     if (is.na(lowest)) "" else sprintf("; the lowest PAC (%s) is at %s", bounds,
                                                        named(lowest))))
    return(sprintf("Best: %s, of largest RCSI (%.2f) among the resolutions whose PAC is below %d reference%s (Holm-adjusted p = %s)",
                   named(at), x$summary$rcsi[at], references,
                   if (references == 1L) "'s" else "s'",
                   format.pval(x$summary$p_adjusted[at], digits = 2L)))
  }
  if (is.na(at)) return(paste0("No resolution chosen: ", attr(at, "reason")))
  sprintf("Lowest PAC (%s): %s, k the number of clusters found most often there%s", bounds,
          named(at), if (identical(x$settings$data, "matrix"))
            "; `reference` tests it against data without groups" else "")
}

# ---- every clustering pooled by the number of clusters it found -------------------

# MultiK's view of a run over resolutions (Liu et al. 2021): every
# clustering, whatever its resolution, pooled with those that found as many
# clusters; per number found, how many clusterings found it and the PAC of
# their pooled consensus (of the landmarks' pairs through landmarks). A
# number found often and with a low PAC is one the data hold at many
# resolutions; `pareto` marks the numbers no other beats on both (MultiK's
# candidates, read here with PAC itself where MultiK rescales it).
consensus_by_found <- function(x) {
  call <- sys.call()
  check_result(x, call)
  if (is.null(x$resolution))
    fail(call, "`x` was run at k: pooling by the number of clusters found is for a run over resolutions (graph clustering)")
  found <- unlist(x$found, use.names = FALSE)
  at <- rep(seq_along(x$found), lengths(x$found))
  row <- unlist(lapply(x$found, seq_along), use.names = FALSE)
  numbers <- sort(unique(found[!is.na(found)]))
  # Through landmarks, PAC is the landmarks' pairs': only their columns
  # are copied. One number's clusterings are copied at a time.
  items <- if (identical(x$path, "landmarks")) x$landmarks else seq_len(ncol(x$labels[[1L]]))
  pooled <- vapply(numbers, function(m) {
    chosen <- which(found == m)
    labels <- matrix(0L, length(chosen), length(items))
    for (j in seq_along(chosen)) labels[j, ] <- x$labels[[at[chosen[j]]]][row[chosen[j]], items]
    c(clusterings = length(chosen),
      pac = consensus_pac(new_sampling(list(labels), NULL), x$pac_bounds, serial_engine(), call),
      degenerate = without_groups(labels))
  }, c(clusterings = 0, pac = 0, degenerate = 0))
  clusterings <- as.integer(pooled["clusterings", ])
  out <- data.frame(clusters = numbers, clusterings = clusterings,
                    share = clusterings / sum(clusterings), pac = pooled["pac", ],
                    resolutions = vapply(numbers, function(m)
                      paste(setting_text(x$resolution[sort(unique(at[which(found == m)]))]),
                            collapse = " "), ""),
                    row.names = NULL, stringsAsFactors = FALSE)
  # One cluster, clusters mostly of single items (in most of the
  # clusterings that found them: without_groups()), or a number found by
  # a single clustering has a PAC of 0 that says nothing: none is a
  # candidate, nor beats one.
  eligible <- out$clusters > 1L & pooled["degenerate", ] == 0 & out$clusterings > 1L &
    !is.na(out$pac)
  out$pareto <- vapply(seq_len(nrow(out)), function(i) {
    as_good <- eligible & out$share >= out$share[i] & out$pac <= out$pac[i]
    eligible[i] && !any(as_good & (out$share > out$share[i] | out$pac < out$pac[i]))
  }, NA)
  out
}
