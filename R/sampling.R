# The clusterings of a run as the consensus reads them (the sampling): one
# label matrix per value of the grid (rows: clusterings, columns: items),
# which items each clustering drew, and what is known of how they were
# made. Made by the resampling (resample.R) or from a user's labels, read
# by every summary.

# Clusterings to summarise: `labels`, label matrices, one per value of
# `grid` (new_grid(), named by the values); `drawn`, the 0/1 matrix of the
# items each resampling drew, or NULL when the labels say which items were
# sampled; own_sampling, per matrix, whether its sampled-together counts
# are read off its own labels (all TRUE when drawn is NULL). Anything else
# known of how they were made rides along (failed_rows: per matrix, the
# clusterings that failed). Over resolutions, the clusters each clustering
# found and the number each consensus is cut at are read once here
# (with_clusters_found()).
new_sampling <- function(labels, drawn, own_sampling, grid = NULL, ...) {
  if (is.null(drawn)) own_sampling <- rep(TRUE, length(labels))
  sampling <- list(labels = labels, drawn = drawn, own_sampling = own_sampling, grid = grid, ...)
  if (over_resolutions(grid)) sampling <- with_clusters_found(sampling)
  sampling
}

# The sampling of the items `items` alone.
sampling_of_items <- function(sampling, items) {
  sampling$labels <- lapply(sampling$labels, function(m) m[, items, drop = FALSE])
  if (!is.null(sampling$drawn)) sampling$drawn <- sampling$drawn[, items, drop = FALSE]
  sampling
}

# Who was sampled together in each clustering of the i-th k: the items each
# resampling drew, or the labelled entries of its own labels (NULL when
# that is every entry).
sampled_rows <- function(sampling, i) {
  if (sampling$own_sampling[i]) labelled_matrix(sampling$labels[[i]]) else sampling$drawn
}

# The number of classes each consensus is cut into: its k, or at a
# resolution the number of clusters found most often there.
sampling_cuts <- function(sampling) {
  if (over_resolutions(sampling$grid)) sampling$cuts else as.integer(sampling$grid$values)
}

# The number of clusters each clustering of a label matrix found (NA for
# one that labelled nothing).
clusters_found <- function(labels) {
  found <- apply(labels, 1L, function(row) length(unique(row[row > 0L])))
  found[found == 0L] <- NA_integer_
  found
}

# The number of consensus classes at each resolution: the number of
# clusters found most often across its clusterings (the smaller among
# ties), at least 1.
modal_clusters <- function(found) {
  found <- found[!is.na(found)]
  if (!length(found)) return(NA_integer_)
  counts <- tabulate(found)
  as.integer(which.max(counts))
}

# A sampling of resolutions with the number of clusters each clustering
# found (`found`, per resolution) and the number of consensus classes of
# each resolution (`cuts`: the most frequent number found; NA where no
# clustering succeeded, as it has no consensus).
with_clusters_found <- function(sampling) {
  sampling$found <- lapply(seq_along(sampling$labels), function(i) {
    found <- clusters_found(sampling$labels[[i]])
    found[sampling$failed_rows[[i]]] <- NA_integer_
    found
  })
  names(sampling$found) <- names(sampling$labels)
  sampling$cuts <- vapply(sampling$found, modal_clusters, 0L)
  sampling
}
