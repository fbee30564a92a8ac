# Resampling and clustering: the design of a run (resampling_design()),
# one random-number stream per resampling, the subsample drawn with it and
# clustered at every value of the grid (every k, or every resolution), and
# the labels gathered into one matrix per value (the run's sampling).

# What the resamplings of a run do: the data (as from clustering_data()),
# the grid (new_grid()), how many resamplings, the shares of items and features drawn, the
# clustering method and the user's arguments for it, and the distance (a
# function of the subsample's rows, or NULL for the rows as they are), and
# the weights with which items and features are drawn (NULL: all alike),
# and the strata the items are drawn within (check_strata(); NULL: none).
resampling_design <- function(data, grid, reps, p_item, p_feature, method, args, distance,
                              weights = list(), strata = NULL) {
  list(data = data, grid = grid, reps = reps, p_item = p_item, p_feature = p_feature,
       method = method, args = args, distance = distance, weights = weights, strata = strata)
}

subsample_size <- function(n, p_item) max(2L, as.integer(round(p_item * n)))

feature_count <- function(p, p_feature) max(1L, as.integer(round(p_feature * p)))

# The items `items` (sorted) of a dist: the subsample a clustering sees,
# with the items' names.
sub_dist <- function(d, items) {
  n <- attr(d, "Size")
  m <- length(items)
  # The pairs (a, b), a < b, of the subsample in dist order: a = 1, b = 2..m;
  # a = 2, b = 3..m; ... The pair of items i < j is at pair_position(i, j,
  # n) = pair_position(i, 0, n) + j: the part of i made once per item, in
  # two passes over the pairs where each pair's position took five (2.5
  # times as fast, and faster than the distance of 800 items in 10 features
  # made anew: bench/README.md, "A subsample's distances read off the
  # run's").
  positions <- rep.int(pair_position(items[-m], 0, n), (m - 1L):1) +
    items[sequence((m - 1L):1, from = 2:m)]
  labels <- attr(d, "Labels")
  structure(unclass(d)[positions], Size = length(items),
            Labels = if (!is.null(labels)) labels[items], class = "dist",
            Diag = FALSE, Upper = FALSE, method = attr(d, "method"))
}

# What of all items a design's subsamples may read theirs off, made once:
# where every feature is drawn, the neighbours of a method that builds its
# own graph ("neighbours": subsample_neighbours()), or a distance
# (sub_dist()) that is a built-in one ("distance") or the Euclidean
# distance the method would compute from the rows ("euclidean") and fits
# (whole_distance_fits()); "" where there is none. Each pair's distance
# depends on those two items alone and is computed alike, so it is the
# subsample's own to the last bit.
whole_kind <- function(design) {
  data <- design$data
  # A sparse or delayed matrix is never made dense whole: its subsamples
  # make their own distances and neighbours.
  if (data$kind != "matrix" || !is.null(data$packages) || design$p_feature < 1) return("")
  # Of fewer cells, every subsample searches its own (whole_neighbours()),
  # on every engine alike: an approximate search, or cells at equal
  # distances, can give other neighbours read off than searched, and a
  # run's results must not depend on where it ran.
  if (!is.null(design$method$neighbours))
    return(if (data$n >= whole_search_cells) "neighbours" else "")
  if (!whole_distance_fits(data$n)) return("")
  if (!is.null(design$distance))
    return(if (isTRUE(attr(design$distance, "each_pair"))) "distance" else "")
  if (design$method$euclidean(design$args, data)) "euclidean" else ""
}

# What of all items `kind` (whole_kind()) names: the neighbours of every
# item, or the distance of all items, or NULL: a distance that fails or
# gives values no clustering takes is made per subsample instead, where its
# error is reported as ever.
whole_of <- function(design, kind, engine = NULL, call = NULL) {
  data <- design$data
  if (kind == "neighbours")
    return(whole_neighbours(data$x, design$method$neighbours, design$p_item,
                            design$method$search, engine, call))
  make <- if (kind == "distance") design$distance else function(x) stats::dist(x)
  whole <- tryCatch(make(data$x), error = function(e) NULL)
  if (isTRUE(data$missing) && inherits(whole, "dist") && anyNA(whole))
    missing_distance(whole, data$items, call)
  if (!inherits(whole, "dist") || anyNA(whole) || any(whole < 0) || any(!is.finite(whole)))
    return(NULL)
  whole
}

