# Four well-separated groups of unequal sizes in a 10-dimensional
# embedding, as a PCA of cells.
embedded_groups <- function() {
  withr::with_seed(1, {
    truth <- rep(1:4, c(70, 50, 40, 20))
    centres <- matrix(rnorm(40, sd = 4), 4)
    x <- centres[truth, ] + matrix(rnorm(length(truth) * 10), length(truth))
    rownames(x) <- paste0("cell", seq_along(truth))
    structure(x, truth = truth)
  })
}

# The consensus of a label matrix, pair by pair: together / sampled together.
consensus_by_hand <- function(labels) {
  n <- ncol(labels)
  m <- matrix(NA_real_, n, n)
  for (i in seq_len(n - 1L)) for (j in (i + 1L):n) {
    both <- labels[, i] > 0 & labels[, j] > 0
    if (any(both)) m[i, j] <- m[j, i] <- mean(labels[both, i] == labels[both, j])
  }
  m
}

# PAC of a consensus matrix by hand: the share of the known pairs whose
# consensus lies in (0.1, 0.9].
pac_by_hand <- function(m) {
  values <- m[lower.tri(m)]
  values <- values[!is.na(values)]
  mean(values > 0.1 & values <= 0.9)
}

test_that("each resolution's summary is read off its clusterings as computed by hand", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  user_louvain <- function(x, resolution) {
    graph <- bluster::makeSNNGraph(x, k = 10)
    igraph::cluster_louvain(graph, resolution = resolution)$membership
  }
  cases <- list(
    leiden = list(cluster = "leiden", resolution = c(0.5, 3)),
    louvain = list(cluster = "louvain", resolution = c(0.5, 3)),
    `a function of the user's` = list(cluster = user_louvain, resolution = c(0.5, 3)),
    `a bluster parameter object` = list(cluster = bluster::NNGraphParam(cluster.fun = "leiden"),
                                        resolution = c(0.5, 3)))
  for (case in names(cases)) {
    r <- do.call(consensus_cluster, c(list(x), cases[[case]],
                                      list(reps = 12, seed = 2, progress = FALSE)))
    for (i in seq_along(r$resolution)) {
      labels <- r$labels[[i]]
      found <- apply(labels, 1L, function(row) length(unique(row[row > 0L])))
      expect_identical(r$summary$k[i], as.integer(names(which.max(table(found)))),
                       label = paste(case, "k at resolution", r$resolution[i]))
      m <- consensus_by_hand(labels)
      expect_equal(r$summary$pac[i], pac_by_hand(m),
                   label = paste(case, "PAC at resolution", r$resolution[i]))
      d <- as.dist(1 - replace(m, is.na(m), 0))
      expect_identical(unname(r$classes[, i]),
                       unname(cutree(stats::hclust(d, "average"), r$summary$k[i])),
                       label = paste(case, "classes at resolution", r$resolution[i]))
    }
    # The groups are found at the lower resolution.
    expect_identical(r$summary$k[1L], 4L, label = case)
    splits <- cluster_splits(r)
    expect_identical(unique(splits[c("from", "to")]), data.frame(from = 0.5, to = 3),
                     label = case)
    expect_identical(sum(splits$items), nrow(x), label = case)
    expect_identical(as.vector(table(consensus_classes(r, resolution = 0.5),
                                     attr(x, "truth")) > 0), as.vector(diag(4) > 0))
  }
})

