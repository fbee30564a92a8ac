# A run's set-up, shared by consensus_cluster() and cluster_stability():
# the design of its resamplings checked from what the user gave (one per
# clustering method), the streams of its resamplings (with the checkpoint
# it resumes) and the key a checkpoint knows it by; and a run's results,
# one per method (run_consensus()). The data come first, from
# clustering_data(x, call, mget(object_arguments)): the front-end's
# arguments that choose an object's matrix, by name.

# What a user asks of the resamplings, as the front-ends take it: k or
# resolution (and whether k was given), the resamplings and their shares,
# the clustering with its linkage, arguments (`args`, the `...`) and
# neighbours (and whether they were given), the distance, weights,
# correlations' use of missing values, the strata to draw within, and
# BiocNeighbors' parameters of the neighbour search (NULL: exact).
design_spec <- function(k, k_given, reps, p_item, p_feature, cluster, linkage, distance, args,
                        resolution = NULL, neighbours = 20, neighbours_given = FALSE,
                        item_weights = NULL, feature_weights = NULL, cor_use = "everything",
                        strata = NULL, neighbour_search = NULL) {
  list(k = k, k_given = k_given, reps = reps, p_item = p_item, p_feature = p_feature,
       cluster = cluster, linkage = linkage, distance = distance, args = args,
       resolution = resolution, neighbours = neighbours, neighbours_given = neighbours_given,
       item_weights = item_weights, feature_weights = feature_weights, cor_use = cor_use,
       strata = strata, neighbour_search = neighbour_search)
}

# The resampling design of a run (resampling_design()), the user's `spec`
# (design_spec()) checked in the order the user reads it; `data` as from
# clustering_data().
checked_design <- function(data, spec, call) {
  cluster <- spec$cluster
  grid_name <- clustering_grid(cluster, spec$k_given, spec$resolution, call)
  neighbours <- spec$neighbours
  if (spec$neighbours_given && !isTRUE(clustering_rules(cluster)$neighbours))
    fail(call, "`neighbours` is the number of neighbours of the graph of %s; %s",
         methods_with(function(entry) isTRUE(entry$neighbours)),
         if (methods::is(cluster, "BlusterParam")) "a bluster parameter object sets its own (its `k`)"
         else "with another clustering it would change nothing")
  if (grid_name == "resolution") {
    neighbours <- check_whole_number(neighbours, "neighbours", 2, call)
    if (!identical(spec$distance, "euclidean"))
      fail(call, "`distance` must stay \"euclidean\" with graph clustering: the neighbours are found in the data's own space")
    values <- if (is.null(spec$resolution)) default_resolutions
              else check_resolution(spec$resolution, call)
  } else {
    values <- check_k(spec$k, data$n, call)
  }
  grid <- new_grid(grid_name, values)
  reps <- check_whole_number(spec$reps, "reps", 1, call)
  p_item <- check_share(spec$p_item, "p_item", call)
  p_feature <- check_share(spec$p_feature, "p_feature", call)
  if (data$kind == "dist" && p_feature < 1)
    fail(call, "`p_feature` must be 1 when `x` is a dist object: it has no features")
  if (data$kind == "dist" && !is.null(spec$feature_weights))
    fail(call, "`feature_weights` cannot be used when `x` is a dist object: it has no features")
  strata <- check_strata(spec$strata, data, p_item, call)
  check_subsample(data$n, p_item, if (!over_resolutions(grid)) values, call,
                  if (is.null(strata)) subsample_size(data$n, p_item) else sum(strata$drawn))
  weights <- list(
    items = check_weights(spec$item_weights, "item_weights", data$n,
                          subsample_size(data$n, p_item), call, data$items),
    features = check_weights(spec$feature_weights, "feature_weights", data$p,
                             feature_count(data$p, p_feature), call, data$features))
  check_stratum_weights(weights$items, strata, call)
  search <- check_neighbour_search(spec$neighbour_search, cluster, call)
  method <- clustering_method(cluster, spec$linkage, data, spec$args, call, neighbours, grid_name,
                              search)
  design <- resampling_design(data, grid, reps, p_item, p_feature, method, spec$args,
                              distance_function(spec$distance, clustering_rules(cluster)$refuses,
                                                data, spec$cor_use, call), weights, strata)
  # As the user gave them: a checkpoint's key holds them so.
  design$given <- list(distance = spec$distance, cor_use = spec$cor_use,
                       neighbours = spec$neighbours, search = search)
  design
}

