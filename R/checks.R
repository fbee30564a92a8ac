# The checks of the exported functions' arguments. Each stops before any
# work with an error of the exported call (`call`) that names the argument
# and what is wrong with it. Checks that read a form of their own (label
# forms, distances, clustering methods, landmarks, checkpoint folders, the
# plot's device) live with it, in labels.R, distance.R, clustering.R,
# landmarks.R, checkpoint.R and plots.R, and fail through fail() alike.

# Stops with `message` (sprintf() of the rest) as an error of `call`.
fail <- function(call, message, ...) {
  stop(simpleError(if (...length()) sprintf(message, ...) else message, call))
}

# "\"a\", \"b\", \"c\" and 2 more": the first few of some names.
name_list <- function(x) {
  shown <- paste0("\"", utils::head(x, 3L), "\"", collapse = ", ")
  if (length(x) > 3L) paste0(shown, " and ", length(x) - 3L, " more") else shown
}

# Each k or resolution as text: up to six significant digits, in plain
# notation (0.0001, 10000), each on its own, so that no value takes
# another's notation or width. The grid holds no two that read alike
# (check_resolution()).
setting_text <- function(values) trimws(formatC(as.numeric(values), digits = 6L, format = "fg"))

article <- function(word) if (grepl("^[aeiou]", word)) "an" else "a"

missing_labels <- function(call) {
  fail(call, "`labels` is missing: give the clusterings, one row per clustering and one column per item")
}

# Arguments of the call named by an abbreviation, which R matches to the
# function's own arguments before `...`: `s = 2` meant for a clustering
# function becomes the seed. Said, since it may have been meant there.
warn_abbreviated <- function(call, f) {
  own <- names(formals(f))
  before_dots <- own[seq_len(match("...", own, nomatch = length(own) + 1L) - 1L)]
  given <- setdiff(names(call)[-1L], c("", own))
  taken <- before_dots[pmatch(given, before_dots)]
  if (any(!is.na(taken)))
    warning(simpleWarning(sprintf(
      "%s taken as %s, which %s abbreviate%s; if meant for the clustering, give %s in full and name the clustering's argument otherwise",
      paste0("`", given[!is.na(taken)], "`", collapse = ", "),
      paste0("`", taken[!is.na(taken)], "`", collapse = ", "),
      if (sum(!is.na(taken)) == 1L) "it" else "they",
      if (sum(!is.na(taken)) == 1L) "s" else "",
      if (sum(!is.na(taken)) == 1L) "that argument" else "those arguments"), call))
}

check_flag <- function(x, name, call) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    fail(call, "`%s` must be TRUE or FALSE", name)
}

check_whole_number <- function(x, name, lower, call) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x != trunc(x) || x < lower ||
      x > .Machine$integer.max)
    fail(call, "`%s` must be one whole number from %d to %d", name, lower, .Machine$integer.max)
  as.integer(x)
}

# A share of items or features: one number in (0, 1].
check_share <- function(x, name, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x <= 0 || x > 1)
    fail(call, "`%s` must be one number in (0, 1]", name)
  x
}

# One number in [0, 1].
check_unit_interval <- function(x, name, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || x > 1)
    fail(call, "`%s` must be one number in [0, 1]", name)
}

# The seed of set.seed(): a whole number in the integer range.
check_seed <- function(seed, call) {
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
                         seed != trunc(seed) || abs(seed) > .Machine$integer.max))
    fail(call, "`seed` must be NULL or one whole number within the integer range (as set.seed() takes)")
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

