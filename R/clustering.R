# Clustering methods. A method is one object: what it prepares once per
# subsample (the rows as they are, their distance, a tree) and how it
# labels each k from that, so that work shared by the k is done once. The
# built-in methods are entries of builtin_clusterings; a user's
# function(x, k, ...) is one more instance (function_clustering()).
#
# prepare(x, args, values) and label(prepared, k, args) get the subsample
# (its rows, or its dist when a distance is given or x is a dist) and the
# user's arguments (`...` of consensus_cluster()); prepare() also gets the
# values of the grid (the k, or resolutions) label() will be called at,
# and label() returns one label per item. A method goes to the workers
# whole: its functions are made with self_contained() so that they carry
# nothing of the frame they were made in.

# `key`: what a checkpoint knows the method by (a method with a linkage
# includes it, so that a run with another resumes nothing); `grid`: what
# its clusterings are made at ("k" or "resolution"); `neighbours` and
# `search`: of a method that builds its own graph, its number of
# neighbours and BiocNeighbors' parameters of their search (so that the
# run may find them once for all items: resample.R), else NULL.
new_clustering <- function(name, prepare, label, euclidean = function(args, data) FALSE, grid = "k",
                           key = name, neighbours = NULL, search = NULL) {
  structure(list(name = name, prepare = prepare, label = label, euclidean = euclidean,
                 grid = grid, key = key, neighbours = neighbours, search = search),
            class = "clustering_method")
}

# What a graph built from the data's rows cannot take (`shown`: the
# clustering, as the user named it).
graph_refusals <- function(shown) list(
  dist = sprintf("%s builds a nearest-neighbour graph from the data matrix, not a dist object: give `x` as one row per item (a PCA, say)", shown),
  missing = sprintf("`x` holds missing values (NA), which the nearest-neighbour graph of %s cannot take: impute them first", shown))

# How print() names a graph clustering: "leiden on a shared-nearest-
# neighbour graph of 20 neighbours", with the kind of search where the
# user chose one ("found by AnnoyParam").
graph_shown <- function(name, settings) {
  sprintf("%s on a shared-nearest-neighbour graph of %d neighbours%s", name, settings$neighbours,
          if (is.null(settings$neighbour_search)) ""
          else sprintf(" found by %s", settings$neighbour_search))
}

