# The result of consensus_cluster() and consensus_from_labels(): one record
# per k (new_k_record()), made into one object of class "consensus_cluster"
# by new_consensus_cluster(), with its accessors, print() and
# as.data.frame() beside it. The exact path and the landmark path fill the
# same records; reference data add their columns to the summary. A new
# summary statistic of a k is one field of the record and one column
# below.

# What is read from the consensus of one k: its classes (one per item) and
# tree, the CDF, PAC and area from the tally summary `histogram`
# (tally_summary()), each item's consensus with each cluster and each
# cluster's consensus; through landmarks, PAC's and the CDF's standard
# errors; with keep_consensus, the consensus distance.
new_k_record <- function(classes, tree, histogram, item, cluster) {
  cdf <- cdf_of(histogram$histogram)
  list(classes = classes, tree = tree, cdf = cdf, pac = pac_of(histogram),
       area = cdf_area(cdf), item = item, cluster = cluster)
}

# The record of a k of which no pair was ever sampled together.
# Over resolutions, k is NA there: no clustering found a number of clusters.
no_consensus_record <- function(n, k, items) {
  k <- if (is.na(k)) 0L else k
  list(classes = NA_integer_, tree = NULL, cdf = NA_real_, pac = NA_real_, area = NA_real_,
       item = matrix(NA_real_, n, k, dimnames = list(items, seq_len(k))),
       cluster = stats::setNames(rep(NA_real_, k), seq_len(k)))
}

# `records`, one per k of `sampling` (new_sampling()), read with
# `settings` (consensus_settings()); through landmarks, the landmarks
# (with their jackknife groups) whose consensus the records' trees are of.
new_consensus_cluster <- function(records, sampling, settings, items, landmarks = NULL) {
  k <- sampling_cuts(sampling)
  # Named by k, or by resolution.
  settings_names <- names(sampling$labels)
  n <- ncol(sampling$labels[[1L]])
  field <- function(name) stats::setNames(lapply(records, `[[`, name), settings_names)
  column <- function(name) vapply(records, function(r) r[[name]], 0)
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
  area <- column("area")
  out$summary <- data.frame(k = k, pac = column("pac"), delta_area = delta_area(area),
                            area = area, cluster_sizes = size_text(classes, k),
                            mean_cluster_consensus = vapply(out$cluster_consensus, mean_known, 0),
                            stringsAsFactors = FALSE)
  if (!is.null(landmarks)) {
    out$landmarks <- as.vector(landmarks)
    out$landmark_groups <- attr(landmarks, "group")
    for (name in c("pac_se", "pac_low", "pac_high"))
      out$summary[[name]] <- vapply(records, function(r) if (is.null(r[[name]])) NA_real_
                                                         else r[[name]], 0)
    out$cdf_se <- matrix(NA_real_, nrow(cdf), ncol(cdf), dimnames = dimnames(cdf))
    for (i in seq_along(k)) if (!is.null(records[[i]]$cdf_se)) out$cdf_se[, i] <- records[[i]]$cdf_se
  }
  if (!is.null(sampling$found)) out <- with_resolutions(out, sampling)
  class(out) <- "consensus_cluster"
  out
}

# Which of the records have a consensus (and so classes).
with_consensus <- function(records) !vapply(records, function(r) anyNA(r$classes), NA)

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

# Without k, the accessors take best_k()'s; where best_k() has none, the
# classes are NA, with a message saying why.
consensus_classes <- function(x, k = NULL, resolution = NULL) {
  call <- sys.call()
  check_result(x, call)
  if (is.null(k) && is.null(resolution)) {
    at <- chosen_position(x)
    if (is.na(at)) {
      message(attr(at, "reason"), "; give `", result_grid(x), "` for the classes of one of ",
              paste(setting_text(result_settings(x)), collapse = ", "))
      return(stats::setNames(rep(NA_integer_, nrow(x$classes)), rownames(x$classes)))
    }
    return(x$classes[, at])
  }
  x$classes[, k_index(x, k, call, resolution = resolution)]
}

item_consensus <- function(x, k = NULL, resolution = NULL) {
  i <- k_index(x, k, sys.call(), resolution = resolution)
  x$item_consensus[[i]]
}

cluster_consensus <- function(x, k = NULL, resolution = NULL) {
  i <- k_index(x, k, sys.call(), resolution = resolution)
  x$cluster_consensus[[i]]
}

# The sizes of the consensus clusters of one k, named by cluster.
cluster_sizes <- function(x, k = NULL, resolution = NULL) {
  i <- k_index(x, k, sys.call(), resolution = resolution)
  class_sizes(x$classes[, i], x$k[i])
}

# How the consensus clusters of each k (or resolution) with a consensus
# split or persist at the next one with a consensus: one row per pair of
# clusters sharing items, the largest part of each cluster first.
cluster_splits <- function(x) {
  check_result(x, sys.call())
  setting <- result_settings(x)
  shown <- which(colSums(!is.na(x$classes)) > 0L)
  steps <- lapply(seq_len(max(0L, length(shown) - 1L)), function(s) {
    a <- shown[s]
    b <- shown[s + 1L]
    shared <- shared_items(x$classes[, a], x$k[a], x$classes[, b], x$k[b])
    at <- which(shared > 0L, arr.ind = TRUE)
    at <- at[order(at[, 1L], -shared[at]), , drop = FALSE]
    items <- shared[at]
    data.frame(from = rep(setting[a], length(items)), from_class = unname(at[, 1L]),
               to = rep(setting[b], length(items)), to_class = unname(at[, 2L]),
               items = items, share_of_from = items / rowSums(shared)[at[, 1L]],
               share_of_to = items / colSums(shared)[at[, 2L]])
  })
  if (length(steps) == 0L)
    return(data.frame(from = setting[0L], from_class = integer(), to = setting[0L],
                      to_class = integer(), items = integer(), share_of_from = numeric(),
                      share_of_to = numeric()))
  do.call(rbind, steps)
}

