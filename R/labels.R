# Turning the forms users keep clusterings in into the integer matrix the
# compiled routine reads: one row per clustering, one column per item, 0 or
# NA for "not labelled". Only equality within a clustering matters and the
# compiled code codes each tile of labels itself, so numbers are passed as
# they are and text is coded once for all clusterings together. Items are
# matched by name in one place, match_items().

# hclust has the same bound: the packed pair vector must stay below 2^31.
max_items <- 65536L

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

# Which entries of a label matrix are labelled: neither NA nor 0.
is_labelled <- function(labels) !is.na(labels) & labels != 0L

# Whether no entry of a label matrix is labelled.
nothing_labelled <- function(labels) !any(labels != 0L, na.rm = TRUE)

# The 0/1 matrix of labelled entries, or NULL when every entry is labelled
# (then every pair was sampled together in every row).
labelled_matrix <- function(labels) {
  if (!anyNA(labels) && all(labels != 0L))
    return(NULL)
  labelled <- is_labelled(labels)
  storage.mode(labelled) <- "integer"
  labelled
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

# ---- items matched by name -----------------------------------------------------

# How the item names `these` line up with `known`: `order`, the position in
# `these` of each known item, when both name the same distinct items;
# otherwise NULL, with the names only `these` has and only `known` has.
match_items <- function(known, these) {
  if (length(these) == length(known) && !anyDuplicated(these) && !anyDuplicated(known) &&
      setequal(these, known))
    return(list(order = match(known, these)))
  list(order = NULL, extra = setdiff(these, known), missing = setdiff(known, these))
}

# `values`, one per item of `data`, as the user gave them as `argument`
# (each value a `what`, of plural `whats`): a vector or factor of as many
# values as items, put in the data's order of items where both are named.
item_values <- function(values, argument, data, call, what = "label", whats = "labels") {
  if (!is.atomic(values) || is.null(values) || length(dim(values)) > 1L && min(dim(values)) > 1L)
    fail(call, "`%s` must be a vector or factor of one %s per item of `x`", argument, what)
  if (length(values) != data$n)
    fail(call, "`%s` has %d %s for the %d items of `x`", argument, length(values), whats, data$n)
  if (!is.null(names(values)) && !is.null(data$items) && !identical(names(values), data$items)) {
    matched <- match_items(data$items, names(values))
    if (is.null(matched$order))
      fail(call, "`%s` is named, but not by the items of `x`%s", argument,
           item_difference(matched, sprintf("`%s`", argument), "`x`"))
    values <- values[matched$order]
  }
  values
}

# The end of the message of a failed match_items(), `these` and `known`
# being what the two sides are called.
item_difference <- function(matched, these, known) {
  paste0(if (length(matched$extra)) paste0("; only ", these, " has ", name_list(matched$extra)) else "",
         if (length(matched$missing)) paste0("; only ", known, " has ", name_list(matched$missing))
         else if (!length(matched$extra)) "; an item name appears twice" else "")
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
    matched <- match_items(items, these)
    if (is.null(matched$order))
      fail(call, "clustering %d of `labels` names other items than clustering %d%s", r, named[1L],
           item_difference(matched, paste("clustering", r), paste("clustering", named[1L])))
    labels[[r]] <- labels[[r]][matched$order]
  }
  structure(labels, items = items)
}

# Earlier counts and new labels must speak of the same items in the same
# order: by name when both name their items (the labels' columns are put in
# the counts' order), and the names of either side are kept.
align_items <- function(input, counts, call) {
  known <- if (inherits(counts, "co_label_counts")) attr(counts, "Labels")
  if (is.null(known))
    return(input)
  if (is.null(input$items) || ncol(input$labels) == 0L) {
    if (ncol(input$labels) == 0L)
      input$labels <- matrix(0L, nrow(input$labels), length(known))
    input$items <- known
    return(input)
  }
  matched <- match_items(known, input$items)
  if (is.null(matched$order))
    fail(call, "`labels` and `counts` name different items%s",
         item_difference(matched, "`labels`", "`counts`"))
  if (!identical(matched$order, seq_along(known)))
    input$labels <- input$labels[, matched$order, drop = FALSE]
  input$items <- known
  input
}

# The i-th label matrix of consensus_from_labels() (`matrix`, as from
# label_matrix()) in the order of `items`, the first one's, where it names
# the same items in another order.
align_label_matrix <- function(matrix, items, i, call) {
  these <- matrix$items
  if (identical(these, items)) return(matrix)
  order <- if (!is.null(items) && !is.null(these)) match_items(items, these)$order
  if (is.null(order))
    fail(call, "every label matrix must name its items alike: element %d differs from element 1", i)
  matrix$labels <- matrix$labels[, order, drop = FALSE]
  matrix
}