# Each built-in method, one entry that carries its rules:
#   package: the packages it needs (or NULL);
#   grid: what its clusterings are made at (default "k");
#   refuses: why it cannot take a dist object (`dist`), missing values
#     (`missing`) or a `distance` other than Euclidean (`distance`), where
#     it cannot;
#   linkage: whether it builds a tree with `linkage` (so that
#     `inner_linkage` means something, and the checkpoint knows it);
#   neighbours: whether it builds its own graph of `neighbours`;
#   receiver, set: the function the user's arguments go to and those of
#     its arguments the method sets itself (check_clustering_args());
#   euclidean(args, data): whether it clusters the rows by their
#     Euclidean distance with the user's arguments `args` and would take
#     that distance of `data` (clustering_data()), made once for all items
#     (then the run may hand it: resample.R);
#   shown(settings): how print() names what a run over it varies;
#   make(linkage, neighbours, search): its prepare and label.
builtin_clusterings <- list(
  kmeans = list(
    package = NULL,
    refuses = list(
      dist = "`cluster = \"kmeans\"` needs the data matrix, not a dist object: give `x` as one row per item, or use \"pam\" or \"hclust\" on the dist",
      missing = "`x` holds missing values (NA), which `cluster = \"kmeans\"` cannot take: use \"pam\" or \"hclust\" with a distance that skips them, or impute them first",
      distance = "`distance` = %s cannot be used with `cluster = \"kmeans\"`, which clusters by Euclidean distance only: use \"pam\", \"hclust\" or a function(x, k) of a dist"),
    receiver = function() stats::kmeans,
    set = c("x", "centers"),
    euclidean = function(args, data) FALSE,
    make = function(linkage, ...) list(
      prepare = function(x, args, values) x,
      label = function(x, k, args) do.call(stats::kmeans, c(list(x, centers = k), args))$cluster)),
  # pam computes the Euclidean distance itself when given rows, to the
  # same labels, and of few features (pam_row_features) faster than it
  # reads a dist, which it reorders on every call (a third of its time at
  # 800 items): bench/README.md, "pam from the rows". Of more features, or
  # of rows with missing values, it is given the run's distance, made once
  # (and checked for pairs without one). Its first medoids are chosen once
  # for every k (pam_build_order()), unless the user gives pam arguments of
  # their own (another metric, other swaps, medoids or starts).
  pam = list(
    package = "cluster",
    # The input decides `diss` (a dist, or rows), and the clustering sets
    # it.
    receiver = function() cluster::pam,
    set = c("x", "k", "cluster.only", "diss"),
    euclidean = function(args, data) pam_reads_dist(args, data$p, isTRUE(data$missing)),
    make = function(linkage, ...) list(
      prepare = function(x, args, values) {
        if (!inherits(x, "dist") && pam_reads_dist(args, ncol(x), anyNA(x))) x <- stats::dist(x)
        list(x = x, build = if (!length(args)) pam_build_order(x, values))
      },
      label = function(prepared, k, args) {
        start <- if (!is.null(prepared$build)) pam_start(prepared$build, k)
        do.call(cluster::pam, c(list(prepared$x, k, cluster.only = TRUE),
                                if (!is.null(start)) list(medoids = start), pam_swaps(args)))
      })),
  # The tree is built once per subsample and cut at every k.
  hclust = list(
    package = NULL,
    linkage = TRUE,
    # `members` would be one per item of each subsample, not of `x`.
    receiver = function() stats::hclust,
    set = c("d", "method", "members"),
    euclidean = function(args, data) TRUE,
    make = function(linkage, ...) list(
      prepare = function(x, args, values) {
        d <- if (inherits(x, "dist")) x else stats::dist(x)
        do.call(stats::hclust, c(list(d, method = linkage), args))
      },
      label = function(tree, k, args) stats::cutree(tree, k))),
  # Community detection on one shared-nearest-neighbour graph per
  # subsample (graph.R), at every resolution of the grid.
  leiden = list(
    package = c("BiocNeighbors", "igraph"),
    grid = "resolution",
    refuses = graph_refusals("`cluster = \"leiden\"`"),
    neighbours = TRUE,
    receiver = function() igraph::cluster_leiden,
    set = c("graph", "objective_function", "weights", "resolution_parameter"),
    euclidean = function(args, data) FALSE,
    shown = function(settings) graph_shown("leiden", settings),
    make = function(linkage, neighbours, search) list(
      prepare = function(x, args, values) with_strength(snn_graph(x, neighbours, search)),
      label = function(graph, resolution, args)
        joined_singletons(leiden_labels(graph, resolution, args), attr(graph, "neighbours")))),
  louvain = list(
    package = c("BiocNeighbors", "igraph"),
    grid = "resolution",
    refuses = graph_refusals("`cluster = \"louvain\"`"),
    neighbours = TRUE,
    receiver = function() igraph::cluster_louvain,
    set = c("graph", "weights", "resolution"),
    euclidean = function(args, data) FALSE,
    shown = function(settings) graph_shown("louvain", settings),
    make = function(linkage, neighbours, search) list(
      prepare = function(x, args, values) snn_graph(x, neighbours, search),
      label = function(graph, resolution, args)
        joined_singletons(louvain_labels(graph, resolution, args), attr(graph, "neighbours"))))
)

# pam's swaps by FastPAM1 (Schubert and Rousseeuw 2019; cluster's
# `pamonce = 3`), which finds the swaps of the original algorithm O(k)
# times faster and so the same medoids (the same labels in 40 of 40 data
# sets, tied distances among them), but for swaps that lower the cost
# equally, as on a lattice, where it may take the other and end elsewhere
# (bench/README.md, "pam's first medoids found once"): 3 times faster at
# 800 items, where pam was most of a run over several methods
# (bench/README.md, "Several methods on the same resamplings"). Unless the
# user chose the swaps.
pam_swaps <- function(args) {
  if (is.null(args$pamonce) && is.null(args$variant)) args$pamonce <- 3L
  args
}

# Of how many features at most pam is given the rows: it computes their
# distance again at every k, which at 40 features costs what reordering a
# dist does, and at 80 more (800 items, k = 2..6; of 5,000 genes, 15 times
# as much: bench/README.md, "pam from the rows").
pam_row_features <- 20L

# Whether pam is given the Euclidean distance of rows of `features`
# features, with missing values or not, rather than the rows: for the
# run's data as for a subsample's.
pam_reads_dist <- function(args, features, missing) {
  !pam_chooses_metric(args) && (missing || features > pam_row_features)
}