test_that("the graph and its communities are those igraph finds on Seurat's pruned graph", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  # bluster's graph of Jaccard weights, pruned as Seurat prunes, and
  # Leiden on it with the resampling's stream; then each community of one
  # cell joined to the community most of its nearest neighbours are in,
  # those alone themselves not counted, the nearest first among ties.
  by_hand <- function(x, neighbours) {
    k <- min(neighbours, nrow(x) - 1L)
    graph <- bluster::makeSNNGraph(x, k = k, type = "jaccard")
    graph <- igraph::delete_edges(graph, which(igraph::E(graph)$weight < 1 / 15))
    found <- withr::with_seed(1, igraph::cluster_leiden(
      graph, objective_function = "modularity", weights = igraph::E(graph)$weight,
      resolution_parameter = 1)$membership)
    sizes <- table(found)
    near <- BiocNeighbors::findKNN(x, k = k)$index
    joined <- found
    for (cell in which(sizes[as.character(found)] == 1)) {
      theirs <- found[near[cell, ]]
      theirs <- theirs[sizes[as.character(theirs)] > 1]
      if (length(theirs)) {
        votes <- table(factor(theirs, unique(theirs)))
        joined[cell] <- as.integer(names(votes)[which.max(votes)])
      }
    }
    joined
  }
  # A cell the pruned graph leaves without an edge: at the centre of 15
  # tight groups, its 15 nearest one cell of each, nearer it than the rest
  # of their groups but sharing none of their neighbours with it. Leiden
  # puts it alone whatever its random numbers; it joins the group of the
  # nearest of them (every group one vote).
  alone <- withr::with_seed(1, {
    cells <- 10 * diag(15)[rep(1:15, each = 30), ] + matrix(rnorm(15 * 30 * 15, sd = 0.3), ncol = 15)
    rbind(cells, (8 - 0.01 * (1:15)) * diag(15), 0)
  })
  # Cases: the groups; few neighbours; neighbours past the items; the
  # weights made a few cells at a time; a cell alone. (Among tied
  # neighbours, which are kept is the neighbour search's choice, drawn from
  # the random numbers.)
  cases <- list(groups = list(x = x, neighbours = 15, block = NULL),
                `few neighbours` = list(x = x, neighbours = 4, block = NULL),
                `few items` = list(x = x[c(1:12, 71:80), ], neighbours = 30, block = NULL),
                `blocks of 7 cells` = list(x = x, neighbours = 15, block = 7L),
                `a cell alone` = list(x = alone, neighbours = 15, block = NULL))
  for (case in names(cases)) {
    with <- cases[[case]]
    if (!is.null(with$block)) local_namespace_value("snn_block_cells", with$block)
    # Every item drawn: each resampling clusters the whole data.
    r <- consensus_cluster(with$x, cluster = "leiden", resolution = 1, reps = 3, p_item = 1,
                           seed = 1, progress = FALSE, neighbours = with$neighbours)
    expected <- by_hand(with$x, with$neighbours)
    expect_identical(r$found[[1L]], rep(length(unique(expected)), 3L), label = case)
    expect_identical(unname(r$classes[, 1L]),
                     unname(stats::setNames(seq_along(unique(expected)), unique(expected))[expected]),
                     label = case)
  }
  # The one alone with the group of its nearest neighbour (the 15th group's).
  expect_identical(unname(r$classes[nrow(alone), 1L]), unname(r$classes[450L + 15L, 1L]))
})

test_that("a subsample's neighbours read off the whole run's give the graph its own search gives", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  ns <- asNamespace("Quillmar")
  # bluster's graph of the subsample's own neighbours, pruned as Seurat
  # prunes, as a table of edges.
  edge_table <- function(graph, weight = igraph::E(graph)$weight) {
    ends <- igraph::ends(graph, igraph::E(graph), names = FALSE)
    table <- data.frame(from = pmin(ends[, 1], ends[, 2]), to = pmax(ends[, 1], ends[, 2]),
                        weight = weight)
    table <- table[table$weight >= 1 / 15, ]
    table[order(table$from, table$to), , drop = FALSE]
  }
  # Cases: the default pool of each cell's nearest; a pool as small as the
  # graph's neighbours, so that most cells have too few drawn and are
  # searched again; neighbours past the subsample's items; a small share
  # drawn.
  cases <- list(default = list(items = 0.8, neighbours = 15, pool = NULL),
                `most cells searched again` = list(items = 0.8, neighbours = 15, pool = 15L),
                `few items` = list(items = 0.12, neighbours = 30, pool = NULL),
                `a small share` = list(items = 0.3, neighbours = 10, pool = NULL))
  check <- function(case, items, neighbours, pool) {
    if (!is.null(pool)) local_namespace_value("neighbour_pool", function(...) pool)
    whole <- ns$whole_neighbours(x, neighbours, items)
    items <- sort(withr::with_seed(2, sample(nrow(x), round(items * nrow(x)))))
    read <- ns$subsample_neighbours(whole, items, function() x[items, ])
    k <- min(neighbours, length(items) - 1L)
    expected <- edge_table(bluster::makeSNNGraph(x[items, ], k = k, type = "jaccard"))
    made <- ns$snn_graph(read, neighbours)
    made <- edge_table(made, attr(made, "weights"))
    expect_equal(made, expected, ignore_attr = TRUE, tolerance = 0, label = case)
  }
  for (case in names(cases)) do.call(check, c(list(case), cases[[case]]))
})

