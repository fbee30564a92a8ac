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

# The graph of a subsample: from its rows, searching its own neighbours,
# or from the neighbours read off the whole run's (subsample_neighbours(),
# an item x k matrix of class "neighbour_index"). `search`: BiocNeighbors'
# parameters of the search (NULL: its default, an exact one).
snn_graph <- function(x, neighbours, search = NULL) {
  index <- if (inherits(x, "neighbour_index")) unclass(x)
           else neighbour_search(x, min(neighbours, nrow(x) - 1L), search)
  edges <- snn_edges(index)
  graph <- igraph::make_graph(rbind(edges$from, edges$to), n = nrow(index), directed = FALSE)
  igraph::E(graph)$weight <- edges$weight
  # Kept for the communities of one cell (joined_singletons()), and the
  # weights for community detection at every resolution (graph_weights()).
  attr(graph, "neighbours") <- index
  attr(graph, "weights") <- edges$weight
  graph
}

# Each row's `k` nearest among the rows of `x` (or among them, of the rows
# `subset` alone), by BiocNeighbors. The exact search builds its index
# with k-means, which draws random numbers: drawn from a seed of its own
# and the generator put back, so that the clustering after it draws the
# same whether the neighbours were searched here or read off the whole
# run's, and the index (and so which of the cells at equal distances are
# kept) is the same in every process.
neighbour_search <- function(x, k, search = NULL, subset = NULL) {
  args <- list(x, k = k, get.distance = FALSE)
  if (!is.null(search)) args$BNPARAM <- search
  if (!is.null(subset)) args$subset <- subset
  # Which of the cells at equal distances are kept is the search's
  # choice, said in the documentation rather than warned of by some
  # engines and not others.
  tied <- function(w) if (grepl("tied distances", conditionMessage(w), fixed = TRUE))
    invokeRestart("muffleWarning")
  with_stream(NULL, withCallingHandlers(do.call(BiocNeighbors::findKNN, args)$index,
                                        warning = tied), seed = neighbour_search_seed)
}

neighbour_search_seed <- 1L

# ---- neighbours found once per run ------------------------------------------
#
# Every subsample's neighbours are read off those of all cells, found once:
# a cell's nearest drawn cells are the first drawn among its nearest in the
# whole data, whenever at least as many of these are drawn as the graph
# needs (a drawn cell beyond them is no nearer than any of them). So the
# subsample's graph is the one its own search gives (up to the order of
# cells at equal distances), and the search, the largest cost of a graph
# of many cells, is made once where it was made every resampling
# (bench/README.md, "Graph clustering over resolutions"). Each cell keeps
# neighbour_pool() of its nearest; the few cells with too few of them
# drawn are searched again, among the subsample, exactly.

# Of all cells of `x`: each one's neighbour_pool() nearest (an item x pool
# matrix, nearest first), and the `neighbours` each subsample's graph
# joins. On an engine's workers each searches a share of the cells (each
# builds the search's index of all cells itself: its build is a part of
# the search's time, the queries the rest): every parts-th cell, so that
# each share holds cells of every part of the data, where cells in order
# of their groups gave one share the groups slowest to search (a worker
# waited for the other a quarter of the search, bench/README.md, "A
# million cells").
whole_neighbours <- function(x, neighbours, p_item, search = NULL, engine = NULL, call = NULL) {
  pool <- neighbour_pool(neighbours, p_item, nrow(x))
  here <- is.null(engine) || engine$this_process ||
    (engine$scheduler && nrow(x) < scheduler_search_cells)
  if (here) {
    index <- neighbour_search(x, pool, search)
  } else {
    parts <- if (is.finite(engine$workers)) min(engine$workers, 8L) else 2L
    shares <- lapply(seq_len(min(parts, nrow(x))), function(i)
      seq.int(i, nrow(x), by = parts))
    index <- matrix(0L, nrow(x), pool)
    run_tasks(engine, shares, "neighbour_rows", list(x = x, pool = pool, search = search),
              function(i, rows) index[shares[[i]], ] <<- rows, call = call)
  }
  list(index = index, neighbours = neighbours, n = nrow(x))
}

