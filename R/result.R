# The result of consensus_cluster() and consensus_from_labels(): one record
# per value of the grid (new_k_record(), summarise.R), made into one object
# of class "consensus_cluster" by new_consensus_cluster(), the one
# constructor every path goes through: every pair or landmarks, k or
# resolutions, with reference data or not, resampled here or labels made
# elsewhere. Reading a result at a k or resolution (k_index()) is here
# too; what users call on it is in api-result.R.

# `records`, one per value of the grid of `sampling` (new_sampling()), read
# with `settings` (consensus_settings()); through landmarks, the landmarks
# (with their jackknife groups) whose consensus the records' trees are of;
# `reference`, the PAC of reference data sets (a reference x value matrix)
# or NULL; `run`, the settings of the run as the result reports them, and
# `call`, the user's call; `separation`, NULL or a function of the classes
# (an item x value matrix) and the values to test that says whether each
# value's clusters are separated (separation_of()); `strata`, the strata
# the resamplings drew within (check_strata()) or NULL. The failures of the clusterings are the
# sampling's (none for labels made elsewhere).
new_consensus_cluster <- function(records, sampling, settings, items, landmarks = NULL,
                                  reference = NULL, run = NULL, call = NULL, separation = NULL,
                                  strata = NULL) {
  k <- sampling_cuts(sampling)
  # Named by k, or by resolution.
  settings_names <- names(sampling$labels)
  n <- ncol(sampling$labels[[1L]])
  field <- function(name) stats::setNames(lapply(records, `[[`, name), settings_names)
  classes <- matrix(NA_integer_, n, length(k), dimnames = list(items, settings_names))
  cdf <- matrix(0, cdf_steps + 1L, length(k), dimnames = list(NULL, settings_names))
  for (i in seq_along(k)) {
    classes[, i] <- records[[i]]$classes
    cdf[, i] <- records[[i]]$cdf
  }
  out <- list(k = k, classes = classes, trees = field("tree"), item_consensus = field("item"),
              cluster_consensus = field("cluster"), cdf = cdf, breaks = cdf_breaks(),
              pac_bounds = settings$pac, labels = sampling$labels, drawn = sampling$drawn,
              path = if (is.null(landmarks)) "exact" else "landmarks",
              own_sampling = sampling$own_sampling,
              # Read by best_k() (lowest_pac_position()) with every print.
              without_groups = vapply(sampling$labels, without_groups, NA, USE.NAMES = FALSE),
              consensus = if (settings$keep) field("consensus"))
  out$summary <- data.frame(lapply(summary_statistics, function(s) s$value(records, k, classes)),
                            row.names = settings_names, stringsAsFactors = FALSE)
  if (!is.null(landmarks)) {
    out$landmarks <- as.vector(landmarks)
    out$landmark_groups <- attr(landmarks, "group")
    for (name in c("pac_se", "pac_low", "pac_high"))
      out$summary[[name]] <- vapply(records, function(r) if (is.null(r[[name]])) NA_real_
                                                         else r[[name]], 0)
    out$cdf_se <- matrix(NA_real_, nrow(cdf), ncol(cdf), dimnames = dimnames(cdf))
    for (i in seq_along(k)) if (!is.null(records[[i]]$cdf_se)) out$cdf_se[, i] <- records[[i]]$cdf_se
  }
  if (over_resolutions(sampling$grid)) out <- with_resolutions(out, sampling)
  class(out) <- "consensus_cluster"
  out$failures <- if (!is.null(sampling$failures)) sampling$failures
                  else stats::setNames(integer(length(k)), settings_names)
  out$failed_rows <- sampling$failed_rows
  out$errors <- sampling$errors
  if (!is.null(reference)) {
    out$reference <- reference
    out$summary <- cbind(out$summary, reference_statistics(
      out$summary$pac, reference, if (is.null(landmarks)) n else length(landmarks)))
  }
  if (!is.null(separation)) out$separation <- separation(classes, !degenerate_rows(out))
  if (!is.null(strata))
    out$strata <- stats::setNames(factor(strata$levels[strata$codes], strata$levels), items)
  out$settings <- run
  out$call <- call
  out
}

