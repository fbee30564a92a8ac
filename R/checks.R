# The checks of the exported functions' arguments. Each stops before any
# work with an error of the exported call (`call`) that names the argument
# and what is wrong with it. Checks that read a form of their own (label
# forms, counts, distances, clustering methods, the resampling design,
# landmarks, checkpoint folders, the plot's device) live with it, in
# labels.R, api-counts.R, distance.R, clustering.R, run.R, landmarks.R,
# checkpoint.R and plot_device.R, and fail through fail() alike.

# Stops with `message` (sprintf() of the rest) as an error of `call`.
fail <- function(call, message, ...) {
  stop(simpleError(if (...length()) sprintf(message, ...) else message, call))
}

# "\"a\", \"b\", \"c\" and 2 more": the first few of some names.
name_list <- function(x) {
  shown <- paste0("\"", utils::head(x, 3L), "\"", collapse = ", ")
  if (length(x) > 3L) paste0(shown, " and ", length(x) - 3L, " more") else shown
}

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

linkages <- c("average", "complete", "single", "ward.D", "ward.D2", "mcquitty",
              "median", "centroid")

check_linkage <- function(linkage, call, name = "linkage") {
  if (!is.character(linkage) || length(linkage) != 1L || !linkage %in% linkages)
    fail(call, "`%s` must be one of %s", name, paste0("\"", linkages, "\"", collapse = ", "))
}

# What a consensus of given labels is summarised with.
check_summary_settings <- function(linkage, pac, keep_consensus, progress, call) {
  check_linkage(linkage, call)
  check_pac(pac, call)
  check_flag(keep_consensus, "keep_consensus", call)
  check_flag(progress, "progress", call)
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
  if (!missing(x) && inherits(x, "consensus_methods"))
    fail(call, "`x` is a run over several methods: give one method's result, such as `x$methods$%s`",
         names(x$methods)[1L])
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

# A suggested package that `what` (an argument's value, in words) needs,
# and what else the user may do (`otherwise`). With `loaded` FALSE,
# installed is enough: what needs it loads it where it runs.
need_package <- function(package, what, call, otherwise = NULL, loaded = TRUE) {
  there <- if (loaded) requireNamespace(package, quietly = TRUE)
           else nzchar(system.file(package = package))
  if (!there)
    fail(call, "%s needs the %s package; install it%s", what, package,
         if (is.null(otherwise)) "" else paste0(", or ", otherwise))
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