test_that("the shared counts sorted out in base R are a sparse product's, edge for edge and in order", {
  skip_if_not_installed("Matrix")
  ns <- asNamespace("Quillmar")
  x <- embedded_groups()
  near <- function(x, k) ns$neighbour_search(x, k)
  # A set holding a member twice, and one holding its own cell: each
  # shared member counted as often as both sets hold it.
  twice <- near(x, 20)
  twice[5, 3] <- twice[5, 4]
  twice[9, 2] <- 9L
  cases <- list(groups = near(x, 20), `one neighbour` = near(x, 1),
                `two cells` = near(x[1:2, ], 1),
                `tied cells` = near(withr::with_seed(1, round(matrix(rnorm(900), 300))), 15),
                `a member twice` = twice)
  for (case in names(cases)) {
    index <- cases[[case]]
    fewest <- ceiling(2 * (ncol(index) + 1) / 16 - 1e-9)
    product <- ns$product_edges(index, fewest)
    # One block, and blocks of 7 cells, whose edges come block by block,
    # each in order of `to` and then `from`.
    expect_identical(ns$sorted_edges(index, fewest, nrow(index)), product, label = case)
    blocks <- split(seq_along(product$from), (product$from - 1L) %/% 7L)
    by_block <- unlist(lapply(blocks, function(at) at[order(product$to[at], product$from[at])]),
                       use.names = FALSE)
    expect_identical(ns$sorted_edges(index, fewest, 7L), lapply(product, `[`, by_block),
                     label = paste(case, "in blocks"))
  }
})

test_that("the draws of a graph clustering are the same whether neighbours are read off or searched", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  # A sparse matrix's subsamples search their own neighbours; a dense
  # one's are read off the whole run's (of any number of cells here).
  local_namespace_value("whole_search_cells", 10L)
  sparse <- Matrix::Matrix(x, sparse = TRUE)
  run <- function(x, ...) consensus_cluster(x, cluster = "louvain", resolution = c(0.5, 1),
                                            reps = 6, seed = 4, progress = FALSE, ...)
  dense <- run(x)
  expect_identical(run(sparse)$labels, dense$labels)
  local_namespace_value("neighbour_pool", function(...) 20L)
  expect_identical(run(x)$labels, dense$labels)
  # Through an approximate search the user chose, the groups are found too.
  approximate <- run(x, neighbour_search = BiocNeighbors::HnswParam())
  expect_identical(as.vector(table(consensus_classes(approximate, resolution = 0.5),
                                   attr(x, "truth")) > 0), as.vector(diag(4) > 0))
  expect_output(print(approximate), "graph of 20 neighbours found by HnswParam\\)")
})