# Missing values that leave a pair of items without a distance (no feature
# with values in common, or too few for a correlation) would fail every
# subsample holding both: stopped before the work, naming the pair.
missing_distance <- function(whole, items, call) {
  # The two items of the first missing pair, read off its place in dist
  # order (item a's pairs start at pair_position(a, a + 1, n)).
  n <- attr(whole, "Size")
  at <- which(is.na(whole))[1L]
  first <- findInterval(at, pair_position(seq_len(n - 1L), seq_len(n - 1L) + 1L, n))
  pair <- c(first, at - pair_position(first, first + 1L, n) + first + 1L)
  shown <- if (!is.null(items)) sprintf("\"%s\"", items[pair]) else pair
  count <- sum(is.na(whole))
  fail(call, "`x`'s items %s and %s share too few features with values for a distance (%d %s none); leave one out, or impute the missing values",
       shown[1L], shown[2L], count, if (count == 1L) "pair has" else "pairs have")
}

# The subsample of one resampling, drawn with the current stream: its items
# (sorted) and, when a share of the features is drawn, its features.
draw_subsample <- function(design) {
  data <- design$data
  items <- if (is.null(design$strata))
    sort(sample.int(data$n, subsample_size(data$n, design$p_item), prob = design$weights$items))
  else sort(stratified_draw(design$strata, design$weights$items))
  features <- if (design$p_feature < 1)
    sort(sample.int(data$p, feature_count(data$p, design$p_feature),
                    prob = design$weights$features))
  list(items = items, features = features)
}

# Items drawn within each stratum in turn, its share of them, with the
# items' weights where given.
stratified_draw <- function(strata, weights) {
  unlist(lapply(seq_along(strata$members), function(s) {
    members <- strata$members[[s]]
    members[sample.int(length(members), strata$drawn[s], prob = weights[members])]
  }))
}

# What the clustering sees of a drawn subsample: their rows (of the drawn
# features, from rows(), which realises them once for every method), their
# dist, or their part of the whole distance; then their distance where the
# design makes one per subsample (or why it failed).
subsample_seen <- function(design, drawn, rows) {
  data <- design$data
  whole <- design[["whole"]]
  if (!is.null(whole))
    return(if (inherits(whole, "dist")) sub_dist(whole, drawn$items)
           else subsample_neighbours(whole, drawn$items, rows))
  if (data$kind == "dist") return(sub_dist(data$x, drawn$items))
  if (is.null(design$distance)) rows() else subsample_distance(design$distance, rows())
}

# What the resamplings of one or more designs (one per clustering method,
# the same data, resamplings and shares) share: the data and the distances
# of all items, once, and the designs without them.
resampling_job <- function(designs, wholes = list()) {
  list(data = designs[[1L]]$data, wholes = wholes,
       designs = lapply(designs, function(design) {
         design$data <- NULL
         design
       }))
}

job_designs <- function(job) {
  lapply(job$designs, function(design) {
    design$data <- job$data
    design$whole <- if (nzchar(design$from_whole)) job$wholes[[design$from_whole]]
    design
  })
}

# One resampling: the subsample drawn with its own stream, and for each
# design prepared once (its distance, then what the method prepares) and
# labelled at every value of its grid, each method from the stream's state
# after the draw, so that its clusterings are those it makes alone. Items
# left out, or every item when the clustering fails, get label 0; so do the
# items the clustering leaves unlabelled (NA), counted in `unclustered`.
# When the distance or the preparation fails, every clustering of the
# subsample by that method fails with that error. One design's run, or a
# list of every design's.
one_resampling <- function(stream, job) {
  designs <- job_designs(job)
  with_stream(stream, {
    drawn <- draw_subsample(designs[[1L]])
    after_draw <- get(".Random.seed", envir = globalenv())
    realised <- NULL
    rows <- function() {
      if (is.null(realised)) {
        data <- designs[[1L]]$data
        realised <<- item_rows(data, drawn$items,
                               if (is.null(drawn$features)) seq_len(data$p) else drawn$features)
      }
      realised
    }
    runs <- lapply(seq_along(designs), function(m) {
      assign(".Random.seed", after_draw, envir = globalenv())
      seen <- subsample_seen(designs[[m]], drawn, rows)
      run <- if (inherits(seen, "bad_clustering")) seen
             else label_subsample(designs[[m]], seen, drawn$items)
      # Of several methods, the one at fault is named.
      if (inherits(run, "bad_clustering") && length(designs) > 1L)
        run$message <- sprintf("method \"%s\": %s", names(designs)[m], run$message)
      run
    })
    if (length(runs) == 1L) runs[[1L]] else runs
  })
}