# The cells' neighbours are found once from this many cells; below, each
# subsample searches its own in a few ms. At 2,170 cells one search of all
# of them instead of 50 of the subsamples' saved 1.3 s of a 15 s run in
# one process, and 1.2 s of a new two-worker cluster's first call
# (bench/README.md, "Parallel engines").
whole_search_cells <- 1000L

# On a scheduler, of fewer cells the search of all of them runs here: a
# round of jobs for a search of seconds would wait in the queue longer.
scheduler_search_cells <- 20000L

# One worker's share of the search of all cells (whole_neighbours()).
neighbour_rows <- function(rows, job) {
  neighbour_search(job$x, job$pool, job$search, rows)
}

# How many of each cell's nearest are kept: the fewest of which, each
# drawn with chance `p_item`, at least `neighbours` are drawn but in one
# subsample of 10^5 (binomial), at most ten times `neighbours` (of smaller
# shares, more cells are searched again), and no more than there are
# other cells.
neighbour_pool <- function(neighbours, p_item, n, short = 1e-5) {
  pool <- neighbours
  while (pool < 10L * neighbours && stats::pbinom(neighbours - 1L, pool, p_item) > short)
    pool <- pool + 1L
  as.integer(min(pool, n - 1L))
}

# The neighbours of the subsample `items` (sorted) read off the whole
# run's (whole_neighbours()), as positions among `items`: each cell's
# first `k` drawn (k: the graph's neighbours, or all the other cells of a
# smaller subsample). A cell with fewer drawn is searched again among the
# subsample's rows (`rows()`, realised only then) by an exhaustive search,
# exact and cheap for a few cells.
subsample_neighbours <- function(whole, items, rows) {
  m <- length(items)
  k <- min(whole$neighbours, m - 1L)
  position <- integer(whole$n)
  position[items] <- seq_len(m)
  near <- matrix(position[whole$index[items, , drop = FALSE]], m)
  index <- matrix(0L, m, k)
  filled <- integer(m)
  for (j in seq_len(ncol(near))) {
    taken <- near[, j] > 0L & filled < k
    if (!any(taken)) next
    filled[taken] <- filled[taken] + 1L
    index[cbind(which(taken), filled[taken])] <- near[taken, j]
  }
  short <- which(filled < k)
  if (length(short))
    index[short, ] <- neighbour_search(rows(), k, BiocNeighbors::ExhaustiveParam(), short)
  structure(index, class = "neighbour_index")
}

# The pruned edges of the shared-neighbour graph of the neighbours `index`
# (a cell x k matrix): from < to, and their Jaccard weights, in the order
# of `to` and then `from` within each block of cells `from` is in. Cell
# i's set is itself and its k neighbours, a column of `member`; the shared
# counts are sparse products, read in their compressed columns, of which
# only the edges kept leave a block. A weight s / (2 size - s) reaches the
# pruning's 1/15 only from a count of 2 size / 16, so the counts below are
# dropped before any weight is made. Every copy made here is collected by
# R, at a cost that grows with the packages loaded (bench/README.md,
# "Graph clustering over resolutions"), so none is made that the edges do
# not need.
snn_edges <- function(index, block = snn_block_cells) {
  n <- nrow(index)
  size <- ncol(index) + 1L
  fewest <- ceiling(2 * size / (1 / snn_prune + 1) - 1e-9)
  member <- Matrix::sparseMatrix(i = c(seq_len(n), index), j = rep(seq_len(n), size), x = 1,
                                 dims = c(n, n))
  # Cells of one block: the symmetric product, of which only the upper
  # triangle (from <= to) is made.
  if (n <= block) {
    shared <- Matrix::crossprod(member)
    if (shared@uplo != "U") shared <- Matrix::t(shared)
    return(shared_edges(shared, 1L, 1L, fewest, size))
  }
  # Of more, a block's counts are the transpose (made once) times the
  # block's columns: the product's work is the pairs it finds (each twice,
  # from either cell), where the block's columns against the later cells'
  # (cut from the whole matrix each block) cost every block n, n^2 over
  # the blocks (41 s at 600,000 cells, 22 s now; bench/README.md, "A
  # million cells").
  sets <- Matrix::t(member)
  edges <- lapply(blocks_of(n, block), function(range) {
    cells <- block_range(range)
    shared_edges(sets %*% member[, cells, drop = FALSE], 1L, cells[1L], fewest, size,
                 later = "rows")
  })
  list(from = unlist(lapply(edges, `[[`, "from")), to = unlist(lapply(edges, `[[`, "to")),
       weight = unlist(lapply(edges, `[[`, "weight")))
}