test_that("graph runs are the same on workers, and go through landmarks", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  serial <- consensus_cluster(x, cluster = "leiden", resolution = c(0.3, 1, 2), reps = 8,
                              seed = 3, progress = FALSE)
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  workers <- consensus_cluster(x, cluster = "leiden", resolution = c(0.3, 1, 2), reps = 8,
                               seed = 3, progress = FALSE, cl = cl)
  expect_identical(workers$labels, serial$labels)
  expect_identical(workers$classes, serial$classes)
  # Neighbours at equal distances (whole-number features in 3 dimensions),
  # or found by a rough approximate search of noise, which a subsample's
  # own search and one of all cells need not agree on, are the same
  # wherever the run is: whether each subsample searches its own, or the
  # workers search a share of all cells each.
  tied <- withr::with_seed(1, round(matrix(rnorm(12, sd = 4), 4)[sample(4, 600, TRUE), ] +
                                      matrix(rnorm(1800), 600)))
  noise <- withr::with_seed(2, matrix(rnorm(600 * 20), 600))
  rough <- BiocNeighbors::HnswParam(nlinks = 4, ef.construction = 10, ef.search = 10)
  # (Of 4 resamplings, a few items are never drawn with another: warned of.)
  runs <- function(...) lapply(list(NULL, cl), function(engine) suppressWarnings(
    consensus_cluster(..., cluster = "leiden", resolution = c(0.5, 1), reps = 4, seed = 7,
                      progress = FALSE, cl = engine))$labels)
  for (whole in c(FALSE, TRUE)) {
    if (whole) {
      local_namespace_value("whole_search_cells", 10L)
      local_namespace_value("shared_search_cells", 10L)
    }
    same <- list(tied = runs(tied), approximate = runs(noise, neighbour_search = rough))
    for (case in names(same))
      expect_identical(same[[case]][[2L]], same[[case]][[1L]],
                       label = paste(case, if (whole) "read off" else "searched"))
  }
  shared <- consensus_cluster(x, cluster = "leiden", resolution = c(0.3, 1, 2), reps = 8,
                              seed = 3, progress = FALSE, cl = cl)
  expect_identical(shared$labels, serial$labels)
  through <- consensus_cluster(x, cluster = "leiden", resolution = c(0.3, 1), reps = 8,
                               seed = 3, progress = FALSE, landmarks = 60)
  expect_identical(through$labels, serial$labels[1:2])
  expect_true(all(through$summary$pac_high >= through$summary$pac))
  expect_identical(as.vector(table(consensus_classes(through, resolution = 0.3),
                                   attr(x, "truth")) > 0), as.vector(diag(4) > 0))
  expect_output(print(serial), "clusterings per resolution \\(leiden on a shared-nearest-neighbour graph of 20 neighbours\\)")
  table <- as.data.frame(serial, resolution = 1)
  expect_identical(table$class, unname(serial$classes[, 2L]))
  expect_identical(attr(best_k(serial), "resolution"),
                   serial$resolution[which.min(serial$summary$pac)])
})

test_that("a checkpoint of graph clustering resumes; one of other resolutions or neighbours is refused by name", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  folder <- withr::local_tempdir()
  run <- function(...) consensus_cluster(x, reps = 6, seed = 1, progress = FALSE,
                                         checkpoint = folder, ...)
  first <- run(cluster = "leiden", resolution = c(0.5, 1))
  expect_identical(run(cluster = "leiden", resolution = c(0.5, 1))$classes, first$classes)
  # The default number of neighbours, given as a whole number of either type.
  expect_identical(run(cluster = "leiden", resolution = c(0.5, 1), neighbours = 20L)$classes,
                   first$classes)
  # BiocNeighbors' default search, given by name, is the exact search.
  expect_identical(run(cluster = "leiden", resolution = c(0.5, 1),
                       neighbour_search = BiocNeighbors::KmknnParam())$classes, first$classes)
  cases <- list(
    list(list(cluster = "leiden", resolution = c(0.5, 2)), "differs from this one in: resolution;"),
    list(list(cluster = "leiden", resolution = c(0.5, 1), neighbours = 10),
         "differs from this one in: neighbours;"),
    list(list(cluster = "leiden", resolution = c(0.5, 1),
              neighbour_search = BiocNeighbors::HnswParam()),
         "differs from this one in: neighbour_search;"),
    list(list(k = 2:3), "differs from this one in: k, clustering, resolution, neighbours;"))
  for (case in cases)
    expect_error(do.call(run, case[[1]]), case[[2]], fixed = TRUE, info = case[[2]])
  # Of several methods, the graph's search is its own, whichever comes first.
  folder <- withr::local_tempdir()
  several <- function(...) consensus_cluster(x, k = 2:3, resolution = 1, reps = 4, seed = 1,
                                             cluster = c("kmeans", "leiden"), progress = FALSE,
                                             checkpoint = folder, ...)
  several()
  expect_error(several(neighbour_search = BiocNeighbors::HnswParam()),
               "differs from this one in: neighbour_search;", fixed = TRUE)
})

