# The distance between items that "pam", "hclust" or a clustering function
# of the user's sees: computed on each subsample (its items, and its
# features when p_feature < 1), once per resampling for all k.

distances <- c("euclidean", "pearson", "spearman", "manhattan", "maximum", "canberra",
               "binary", "minkowski")

# NULL when the clustering gets the subsample's rows as they are (Euclidean
# distance, which kmeans and pam compute themselves and "hclust" by dist()),
# else a function of the subsample's rows returning a dist.
distance_function <- function(distance, refuses, data, cor_use, call) {
  check_missing(data, distance, cor_use, call)
  if (is.character(distance) && length(distance) == 1L && identical(distance, "euclidean"))
    return(NULL)
  if (!is.function(distance) &&
      (!is.character(distance) || length(distance) != 1L || is.na(distance)))
    fail(call, "`distance` must be one of %s, or a function(x) returning a dist object between the rows of x",
         paste0("\"", distances, "\"", collapse = ", "))
  if (is.character(distance) && !distance %in% distances)
    fail(call, "`distance` \"%s\" is unknown: use one of %s, or a function(x) returning a dist object",
         distance, paste0("\"", distances, "\"", collapse = ", "))
  shown <- if (is.character(distance)) sprintf("\"%s\"", distance) else "a function"
  if (data$kind == "dist")
    fail(call, "`distance` = %s needs the data matrix: `x` is a dist object already, which the clustering takes as it is",
         shown)
  if (!is.null(refuses$distance)) fail(call, refuses$distance, shown)
  if (is.function(distance)) {
    arguments <- formals(distance)
    needed <- names(arguments)[vapply(arguments, function(a) identical(a, quote(expr = )), NA)]
    if (!length(arguments) || length(setdiff(needed, "...")) > 1L ||
        (length(needed) == 1L && names(arguments)[1L] != needed && needed != "..."))
      fail(call, "`distance` must be a function of one argument, the subsample's rows (other arguments need defaults)")
    return(distance)
  }
  if (distance %in% c("pearson", "spearman")) {
    constant <- which(unlist(item_blocks(data, function(rows) apply(rows, 1L, function(row) {
      row <- row[!is.na(row)]
      all(row == row[1L])
    }))))
    if (length(constant))
      fail(call, "`distance` = \"%s\" is 1 - the correlation between items, which is undefined for %s %s with the same value in every feature",
           distance, if (length(constant) == 1L) "item" else "items",
           name_list(if (!is.null(data$items)) data$items[constant] else constant))
  }
  distance_by(distance, cor_use)
}

# Missing values in `x`: taken where the distance skips them (stats::dist()'s
# distances, which scale up the sum over the features both items have;
# correlations over pairwise-complete or complete observations; a distance
# or clustering function of the user's, which sees them), refused where
# nothing would.
check_missing <- function(data, distance, cor_use, call) {
  if (!is.character(cor_use) || length(cor_use) != 1L || !cor_use %in% correlation_uses)
    fail(call, "`cor_use` must be one of %s", paste0("\"", correlation_uses, "\"", collapse = ", "))
  correlation <- is.character(distance) && length(distance) == 1L &&
    distance %in% c("pearson", "spearman")
  if (cor_use != "everything" && !correlation)
    fail(call, "`cor_use` is for `distance = \"pearson\"` or \"spearman\"; with another distance it would change nothing")
  if (!isTRUE(data$missing)) return(invisible())
  empty <- which(unlist(item_blocks(data, function(rows) rowSums(!is.na(rows)))) == 0L)
  if (length(empty))
    fail(call, "`x` has no values for %s %s: every distance to %s is missing; leave %s out",
         if (length(empty) == 1L) "item" else "items",
         name_list(if (!is.null(data$items)) data$items[empty] else empty),
         if (length(empty) == 1L) "it" else "them", if (length(empty) == 1L) "it" else "them")
  if (correlation && cor_use == "everything")
    fail(call, "`x` holds missing values (NA): with `distance = \"%s\"`, give `cor_use = \"pairwise.complete.obs\"` (each pair's correlation over the features both have) or \"complete.obs\"",
         distance)
}

# How correlations treat missing values, as stats::cor()'s `use`.
correlation_uses <- c("everything", "pairwise.complete.obs", "complete.obs")

# The distance `method` as a function of a subsample's rows, made here so
# that its environment holds the method alone (it goes to the workers).
distance_by <- function(method, cor_use = "everything") {
  force(method)
  force(cor_use)
  f <- if (method %in% c("pearson", "spearman")) function(x) correlation_distance(x, method, cor_use)
       else function(x) stats::dist(x, method = method)
  # Each pair's distance depends on those two items alone, unless complete
  # observations leave out the features where any item of the subsample
  # lacks a value.
  structure(f, each_pair = cor_use != "complete.obs")
}

# 1 - the correlation between the rows of x (Pearson or Spearman), the
# distance ConsensusClusterPlus offers for hierarchical clustering.
correlation_distance <- function(x, method, use = "everything") {
  d <- stats::as.dist(1 - suppressWarnings(stats::cor(t(x), method = method, use = use)))
  if (anyNA(d))
    stop("an item has the same value in every feature drawn, or too few values shared with another, so a correlation is undefined")
  d
}

# The subsample as the clustering sees it: its rows, or their distance.
# Returns the dist, or a "bad_clustering" (a user's function that returned
# no dist of the subsample's items), or an error of the distance.
subsample_distance <- function(distance, sub) {
  d <- tryCatch(distance(sub), error = function(e) e)
  # Every k's clustering of the subsample fails with it; the message says
  # it was the distance.
  if (inherits(d, "error")) return(simpleError(paste("the distance failed:", conditionMessage(d))))
  size <- nrow(sub)
  what <- if (!inherits(d, "dist")) paste("an object of class", class(d)[1L])
    else if (!isTRUE(attr(d, "Size") == size) || length(d) != size * (size - 1) / 2)
      sprintf("a dist of %s items", if (is.null(attr(d, "Size"))) "unknown (no Size)" else format(attr(d, "Size")))
    else if (!is.numeric(d) || anyNA(d) || any(d < 0) || any(!is.finite(d)))
      "NA, negative or infinite distances"
  if (is.null(what)) return(d)
  structure(list(message = sprintf(
    "`distance` returned %s for a subsample of %d items; it must return a dist object of finite distances of 0 or more between them",
    what, size)), class = "bad_clustering")
}