# BiocNeighbors' parameters of the search of a graph's neighbours (NULL:
# its exact default), for a built-in graph clustering, by Euclidean
# distance as the graph's neighbours are.
check_neighbour_search <- function(search, cluster, call) {
  if (is.null(search)) return(NULL)
  if (!isTRUE(clustering_rules(cluster)$neighbours))
    fail(call, "`neighbour_search` is the search of the neighbours of the graph of %s; %s",
         methods_with(function(entry) isTRUE(entry$neighbours)),
         if (methods::is(cluster, "BlusterParam")) "a bluster parameter object sets its own (its `BNPARAM`)"
         else "with another clustering it would change nothing")
  if (!isS4(search) || !methods::is(search, "BiocNeighborParam"))
    fail(call, "`neighbour_search` must be NULL (an exact search) or BiocNeighbors' parameters of one, such as BiocNeighbors::AnnoyParam() or BiocNeighbors::HnswParam(); it is %s",
         described_class(search))
  if ("distance" %in% methods::slotNames(search) && !identical(search@distance, "Euclidean"))
    fail(call, "`neighbour_search` must search by Euclidean distance, not \"%s\": the graph's neighbours are found in the data's own space",
         search@distance)
  if ("dir" %in% methods::slotNames(search) && !dir.exists(search@dir))
    fail(call, "`neighbour_search`'s folder for its index, %s, does not exist; give one that does (the default is tempdir())",
         search@dir)
  # BiocNeighbors' default is the search NULL stands for: the same run,
  # and the same checkpoint.
  if (identical(search, BiocNeighbors::KmknnParam())) return(NULL)
  search
}

# What a checkpoint knows a neighbour search by: its kind and settings, not
# the temporary folder some of them write their index to.
search_key <- function(search) {
  slots <- setdiff(methods::slotNames(search), "dir")
  c(list(class(search)[1L]), stats::setNames(lapply(slots, methods::slot, object = search), slots))
}

# Several clustering methods run on the same resamplings: `cluster` as a
# vector of names, or a list of names, functions and bluster objects (its
# names, where given, name the methods).
several_methods <- function(cluster) {
  (is.character(cluster) && length(cluster) > 1L) ||
    (is.list(cluster) && !is.object(cluster) && length(cluster) > 1L)
}

# The design of each method of `spec$cluster` (one, or several), named by
# method: each method runs over its own grid, graph clustering over
# `resolution` (the default resolutions when none is given), the others
# over `k`; what applies to some methods only (`neighbours`, `resolution`)
# is refused where none takes it.
checked_designs <- function(data, spec, call) {
  if (is.list(spec$cluster) && !is.object(spec$cluster) && length(spec$cluster) == 1L)
    spec$cluster <- spec$cluster[[1L]]
  if (!several_methods(spec$cluster))
    return(list(checked_design(data, spec, call)))
  methods <- as.list(spec$cluster)
  if (anyNA(methods) || any(vapply(methods, function(m) is.character(m) && !nzchar(m), NA)))
    fail(call, "`cluster` must name each method, or be one")
  graph <- vapply(methods, function(m) identical(clustering_rules(m)$grid, "resolution") ||
                    methods::is(m, "BlusterParam"), NA)
  if (!is.null(spec$resolution) && !any(graph))
    fail(call, "`resolution` is for graph clustering, and none of the methods of `cluster` is")
  if (spec$k_given && all(graph))
    fail(call, "every method of `cluster` is run at resolutions, not at `k`: give `resolution` in place of `k`")
  # The methods that build their own graph of neighbours.
  builds <- vapply(methods, function(m) isTRUE(clustering_rules(m)$neighbours), NA)
  for (given in c("neighbour_search", "neighbours")[c(!is.null(spec$neighbour_search),
                                                       spec$neighbours_given)])
    if (!any(builds))
      fail(call, "`%s` is %s of the graph of %s, and none of the methods of `cluster` is", given,
           if (given == "neighbours") "the number of neighbours" else "the search of the neighbours",
           methods_with(function(entry) isTRUE(entry$neighbours)))
  designs <- lapply(seq_along(methods), function(i) {
    one <- spec
    one$cluster <- methods[[i]]
    if (graph[i]) one$k_given <- FALSE else one$resolution <- NULL
    if (!builds[i]) {
      one$neighbours_given <- FALSE
      one$neighbour_search <- NULL
    }
    checked_design(data, one, call)
  })
  names(designs) <- method_names(spec$cluster, designs)
  designs
}