test_that("bad resolutions, and k or a clustering that does not fit them, are refused", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  r <- consensus_cluster(x, cluster = "leiden", resolution = c(0.3, 0.5), reps = 8, seed = 1,
                         progress = FALSE)
  by_k <- consensus_cluster(x, k = 2:3, reps = 8, seed = 1, progress = FALSE)
  expect_snapshot(error = TRUE, {
    consensus_cluster(x, cluster = "leiden", resolution = c(0.5, -1))
    consensus_cluster(x, cluster = "leiden", resolution = "high")
    consensus_cluster(x, cluster = "leiden", k = 3)
    consensus_cluster(x, k = 3, resolution = 1)
    consensus_cluster(x, cluster = function(x, resolution) 1, k = 3, resolution = 1)
    consensus_cluster(dist(x), cluster = "louvain")
    consensus_cluster(x, cluster = "leiden", distance = "pearson")
    consensus_cluster(x, cluster = "leiden", neighbours = 1)
    consensus_cluster(x[1:3, ], cluster = "leiden")
    consensus_cluster(x, cluster = "leiden", beta = 0.1, resolution_parameter = 2)
    consensus_cluster(x, cluster = bluster::KmeansParam(3))
    consensus_cluster(x, cluster = bluster::NNGraphParam(cluster.fun = "walktrap"))
    consensus_cluster(x, cluster = "leiden", resolution = c(1, 1 + 1e-12, 2))
    consensus_cluster(x, cluster = "Leiden", resolution = 1)
    consensus_cluster(x, cluster = "kmeans", neighbours = 10)
    consensus_cluster(x, cluster = bluster::NNGraphParam(cluster.fun = "leiden"), neighbours = 10)
    consensus_cluster(x, cluster = function(x, k) kmeans(x, k)$cluster, resolution = 1)
    consensus_cluster(x, cluster = function(x, resolution) rep(1, nrow(x)))
    consensus_cluster(x, cluster = "leiden", neighbour_search = "annoy")
    consensus_cluster(x, cluster = "leiden",
                      neighbour_search = BiocNeighbors::AnnoyParam(distance = "Manhattan"))
    consensus_cluster(x, k = 2:3, neighbour_search = BiocNeighbors::AnnoyParam())
    consensus_cluster(x, cluster = c("kmeans", "pam"), neighbour_search = BiocNeighbors::AnnoyParam())
    consensus_cluster(x, cluster = "leiden", neighbour_search = BiocNeighbors::AnnoyParam(dir = "/not/a/folder"))
    consensus_classes(r, k = 4)
    consensus_classes(r, resolution = 0.4)
    consensus_classes(by_k, resolution = 0.4)
    item_consensus(r, k = 4, resolution = 0.3)
    consensus_cluster(x, cluster = "leiden", resolution = c(0.5, 3), reps = 4, seed = 1,
                      landmarks = 6, progress = FALSE)
  })
  # A function of the resolution gets it by name, wherever the argument is.
  louvain_at <- function(x, resolution)
    igraph::cluster_louvain(bluster::makeSNNGraph(x, k = 10), resolution = resolution)$membership
  later <- function(x, unused = NULL, resolution) louvain_at(x, resolution)
  run <- function(f) consensus_cluster(x, cluster = f, resolution = c(0.5, 3), reps = 4, seed = 1,
                                       progress = FALSE)$labels
  expect_identical(run(later), run(louvain_at))
})

