# Graph clustering over resolutions (Leiden on a shared-nearest-neighbour
# graph), on cells simulated in a 30-dimensional PCA space:
#   accuracy: 8 groups of unequal sizes (one of 1%), two pairs of them
#     close together; the resolution chosen against reference data beside
#     what the lowest PAC alone and MultiK's rule (consensus_by_found())
#     would pick, each with its number of classes and ARI;
#   null: one Gaussian, several seeds: how often a resolution is declared;
#   speed: the time of a run, and the share of graph building and of
#     community detection, timed on subsamples of the same size.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/graph.R accuracy [cells] [reps] [references]
#   OPENBLAS_NUM_THREADS=1 Rscript bench/graph.R null [cells] [seeds]
#   peer: the loop a user writes today, ConsensusClusterPlus with a Leiden
#     function of one's own, beside the same run here, one process and two;
#   scale: 100,000 cells through landmarks, where the time goes.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/graph.R speed [cells] [reps] [resolutions]
#   OPENBLAS_NUM_THREADS=1 Rscript bench/graph.R peer [cells] [reps] [no-delay]
#   OPENBLAS_NUM_THREADS=1 Rscript bench/graph.R scale [cells] [reps] [landmarks|default] [hnsw]
# Run from the repository root after `make install`, on two workers.
suppressPackageStartupMessages(library(Quillmar, lib.loc = "build/rlib"))
source("bench/common.R")
args <- commandArgs(TRUE)
mode <- if (length(args)) args[1L] else "accuracy"
number <- function(i, default) if (length(args) >= i) as.numeric(args[i]) else default
processor_line(c(paste("igraph", utils::packageVersion("igraph")),
                 paste("bluster", utils::packageVersion("bluster")), format(Sys.Date())))

# 8 groups in 30 dimensions: centres 8 apart on their own axes, but groups
# 2 and 3, and 5 and 6, only 4.5 apart; sizes from 25% down to 1%.
eight_groups <- function(cells, seed = 1) {
  set.seed(seed)
  shares <- c(0.25, 0.2, 0.15, 0.13, 0.1, 0.09, 0.07, 0.01)
  truth <- rep(1:8, round(cells * shares))
  centres <- 8 * diag(30)[1:8, ]
  centres[3, ] <- centres[2, ] + 4.5 * diag(30)[9, ]
  centres[6, ] <- centres[5, ] + 4.5 * diag(30)[10, ]
  x <- centres[truth, ] + matrix(rnorm(length(truth) * 30), length(truth))
  rownames(x) <- paste0("cell", seq_along(truth))
  list(x = x, truth = truth)
}

# Where a run's time went: graph building and Leiden timed on subsamples
# of the run's size, one process each, the run's two workers sharing the
# resamplings; the rest is the consensus (and, for a large run, its
# landmarks) and the engine.
time_shares <- function(x, grid, reps, seconds, subsamples) {
  size <- round(0.8 * nrow(x))
  # The neighbours of every cell, found once per run; each subsample's
  # graph from those read off them.
  search_s <- system.time(whole <- Quillmar:::whole_neighbours(x, 20L, 0.8))[[3L]]
  parts <- t(vapply(seq_len(subsamples), function(i) {
    set.seed(i)
    items <- sort(sample.int(nrow(x), size))
    graph_s <- system.time(g <- Quillmar:::snn_graph(
      Quillmar:::subsample_neighbours(whole, items, function() x[items, ]), 20L))[[3L]]
    leiden_s <- system.time(for (res in grid) Quillmar:::leiden_labels(g, res, list()))[[3L]]
    c(graph = graph_s, leiden = leiden_s, edges = igraph::ecount(g))
  }, numeric(3)))
  per <- colMeans(parts)
  resampling <- search_s + reps * (per[["graph"]] + per[["leiden"]]) / 2
  cat(sprintf("neighbours of all %d cells (%d each): %.1f s\n", nrow(x), ncol(whole$index),
              search_s))
  cat(sprintf("per subsample of %d cells: graph %.2f s (%.0f edges), Leiden at %d resolutions %.2f s\n",
              size, per[["graph"]], per[["edges"]], length(grid), per[["leiden"]]))
  cat(sprintf("shares of the run: neighbour search %.0f%%, graph building %.0f%%, community detection %.0f%%, consensus and the rest %.0f%%\n",
              100 * search_s / seconds, 100 * reps * per[["graph"]] / 2 / seconds,
              100 * reps * per[["leiden"]] / 2 / seconds,
              100 * max(0, seconds - resampling) / seconds))
}