# Each method's name: the user's, where the list names it, else what the
# method calls itself ("function", "bluster"), made unique.
method_names <- function(cluster, designs) {
  given <- names(cluster)
  own <- vapply(designs, function(design) design$method$name, "")
  if (!is.null(given)) own[nzchar(given)] <- given[nzchar(given)]
  make.unique(own, sep = " ")
}

# The run's random-number streams, one per resampling, from `seed`; with a
# checkpoint, opened first for the run's key (evaluated only then: it
# reads the whole data), whose seed it may fix.
design_streams <- function(designs, seed, checkpoint, call) {
  if (!is.null(checkpoint)) {
    checkpoint <- checkpoint_open(checkpoint, run_key(designs), seed, call)
    seed <- checkpoint$seed
  }
  list(streams = resampling_streams(designs[[1L]]$reps, seed), checkpoint = checkpoint)
}

# What makes a resampling: the data, the grid (over resolutions, the
# graph's neighbours too), the shares drawn, the clustering (as its method
# knows itself: with its linkage where it takes one) and its arguments, the
# distance, and the weights of the draws and the correlations' use of
# missing values where not the defaults (so that checkpoints made before
# they could be chosen still match); the seed is checked on its own.
# Evaluated only with a checkpoint: it reads the whole data. Of several
# methods (`designs`), the clusterings and grids of all, in order.
run_key <- function(designs) {
  designs <- unname(designs)
  design <- designs[[1L]]
  given <- design$given
  cluster_key <- function(design) {
    cluster <- design$method$key
    if (is.function(cluster)) function_fingerprint(cluster) else cluster
  }
  several <- length(designs) > 1L
  key <- list(data = data_fingerprint(design$data),
              k = if (several) lapply(designs, `[[`, "grid") else design$grid$values,
              p_item = design$p_item, p_feature = design$p_feature,
              cluster = if (several) lapply(designs, cluster_key) else cluster_key(design),
              arguments = arguments_fingerprint(design$args),
              distance = if (is.function(given$distance)) function_fingerprint(given$distance)
                         else given$distance)
  if (!all(vapply(design$weights, is.null, NA))) key$weights <- fingerprint(design$weights)
  if (!is.null(design$strata)) key$strata <- fingerprint(design$strata[c("codes", "levels")])
  if (given$cor_use != "everything") key$cor_use <- given$cor_use
  # The graph's neighbours and their search as a graph method was given
  # them: the first method need not be one.
  graphs <- Filter(function(d) over_resolutions(d$grid), designs)
  if (length(graphs)) {
    graph <- graphs[[1L]]$given
    if (!is.null(graph$search)) key$neighbour_search <- search_key(graph$search)
    key$neighbours <- graph$neighbours
  }
  if (!several && over_resolutions(design$grid)) names(key)[names(key) == "k"] <- "resolution"
  key
}

# A run's results, one per design (one per clustering method): the
# resamplings, each method's records, the PAC of reference data sets
# (`reference` of them) for every method alike, and each method's result,
# with the settings `settings_of(design)` says and its warnings, each said
# once (and, with several methods, naming the method).
run_consensus <- function(designs, run, settings, landmarks, reference, engine, progress, call,
                          settings_of) {
  samplings <- resample_methods(designs, run$streams, engine, progress, call, run$checkpoint)
  items <- designs[[1L]]$data$items
  named <- function(m, expr) {
    if (length(designs) == 1L) return(expr)
    withCallingHandlers(expr, warning = function(w) {
      warning(simpleWarning(paste0(names(designs)[m], ": ", conditionMessage(w)),
                            conditionCall(w)))
      invokeRestart("muffleWarning")
    })
  }
  records <- lapply(seq_along(designs), function(m) named(m, summarise_run(
    samplings[[m]], settings, landmarks, items, progress, engine, call)))
  references <- if (reference > 0L)
    reference_pac(designs, reference, run$streams, settings$pac, engine, progress, call,
                  run$checkpoint, landmarks)
  results <- lapply(seq_along(designs), function(m) {
    result <- new_consensus_cluster(records[[m]], samplings[[m]], settings, items, landmarks,
                                    references[[m]], settings_of(designs[[m]]), call,
                                    separation_of(designs[[m]], engine, call), designs[[m]]$strata)
    named(m, {
      warn_clustering_warnings(samplings[[m]],
                               designs[[m]]$reps * length(designs[[m]]$grid$values), call)
      warn_failures(result, designs[[m]]$reps, engine, call)
    })
    result
  })
  names(results) <- names(designs)
  results
}