# What each of a result's columns was made at: its k, or its resolution;
# and which of the two, by name.
result_settings <- function(x) if (is.null(x$resolution)) x$k else x$resolution
result_grid <- function(x) if (is.null(x$resolution)) "k" else "resolution"

# shared[a, b]: the items in class a of `from` (of k_from classes) and in
# class b of `to`; an item without a class in either is left out.
shared_items <- function(from, k_from, to, k_to) {
  known <- !is.na(from) & !is.na(to)
  matrix(tabulate((to[known] - 1L) * k_from + from[known], k_from * k_to), k_from, k_to)
}

# The position of k among x's k; k = NULL is best_k()'s. `argument`: what
# the user called x. A run over resolutions is read at a resolution.
k_index <- function(x, k, call, argument = "x", resolution = NULL) {
  check_result(x, call)
  if (!is.null(resolution) || !is.null(x$resolution))
    return(resolution_index(x, k, resolution, call, argument))
  if (is.null(k)) {
    k <- choose_k(x)
    if (is.na(k))
      fail(call, "`k` is not given and best_k() has none: %s; give one of the k of `%s`: %s",
           attr(k, "reason"), argument, paste(x$k, collapse = ", "))
  }
  if (!is.numeric(k) || length(k) != 1L || !k %in% x$k)
    fail(call, "`k` must be one of the k of `%s`: %s", argument, paste(x$k, collapse = ", "))
  match(k, x$k)
}

# ---- methods -------------------------------------------------------------------

print.consensus_cluster <- function(x, digits = 4L, ...) {
  check_digits(digits, sys.call())
  n <- nrow(x$classes)
  reps <- range(vapply(x$labels, nrow, 0L))
  cat(sprintf("Consensus clustering of %d items%s over %s clusterings per %s\n", n,
              if (identical(x$path, "landmarks"))
                sprintf(" through %d landmarks (PAC from their pairs, with its standard error)",
                        length(x$landmarks)) else "",
              if (reps[1L] == reps[2L]) reps[1L] else paste(reps, collapse = " to "),
              if (is.null(x$resolution)) "k"
              else if (x$settings$cluster %in% c("leiden", "louvain")) sprintf(
                "resolution (%s on a shared-nearest-neighbour graph of %d neighbours)",
                x$settings$cluster, x$settings$neighbours)
              else if (x$settings$cluster == "bluster") "resolution (a bluster graph)"
              else "resolution"))
  print(summary_table(x$summary, x$failures, digits), row.names = FALSE)
  cat(chosen_k_text(x), "\n", sep = "")
  invisible(x)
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

# The summary as print() shows it.
summary_table <- function(s, failures, digits) {
  table <- if (is.null(s$resolution)) {
    data.frame(k = s$k, PAC = round(s$pac, digits), `delta area` = round(s$delta_area, digits),
               `cluster sizes` = shown_sizes(s$cluster_sizes), check.names = FALSE)
  } else {
    data.frame(resolution = setting_text(s$resolution),
               `clusters found` = ifelse(is.na(s$clusters_median), NA_character_, sprintf(
                 "%g (%g-%g)", s$clusters_median, s$clusters_min, s$clusters_max)),
               k = s$k, PAC = round(s$pac, digits), `cluster sizes` = shown_sizes(s$cluster_sizes),
               check.names = FALSE)
  }
  if (!is.null(s$pac_se)) {
    table$PAC <- ifelse(is.na(s$pac), NA_character_, sprintf(
      "%s (%s)", format(round(s$pac, digits), nsmall = digits),
      format(round(s$pac_se, digits), nsmall = digits)))
    names(table)[names(table) == "PAC"] <- "PAC (se)"
  }
  if (!is.null(s$rcsi)) {
    table$`reference PAC` <- round(s$pac_reference, digits)
    table$RCSI <- round(s$rcsi, max(2L, digits - 2L))
    table$`p (Holm)` <- format.pval(s$p_adjusted, digits = 2L)
  }
  if (any(failures > 0L)) table$`failed clusterings` <- as.integer(failures)
  table
}

# One row per k; with `k`, one row per item of that k: its class and its
# item consensus with its own cluster.
as.data.frame.consensus_cluster <- function(x, row.names = NULL, optional = FALSE, k = NULL,
                                            resolution = NULL, ...) {
  call <- sys.call()
  whole <- is.null(k) && is.null(resolution)
  out <- if (whole) x$summary else item_table(x, k_index(x, k, call, resolution = resolution))
  if (whole) out$failed_clusterings <- as.integer(x$failures)
  if (!is.null(row.names)) {
    if (length(row.names) != nrow(out) || anyNA(row.names) || anyDuplicated(row.names))
      fail(call, "`row.names` must give %d distinct names, one per %s", nrow(out),
           if (whole) result_grid(x) else "item")
    row.names(out) <- row.names
  }
  out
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