resolutions <- c(0.05, 0.1, 0.2, 0.3, 0.5, 0.8, 1.2, 1.6, 2)
# "no-delay" after the peer's reps: the cluster's sockets, here and on the
# workers, without Nagle's algorithm (TCP_NODELAY). Otherwise a worker's
# reply of more than 4 KB waits for this process's delayed acknowledgement,
# about 40 ms a round of tasks.
no_delay <- mode == "peer" && length(args) >= 4L && args[4L] == "no-delay"
cl <- if (!no_delay) parallel::makePSOCKcluster(2L) else {
  options(socketOptions = "no-delay")
  parallel::makePSOCKcluster(2L, rscript_args = c("-e", shQuote("options(socketOptions = 'no-delay')")))
}
invisible(parallel::clusterCall(cl, .libPaths, c("build/rlib", .libPaths())))
on.exit(parallel::stopCluster(cl))

if (mode == "accuracy") {
  cells <- number(2L, 10000)
  reps <- number(3L, 30)
  references <- number(4L, 5)
  data <- eight_groups(cells)
  seconds <- system.time(r <- consensus_cluster(
    data$x, cluster = "leiden", resolution = resolutions, reps = reps, seed = 1, cl = cl,
    reference = references, progress = FALSE))[[3L]]
  print(r)
  cat(sprintf("%d cells, %d resamplings, %d resolutions, %d references, 2 workers: %.0f s\n",
              cells, reps, length(resolutions), references, seconds))
  pick <- function(name, at) {
    if (is.na(at)) return(cat(sprintf("%-22s none\n", name)))
    cat(sprintf("%-22s resolution %-5s k = %d, ARI %.3f\n", name, format(r$resolution[at]),
                r$summary$k[at], adjusted_rand(r$classes[, at], data$truth)))
  }
  best <- best_k(r)
  pick("against references:", if (is.na(best)) NA else match(attr(best, "resolution"), r$resolution))
  pac <- r$summary$pac
  pick("lowest PAC alone:", which(pac <= min(pac, na.rm = TRUE) + 1e-12)[1L])
  pooled <- consensus_by_found(r)
  print(pooled, row.names = FALSE)
  # MultiK's rule: among the numbers found no other beats on frequency and
  # PAC, the one found most often; the resolution that found it most.
  chosen <- pooled[pooled$pareto, ][which.max(pooled$share[pooled$pareto]), ]
  most <- which.max(vapply(r$found, function(f) sum(f == chosen$clusters, na.rm = TRUE), 0))
  cat(sprintf("MultiK's rule: %d clusters (found in %.0f%% of clusterings, PAC %.4f)\n",
              chosen$clusters, 100 * chosen$share, chosen$pac))
  pick("  at its resolution:", most)
}

if (mode == "null") {
  cells <- number(2L, 2000)
  seeds <- number(3L, 5)
  for (seed in seq_len(seeds)) {
    set.seed(100 + seed)
    x <- matrix(rnorm(cells * 30), cells)
    r <- consensus_cluster(x, cluster = "leiden", resolution = resolutions, reps = 20,
                           seed = seed, cl = cl, reference = 5, progress = FALSE)
    best <- best_k(r)
    cat(sprintf("seed %d: %s; smallest Holm p %.3f; lowest PAC %.4f at resolution %s\n", seed,
                if (is.na(best)) "no resolution declared"
                else sprintf("resolution %s declared (k = %d)", attr(best, "resolution"), best),
                min(r$summary$p_adjusted, na.rm = TRUE), min(r$summary$pac, na.rm = TRUE),
                format(r$resolution[which.min(r$summary$pac)])))
  }
}