# Every subsample must have more items than the largest k, or every
# clustering of that k would fail (one cluster per item at best); over
# resolutions (k NULL), at least 3, for two clusters.
check_subsample <- function(n, p_item, k, call) {
  size <- subsample_size(n, p_item)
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

# The items landmarks may be drawn from under `weights` (NULL: all).
drawable_items <- function(weights, landmarks, call) {
  if (is.null(weights) || all(weights > 0)) return(NULL)
  pool <- which(weights > 0)
  if (landmarks > length(pool))
    fail(call, "`landmarks` (%d) must be at most the %d items of `item_weights` above 0",
         landmarks, length(pool))
  pool
}

linkages <- c("average", "complete", "single", "ward.D", "ward.D2", "mcquitty",
              "median", "centroid")

check_linkage <- function(linkage, call, name = "linkage") {
  if (!is.character(linkage) || length(linkage) != 1L || !linkage %in% linkages)
    fail(call, "`%s` must be one of %s", name, paste0("\"", linkages, "\"", collapse = ", "))
}

check_pac <- function(pac, call) {
  if (!is.numeric(pac) || length(pac) != 2L || anyNA(pac) || pac[1L] < 0 ||
      pac[2L] > 1 || pac[1L] >= pac[2L])
    fail(call, "`pac` must be two numbers 0 <= lower < upper <= 1")
}

check_alpha <- function(alpha, call) {
  if (!is.numeric(alpha) || length(alpha) != 1L || is.na(alpha) || alpha <= 0 || alpha >= 1)
    fail(call, "`alpha` must be one number in (0, 1)")
}

check_digits <- function(digits, call) {
  if (!is.numeric(digits) || length(digits) != 1L || is.na(digits) || digits != trunc(digits) ||
      digits < 0 || digits > 15)
    fail(call, "`digits` must be one whole number from 0 to 15")
}

check_result <- function(x, call) {
  if (missing(x) || !inherits(x, "consensus_cluster"))
    fail(call, "`x` must be a result of consensus_cluster() or consensus_from_labels()")
}

# Doubles must hold whole numbers in R's integer range, or NA. Enough digits
# to show why a number is not whole; where(i) says where the i-th value is.
check_whole <- function(x, what, call, where) {
  bad <- !is.na(x) & (!is.finite(x) | x != trunc(x) | abs(x) > .Machine$integer.max)
  if (any(bad)) {
    i <- which(bad)[1L]
    fail(call, "%s must hold whole numbers within the integer range (or NA); at %s it holds %s",
         what, where(i), format(x[i], digits = 17))
  }
}

# A suggested package that `what` (an argument's value, in words) needs.
need_package <- function(package, what, call) {
  if (!requireNamespace(package, quietly = TRUE))
    fail(call, "%s needs the %s package; install it, or give another `cl`", what, package)
}

# The counts to add to (NULL: from zero), checked so that the compiled
# code's additions cannot pass the integer range.
check_counts <- function(counts, n, clusterings, call) {
  pairs <- pairs_of(n)
  if (is.null(counts))
    return(NULL)
  if (inherits(counts, "co_label_counts")) {
    size <- attr(counts, "Size")
    if (!is.numeric(size) || length(size) != 1L || is.na(size) || size != n)
      fail(call, "`counts` is for %s items, `labels` has %d",
           format(size), n)
  } else if (is.object(counts)) {
    fail(call, "`counts` must be an integer vector, such as an earlier result of co_label_counts(), not an object of class %s",
         class(counts)[1L])
  }
  if (!is.integer(counts))
    fail(call, "`counts` must be an integer vector, such as an earlier result of co_label_counts(), not %s",
         typeof(counts))
  if (length(counts) != pairs)
    fail(call, "`counts` has length %.0f; %d items need %.0f pair counts",
         length(counts), n, pairs)
  if (pairs > 0) {
    if (anyNA(counts))
      fail(call, "`counts` holds NA at position %.0f", which(is.na(counts))[1L])
    if (min(counts) < 0L)
      fail(call, "`counts` holds a negative count, %d at position %.0f; counts are 0 or more",
           min(counts), which(counts < 0L)[1L])
    if (as.double(max(counts)) + clusterings > .Machine$integer.max)
      fail(call, "`counts` holds %d; adding %.0f clusterings could pass the integer maximum",
           max(counts), clusterings)
  }
  attributes(counts) <- NULL
  counts
}

# Reference data need the features' covariance, and values that are not
# all alike under the distance.
check_reference <- function(reference, data, distance, call) {
  reference <- check_whole_number(reference, "reference", 0, call)
  if (reference > 0L && data$kind == "dist")
    fail(call, "`reference` data are drawn with the features' covariance, which a dist object does not have: give `x` as the data matrix, or `reference = 0`")
  if (reference > 0L && isTRUE(data$missing))
    fail(call, "`reference` data are drawn with the features' covariance, which `x` with missing values (NA) does not give: use `reference = 0`, or impute them first")
  if (reference > 0L && identical(distance, "binary"))
    fail(call, "`reference` data are Gaussian, without the zeros that `distance = \"binary\"` compares: with it every reference distance is 0; use `reference = 0`")
  reference
}

# The k of each label matrix: `k`, or the list's names when they are all
# whole numbers; both, only when they agree.
check_labels_k <- function(labels, k, call) {
  named <- suppressWarnings(as.numeric(names(labels)))
  if (is.null(names(labels)) || anyNA(named) || any(named != trunc(named))) named <- NULL
  if (is.null(k)) {
    if (is.null(named))
      fail(call, "give `k`, or name the elements of `labels` by their k")
    return(named)
  }
  if (!is.numeric(k) || anyNA(k))
    fail(call, "`k` must be whole numbers, one for each element of `labels`")
  if (length(k) != length(labels))
    fail(call, "`k` must give one k for each of the %d elements of `labels`", length(labels))
  if (!is.null(named) && !identical(as.numeric(k), named))
    fail(call, "`k` (%s) disagrees with the names of `labels` (%s); give one or the other",
         paste(k, collapse = ", "), paste(names(labels), collapse = ", "))
  k
}