test_that("graph clustering where its packages are not installed is refused, naming one", {
  skip_on_os("windows")
  # A library of Quillmar and its one imported package alone, and no site
  # library: bluster (and igraph) cannot be found.
  lib <- withr::local_tempdir()
  for (package in c("Quillmar", "fastcluster"))
    file.symlink(system.file(package = package), file.path(lib, package))
  empty <- withr::local_tempdir()
  code <- paste(
    "x <- matrix(rnorm(200), 50)",
    "for (cluster in c('leiden', 'louvain')) tryCatch(Quillmar::consensus_cluster(x,",
    "  cluster = cluster, resolution = 1, reps = 2), error = function(e) cat(conditionMessage(e), '\\n'))",
    sep = "\n")
  said <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                  stderr = TRUE, env = c(paste0("R_LIBS=", lib), paste0("R_LIBS_SITE=", empty),
                                         paste0("R_LIBS_USER=", empty)))
  expect_match(said, '`cluster = "(leiden|louvain)"` needs the (BiocNeighbors|igraph|Matrix) package; install it',
               all = TRUE)
  expect_length(said, 2L)
})

test_that("a resolution whose every clustering failed is named once, by its resolution", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  # One class at 0.05, as many classes as the failed resolution's cut.
  coarse_only <- function(x, resolution) {
    if (resolution > 1) stop("too fine")
    if (resolution < 0.1) return(rep(1L, nrow(x)))
    igraph::cluster_louvain(bluster::makeSNNGraph(x, k = 10), resolution = resolution)$membership
  }
  said <- character()
  r <- withCallingHandlers(
    consensus_cluster(x, cluster = coarse_only, resolution = c(0.05, 0.5, 2), reps = 4,
                      seed = 1, progress = FALSE),
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(said, 1L)
  expect_match(said, "No clustering succeeded for resolution = 2: it has no consensus")
  expect_identical(is.na(r$summary$pac), c(FALSE, FALSE, TRUE))
  expect_identical(attr(best_k(r), "resolution"), 0.5)
  # Without a consensus there is no number of classes.
  expect_identical(r$summary$k[3], NA_integer_)
  expect_identical(as.data.frame(r)$k[3], NA_integer_)
  expect_output(print(r), "\n +2 +<NA> +NA +NA")
  # A run whose every clustering failed has no number found to pool, and
  # no classes to give.
  failed <- suppressWarnings(consensus_cluster(x, cluster = function(x, resolution) stop("no"),
                                               resolution = c(0.5, 1), reps = 3, seed = 1,
                                               progress = FALSE))
  expect_identical(nrow(consensus_by_found(failed)), 0L)
  expect_named(consensus_by_found(failed), names(consensus_by_found(r)))
  expect_message(classes <- consensus_classes(failed),
                 "no resolution has a consensus.*give `resolution` for the classes of one of 0.5, 1")
  expect_identical(classes, stats::setNames(rep(NA_integer_, nrow(x)), rownames(x)))
})

test_that("resolutions are shown each in plain notation, and those that would show alike are refused", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  r <- suppressWarnings(consensus_cluster(x, cluster = "leiden", resolution = c(1e-4, 0.3, 1/3, 1e4),
                                          reps = 2, seed = 1, progress = FALSE))
  shown <- utils::capture.output(print(r))
  rows <- trimws(shown, "left")
  for (resolution in c("0.0001", "0.3", "0.333333", "10000"))
    expect_true(any(startsWith(rows, paste0(resolution, " "))), info = resolution)
  expect_false(any(grepl("e[-+]0", shown)))
  # As shown, a resolution is found; the many clusters of 10000 are counted.
  expect_identical(consensus_classes(r, resolution = 0.333333),
                   consensus_classes(r, resolution = 1/3))
  expect_true(any(grepl("^ *10000 .* \\.\\.\\. \\([0-9]+ clusters\\)( |$)", shown)))
  expect_error(consensus_cluster(x, cluster = "leiden", resolution = c(1, 1 + 1e-7)),
               "`resolution` gives 1 and 1.0000001, too close to tell apart")
})