# The medoids pam's first phase (BUILD, Kaufman and Rousseeuw 1990) picks,
# in the order it picks them, for the largest of `values` below the number
# of items, so that pam at every k starts its swaps from the first k of
# them, found once: BUILD adds one medoid at a time, each the item that
# most lowers the distances to the nearest medoid, and so its k medoids
# are the first k it picks for any larger k. BUILD was three quarters of
# pam's time at 800 items, k = 2..6 (bench/README.md, "pam's first
# medoids found once"). pam reports its medoids as a set; their order is
# found again here, among them alone (the item BUILD picks next is the best
# of all, so of those it went on to pick), from their distances to every
# item, up to two too near a tie to tell which BUILD picked first (in the
# last bits of its sums, which are not these). Returns the medoids of the
# largest k (`all`) and those of known order (`first`), for the k up to
# their number; NULL where little is shared: then pam builds its medoids
# itself at every k, as it does at the k between.
pam_build_order <- function(x, values) {
  dist_given <- inherits(x, "dist")
  n <- if (dist_given) attr(x, "Size") else nrow(x)
  most <- max(c(0, values[values < n]))
  # Worth it where the steps of BUILD saved, those of every k but the
  # largest, are at least as many as those made once, the largest k's (not
  # of k = 2 and 100, say).
  if (n < pam_build_items || most < 2L || sum(values[values < most]) < most) return(NULL)
  medoids <- tryCatch(cluster::pam(x, most, do.swap = FALSE, keep.diss = FALSE,
                                   keep.data = FALSE)$id.med, error = function(e) NULL)
  if (length(medoids) != most) return(NULL)
  apart <- if (dist_given) dist_rows(x, medoids) else {
    columns <- t(x)
    t(vapply(medoids, function(i) sqrt(colSums((columns - columns[, i])^2)), numeric(n)))
  }
  # pam weighs its first medoid by the sum of (1.1 m + 1) - d over the
  # items, m the largest distance of all (at most twice the largest from
  # one item, in the Euclidean distance pam computes): a sum whose
  # rounding is of that size, and so more than the distances themselves
  # where they are small (a tie, where all are below 1e-16). Each medoid
  # after it, by distances alone.
  largest <- if (dist_given) max(x) else 2 * max(apart)
  near_tie <- 1e-9 * n * c(1.1 * largest + 1, max(apart))
  left <- seq_len(most)
  order <- integer(0)
  nearest <- NULL
  while (length(left) > 1L) {
    # The first medoid lowers the total distance most; each next one, the
    # distances to the nearest of those before it.
    gain <- if (is.null(nearest)) -rowSums(apart[left, , drop = FALSE])
            else rowSums(pmax(rep(nearest, each = length(left)) - apart[left, , drop = FALSE], 0))
    ranked <- order(gain, decreasing = TRUE)
    if (gain[ranked[1L]] - gain[ranked[2L]] <= near_tie[1L + !is.null(nearest)]) break
    picked <- left[ranked[1L]]
    order <- c(order, picked)
    left <- left[-ranked[1L]]
    nearest <- if (is.null(nearest)) apart[picked, ] else pmin(nearest, apart[picked, ])
  }
  if (length(left) == 1L) order <- c(order, left)
  list(all = medoids, first = medoids[order])
}

# The medoids pam starts from at k, of those pam_build_order() found
# (`build`): the first k of known order, or all of the largest k; NULL
# (pam builds its own) at any other k.
pam_start <- function(build, k) {
  if (k <= length(build$first)) build$first[seq_len(k)]
  else if (k == length(build$all)) build$all
}

# Of how many items at least a subsample's first medoids are found once:
# of fewer, pam builds them at every k faster than the call that finds
# them once, and their order, take (at 10 features, 0.41 times as fast at
# 30 items, 0.89 at 150, 1.10 at 200, 1.24 at 400: bench/README.md, "pam's
# first medoids found once").
pam_build_items <- 200L

# The rows `rows` of a dist as a matrix (one row per item of `rows`, a
# column per item), without making the whole matrix.
dist_rows <- function(d, rows) {
  n <- attr(d, "Size")
  t(vapply(rows, function(i) {
    others <- seq_len(n)[-i]
    row <- numeric(n)
    row[-i] <- unclass(d)[pair_position(pmin(i, others), pmax(i, others), n)]
    row
  }, numeric(n)))
}