if (mode == "speed") {
  cells <- number(2L, 10000)
  reps <- number(3L, 100)
  grid <- seq(0.1, 2, length.out = number(4L, 20))
  data <- eight_groups(cells)
  seconds <- system.time(r <- consensus_cluster(
    data$x, cluster = "leiden", resolution = grid, reps = reps, seed = 1, cl = cl,
    progress = FALSE))[[3L]]
  cat(sprintf("%d cells, %d resamplings, %d resolutions, 2 workers: %.0f s (%.1f min)\n",
              cells, reps, length(grid), seconds, seconds / 60))
  time_shares(data$x, grid, reps, seconds, subsamples = 5L)
}

if (mode == "peer") {
  suppressPackageStartupMessages(library(ConsensusClusterPlus))
  cells <- number(2L, 2000)
  reps <- number(3L, 50)
  data <- eight_groups(cells)
  # ConsensusClusterPlus clusters at k = 2, 3, ...: each k stands for one
  # resolution of the grid. It hands the clustering function the
  # subsample's Euclidean distances, named by cell; the function looks the
  # cells up in the data, builds the same graph as Quillmar (bluster, 20
  # neighbours, Jaccard, pruned below 1/15) and runs Leiden at that k's
  # resolution, noting how many clusters it found and the time it took.
  # The graph is built again for every resolution: the function sees one k
  # at a time.
  found <- new.env()
  clustering_seconds <- 0
  leiden_at_k <- function(d, k) {
    resolution <- resolutions[k - 1L]
    start <- proc.time()[[3L]]
    graph <- bluster::makeSNNGraph(data$x[labels(d), ], k = 20, type = "jaccard")
    graph <- igraph::delete_edges(graph, which(igraph::E(graph)$weight < 1 / 15))
    labels <- igraph::cluster_leiden(graph, objective_function = "modularity",
                                     resolution_parameter = resolution)$membership
    clustering_seconds <<- clustering_seconds + proc.time()[[3L]] - start
    key <- as.character(resolution)
    found[[key]] <- c(found[[key]], length(unique(labels)))
    labels
  }
  folder <- tempfile("ccp")
  dir.create(folder)
  old <- setwd(folder)
  # Its plots go to files, as its users run it.
  peer_seconds <- system.time(peer <- suppressMessages(ConsensusClusterPlus(
    t(data$x), maxK = length(resolutions) + 1L, reps = reps, pItem = 0.8, pFeature = 1,
    clusterAlg = "leiden_at_k", distance = "euclidean", innerLinkage = "average",
    finalLinkage = "average", seed = 1, plot = "png", title = "peer", verbose = FALSE)))[[3L]]
  setwd(old)
  unlink(folder, recursive = TRUE)
  # Quillmar timed with the packages it uses loaded, here and on the
  # workers: a short run of 1,200 cells loads what the run of all cells
  # loads (its neighbours found here, once, and igraph on the workers),
  # where one of 200 cells, each subsample searching its own, loaded
  # BiocNeighbors and Matrix on the workers too, which the run does not
  # need and whose garbage slows them. After ConsensusClusterPlus, which
  # loads its own as it starts: that short run before it made it a third
  # slower (bench/README.md, "Graph clustering over resolutions").
  invisible(suppressWarnings(consensus_cluster(data$x[1:1200, ], cluster = "leiden",
                                               resolution = 1, reps = 2, seed = 1, cl = cl,
                                               progress = FALSE)))
  one_seconds <- system.time(one <- consensus_cluster(
    data$x, cluster = "leiden", resolution = resolutions, reps = reps, seed = 1,
    progress = FALSE))[[3L]]
  two_seconds <- system.time(two <- consensus_cluster(
    data$x, cluster = "leiden", resolution = resolutions, reps = reps, seed = 1, cl = cl,
    progress = FALSE))[[3L]]
  stopifnot(identical(one$classes, two$classes))
  modal <- function(f) as.integer(names(which.max(table(f))))
  pac <- function(m) {
    v <- m[lower.tri(m)]
    mean(v > 0.1 & v <= 0.9)
  }
  table <- data.frame(
    resolution = resolutions,
    clusters_ccp = vapply(as.character(resolutions), function(key) modal(found[[key]]), 0L),
    clusters_quillmar = one$summary$k,
    pac_ccp = vapply(seq_along(resolutions), function(i) pac(peer[[i + 1L]]$consensusMatrix), 0),
    pac_quillmar = one$summary$pac)
  table$ari_ccp <- vapply(seq_along(resolutions), function(i) {
    tree <- stats::hclust(stats::as.dist(1 - peer[[i + 1L]]$consensusMatrix), "average")
    adjusted_rand(stats::cutree(tree, table$clusters_ccp[i]), data$truth)
  }, 0)
  table$ari_quillmar <- vapply(seq_along(resolutions), function(i)
    adjusted_rand(one$classes[, i], data$truth), 0)
  print(table, row.names = FALSE, digits = 3)
  cat(sprintf("%d cells, %d resamplings, %d resolutions\n", cells, reps, length(resolutions)))
  cat(sprintf("ConsensusClusterPlus with a Leiden function: %.1f s (its graphs and Leiden %.1f s)\n",
              peer_seconds, clustering_seconds))
  cat(sprintf("Quillmar, one process: %.1f s (%.1fx faster); two workers: %.1f s (%.1fx)\n",
              one_seconds, peer_seconds / one_seconds, two_seconds, peer_seconds / two_seconds))
  cat(sprintf("same number of clusters at %d of %d resolutions\n",
              sum(table$clusters_ccp == table$clusters_quillmar), nrow(table)))
}