test_that("a consensus of one class, or of items mostly alone, is never chosen by its PAC, nor a MultiK candidate", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  truth <- attr(x, "truth")
  # The four groups with one item of each subsample put in another: a low
  # PAC, above 0. Below resolution 0.1 one class, above 2 every item alone:
  # a PAC of 0, for want of pairs apart or together.
  degenerate <- function(x, resolution) {
    if (resolution < 0.1) return(rep(1L, nrow(x)))
    if (resolution > 2) return(seq_len(nrow(x)))
    labels <- truth[match(rownames(x), paste0("cell", seq_along(truth)))]
    moved <- sample(nrow(x), 1L)
    labels[moved] <- labels[moved] %% 4L + 1L
    labels
  }
  r <- consensus_cluster(x, cluster = degenerate, resolution = c(0.05, 0.5, 3), reps = 8,
                         seed = 1, progress = FALSE)
  expect_identical(r$summary$k, c(1L, 4L, 144L))
  expect_identical(r$summary$pac[c(1, 3)], c(0, 0))
  expect_gt(r$summary$pac[2], 0)
  expect_identical(attr(best_k(r), "resolution"), 0.5)
  expect_output(print(r), "Lowest PAC .*: resolution 0.5 \\(k = 4\\)")
  pooled <- consensus_by_found(r)
  expect_identical(pooled$clusters[pooled$pareto], 4L)
  for (labels in list(function(x, resolution) rep(1L, nrow(x)),
                      function(x, resolution) seq_len(nrow(x)))) {
    never <- consensus_cluster(x, cluster = labels, resolution = c(0.5, 1), reps = 4, seed = 1,
                               progress = FALSE)
    expect_true(is.na(best_k(never)))
    expect_false(any(consensus_by_found(never)$pareto))
  }
  expect_output(print(never), "No resolution chosen: every resolution's consensus is one class")
})

test_that("clusterings pooled by the number they found have the pooled consensus's PAC", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- embedded_groups()
  r <- consensus_cluster(x, cluster = "leiden", resolution = c(0.5, 2, 4), reps = 10, seed = 4,
                         progress = FALSE)
  pooled <- consensus_by_found(r)
  all_labels <- do.call(rbind, r$labels)
  found <- apply(all_labels, 1L, function(row) length(unique(row[row > 0L])))
  expect_identical(pooled$clusters, sort(unique(found)))
  expect_identical(pooled$clusterings, as.integer(table(found)))
  for (i in seq_len(nrow(pooled))) {
    expect_equal(pooled$pac[i], pac_by_hand(consensus_by_hand(
      all_labels[found == pooled$clusters[i], , drop = FALSE])))
  }
  # Through landmarks, the same clusterings pooled; PAC is the landmarks' pairs'.
  # At resolution 4, a few items never meet a landmark in a cluster.
  expect_warning(
    through <- consensus_cluster(x, cluster = "leiden", resolution = c(0.5, 2, 4), reps = 10,
                                 seed = 4, progress = FALSE, landmarks = 60),
    "never clustered together with any landmark for resolution = 4")
  pooled_through <- consensus_by_found(through)
  expect_identical(pooled_through$clusterings, pooled$clusterings)
  for (i in seq_len(nrow(pooled_through))) {
    expect_equal(pooled_through$pac[i], pac_by_hand(consensus_by_hand(
      all_labels[found == pooled$clusters[i], through$landmarks, drop = FALSE])))
  }
  # The true number is found most often, with every pair agreeing.
  best <- pooled[which.max(pooled$share), ]
  expect_identical(best$clusters, 4L)
  expect_true(best$pareto)
  expect_error(consensus_by_found(consensus_cluster(x, k = 2:3, reps = 8, seed = 1,
                                                    progress = FALSE)),
               "pooling by the number of clusters found is for a run over resolutions")
})