# Arguments of `...` that could never reach the clustering stop the call
# before any work, rather than fail every clustering: each named one must be
# an argument of `receiver` that the method leaves to the user (not in
# `set`), unless `receiver` takes `...` itself.
check_clustering_args <- function(receiver, set, shown, args, call) {
  if (!length(args) || "..." %in% names(formals(receiver))) return(invisible())
  named <- names(args)
  if (is.null(named) || !all(nzchar(named)))
    fail(call, "arguments in `...` for %s must be named", shown)
  free <- setdiff(names(formals(receiver)), set)
  taken <- intersect(named, set)
  if (length(taken))
    fail(call, "%s in `...` %s set by consensus_cluster() for %s", name_list(taken),
         if (length(taken) == 1L) "is" else "are", shown)
  unknown <- setdiff(named, free)
  if (length(unknown))
    fail(call, "%s in `...` %s not %s of %s, which takes %s", name_list(unknown),
         if (length(unknown) == 1L) "is" else "are",
         if (length(unknown) == 1L) "an argument" else "arguments", shown,
         if (length(free)) paste(free, collapse = ", ") else "no other arguments")
}

# Whether `cluster` names one of the clusterings built in here.
builtin_clustering <- function(cluster) {
  is.character(cluster) && length(cluster) == 1L && !is.na(cluster) &&
    cluster %in% names(builtin_clusterings)
}

unknown_clustering <- function(call) {
  fail(call, "`cluster` must be one of %s, a bluster graph parameter object, or a function(x, k, ...) returning one label per item",
       paste0("\"", names(builtin_clusterings), "\"", collapse = ", "))
}

# Whether the user's arguments to pam choose its metric, scaling or input.
pam_chooses_metric <- function(args) any(c("metric", "stand") %in% names(args))

# What the clusterings of a run over `cluster` are made at: "resolution"
# for graph clustering (Leiden, Louvain, a bluster graph) and for a
# function of the user's given `resolution`; else "k". `k_given`: whether
# the user gave k.
clustering_grid <- function(cluster, k_given, resolution, call) {
  graph <- (builtin_clustering(cluster) &&
              identical(builtin_clusterings[[cluster]]$grid, "resolution")) ||
    methods::is(cluster, "BlusterParam")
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
    fail(call, "`resolution` is for graph clustering (%s, a bluster graph parameter object, or a function(x, resolution) of yours); %s is run at `k`",
         methods_with(function(entry) identical(entry$grid, "resolution")),
         if (is.character(cluster)) sprintf("\"%s\"", cluster) else "this clustering")
  }
  "k"
}

# The rules of the built-in method `cluster` names (an empty list for a
# function of the user's or a bluster object, which take whatever they
# are given; a bluster graph is checked as it is made).
clustering_rules <- function(cluster) {
  if (builtin_clustering(cluster)) builtin_clusterings[[cluster]] else list()
}

# The built-in methods whose entry has(), as a user would name them:
# `cluster = "leiden"` or "louvain".
methods_with <- function(has) {
  named <- names(Filter(has, builtin_clusterings))
  sprintf("`cluster = \"%s\"`%s", named[1L],
          paste0(" or \"", named[-1L], "\"", collapse = ""))
}

# How print() says what a run varies, from the run's settings.
clustering_shown <- function(settings) {
  shown <- clustering_rules(settings$cluster)$shown
  if (!is.null(shown)) return(sprintf("resolution (%s)", shown(settings)))
  if (identical(settings$cluster, "bluster")) "resolution (a bluster graph)" else "resolution"
}

# A dist object, or missing values, that the method cannot take, stop the
# call with its reason.
check_refusals <- function(refuses, data, call) {
  if (!is.null(refuses$dist) && data$kind == "dist") fail(call, refuses$dist)
  if (!is.null(refuses$missing) && isTRUE(data$missing)) fail(call, refuses$missing)
}

