# Clustering methods. A method is one object: what it prepares once per
# subsample (the rows as they are, their distance, a tree) and how it
# labels each k from that, so that work shared by the k is done once. The
# built-in methods are entries of builtin_clusterings; a user's
# function(x, k, ...) is one more instance (function_clustering()).
#
# prepare(x, args) and label(prepared, k, args) get the subsample (its
# rows, or its dist when a distance is given or x is a dist) and the user's
# arguments (`...` of consensus_cluster()); label() returns one label per
# item. A method goes to the workers whole: its functions are made with
# self_contained() so that they carry nothing of the frame they were made in.

new_clustering <- function(name, prepare, label, euclidean = function(args) FALSE, grid = "k") {
  structure(list(name = name, prepare = prepare, label = label, euclidean = euclidean,
                 grid = grid), class = "clustering_method")
}

# Each built-in method: the package it needs (or NULL), a check of the data
# it is given (or NULL), the function the user's arguments go to and those
# of its arguments the method sets itself, whether it clusters the rows by their Euclidean
# distance with the user's arguments `args` (then the run may hand it that
# distance, made once for all items: resample.R), and its prepare and
# label as made for a linkage.
builtin_clusterings <- list(
  kmeans = list(
    package = NULL,
    check = function(data, call) {
      if (data$kind == "dist")
        fail(call, "`cluster = \"kmeans\"` needs the data matrix, not a dist object: give `x` as one row per item, or use \"pam\" or \"hclust\" on the dist")
    },
    receiver = function() stats::kmeans,
    set = c("x", "centers"),
    euclidean = function(args) FALSE,
    make = function(linkage, ...) list(
      prepare = function(x, args) x,
      label = function(x, k, args) do.call(stats::kmeans, c(list(x, centers = k), args))$cluster)),
  # pam computes the Euclidean distance itself when given rows: given once
  # per subsample instead, unless the user's arguments choose another
  # metric, scaling or input.
  pam = list(
    package = "cluster",
    check = NULL,
    # The input decides `diss` (a dist, or rows), and the clustering sets
    # it.
    receiver = function() cluster::pam,
    set = c("x", "k", "cluster.only", "diss"),
    euclidean = function(args) !pam_chooses_metric(args),
    make = function(linkage, ...) list(
      prepare = function(x, args) {
        if (inherits(x, "dist") || pam_chooses_metric(args)) x else stats::dist(x)
      },
      label = function(x, k, args) do.call(cluster::pam, c(list(x, k, cluster.only = TRUE), args)))),
  # The tree is built once per subsample and cut at every k.
  hclust = list(
    package = NULL,
    check = NULL,
    # `members` would be one per item of each subsample, not of `x`.
    receiver = function() stats::hclust,
    set = c("d", "method", "members"),
    euclidean = function(args) TRUE,
    make = function(linkage, ...) list(
      prepare = function(x, args) {
        d <- if (inherits(x, "dist")) x else stats::dist(x)
        do.call(stats::hclust, c(list(d, method = linkage), args))
      },
      label = function(tree, k, args) stats::cutree(tree, k))),
  # Community detection on one shared-nearest-neighbour graph per
  # subsample (graph.R), at every resolution of the grid.
  leiden = list(
    package = c("bluster", "igraph"),
    check = function(data, call) graph_data_check(data, "leiden", call),
    grid = "resolution",
    receiver = function() igraph::cluster_leiden,
    set = c("graph", "objective_function", "weights", "resolution_parameter"),
    euclidean = function(args) FALSE,
    make = function(linkage, neighbours) list(
      prepare = function(x, args) snn_graph(x, neighbours),
      label = function(graph, resolution, args) leiden_labels(graph, resolution, args))),
  louvain = list(
    package = c("bluster", "igraph"),
    check = function(data, call) graph_data_check(data, "louvain", call),
    grid = "resolution",
    receiver = function() igraph::cluster_louvain,
    set = c("graph", "weights", "resolution"),
    euclidean = function(args) FALSE,
    make = function(linkage, neighbours) list(
      prepare = function(x, args) snn_graph(x, neighbours),
      label = function(graph, resolution, args) louvain_labels(graph, resolution, args)))
)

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

# The method `cluster` names (or is), checked against the data and the
# user's arguments for it (`args`); `grid`, what its clusterings are made
# at: "k" or "resolution".
clustering_method <- function(cluster, linkage, data, args, call, neighbours = 20L,
                              grid = "k") {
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
  for (package in entry$package) if (!nzchar(system.file(package = package)))
    fail(call, "`cluster = \"%s\"` needs the %s package; install it", cluster, package)
  if (!is.null(entry$check)) entry$check(data, call)
  check_clustering_args(entry$receiver(), entry$set, sprintf("`cluster = \"%s\"`", cluster), args,
                        call)
  made <- entry$make(linkage, neighbours)
  new_clustering(cluster, self_contained(made$prepare, linkage = linkage, neighbours = neighbours),
                 self_contained(made$label, linkage = linkage), self_contained(entry$euclidean),
                 if (is.null(entry$grid)) "k" else entry$grid)
}

# A user's function(x, k, ...) or function(x, resolution, ...): nothing
# prepared, the function called at every k or resolution with the user's
# arguments; a resolution by name where the function has an argument
# `resolution`, else (as k always is) second.
function_clustering <- function(cluster, grid = "k") {
  setting <- function_setting(cluster, grid)
  named <- grid == "resolution" && setting == "resolution"
  new_clustering("function", self_contained(function(x, args) x),
                 self_contained(function(x, k, args) {
                   do.call(cluster, c(list(x), if (named) list(resolution = k) else list(k), args))
                 }, cluster = cluster, named = named), grid = grid)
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
