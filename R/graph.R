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

snn_graph <- function(x, neighbours) {
  graph <- bluster::makeSNNGraph(x, k = min(neighbours, nrow(x) - 1L), type = "jaccard")
  weights <- igraph::E(graph)$weight
  pruned <- igraph::delete_edges(graph, which(weights < snn_prune))
  # Unpruned, the graph is many times larger (bench/README.md, "Graph
  # clustering over resolutions"): collected now, not beside the next
  # subsample's.
  if (length(weights) >= large_graph_edges) {
    rm(graph, weights)
    collect_garbage()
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