# The method `cluster` names (or is), checked against the data and the
# user's arguments for it (`args`); `grid`, what its clusterings are made
# at: "k" or "resolution".
clustering_method <- function(cluster, linkage, data, args, call, neighbours = 20L,
                              grid = "k", search = NULL) {
  if (is.function(cluster)) {
    formal <- names(formals(cluster))
    if (grid == "resolution" && "k" %in% formal && !"resolution" %in% formal)
      fail(call, "`cluster` is a function of `k`, and this run is over `resolution`: give `k` instead, or a function(x, resolution, ...)")
    if (grid == "k" && "resolution" %in% formal && !"k" %in% formal)
      fail(call, "`cluster` is a function of `resolution`: give `resolution` (a grid, such as c(0.2, 0.5, 1)) in place of `k`")
    check_clustering_args(cluster, c(formal[1L], function_setting(cluster, grid)),
                          "the function `cluster`", args, call)
    return(function_clustering(cluster, grid))
  }
  if (methods::is(cluster, "BlusterParam")) return(bluster_clustering(cluster, data, args, call))
  if (!builtin_clustering(cluster)) unknown_clustering(call)
  entry <- builtin_clusterings[[cluster]]
  # Installed is enough: the clustering loads its packages where it runs,
  # which with workers need not be here (loading BiocNeighbors' takes
  # seconds: bench/README.md, "Parallel engines").
  for (package in entry$package)
    need_package(package, sprintf("`cluster = \"%s\"`", cluster), call, loaded = FALSE)
  check_refusals(entry$refuses, data, call)
  check_clustering_args(entry$receiver(), entry$set, sprintf("`cluster = \"%s\"`", cluster), args,
                        call)
  made <- entry$make(linkage, neighbours, search)
  graph <- isTRUE(entry$neighbours)
  new_clustering(cluster, self_contained(made$prepare, linkage = linkage, neighbours = neighbours,
                                         search = search),
                 self_contained(made$label, linkage = linkage), self_contained(entry$euclidean),
                 if (is.null(entry$grid)) "k" else entry$grid,
                 key = if (isTRUE(entry$linkage)) paste(cluster, linkage) else cluster,
                 neighbours = if (graph) neighbours, search = if (graph) search)
}

# A user's function(x, k, ...) or function(x, resolution, ...): nothing
# prepared, the function called at every k or resolution with the user's
# arguments; a resolution by name where the function has an argument
# `resolution`, else (as k always is) second.
function_clustering <- function(cluster, grid = "k") {
  setting <- function_setting(cluster, grid)
  named <- grid == "resolution" && setting == "resolution"
  new_clustering("function", self_contained(function(x, args, values) x),
                 self_contained(function(x, value, args) {
                   do.call(cluster, c(list(x), if (named) list(resolution = value) else list(value),
                                      args))
                 }, cluster = cluster, named = named), grid = grid,
                 key = cluster)
}

# The argument of a user's function that takes the k or resolution.
function_setting <- function(cluster, grid) {
  formal <- names(formals(cluster))
  if (grid == "resolution" && "resolution" %in% formal) "resolution" else formal[2L]
}

# A function made here goes to the workers with its environment: give it
# one holding only what it uses, not the frame it was made in, which holds
# the data.
self_contained <- function(made, ...) {
  environment(made) <- list2env(list(...), parent = topenv())
  made
}

# A bluster parameter object for a graph (SNNGraphParam, KNNGraphParam):
# its graph built once per subsample as bluster builds it, then its
# community detection at every resolution (Leiden on modularity unless its
# cluster.args choose another objective).
bluster_clustering <- function(param, data, args, call) {
  need_package("bluster", "`cluster` as a bluster parameter object", call)
  if (!methods::is(param, "SNNGraphParam") && !methods::is(param, "KNNGraphParam"))
    fail(call, "`cluster` as a bluster parameter object must be a graph's (NNGraphParam()); for k-means or hierarchical clustering give `cluster = \"kmeans\"` or \"hclust\"")
  detection <- param[["cluster.fun"]]
  if (!detection %in% c("leiden", "louvain"))
    fail(call, "`cluster`'s cluster.fun is \"%s\"; a resolution grid needs \"leiden\" or \"louvain\"",
         detection)
  if (length(args))
    fail(call, "with a bluster parameter object as `cluster`, give the clustering's arguments in its cluster.args, not in `...`")
  check_refusals(graph_refusals("`cluster = \"a bluster graph\"`"), data, call)
  for (package in c("igraph", "BiocNeighbors"))
    need_package(package, "`cluster` as a bluster graph", call)
  shared <- methods::is(param, "SNNGraphParam")
  settings <- list(k = param[["k"]], BNPARAM = param[["BNPARAM"]],
                   type = if (shared) param[["type"]], directed = if (!shared) param[["directed"]],
                   shared = shared, detection = detection, cluster_args = param[["cluster.args"]])
  new_clustering(
    "bluster",
    self_contained(function(x, args, values) {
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
    grid = "resolution", key = param)
}
