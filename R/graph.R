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
  # Kept beside the graph: the neighbours for the communities of one cell
  # (joined_singletons()); the weights for community detection at every
  # resolution (graph_weights()), where as an edge attribute they were
  # copied whole each time they were set or read.
  attr(graph, "neighbours") <- index
  attr(graph, "weights") <- edges$weight
  graph
}

# The graph with each cell's strength kept beside it, for Leiden at every
# resolution (leiden_labels()).
with_strength <- function(graph) {
  attr(graph, "strength") <- igraph::strength(graph, weights = graph_weights(graph))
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
  here <- is.null(engine) || engine$this_process || nrow(x) < shared_search_cells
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

# The search of all cells is shared among the workers from this many
# cells; of fewer it runs here, in about a second (1.4 s for 20,000 cells
# of 30 dimensions), where each worker would first load BiocNeighbors
# (0.8 s) and, having loaded it, collect its garbage slower for the rest
# of the run (snn_edges()); on a scheduler, a round of jobs would wait in
# the queue longer.
shared_search_cells <- 20000L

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
# exact and cheap for a few cells (exhaustive_neighbours()).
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
  if (length(short)) index[short, ] <- exhaustive_neighbours(rows(), k, short)
  structure(index, class = "neighbour_index")
}

# The `k` nearest other rows of `x` (Euclidean) to each of the rows
# `cells`, nearest first, of rows at equal distances the first: in base R,
# for the few cells a subsample leaves short, so that workers reading
# neighbours off the whole run's need not load BiocNeighbors (0.8 s, and
# slower garbage collection after: snn_edges()). A feature at a time, so
# that no copy of `x` is made.
exhaustive_neighbours <- function(x, k, cells) {
  nearest <- vapply(cells, function(cell) {
    distance <- numeric(nrow(x))
    for (j in seq_len(ncol(x))) distance <- distance + (x[, j] - x[cell, j])^2
    distance[cell] <- Inf
    order(distance)[seq_len(k)]
  }, integer(k))
  matrix(nearest, length(cells), k, byrow = TRUE)
}

# The pruned edges of the shared-neighbour graph of the neighbours `index`
# (a cell x k matrix): from < to, and their Jaccard weights, in the order
# of `to` and then `from` within each block of cells `from` is in. Cell
# i's set is itself and its k neighbours; a weight s / (2 size - s), of s
# members two sets share, reaches the pruning's 1/15 only from a count of
# 2 size / 16 (`fewest`), so the counts below are dropped before any
# weight is made. The counts are sorted out in base R (sorted_edges()):
# Matrix, loaded on a worker for a sparse product, made each of R's full
# garbage collections there ten times longer and a new worker's start 0.8
# s longer. Where Matrix is loaded already (by BiocNeighbors, as in the
# process that searched the neighbours, or with the user's data), a graph
# of one block is its symmetric product instead (product_edges()), with a
# third of the time collecting garbage at 2,000 cells; the same edges in the same
# order (bench/README.md, "Graph clustering over resolutions").
snn_edges <- function(index, block = snn_block_cells) {
  size <- ncol(index) + 1L
  fewest <- ceiling(2 * size / (1 / snn_prune + 1) - 1e-9)
  if (nrow(index) <= block && isNamespaceLoaded("Matrix")) product_edges(index, fewest)
  else sorted_edges(index, fewest, block)
}

