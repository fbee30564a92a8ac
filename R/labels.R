# Turning the forms users keep clusterings in into the integer matrix the
# compiled routine reads: one row per clustering, one column per item, 0 or
# NA for "not labelled". Only equality within a clustering matters and the
# compiled code codes each tile of labels itself, so numbers are passed as
# they are and text is coded once for all clusterings together.

# hclust has the same bound: the packed pair vector must stay below 2^31.
max_items <- 65536L

# Stops with `message` (sprintf() of the rest) as an error of `call`, the
# exported function the user called.
fail <- function(call, message, ...) {
  stop(simpleError(if (...length()) sprintf(message, ...) else message, call))
}

missing_labels <- function(call) {
  fail(call, "`labels` is missing: give the clusterings, one row per clustering and one column per item")
}

article <- function(word) if (grepl("^[aeiou]", word)) "an" else "a"

# list(labels = integer matrix, items = item names or NULL).
# `limit`: refuse more items than every pair of which can be held.
label_matrix <- function(labels, call, limit = TRUE) {
  items <- NULL
  if (is.data.frame(labels)) {
    if (.row_names_info(labels) > 0L) items <- row.names(labels)
    n <- nrow(labels)
    labels <- as.list(labels)
    if (length(labels) == 0L)  # no clusterings, but the items are known
      return(list(labels = matrix(0L, 0L, n), items = items))
  }
  if (is.matrix(labels)) {
    m <- matrix_labels(labels, call)
    items <- colnames(labels)
  } else if (is.list(labels) && !is.object(labels)) {
    if (is.null(items)) {
      labels <- align_clusterings(labels, call)
      items <- attr(labels, "items")
    }
    m <- list_labels(labels, call)
  } else {
    fail(call, "`labels` must be a matrix (one row per clustering, one column per item), a list of clusterings or a data frame, not %s",
         if (is.atomic(labels) && length(labels) == 1L && !is.object(labels)) "a scalar"
         else if (is.atomic(labels) && !is.object(labels))
           sprintf("%s %s vector (one clustering goes in a list, or a one-row matrix)",
                   article(typeof(labels)), typeof(labels))
         else paste("an object of class", class(labels)[1L]))
  }
  if (limit && ncol(m) > max_items)
    fail(call, "`labels` has %d items; at most %d are supported", ncol(m), max_items)
  list(labels = m, items = if (!is.null(items)) as.character(items))
}

matrix_labels <- function(labels, call) {
  if (is.object(labels) && !identical(class(labels), c("matrix", "array")))
    fail(call, "`labels` must be a plain integer or double matrix, not an object of class %s",
         class(labels)[1L])
  if (is.integer(labels))
    return(labels)
  if (!is.double(labels))
    fail(call, "`labels` must be an integer or double matrix, not a %s matrix", typeof(labels))
  check_whole(labels, "`labels`", call, function(i) {
    sprintf("row %.0f, column %.0f", (i - 1) %% nrow(labels) + 1, (i - 1) %/% nrow(labels) + 1)
  })
  storage.mode(labels) <- "integer"
  labels
}

# Clusterings in a list that name their items are matched by name, to the
# first named one's order; unnamed ones are taken by position. The item
# names go in attribute "items".
align_clusterings <- function(labels, call) {
  named <- which(vapply(labels, function(x) !is.null(names(x)), NA))
  if (!length(named))
    return(labels)
  items <- names(labels[[named[1L]]])
  if (anyDuplicated(items))
    fail(call, "clustering %d of `labels` names item \"%s\" twice; item names must be unique",
         named[1L], items[anyDuplicated(items)])
  for (r in named[-1L]) {
    these <- names(labels[[r]])
    if (identical(these, items)) next
    if (length(these) != length(items) || anyDuplicated(these) || !setequal(these, items)) {
      extra <- setdiff(these, items)
      missing <- setdiff(items, these)
      fail(call, "clustering %d of `labels` names other items than clustering %d%s%s",
           r, named[1L],
           if (length(extra)) paste0("; only clustering ", r, " has ", name_list(extra)) else "",
           if (length(missing)) paste0("; only clustering ", named[1L], " has ", name_list(missing))
           else if (!length(extra)) "; an item name appears twice" else "")
    }
    labels[[r]] <- labels[[r]][match(items, these)]
  }
  structure(labels, items = items)
}

# Each clustering's labels as integers: numbers as they are, factors by
# their codes (an NA level is unlabelled, like NA itself), text by one
# coding shared by all clusterings.
list_labels <- function(labels, call) {
  if (length(labels) == 0L)
    return(matrix(0L, 0L, 0L))
  n <- length(labels[[1L]])
  kinds <- vapply(labels, label_kind, "")
  lengths <- lengths(labels)
  for (r in which(kinds %in% c("not a vector", "classed") | !nzchar(kinds) | lengths != n)) {
    x <- labels[[r]]
    what <- sprintf("clustering %d of `labels`", r)
    if (kinds[r] == "not a vector")
      fail(call, "%s must be a vector", what)
    if (kinds[r] == "classed")
      fail(call, "%s is an object of class %s; give labels as integers, whole doubles, factors or character",
           what, class(x)[1L])
    if (!nzchar(kinds[r]))
      fail(call, "%s must be integer, double, factor or character, not %s", what, typeof(x))
    fail(call, "%s has %d items, clustering 1 has %d; all must have the same length",
         what, length(x), n)
  }
  out <- matrix(0L, length(labels), n)
  text <- kinds == "character"
  if (any(text)) {
    # One coding for all text clusterings: equal text, equal code.
    values <- unlist(labels[text], use.names = FALSE)
    out[text, ] <- matrix(match(values, unique(values[!is.na(values)])),
                          sum(text), n, byrow = TRUE)
  }
  for (r in which(kinds == "factor")) {
    x <- labels[[r]]
    codes <- unclass(x)
    attributes(codes) <- NULL
    na_level <- which(is.na(levels(x)))
    if (length(na_level)) codes[codes %in% na_level] <- NA_integer_
    out[r, ] <- codes
  }
  numbers <- kinds %in% c("integer", "double")
  if (any(numbers)) {
    values <- unlist(labels[numbers], use.names = FALSE)
    if (is.double(values)) {
      rows <- which(numbers)
      check_whole(values, "`labels`", call, function(i) {
        sprintf("clustering %d, item %.0f", rows[(i - 1) %/% n + 1], (i - 1) %% n + 1)
      })
    }
    out[numbers, ] <- matrix(as.integer(values), sum(numbers), n, byrow = TRUE)
  }
  out
}

# What a clustering is: "integer", "double", "factor", "character",
# "classed" (a Date or other classed vector), "not a vector", or "" for
# another type.
label_kind <- function(x) {
  if (!is.atomic(x) || !is.null(dim(x))) return("not a vector")
  if (is.factor(x)) return("factor")
  if (is.object(x)) return("classed")
  if (is.integer(x) || is.double(x) || is.character(x)) typeof(x) else ""
}

# Doubles must hold whole numbers in R's integer range, or NA. Enough digits
# to show why a number is not whole.
check_whole <- function(x, what, call, where) {
  bad <- !is.na(x) & (!is.finite(x) | x != trunc(x) | abs(x) > .Machine$integer.max)
  if (any(bad)) {
    i <- which(bad)[1L]
    fail(call, "%s must hold whole numbers within the integer range (or NA); at %s it holds %s",
         what, where(i), format(x[i], digits = 17))
  }
}
