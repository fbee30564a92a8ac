# The checks of consensus_cluster()'s and consensus_from_labels()'
# arguments, each stopping with the exported call, the argument and what is
# wrong with it, before any work.

# x as the clustering sees it: a numeric matrix with one row per item, or a
# dist object.
clustering_data <- function(x, call) {
  if (inherits(x, "dist")) {
    n <- attr(x, "Size")
    values <- unclass(x)
    if (!is.numeric(n) || length(n) != 1L || is.na(n) || !is.numeric(values) ||
        length(values) != n * (n - 1) / 2)
      fail(call, "`x` is not a valid dist object: its length does not match its Size attribute")
    # One pass each and no temporaries of the dist's size, unless it is bad.
    if (length(values) && (anyNA(values) || min(values) < 0 || max(values) == Inf)) {
      at <- which(is.na(values) | values < 0 | values == Inf)[1L]
      fail(call, "`x` must hold finite distances of 0 or more; pair %.0f holds %s",
           at, format(values[at]))
    }
    check_items(n, call)
    return(list(kind = "dist", x = x, n = as.integer(n), p = 0L, items = attr(x, "Labels")))
  }
  if (is.data.frame(x)) {
    if (ncol(x) == 0L)
      fail(call, "`x` has no columns: give one column per feature")
    numeric_columns <- vapply(x, is.numeric, NA)
    if (!all(numeric_columns))
      fail(call, "`x` must have numeric columns only; column %s is not",
           names(x)[which(!numeric_columns)[1L]])
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x))
    fail(call, "`x` must be a numeric matrix or data frame with one row per item, or a dist object")
  # A matrix with a class of its own (a table, say) as the numbers it holds.
  if (is.object(x)) x <- unclass(x)
  if (anyNA(x) || any(!is.finite(x)))
    fail(call, "`x` must hold finite numbers only")
  check_items(nrow(x), call)
  if (ncol(x) == 0L)
    fail(call, "`x` has no columns: give one column per feature")
  list(kind = "matrix", x = x, n = nrow(x), p = ncol(x), items = rownames(x))
}

# Two clusters of the items need at least three of them. (Every pair of
# more than max_items items does not fit a dist object: those go through
# landmarks.)
check_items <- function(n, call) {
  if (n < 3L)
    fail(call, "`x` has %d items; consensus clustering needs at least 3", n)
}

check_k <- function(k, n, call) {
  if (!is.numeric(k) || length(k) == 0L || any(!is.finite(k)) || any(k != trunc(k)))
    fail(call, "`k` must be whole numbers")
  if (any(k < 2) || any(k > n - 1))
    fail(call, "`k` must lie in 2..%d for %d items; it holds %s", n - 1L, n,
         paste(k[k < 2 | k > n - 1], collapse = ", "))
  sort(unique(as.integer(k)))
}

check_whole_number <- function(x, name, lower, call) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != trunc(x) || x < lower ||
      x > .Machine$integer.max)
    fail(call, "`%s` must be one whole number from %d to %d", name, lower, .Machine$integer.max)
  as.integer(x)
}

# The seed of set.seed(): a whole number in the integer range.
check_seed <- function(seed, call) {
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
                         seed != trunc(seed) || abs(seed) > .Machine$integer.max))
    fail(call, "`seed` must be NULL or one whole number within the integer range (as set.seed() takes)")
}

# Every subsample must have more items than the largest k, or every
# clustering of that k would fail (one cluster per item at best).
check_subsample <- function(n, p_item, k, call) {
  size <- subsample_size(n, p_item)
  if (size <= max(k))
    fail(call, "`p_item` = %s draws %d of %d items a subsample, too few for k = %d: a subsample needs more items than clusters",
         format(p_item), size, n, max(k))
}

check_share <- function(x, name, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x <= 0 || x > 1)
    fail(call, "`%s` must be one number in (0, 1]", name)
  x
}

linkages <- c("average", "complete", "single", "ward.D", "ward.D2", "mcquitty",
              "median", "centroid")

check_linkage <- function(linkage, call) {
  if (!is.character(linkage) || length(linkage) != 1L || !linkage %in% linkages)
    fail(call, "`linkage` must be one of %s", paste0("\"", linkages, "\"", collapse = ", "))
}