# The summary's columns, one entry per statistic of a value of the grid:
# value(records, k, classes), its values from the records (new_k_record():
# each value's classes, tree, CDF, PAC, area, item and cluster consensus),
# the number of classes of each value and the classes (an item x value
# matrix); `shown`, the header print() gives it (none: not printed), and
# text(values, digits), how it prints (by default as it is). A new
# statistic is one entry here: as.data.frame() has it as a column, and
# print() where it is shown.
summary_statistics <- list(
  k = list(value = function(records, k, classes) k, shown = "k"),
  pac = list(value = function(records, k, classes) record_values(records, "pac"),
             shown = "PAC", text = function(values, digits) round(values, digits)),
  delta_area = list(value = function(records, k, classes) delta_area(record_values(records, "area")),
                    shown = "delta area", text = function(values, digits) round(values, digits)),
  area = list(value = function(records, k, classes) record_values(records, "area")),
  cluster_sizes = list(value = function(records, k, classes) size_text(classes, k),
                       shown = "cluster sizes", text = function(values, digits) shown_sizes(values)),
  mean_cluster_consensus = list(value = function(records, k, classes)
    vapply(records, function(r) mean_known(r$cluster), 0))
)

record_values <- function(records, name) vapply(records, function(r) r[[name]], 0)

# The shown statistics of a summary `s`, as print() shows them.
shown_statistics <- function(s, digits) {
  shown <- Filter(function(name) !is.null(summary_statistics[[name]]$shown) && !is.null(s[[name]]),
                  names(summary_statistics))
  columns <- lapply(shown, function(name) {
    text <- summary_statistics[[name]]$text
    if (is.null(text)) s[[name]] else text(s[[name]], digits)
  })
  stats::setNames(columns, vapply(shown, function(name) summary_statistics[[name]]$shown, ""))
}

mean_known <- function(x) if (all(is.na(x))) NA_real_ else mean(x, na.rm = TRUE)

# The number of items in each of k clusters, or NA for each when no item
# has a class (no consensus). Through landmarks, an item with no known pair
# with any landmark has no class, and is not counted.
class_sizes <- function(classes, k) {
  if (is.na(k)) return(integer(0))
  if (all(is.na(classes))) return(stats::setNames(rep(NA_integer_, k), seq_len(k)))
  stats::setNames(tabulate(classes[!is.na(classes)], k), seq_len(k))
}

# The sizes of every k's clusters as text, for the summary.
size_text <- function(classes, k) {
  vapply(seq_along(k), function(i) {
    sizes <- class_sizes(classes[, i], k[i])
    if (!length(sizes) || anyNA(sizes)) NA_character_ else paste(sizes, collapse = " ")
  }, "")
}

# ---- accessors -------------------------------------------------------------------

# The position of k among x's k; k = NULL is best_k()'s. `argument`: what
# the user called x. A run over resolutions is read at a resolution.
k_index <- function(x, k, call, argument = "x", resolution = NULL) {
  check_result(x, call)
  if (is.null(k) && is.null(resolution)) return(chosen_index(x, call, argument))
  if (!is.null(resolution) || over_resolutions(grid_of(x)))
    return(resolution_index(x, k, resolution, call, argument))
  if (!is.numeric(k) || length(k) != 1L || !k %in% x$k)
    fail(call, "`k` must be one of the k of `%s`: %s", argument, paste(x$k, collapse = ", "))
  match(k, x$k)
}