# The edges of the shared counts `shared` (a sparse matrix of the cells
# from `rows` by the cells from `columns`) whose count reaches `fewest` and
# whose weight the pruning keeps, each once from the earlier cell: of
# the pairs whose `later` cell is the column's (the product's own order,
# by the later cell and then the earlier) or the row's (put in that
# order, which Leiden's moves, and so a run's labels, have depended on).
shared_edges <- function(shared, rows, columns, fewest, size, later = "columns") {
  at <- which(shared@x >= fewest)
  count <- shared@x[at]
  weight <- count / (2 * size - count)
  row <- shared@i[at] + rows
  column <- findInterval(at - 1L, shared@p, rightmost.closed = TRUE) + columns - 1L
  if (later == "columns") {
    from <- row
    to <- column
  } else {
    from <- column
    to <- row
  }
  keep <- which(to > from & weight >= snn_prune)
  if (later == "rows") keep <- keep[order(to[keep], from[keep])]
  list(from = from[keep], to = to[keep], weight = weight[keep])
}

# Cells a block of snn_edges(): its shared counts hold about block x k^2
# pairs before pruning (2,000 x 400 pairs of 16 bytes: 13 MB at k = 20).
snn_block_cells <- 2000L

# A cell the pruned graph leaves without an edge (every neighbour sharing
# too few of its neighbours, as cells far out in a cloud of many
# dimensions do) is a community of its own, and so is one Leiden leaves
# alone. Counted as clusters, these single cells grow with the cells (at
# 500,000 cells of 12 groups, 136 of the 207 consensus classes were one
# cell; bench/README.md, "A million cells"), and each resampling's are
# others.
#
# A community of one cell joins the community most of its nearest
# neighbours are in (the nearest among those tied first), as Seurat's
# group.singletons joins it to the community it is most connected to
# (which an isolated cell is to none); neighbours alone themselves do not
# count, and a cell all of whose neighbours are alone stays alone. The
# communities are then numbered in their order, so labels without a
# community of one are as found. `index`: the graph's neighbours
# (snn_graph()), NULL for a graph made elsewhere, left as it is.
joined_singletons <- function(membership, index) {
  sizes <- tabulate(membership)
  alone <- which(sizes[membership] == 1L)
  if (is.null(index) || !length(alone)) return(membership)
  near <- matrix(membership[index[alone, , drop = FALSE]], length(alone))
  near[sizes[near] == 1L] <- NA
  joined <- apply(near, 1L, function(row) {
    row <- row[!is.na(row)]
    if (!length(row)) return(NA_integer_)
    counts <- tabulate(match(row, row))
    row[which.max(counts)]
  })
  membership[alone[!is.na(joined)]] <- joined[!is.na(joined)]
  match(membership, sort(unique(membership)))
}

leiden_labels <- function(graph, resolution, args, objective = "modularity") {
  do.call(igraph::cluster_leiden,
          c(list(graph, objective_function = objective, weights = graph_weights(graph),
                 resolution_parameter = resolution), args))$membership
}

louvain_labels <- function(graph, resolution, args) {
  as.vector(igraph::membership(do.call(igraph::cluster_louvain, c(
    list(graph, weights = graph_weights(graph), resolution = resolution), args))))
}

# The graph's edge weights: those snn_graph() keeps beside it, else its
# attribute (a graph bluster made). Read through E(graph) they are copied
# several times over, at every resolution: a few MB a resolution for R to
# collect, which cost more than the reading itself.
graph_weights <- function(graph) {
  weights <- attr(graph, "weights")
  if (is.null(weights)) igraph::E(graph)$weight else weights
}