check_pac <- function(pac, call) {
  if (!is.numeric(pac) || length(pac) != 2L || anyNA(pac) || pac[1L] < 0 ||
      pac[2L] > 1 || pac[1L] >= pac[2L])
    fail(call, "`pac` must be two numbers 0 <= lower < upper <= 1")
}

# The clustering as a function of a subsample (rows of x, or a dist) and k,
# returning one label per item.
clustering_function <- function(cluster, linkage, data, call) {
  if (is.function(cluster))
    return(cluster)
  methods <- c("kmeans", "pam", "hclust")
  if (!is.character(cluster) || length(cluster) != 1L || !cluster %in% methods)
    fail(call, "`cluster` must be one of \"kmeans\", \"pam\", \"hclust\", or a function(x, k, ...) returning one label per item")
  if (cluster == "pam" && !requireNamespace("cluster", quietly = TRUE))
    fail(call, "`cluster = \"pam\"` needs the cluster package")
  if (cluster == "kmeans" && data$kind == "dist")
    fail(call, "`cluster = \"kmeans\"` needs the data matrix, not a dist object: give `x` as one row per item, or use \"pam\" or \"hclust\" on the dist")
  lean(switch(cluster,
    kmeans = function(x, k, ...) stats::kmeans(x, centers = k, ...)$cluster,
    pam = function(x, k, ...) cluster::pam(x, k, cluster.only = TRUE, ...),
    hclust = function(x, k, ...) {
      d <- if (inherits(x, "dist")) x else stats::dist(x)
      stats::cutree(stats::hclust(d, method = linkage, ...), k)
    }), linkage = linkage)
}

# A function made here goes to the workers with its environment: give it
# one holding only what it uses, not the frame it was made in, which holds
# the data.
lean <- function(f, ...) {
  environment(f) <- list2env(list(...), parent = topenv())
  f
}

# Stops before any work when the vectors of all pairs will not fit in the
# memory available (read where the system tells it, as on Linux). Alive at
# once while a tree is built: the sampled-together counts (4 bytes a pair,
# when resampled here), the consensus distance and the tree's copy of it
# (8 + 8), and the kept consensus of the k before; besides them, the label
# matrices (4 bytes a label) and about 1 GiB for R, the data and the
# blocks' temporaries. 40,000 items resampled here (k = 2..6, 100
# resamplings) peaked at 15.9 GB, where this asks for 17.2 GB.
#
# Through L landmarks, the same for the L landmarks, plus the label matrices
# of all items and, for PAC's standard error, three L x L matrices.
memory_need <- function(n, ks, keep, resampled = TRUE, labels = 0, landmarks = NULL) {
  among <- if (is.null(landmarks)) n else landmarks
  pairs <- among * (among - 1) / 2
  need <- pairs * (16 + if (resampled) 4 else 0) + pairs * if (keep) 8 * (ks - 1) else 0
  if (!is.null(landmarks)) need <- need + 24 * landmarks^2
  need + 4 * labels + 2^30
}

check_memory <- function(n, ks, keep, call, resampled = TRUE, labels = 0, landmarks = NULL) {
  need <- memory_need(n, ks, keep, resampled, labels, landmarks)
  available <- available_memory()
  if (is.finite(available) && need > available) {
    if (is.null(landmarks))
      fail(call, "%d items need about %.1f GB (%.0f pairs: their counts, consensus and tree%s); %.1f GB are available%s",
           n, need / 1e9, n * (n - 1) / 2, if (keep) ", and the kept consensus of every k" else "",
           available / 1e9, if (n > default_landmarks()) "; `landmarks` needs less" else "")
    fail(call, "%d items through %d landmarks need about %.1f GB (the label matrices and the landmarks' pairs); %.1f GB are available",
         n, landmarks, need / 1e9, available / 1e9)
  }
}

# Whether every pair of n items fits, in memory and in a dist object.
exact_fits <- function(n, ks, keep, resampled = TRUE, labels = 0) {
  n <= max_items && memory_need(n, ks, keep, resampled, labels) <= available_memory()
}

# The option quillmar.memory_available (unexported, for tests) stands in
# for what the system says.
available_memory <- function() {
  given <- getOption("quillmar.memory_available")
  if (!is.null(given)) return(given)
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character(0),
                   warning = function(w) character(0))
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1L) return(Inf)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