# Why clusterings failed, and the clustering's warnings, are kept each once
# per clustering, for one summary at the end instead of hundreds.
label_subsample <- function(design, seen, items) {
  values <- design$grid$values
  size <- length(items)
  method <- design$method
  labels <- matrix(0L, length(values), size)
  unclustered <- integer(length(values))
  errors <- character(length(values))
  failed <- logical(length(values))
  warned <- vector("list", length(values))
  prepared <- if (inherits(seen, "error")) list(value = seen, warned = NULL)
              else caught(method$prepare(seen, design$args, values))
  # A clustering of a large subsample leaves copies of it behind (kmeans
  # makes four) that R would collect only after the next clustering, or the
  # next resampling, made its own: collected before each clustering instead,
  # so that one clustering's copies are alive at a time (bench/README.md,
  # "Objects in").
  large <- is.numeric(seen) && value_bytes * as.numeric(length(seen)) >= large_object_bytes
  for (i in seq_along(values)) {
    if (large) collect_garbage()
    got <- if (inherits(prepared$value, "error")) prepared
           else caught(method$label(prepared$value, values[i], design$args))
    warned[i] <- list(union(prepared$warned, got$warned))
    if (inherits(got$value, "error")) {
      failed[i] <- TRUE
      errors[i] <- conditionMessage(got$value)
      next
    }
    setting <- grid_values_text(design$grid, i)
    bad <- bad_labels(got$value, size, setting)
    if (!is.null(bad)) return(bad)
    got$value <- labels_by_item(got$value, design$data$items[items], setting)
    if (inherits(got$value, "bad_clustering")) return(got$value)
    labels[i, ] <- clustering_codes(got$value)
    unclustered[i] <- sum(labels[i, ] == 0L)
  }
  list(items = items, labels = labels, failed = failed, errors = errors,
       unclustered = unclustered, warned = warned)
}

# NULL for labels of a subsample of `size` items, else why they are not;
# `setting` ("k = 3", "resolution = 0.5") says which clustering.
bad_labels <- function(got, size, setting) {
  if (is.atomic(got) && !is.null(got) && length(got) == size) return(NULL)
  structure(list(message = sprintf(
    "`cluster` returned %s for a subsample of %d items and %s; it must return a vector of labels, one per item",
    if (is.data.frame(got)) "a data frame"
    else if (is.list(got)) "a list (lists are not labels)"
    else if (is.null(got)) "NULL"
    else sprintf("%s of length %d", if (is.factor(got)) "a factor"
                 else paste(article(typeof(got)), typeof(got), "vector"), length(got)),
    size, setting)), class = "bad_clustering")
}

# Labels named by item are taken by name, in the subsample's order of items
# (`items`, their names, or NULL when the data name none); labels without
# names, or when the data name no items, by position.
labels_by_item <- function(got, items, setting) {
  named <- names(got)
  if (is.null(items) || is.null(named) || anyNA(named) || !all(nzchar(named)) ||
      identical(named, items))
    return(got)
  matched <- match_items(items, named)
  if (!is.null(matched$order)) return(got[matched$order])
  structure(list(message = sprintf(
    "`cluster` returned labels named for other items than the subsample's for %s%s; name them by the rows of the subsample it is given, or return them unnamed in its order",
    setting, item_difference(matched, "the labelling", "the subsample"))), class = "bad_clustering")
}

# ---- all resamplings --------------------------------------------------------

# Whether `run`, read from a checkpoint, is a resampling at `ks` values of
# the grid among n items as one_resampling() makes them (only those whose
# clusterings all succeeded are kept).
stored_run <- function(run, ks, n) {
  is.list(run) && !inherits(run, "bad_clustering") &&
    all(c("items", "labels", "failed", "errors", "warned", "unclustered") %in% names(run)) &&
    is.numeric(run$items) && length(run$items) > 0L && !anyNA(run$items) &&
    all(run$items >= 1 & run$items <= n) &&
    is.logical(run$failed) && length(run$failed) == ks && !any(is.na(run$failed) | run$failed) &&
    is.matrix(run$labels) && identical(dim(run$labels), c(ks, length(run$items))) &&
    is.numeric(run$unclustered) && length(run$unclustered) == ks
}

# The run's sampling: `labels`, one matrix per value of the grid (rows:
# resamplings, columns: items); `drawn`, the items each resampling drew;
# per value, the failed resamplings (failed_rows), why they failed
# (errors: the distinct messages, most frequent first, with their counts)
# and how many drawn items the clustering left unlabelled; own_sampling,
# per value, whether its
# sampled-together counts must be read off its own labels (some of its
# clusterings failed or left drawn items unlabelled). The resamplings run
# as tasks on the engine, the design sent once; those a checkpoint holds
# are taken from it, the others written to it as they finish.
resample_and_cluster <- function(design, streams, engine, progress, call, checkpoint = NULL) {
  resample_methods(list(design), streams, engine, progress, call, checkpoint)[[1L]]
}