if (mode == "scale") {
  cells <- number(2L, 100000)
  reps <- number(3L, 20)
  landmarks <- if (length(args) >= 4L && args[4L] != "default") as.integer(args[4L]) else NULL
  # "hnsw" as the fifth argument: the neighbours found by BiocNeighbors'
  # approximate HNSW search rather than its exact one.
  search <- if (length(args) >= 5L && args[5L] == "hnsw") BiocNeighbors::HnswParam()
  grid <- c(0.1, 0.3, 0.5, 1, 2)
  data <- eight_groups(cells)
  seconds <- system.time(r <- consensus_cluster(
    data$x, cluster = "leiden", resolution = grid, reps = reps, seed = 1, cl = cl,
    landmarks = landmarks, progress = FALSE, neighbour_search = search))[[3L]]
  # The peak resident memory of each process (VmHWM), main and workers.
  peak <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"),
                                                           value = TRUE))) / 2^20
  peaks <- c(main = peak(), unlist(parallel::clusterCall(cl, peak)))
  print(r)
  cat(sprintf("%d cells, %d resamplings, %d resolutions, %d landmarks, 2 workers: %.0f s (%.1f min)\n",
              cells, reps, length(grid), length(r$landmarks), seconds, seconds / 60))
  cat(sprintf("peak memory (GiB) of main and workers: %s\n",
              paste(sprintf("%.2f", peaks), collapse = ", ")))
  cat(sprintf("ARI against the groups: %s\n", paste(sprintf("%s: %.3f", format(grid),
    apply(r$classes, 2L, adjusted_rand, data$truth)), collapse = "; ")))
  time_shares(data$x, grid, reps, seconds, subsamples = 2L)
}