# Each entry of a set is paired with the later cells whose sets hold the
# same member, and the pairs are counted by a radix sort of their keys, a
# block of the earlier cells at a time, of which only the edges kept leave
# the block.
sorted_edges <- function(index, fewest, block) {
  n <- nrow(index)
  size <- ncol(index) + 1L
  # Entry e of the sets, cell by cell, is cell (e - 1) %/% size + 1's. In
  # order of the member they hold, the entries' cells ascend within each
  # member's run (the sort is stable), which ends at ends[member]; `place`:
  # where each entry went.
  member <- as.vector(t(cbind(seq_len(n), index)))
  by_member <- order(member, method = "radix")
  holders <- rep(seq_len(n), each = size)[by_member]
  place <- integer(length(member))
  place[by_member] <- seq_along(member)
  ends <- cumsum(tabulate(member, n))
  # A set holding a member twice (a neighbour found twice) pairs its cell
  # with itself, as a sparse product counts it twice.
  twice <- any(member[by_member[-1L]] == member[by_member[-length(by_member)]] &
                 holders[-1L] == holders[-length(holders)])
  by_member <- NULL
  # A pair's key: (to - 1) block + from - the block's first, in order of
  # `to` and then `from`; doubles where integers would overflow (exact
  # below 2^53).
  shifted <- if (as.double(n) * block > .Machine$integer.max) (holders - 1) * block
             else (holders - 1L) * block
  edges <- lapply(blocks_of(n, block), function(range) {
    width <- range[2L] - range[1L] + 1L
    entries <- seq.int((range[1L] - 1L) * size + 1L, range[2L] * size)
    after <- place[entries]
    later <- ends[member[entries]] - after
    at <- sequence(later, from = after + 1L)
    key <- shifted[at] + rep.int(rep(seq_len(width) - 1L, each = size), later)
    if (twice) key <- key[holders[at] != key %% block + range[1L]]
    at <- NULL
    key <- sort.int(key, method = "radix")
    runs <- which(key[-1L] != key[-length(key)])
    if (length(key)) runs <- c(runs, length(key))
    count <- diff(c(0L, runs))
    kept <- which(count >= fewest)
    weight <- count[kept] / (2 * size - count[kept])
    pruned <- weight >= snn_prune
    key <- key[runs[kept[pruned]]]
    list(from = as.integer(key %% block + range[1L]), to = as.integer(key %/% block + 1L),
         weight = weight[pruned])
  })
  list(from = unlist(lapply(edges, `[[`, "from")), to = unlist(lapply(edges, `[[`, "to")),
       weight = unlist(lapply(edges, `[[`, "weight")))
}

# Of one block: each set a column of `member`, the shared counts the upper
# triangle of its symmetric product, read in their compressed columns (by
# the later cell, then the earlier).
product_edges <- function(index, fewest) {
  n <- nrow(index)
  size <- ncol(index) + 1L
  member <- Matrix::sparseMatrix(i = c(seq_len(n), index), j = rep(seq_len(n), size), x = 1,
                                 dims = c(n, n))
  shared <- Matrix::crossprod(member)
  if (shared@uplo != "U") shared <- Matrix::t(shared)
  at <- which(shared@x >= fewest)
  count <- shared@x[at]
  weight <- count / (2 * size - count)
  from <- shared@i[at] + 1L
  to <- findInterval(at - 1L, shared@p, rightmost.closed = TRUE)
  keep <- which(to > from & weight >= snn_prune)
  list(from = from[keep], to = to[keep], weight = weight[keep])
}

# Cells a block of snn_edges(): its keys number about block x size x the
# cells holding each member / 2 (2,000 x 21 x 20 / 2, 1.7 MB at k = 20).
# The edges' order, and so Leiden's labels, depend on it.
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

# Modularity at a resolution is the constant Potts model's quality with
# each cell weighted by its strength (the sum of its edges' weights) and
# the resolution divided by the strengths' sum (Traag, Waltman and van Eck
# 2019), which is how igraph's cluster_leiden() computes it, the strengths
# again at every call. with_strength() keeps them beside the graph: the
# same values, found once for all the resolutions (bench/README.md, "Graph
# clustering over resolutions").
leiden_labels <- function(graph, resolution, args, objective = "modularity") {
  weights <- graph_weights(graph)
  strength <- attr(graph, "strength")
  if (objective == "modularity" && !is.null(strength) && is.null(args$vertex_weights))
    return(do.call(igraph::cluster_leiden, c(list(
      graph, objective_function = "CPM", weights = weights,
      resolution_parameter = resolution / sum(strength), vertex_weights = strength),
      args))$membership)
  do.call(igraph::cluster_leiden,
          c(list(graph, objective_function = objective, weights = weights,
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