# The samplings of several designs (one per clustering method) of the same
# resamplings, each subsample drawn once and clustered by every method
# (one_resampling()). A checkpoint keeps each resampling of every method in
# one file.
resample_methods <- function(designs, streams, engine, progress, call, checkpoint = NULL) {
  reps <- length(streams$streams)
  data <- designs[[1L]]$data
  several <- length(designs) > 1L
  gathered <- lapply(designs, function(design)
    sampling_gatherer(design$grid, reps, data$n, call, data$items))
  # One method's run travels and is stored as it is (so that checkpoints
  # of one method stay as they were); several methods' as a list, stored
  # as list(methods = ).
  runs_of <- function(run) if (several) run else list(run)
  stored_runs <- function(stored) if (!several) list(stored) else if (is.list(stored)) stored$methods
  record <- function(r, runs) {
    for (m in seq_along(designs)) gathered[[m]]$record(r, runs[[m]])
  }
  done <- if (!is.null(checkpoint)) checkpoint_runs(checkpoint, reps, function(stored) {
    runs <- stored_runs(stored)
    is.list(runs) && length(runs) == length(designs) &&
      all(vapply(seq_along(designs), function(m)
        stored_run(runs[[m]], length(designs[[m]]$grid$values), data$n), NA))
  }) else list()
  for (r in names(done)) record(as.integer(r), stored_runs(done[[r]]))
  todo <- setdiff(seq_len(reps), as.integer(names(done)))
  kinds <- vapply(designs, whole_kind, "")
  wholes <- list()
  if (length(todo))
    for (kind in unique(kinds[nzchar(kinds)]))
      wholes[kind] <- list(whole_of(designs[[match(kind, kinds)]], kind, engine, call))
  for (m in seq_along(designs)) designs[[m]]$from_whole <- kinds[m]
  run_tasks(engine, streams$streams[todo], "one_resampling", resampling_job(designs, wholes),
            function(i, run) {
    runs <- runs_of(run)
    record(todo[i], runs)
    # A resampling with a failed clustering is not kept: the cause may
    # pass (a time limit, memory, an object the workers lacked), so a
    # resumed run tries it again.
    failed <- any(vapply(runs, function(one) inherits(one, "bad_clustering") || any(one$failed),
                         NA))
    if (!is.null(checkpoint) && !failed)
      checkpoint_save(checkpoint, todo[i], if (several) list(methods = run) else run, call)
  }, progress, label = "Resampling and clustering:", call = call)
  lapply(gathered, function(g) g$sampling())
}

# Gathers resamplings as they come (record(r, run)) into the run's
# sampling (sampling()): matrices of one row per resampling and one
# column per item, named by the items' names where they have them, one per
# value of the grid.
sampling_gatherer <- function(grid, reps, n, call, items = NULL) {
  values <- grid$values
  columns <- list(NULL, items)
  labels <- lapply(values, function(v) matrix(0L, reps, n, dimnames = columns))
  names(labels) <- values
  drawn <- matrix(0L, reps, n, dimnames = columns)
  failed_rows <- lapply(values, function(v) integer(0))
  errors <- lapply(values, function(v) character(0))
  unclustered <- numeric(length(values))
  warned <- character(0)
  warned_clusterings <- 0L
  record <- function(r, run) {
    if (inherits(run, "bad_clustering"))
      fail(call, run$message)
    drawn[r, run$items] <<- 1L
    warned <<- c(warned, unlist(run$warned))
    warned_clusterings <<- warned_clusterings + sum(lengths(run$warned) > 0L)
    unclustered <<- unclustered + run$unclustered
    for (i in seq_along(values)) {
      if (run$failed[i]) {
        failed_rows[[i]] <<- c(failed_rows[[i]], r)
        errors[[i]] <<- c(errors[[i]], run$errors[i])
      } else {
        labels[[i]][r, run$items] <<- run$labels[i, ]
      }
    }
  }
  sampling <- function() {
    # In the order of the resamplings, whichever order they finished in.
    failed_rows <- lapply(failed_rows, sort)
    names(failed_rows) <- names(errors) <- values
    failures <- stats::setNames(lengths(failed_rows), values)
    unclustered <- stats::setNames(unclustered, values)
    new_sampling(labels, drawn, failures > 0L | unclustered > 0, grid,
                 failures = failures, failed_rows = failed_rows,
                 errors = lapply(errors, message_counts), unclustered = unclustered,
                 warned = message_counts(warned), warned_clusterings = warned_clusterings)
  }
  list(record = record, sampling = sampling)
}