# The result of a run over resolutions: each resolution's row of the
# summary leads with the resolution and the number of clusters its
# clusterings found (median and range); k is the number of consensus
# classes; `found` keeps every clustering's number.
with_resolutions <- function(out, sampling) {
  resolution <- as.numeric(names(sampling$labels))
  found <- sampling$found
  quantiles <- function(f) {
    f <- f[!is.na(f)]
    if (!length(f)) c(NA_real_, NA_real_, NA_real_) else c(stats::median(f), range(f))
  }
  spread <- vapply(found, quantiles, numeric(3))
  out$resolution <- resolution
  out$found <- found
  out$summary <- data.frame(resolution = resolution, out$summary[1L],
                            clusters_median = spread[1L, ], clusters_min = spread[2L, ],
                            clusters_max = spread[3L, ], out$summary[-1L],
                            stringsAsFactors = FALSE)
  out$summary$delta_area <- NULL
  out
}

# The position of a resolution among x's; with `k` alone, the resolution
# whose consensus has k classes when only one has (k_index() takes the
# case of neither).
resolution_index <- function(x, k, resolution, call, argument = "x") {
  grid <- grid_of(x)
  if (!over_resolutions(grid))
    fail(call, "`resolution` is for a run over resolutions; `%s` was run at k: give `k`", argument)
  if (!is.null(resolution)) {
    if (!is.null(k))
      fail(call, "give `k` or `resolution`, not both")
    at <- if (is.numeric(resolution) && length(resolution) == 1L)
      which(same_resolution(grid$values, resolution))
    if (!length(at))
      fail(call, "`resolution` must be one of the resolutions of `%s`: %s", argument,
           paste(setting_text(grid$values), collapse = ", "))
    return(at)
  }
  at <- if (is.numeric(k) && length(k) == 1L) which(x$k == k)
  if (!length(at))
    fail(call, "`k` must be one of the numbers of classes of `%s`'s resolutions: %s", argument,
         paste(unique(x$k), collapse = ", "))
  if (length(at) > 1L)
    fail(call, "%d resolutions of `%s` have k = %d classes (%s): give `resolution`", length(at),
         argument, k, paste(setting_text(grid$values[at]), collapse = ", "))
  at
}

# The position best_k() chose among x's k or resolutions, for an accessor
# given neither; where it chose none, the call stops, saying why.
chosen_index <- function(x, call, argument = "x") {
  at <- chosen_position(x)
  if (is.na(at)) {
    grid <- grid_of(x)
    fail(call, "`%s` is not given and best_k() chose none: %s; give one of the %s of `%s`: %s",
         grid$name, attr(at, "reason"), grid_plural(grid), argument,
         paste(setting_text(grid$values), collapse = ", "))
  }
  at
}

# The items of the i-th k: name (or number), class, and item consensus
# with their own cluster (NA for an item without a class).
item_table <- function(x, i) {
  classes <- unname(x$classes[, i])
  own <- unname(x$item_consensus[[i]][cbind(seq_along(classes), classes)])
  items <- rownames(x$classes)
  data.frame(item = if (is.null(items)) seq_along(classes) else items, class = classes,
             item_consensus = own, stringsAsFactors = FALSE)
}

# shared[a, b]: the items in class a of `from` (of k_from classes) and in
# class b of `to`; an item without a class in either is left out.
shared_items <- function(from, k_from, to, k_to) {
  known <- !is.na(from) & !is.na(to)
  matrix(tabulate((to[known] - 1L) * k_from + from[known], k_from * k_to), k_from, k_to)
}

# Cluster sizes as print() shows them: the first few of many, and how
# many clusters there are, so that a k or resolution of many clusters
# keeps the table readable.
shown_sizes <- function(sizes, most = 10L) {
  vapply(strsplit(sizes, " ", fixed = TRUE), function(each) {
    if (anyNA(each)) return(NA_character_)
    if (length(each) <= most) return(paste(each, collapse = " "))
    sprintf("%s ... (%d clusters)", paste(each[seq_len(most - 2L)], collapse = " "), length(each))
  }, "")
}

# A result with the seconds its call took since `started` (proc.time()) in
# its settings (`elapsed`); of several methods, in each method's too.
with_elapsed <- function(result, started) {
  elapsed <- round((proc.time() - started)[["elapsed"]], 2L)
  result$settings$elapsed <- elapsed
  for (m in seq_along(result$methods)) result$methods[[m]]$settings$elapsed <- elapsed
  result
}