# How a result reads whether its clusters are separated: from the design's
# data, as the clustering saw it (cluster_separation()), its tests along
# the data on the run's engine.
separation_of <- function(design, engine, call) {
  function(classes, tested) cluster_separation(design$data, classes, design$given$distance, tested,
                                               engine = engine, call = call)
}

# The records of every value of the grid of `sampling`
# (new_consensus_cluster() makes them the result): of every pair, or
# through `landmarks` when drawn.
summarise_run <- function(sampling, settings, landmarks, items, progress, engine, call) {
  if (is.null(landmarks)) summarise_consensus(sampling, settings, items, progress, engine, call)
  else summarise_landmarks(sampling, landmarks, settings, items, progress, engine, call)
}

# Every subsample (of `size` items: within strata, the sum of each's draw)
# must have more items than the largest k, or every
# clustering of that k would fail (one cluster per item at best); over
# resolutions (k NULL), at least 3, for two clusters.
check_subsample <- function(n, p_item, k, call, size = subsample_size(n, p_item)) {
  if (size <= max(2L, k))
    fail(call, "`p_item` = %s draws %d of %d items a subsample, too few %s: a subsample needs more items than clusters",
         format(p_item), size, n,
         if (is.null(k)) "for a graph of two clusters or more" else sprintf("for k = %d", max(k)))
}

# Weights of the items or features drawn (sample()'s `prob`): NULL, or
# `count` finite weights of 0 or more, at least `drawn` of them above 0.
# Equal weights are no weights (NULL), and draw as a run without them.
check_weights <- function(weights, name, count, drawn, call, names = NULL) {
  if (is.null(weights)) return(NULL)
  what <- if (name == "item_weights") "item" else "feature"
  if (!is.numeric(weights) || length(weights) != count || anyNA(weights) ||
      any(!is.finite(weights)) || any(weights < 0))
    fail(call, "`%s` must be NULL or %d finite weights of 0 or more, one per %s", name, count,
         what)
  # Named weights go by name, as labels do; names that are not the data's
  # are refused rather than taken by position.
  if (!is.null(names(weights))) {
    matched <- if (!is.null(names)) match_items(names, names(weights))
    if (is.null(matched$order))
      fail(call, "`%s` is named, but not by the %ss of `x`%s; name each %s's weight by it, or give them unnamed in order",
           name, what, if (!is.null(matched)) item_difference(matched, sprintf("`%s`", name), "`x`")
                       else sprintf(" (`x` names no %ss)", what), what)
    weights <- weights[matched$order]
  }
  if (sum(weights > 0) < drawn)
    fail(call, "`%s` gives %d of them a weight above 0, fewer than the %d each subsample draws",
         name, sum(weights > 0), drawn)
  if (all(weights == weights[1L])) NULL else as.numeric(weights)
}

# The strata a run draws within (NULL: none): each item's stratum (a
# sample, a batch, a donor) as `codes` into `levels`, the items of each
# stratum (`members`), and how many of each a subsample draws (`drawn`:
# `p_item` of it, rounded, and at least one), so that every subsample holds
# each stratum in its share of the data.
check_strata <- function(strata, data, p_item, call) {
  if (is.null(strata)) return(NULL)
  strata <- item_values(strata, "strata", data, call, "stratum", "strata")
  # A factor's NA level too.
  missing <- sum(is.na(strata) | is.na(as.character(strata)))
  if (missing)
    fail(call, "`strata` gives %d item%s no stratum (NA); give every item one", missing,
         if (missing == 1L) "" else "s")
  strata <- droplevels(as.factor(strata))
  members <- unname(split(seq_len(data$n), strata))
  list(codes = as.integer(strata), levels = levels(strata), members = members,
       drawn = pmax(1L, as.integer(round(p_item * lengths(members)))))
}

# Weighted draws within strata: each stratum needs as many items of weight
# above 0 as it draws.
check_stratum_weights <- function(weights, strata, call) {
  if (is.null(weights) || is.null(strata)) return(invisible())
  weighted <- vapply(strata$members, function(m) sum(weights[m] > 0), 0L)
  short <- which(weighted < strata$drawn)
  if (length(short))
    fail(call, "`item_weights` gives stratum \"%s\" %d items of weight above 0, fewer than the %d each subsample draws of it",
         strata$levels[short[1L]], weighted[short[1L]], strata$drawn[short[1L]])
  invisible()
}
