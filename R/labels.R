# Turning the forms users keep clusterings in into the integer matrix the
# compiled routine reads: one row per clustering, one column per item, 0 for
# "not labelled".

# hclust has the same bound: the packed pair vector must stay below 2^31.
max_items <- 65536L

label_matrix <- function(labels) {
  if (is.data.frame(labels)) {
    items <- if (.row_names_info(labels) > 0L) row.names(labels)
    labels <- as.list(labels)
  } else {
    items <- NULL
  }
  if (is.matrix(labels)) {
    m <- matrix_labels(labels)
  } else if (is.list(labels)) {
    m <- list_labels(labels)
    if (is.null(items)) items <- names(labels[[1L]])
  } else {
    stop("`labels` must be a matrix (one row per clustering, one column per ",
         "item), a list of clusterings or a data frame, not ",
         if (is.atomic(labels) && length(labels) == 1L) "a scalar"
         else paste("an object of class", class(labels)[1L]),
         call. = FALSE)
  }
  if (ncol(m) > max_items)
    stop(sprintf("`labels` has %d items; at most %d are supported",
                 ncol(m), max_items), call. = FALSE)
  if (is.null(items)) items <- colnames(labels)
  list(labels = m, items = if (!is.null(items)) as.character(items))
}

# Only equality within one clustering matters, so labels that span more than
# the compiled code packs into bit planes are recoded to 1..K row by row.
matrix_labels <- function(labels) {
  if (is.integer(labels)) {
    m <- labels
  } else if (is.double(labels)) {
    check_whole(labels, "`labels`", function(i) {
      sprintf("row %d, column %d", (i - 1) %% nrow(labels) + 1,
              (i - 1) %/% nrow(labels) + 1)
    })
    m <- labels
    storage.mode(m) <- "integer"
  } else {
    stop("`labels` must be an integer or double matrix, not a ",
         typeof(labels), " matrix", call. = FALSE)
  }
  # min() and max() make no copy of a large matrix (range() does); a 0
  # inside the span is harmless.
  hi <- suppressWarnings(max(m, na.rm = TRUE))  # -Inf when all NA
  if (is.finite(hi) && as.double(hi) - min(m, na.rm = TRUE) >= 15)
    m <- recode_rows(m)
  m
}

recode_rows <- function(m) {
  for (i in seq_len(nrow(m))) {
    x <- m[i, ]
    m[i, ] <- recode(x, x != 0L & !is.na(x))
  }
  m
}

# 1..K in order of first appearance for the labelled entries, 0 otherwise.
recode <- function(x, labelled) {
  codes <- match(x, unique(x[labelled]), nomatch = 0L)
  codes[!labelled] <- 0L
  codes
}

list_labels <- function(labels) {
  if (length(labels) == 0L)
    return(matrix(0L, 0L, 0L))
  n <- length(labels[[1L]])
  codes <- lapply(seq_along(labels), function(r) {
    x <- labels[[r]]
    what <- sprintf("clustering %d of `labels`", r)
    if (!is.atomic(x) || !is.null(dim(x)))
      stop(what, " must be a vector", call. = FALSE)
    if (length(x) != n)
      stop(sprintf("%s has %d items, clustering 1 has %d; all must have the same length",
                   what, length(x), n), call. = FALSE)
    if (is.factor(x)) {
      recode(as.integer(x), !is.na(x))
    } else if (is.character(x)) {
      recode(x, !is.na(x))
    } else if (is.integer(x) || is.double(x)) {
      if (is.double(x))
        check_whole(x, what, function(i) sprintf("item %d", i))
      recode(x, !is.na(x) & x != 0)
    } else {
      stop(what, " must be integer, double, factor or character, not ",
           typeof(x), call. = FALSE)
    }
  })
  matrix(unlist(codes, use.names = FALSE), nrow = length(labels), byrow = TRUE)
}

# Doubles must hold whole numbers in R's integer range, or NA.
check_whole <- function(x, what, where) {
  bad <- !is.na(x) & (!is.finite(x) | x != trunc(x) | abs(x) > .Machine$integer.max)
  if (any(bad)) {
    i <- which(bad)[1L]
    stop(sprintf("%s must hold whole numbers within the integer range (or NA); at %s it holds %s",
                 what, where(i), format(x[i], digits = 15)), call. = FALSE)
  }
}
