# Graph clustering, as single-cell analysts cluster: one shared-nearest-
# neighbour graph per subsample, and igraph's Leiden or Louvain on it at
# every resolution of the grid. The graph is Seurat's, and bluster's
# makeSNNGraph(type = "jaccard") edge for edge: each cell's `neighbours`
# nearest neighbours (Euclidean, found by BiocNeighbors; 20 as Seurat's
# FindNeighbors), every two cells that share any of them or each other
# joined by the Jaccard index of their neighbour sets (each cell in its
# own), and edges below 1/15 pruned (Seurat's prune.SNN), which keeps the
# graph a few times the cells in edges and Leiden at a second or less a
# resolution. The weights are made a block of cells at a time and pruned
# at once, so that the unpruned graph, tens of times larger, is never held
# whole (bench/README.md, "Graph clustering over resolutions").
# Resolution is modularity's (Reichardt and Bornholdt 2006), the scale
# Seurat's and scanpy's resolutions are on. Leiden and Louvain draw from
# R's random numbers, so each resampling's stream decides them.

# Edges with a weight below this are pruned, as Seurat's prune.SNN.
snn_prune <- 1 / 15

snn_graph <- function(x, neighbours) {
  index <- BiocNeighbors::findKNN(x, k = min(neighbours, nrow(x) - 1L), get.distance = FALSE)$index
  edges <- snn_edges(index)
  graph <- igraph::make_graph(rbind(edges$from, edges$to), n = nrow(x), directed = FALSE)
  igraph::E(graph)$weight <- edges$weight
  graph
}

# The pruned edges of the shared-neighbour graph of the neighbours `index`
# (a cell x k matrix): from < to, and their Jaccard weights. Cell i's set is
# itself and its k neighbours, a column of `member`; the shared counts of
# a block of cells with every cell are one sparse product, of which only
# the edges kept leave the block.
snn_edges <- function(index, block = snn_block_cells) {
  n <- nrow(index)
  size <- ncol(index) + 1L
  member <- Matrix::sparseMatrix(i = c(seq_len(n), index), j = rep(seq_len(n), size), x = 1,
                                 dims = c(n, n))
  edges <- lapply(blocks_of(n, block), function(range) {
    cells <- block_range(range)
    shared <- methods::as(Matrix::crossprod(member[, cells, drop = FALSE], member), "TsparseMatrix")
    from <- cells[shared@i + 1L]
    to <- shared@j + 1L
    weight <- shared@x / (2 * size - shared@x)
    keep <- to > from & weight >= snn_prune
    list(from = from[keep], to = to[keep], weight = weight[keep])
  })
  list(from = unlist(lapply(edges, `[[`, "from")), to = unlist(lapply(edges, `[[`, "to")),
       weight = unlist(lapply(edges, `[[`, "weight")))
}

# Cells a block of snn_edges(): its shared counts hold about block x k^2
# pairs before pruning (2,000 x 400 pairs of 16 bytes: 13 MB at k = 20).
snn_block_cells <- 2000L

leiden_labels <- function(graph, resolution, args, objective = "modularity") {
  do.call(igraph::cluster_leiden,
          c(list(graph, objective_function = objective, weights = igraph::E(graph)$weight,
                 resolution_parameter = resolution), args))$membership
}

louvain_labels <- function(graph, resolution, args) {
  as.vector(igraph::membership(do.call(igraph::cluster_louvain, c(
    list(graph, weights = igraph::E(graph)$weight, resolution = resolution), args))))
}
