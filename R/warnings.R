# The warnings of a consensus run, each said once for all its clusterings,
# with the messages that were gathered while it ran; and the messages of
# an expression, caught.

# The clustering's own warnings, counted over all clusterings.
warn_clustering_warnings <- function(sampling, clusterings, call) {
  if (sampling$warned_clusterings > 0L)
    warning(simpleWarning(sprintf("the clustering warned in %d of %d clusterings: %s",
                                  sampling$warned_clusterings, clusterings,
                                  shown_messages(sampling$warned)), call))
}

# One warning for the failed clusterings, with why they failed, and for the
# values of the grid left without a consensus.
warn_failures <- function(result, reps, engine, call) {
  text <- failures_text(result$failures, result$errors, grid_of(result), reps, engine)
  if (!is.null(text)) warning(simpleWarning(text, call))
  warn_no_consensus(result, result$failures < reps, call)
}

# What failed, per value of the grid (`failures` and `errors` as the run's
# sampling holds them), and what to do about it; NULL when nothing failed.
failures_text <- function(failures, errors, grid, reps, engine) {
  failed <- failures > 0L
  if (!any(failed)) return(NULL)
  each <- vapply(which(failed), function(i)
    sprintf("%d of %d subsamples for %s (%s)", failures[[i]], reps, grid_values_text(grid, i),
            shown_messages(errors[[i]])), "")
  all_failed <- failures == reps
  # On workers, a function of the user's sees only its own arguments
  # and the packages it names.
  lost <- !engine$this_process &&
    any(grepl("could not find function|object '.*' not found", unlist(lapply(errors, names))))
  sprintf(
    "the clustering failed on %s; those subsamples are unlabelled for that %s%s%s",
    paste(each, collapse = ", "), grid$name,
    if (lost) ". On the workers of `cl` the clustering, and a `distance` function, see only their arguments, their own environment and the packages they name with :: (such as cluster::pam): pass the clustering's other objects in `...`, make a `distance` function hold what it uses (function(x) dist(x, \"canberra\")), or export them to the workers" else "",
    if (any(all_failed))
      sprintf(". No clustering succeeded for %s: %s no consensus, %s PAC, area and classes are NA",
              grid_values_text(grid, which(all_failed)),
              if (sum(all_failed) > 1L) "they have" else "it has",
              if (sum(all_failed) > 1L) "their" else "its") else "")
}

# The values of the grid (among those `among` marks) of which no pair of
# items was ever clustered in the same clustering.
warn_no_consensus <- function(result, among, call) {
  none <- which(among & is.na(result$summary$pac))
  if (length(none))
    warning(simpleWarning(sprintf(
      "no pair of items was clustered in the same clustering for %s: %s no consensus, %s PAC, area and classes are NA",
      grid_values_text(grid_of(result), none), if (length(none) > 1L) "they have" else "it has",
      if (length(none) > 1L) "their" else "its"), call))
}

# Items that no clustering at a value of the grid labelled have no known
# pair: the tree puts them at distance 1 from every item, where they may
# take clusters of their own. Said once, for the values with a consensus
# (`has_consensus`).
warn_never_clustered <- function(sampling, has_consensus, items, call, kind = "item") {
  grid <- grid_of(sampling)
  never <- lapply(seq_along(grid$values), function(i) {
    if (!has_consensus[i]) return(integer(0))
    which(colSums(if (sampling$own_sampling[i]) is_labelled(sampling$labels[[i]])
                  else sampling$drawn) == 0)
  })
  warn_items(never, grid, items, call, function(one, named, ks) sprintf(
    "%s never clustered for %s: %s no known pair, distance 1 to every item in the tree, and may make %s",
    if (one) sprintf("%s %s was", kind, named) else sprintf("%ss %s were", kind, named), ks,
    if (one) "it has" else "they have",
    if (one) "a cluster of its own" else "clusters of their own"))
}

# One warning about items, per value of the grid those in `never`:
# wording(one item?, the names of the first value's items, the values that
# have those same items) words it, and the values that have others are
# named after it.
warn_items <- function(never, grid, items, call, wording) {
  some <- lengths(never) > 0L
  if (!any(some)) return(invisible())
  first <- never[[which(some)[1L]]]
  same <- some & vapply(never, identical, TRUE, first)
  text <- wording(length(first) == 1L, name_list(if (is.null(items)) first else items[first]),
                  grid_values_text(grid, which(same)))
  if (any(some & !same))
    text <- sprintf("%s; other items for %s", text, grid_values_text(grid, which(some & !same)))
  warning(simpleWarning(text, call))
}

# Items (not landmarks) never clustered together with any landmark, at
# some values of the grid: they have no class.
warn_never_with_landmarks <- function(never, grid, items, call) {
  if (!any(lengths(never) > 0L)) return(invisible())
  count <- length(never[[which(lengths(never) > 0L)[1L]]])
  warn_items(never, grid, items, call, function(one, named, ks) sprintf(
    "%s never clustered together with any landmark for %s: %s no class (NA); more resamplings or landmarks give %s one",
    if (one) sprintf("item %s was", named) else sprintf("%d items (%s) were", count, named), ks,
    if (one) "it has" else "they have", if (one) "it" else "them"))
}

# Distinct messages with how often each came, most frequent first.
message_counts <- function(messages) {
  if (!length(messages)) return(stats::setNames(integer(0), character(0)))
  times <- table(messages)
  stats::setNames(as.integer(times), names(times))[order(-times, names(times))]
}

# "\"first\" (12), \"second\" (3), and 2 other messages": the most frequent
# messages of a message_counts() table.
shown_messages <- function(times, shown_count = 3L) {
  shown <- utils::head(times, shown_count)
  text <- ifelse(nzchar(names(shown)), sprintf("\"%s\"", names(shown)), "an error without a message")
  paste0(paste(sprintf("%s (%d)", text, shown), collapse = ", "),
         if (length(times) > shown_count) sprintf(", and %d other messages", length(times) - shown_count) else "")
}

# The value of `expr`, or its error, with the distinct messages of the
# warnings it gave (muffled).
caught <- function(expr) {
  warned <- NULL
  value <- tryCatch(withCallingHandlers(expr, warning = function(w) {
    warned <<- union(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e)
  list(value = value, warned = warned)
}
