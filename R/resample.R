# Resampling and clustering: one random-number stream per resampling, the
# subsample drawn with it and clustered for every k, the labels gathered
# into one matrix per k.

# ---- random state -----------------------------------------------------------

# The session's generator and its state, and putting them back: as they
# were, including no .Random.seed at all when there was none.
rng_state <- function() {
  list(kind = RNGkind(),
       seed = if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
                get(".Random.seed", envir = globalenv(), inherits = FALSE))
}

restore_rng <- function(state) {
  # Setting the kind back to the user's own "Rounding" sampler warns that it
  # is non-uniform; the user chose it, and hearing so at every call is noise.
  withCallingHandlers(do.call(RNGkind, as.list(state$kind)), warning = function(w) {
    if (grepl("Rounding", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
  })
  if (!is.null(state$seed)) assign(".Random.seed", state$seed, envir = globalenv())
  else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    rm(".Random.seed", envir = globalenv())
}

# One parallel random-number stream per resampling (L'Ecuyer-CMRG), from
# `seed`. Without a seed, one is drawn from the session's generator, which
# moves on as after any random draw, so that two calls in a row differ and
# set.seed() before the call repeats it. Either way the session's generator
# kind is left as it was, and with a seed its state too.
resampling_streams <- function(reps, seed) {
  if (is.null(seed)) seed <- draw_seed()
  saved <- rng_state()
  on.exit(restore_rng(saved))
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(seed)
  stream <- get(".Random.seed", envir = globalenv())
  streams <- vector("list", reps)
  for (r in seq_len(reps)) {
    streams[[r]] <- stream
    stream <- parallel::nextRNGStream(stream)
  }
  list(seed = seed, streams = streams)
}

draw_seed <- function() sample.int(.Machine$integer.max, 1L)

# ---- one resampling ---------------------------------------------------------

subsample_size <- function(n, p_item) max(2L, as.integer(round(p_item * n)))

# The items `items` (sorted) of a dist: the subsample a clustering sees,
# with the items' names.
sub_dist <- function(d, items) {
  n <- attr(d, "Size")
  positions <- pair_position(rep(items, rev(seq_along(items)) - 1L),
                             unlist(lapply(seq_along(items)[-1L], function(j) items[j:length(items)])), n)
  labels <- attr(d, "Labels")
  structure(unclass(d)[positions], Size = length(items),
            Labels = if (!is.null(labels)) labels[items], class = "dist",
            Diag = FALSE, Upper = FALSE)
}

# A clustering's labels as the codes 1, 2, ... in order of appearance: any
# distinct values are distinct clusters, whatever their type (0 and negative
# numbers, fractions, text, logicals), and NA, or a factor's NA level, is
# "not clustered" (code 0).
clustering_codes <- function(labels) {
  if (is.factor(labels)) {
    codes <- as.integer(labels)
    codes[is.na(levels(labels))[codes]] <- NA_integer_
    labels <- codes
  }
  labels <- as.vector(labels)
  codes <- integer(length(labels))
  known <- !is.na(labels)
  codes[known] <- match(labels[known], unique(labels[known]))
  codes
}

# One resampling: draw the items (and features) with its own stream, and
# cluster the subsample for every k. Items left out, or every item when the
# clustering fails, get label 0; so do the items the clustering leaves
# unlabelled (NA), counted in `unclustered`. With a `distance` function the
# clustering gets the subsample's distances, made once for every k; when
# they cannot be made, every k's clustering fails with that error.
one_resampling <- function(stream, data, k, p_item, p_feature, clusterer, args,
                           distance = NULL) {
  saved <- rng_state()
  on.exit(restore_rng(saved))
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  assign(".Random.seed", stream, envir = globalenv())
  items <- sort(sample.int(data$n, subsample_size(data$n, p_item)))
  sub <- if (data$kind == "dist") {
    sub_dist(data$x, items)
  } else {
    features <- if (p_feature < 1) sort(sample.int(data$p, max(1L, round(p_feature * data$p))))
                else seq_len(data$p)
    data$x[items, features, drop = FALSE]
  }
  if (!is.null(distance)) {
    sub <- subsample_distance(distance, sub)
    if (inherits(sub, "bad_clustering")) return(sub)
  }
  labels <- matrix(0L, length(k), length(items))
  unclustered <- integer(length(k))
  # Why clusterings failed, and the clustering's warnings, each once per
  # clustering, for one summary at the end instead of hundreds.
  errors <- character(length(k))
  failed <- logical(length(k))
  warned <- vector("list", length(k))
  for (i in seq_along(k)) {
    got <- if (inherits(sub, "error")) sub else tryCatch(withCallingHandlers(
      do.call(clusterer, c(list(sub, k[i]), args)),
      warning = function(w) {
        warned[[i]] <<- union(warned[[i]], conditionMessage(w))
        invokeRestart("muffleWarning")
      }), error = function(e) e)
    if (inherits(got, "error")) {
      failed[i] <- TRUE
      errors[i] <- conditionMessage(got)
      next
    }
    if (!is.atomic(got) || is.null(got) || length(got) != length(items))
      return(structure(list(message = sprintf(
        "`cluster` returned %s for a subsample of %d items and k = %d; it must return a vector of labels, one per item",
        if (is.data.frame(got)) "a data frame"
        else if (is.list(got)) "a list (lists are not labels)"
        else if (is.null(got)) "NULL"
        else sprintf("%s of length %d", if (is.factor(got)) "a factor"
                     else paste(article(typeof(got)), typeof(got), "vector"), length(got)),
        length(items), k[i])), class = "bad_clustering"))
    labels[i, ] <- clustering_codes(got)
    unclustered[i] <- sum(labels[i, ] == 0L)
  }
  list(items = items, labels = labels, failed = failed, errors = errors,
       unclustered = unclustered, warned = warned)
}

# ---- all resamplings --------------------------------------------------------

# What a worker runs for one resampling.
resampling_task <- function(stream, shared) {
  one_resampling(stream, shared$data, shared$k, shared$p_item, shared$p_feature,
                 shared$clusterer, shared$args, shared$distance)
}

# Whether `run`, read from a checkpoint, is a resampling of `ks` values of
# k among n items as resampling_task() makes them (only those whose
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

# labels: one matrix per k (rows: resamplings, columns: items); drawn: the
# items each resampling drew; per k, the failed resamplings (failed_rows),
# why they failed (errors: the distinct messages, most frequent first, with
# their counts) and how many drawn items the clustering left unlabelled.
# The resamplings run as tasks on the engine, the data sent once; those a
# checkpoint holds are taken from it, the others written to it as they
# finish.
resample_and_cluster <- function(data, k, streams, p_item, p_feature, clusterer, args,
                                 engine, progress, call, checkpoint = NULL, distance = NULL) {
  reps <- length(streams$streams)
  labels <- lapply(k, function(kk) matrix(0L, reps, data$n))
  names(labels) <- k
  drawn <- matrix(0L, reps, data$n)
  failed_rows <- lapply(k, function(kk) integer(0))
  errors <- lapply(k, function(kk) character(0))
  unclustered <- numeric(length(k))
  warned <- character(0)
  warned_clusterings <- 0L
  record <- function(r, run) {
    if (inherits(run, "bad_clustering"))
      fail(call, run$message)
    drawn[r, run$items] <<- 1L
    warned <<- c(warned, unlist(run$warned))
    warned_clusterings <<- warned_clusterings + sum(lengths(run$warned) > 0L)
    unclustered <<- unclustered + run$unclustered
    for (i in seq_along(k)) {
      if (run$failed[i]) {
        failed_rows[[i]] <<- c(failed_rows[[i]], r)
        errors[[i]] <<- c(errors[[i]], run$errors[i])
      } else {
        labels[[i]][r, run$items] <<- run$labels[i, ]
      }
    }
  }
  done <- if (!is.null(checkpoint)) checkpoint_runs(checkpoint, reps, function(run)
    stored_run(run, length(k), data$n)) else list()
  for (r in names(done)) record(as.integer(r), done[[r]])
  todo <- setdiff(seq_len(reps), as.integer(names(done)))
  shared <- list(data = data, k = k, p_item = p_item, p_feature = p_feature,
                 clusterer = clusterer, args = args, distance = distance)
  run_tasks(engine, streams$streams[todo], "resampling_task", shared, function(t, run) {
    record(todo[t], run)
    # A resampling with a failed clustering is not kept: the cause may
    # pass (a time limit, memory, an object the workers lacked), so a
    # resumed run tries it again.
    if (!is.null(checkpoint) && !any(run$failed)) checkpoint_save(checkpoint, todo[t], run)
  }, progress, label = "Resampling and clustering:", call = call)
  # In the order of the resamplings, whichever order they finished in.
  failed_rows <- lapply(failed_rows, sort)
  names(failed_rows) <- names(errors) <- k
  list(labels = labels, drawn = drawn, failures = stats::setNames(lengths(failed_rows), k),
       failed_rows = failed_rows, errors = lapply(errors, message_counts),
       unclustered = stats::setNames(unclustered, k),
       warned = message_counts(warned), warned_clusterings = warned_clusterings)
}

# Distinct messages with how often each came, most frequent first.
message_counts <- function(messages) {
  if (!length(messages)) return(stats::setNames(integer(0), character(0)))
  times <- table(messages)
  stats::setNames(as.integer(times), names(times))[order(-times, names(times))]
}

# "\"first\" (12), \"second\" (3), and 2 other messages": the most frequent
# messages of a message_counts() table.
shown_messages <- function(times, most = 3L) {
  shown <- utils::head(times, most)
  text <- ifelse(nzchar(names(shown)), sprintf("\"%s\"", names(shown)), "an error without a message")
  paste0(paste(sprintf("%s (%d)", text, shown), collapse = ", "),
         if (length(times) > most) sprintf(", and %d other messages", length(times) - most) else "")
}
