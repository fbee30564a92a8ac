# The data a run clusters (clustering_data()): a numeric matrix or data
# frame with one row per item, a dist, or the matrix a Bioconductor or
# Seurat object holds, its items its columns: a reduced dimension, or an
# assay and some of its rows. A sparse (Matrix) or delayed (DelayedArray,
# HDF5Array) matrix is kept as it is and realised a subsample at a time, in
# blocks of items (item_rows()), never whole; every pass over all items
# goes through the same blocks (item_blocks()).
#
# Objects are told apart by S3 dispatch (data_matrix()), which follows S4
# inheritance: a SingleCellExperiment is taken as one, else as the
# SummarizedExperiment it extends. S3 keeps the exported functions plain
# functions with one set of arguments, and their methods need nothing of
# the packages that define the classes until an object of one arrives, so
# those stay suggested.

# The arguments that say which matrix of an object to cluster, by the names
# scater, scran and Seurat give them: each front-end that takes data has
# them, and hands them on as mget(object_arguments).
object_arguments <- c("use.dimred", "assay.type", "subset.row", "reduction", "dims")

# x as the clustering sees it: list(kind = "matrix" or "dist", x, n, p,
# items, features, missing); for a matrix kept as it is, `by` ("rows" or
# "columns": which of its dimensions are the items), the packages its
# subsetting needs, and `source`, in words, where in the object it was.
clustering_data <- function(x, call, from = list()) {
  found <- data_matrix(x, from[!vapply(from, is.null, NA)], call)
  x <- found$x
  if (inherits(x, "dist")) return(dist_data(x, call))
  if (is.data.frame(x)) {
    if (ncol(x) == 0L)
      fail(call, "`x` has no columns: give one column per feature")
    numeric_columns <- vapply(x, is.numeric, NA)
    if (!all(numeric_columns))
      fail(call, "`x` must have numeric columns only; column %s is not",
           names(x)[which(!numeric_columns)[1L]])
    x <- as.matrix(x)
  }
  if (is_stored_matrix(x)) return(stored_data(x, found, call))
  if (!is.matrix(x) || !is.numeric(x))
    fail(call, "`x` must be a numeric matrix or data frame with one row per item, a dist object, a sparse or DelayedArray matrix, or a SingleCellExperiment, SummarizedExperiment or Seurat object")
  # A matrix with a class of its own (a table, say) as the numbers it holds.
  if (is.object(x)) x <- unclass(x)
  if (isTRUE(found$by == "columns")) x <- t(x)
  # Missing values are checked against the clustering and distance
  # (distance_function()).
  check_magnitude(largest_magnitude(x), found$shown %||% "`x`", call)
  check_items(nrow(x), call)
  if (ncol(x) == 0L)
    fail(call, "%s has no columns: give one column per feature", found$shown %||% "`x`")
  list(kind = "matrix", x = x, n = nrow(x), p = ncol(x), items = rownames(x),
       features = colnames(x), missing = anyNA(x), source = found$source)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# The largest magnitude of the values of `x`, -Inf where all are missing,
# from their range (abs() would copy the whole matrix).
largest_magnitude <- function(x) {
  r <- suppressWarnings(range(x, na.rm = TRUE))
  if (r[1L] > r[2L]) -Inf else max(abs(r))
}

# Data must be finite, and small enough that the squares of their
# differences, which distances and centres sum, do not overflow (past
# about 1e154 a square does; 1e100 leaves room for any number of
# features): `largest`, the largest magnitude the data hold.
check_magnitude <- function(largest, shown, call) {
  if (is.infinite(largest) && largest > 0)
    fail(call, "%s must hold finite numbers or NA only", shown)
  if (largest > 1e100)
    fail(call, "%s holds values as large as %s in magnitude, whose squared differences overflow in distances: scale it first",
         shown, format(largest, digits = 3L))
}

dist_data <- function(x, call) {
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
  items <- attr(x, "Labels")
  if (!is.null(items) && length(items) != n)
    fail(call, "`x` is not a valid dist object: it has %d labels for %d items", length(items), n)
  list(kind = "dist", x = x, n = as.integer(n), p = 0L, items = items)
}

# ---- objects ---------------------------------------------------------------------

# The matrix `x` holds, for the arguments `from` given (object_arguments):
# list(x, by, source, shown).
data_matrix <- function(x, from, call) UseMethod("data_matrix")

data_matrix.default <- function(x, from, call) {
  if (length(from))
    fail(call, "`%s` is for a SingleCellExperiment, SummarizedExperiment or Seurat object; `x` is %s",
         names(from)[1L], described_class(x))
  list(x = x, by = "rows")
}

data_matrix.SingleCellExperiment <- function(x, from, call) {
  if (is.null(from$use.dimred)) return(NextMethod())
  need_object_package("SingleCellExperiment", call)
  only_arguments(from, "use.dimred", "with `use.dimred`, the cells' coordinates are taken as they are", call)
  name <- check_object_name(from$use.dimred, "use.dimred", SingleCellExperiment::reducedDimNames(x),
                            "reduced dimension", call)
  embedding <- SingleCellExperiment::reducedDim(x, name, withDimnames = TRUE)
  list(x = as.matrix(embedding), by = "rows", source = sprintf("reducedDim \"%s\"", name),
       shown = sprintf("reducedDim(x, \"%s\")", name))
}

data_matrix.SummarizedExperiment <- function(x, from, call) {
  need_object_package("SummarizedExperiment", call)
  only_arguments(from, c("assay.type", "subset.row"),
                 sprintf("a %s gives its data by `assay.type` and `subset.row`%s", class(x)[1L],
                         if (methods::is(x, "SingleCellExperiment")) ", or `use.dimred`" else ""),
                 call)
  assays <- SummarizedExperiment::assayNames(x)
  name <- if (!is.null(from$assay.type)) {
    check_object_name(from$assay.type, "assay.type", assays, "assay", call)
  } else if ("logcounts" %in% assays) {
    "logcounts"
  } else if (length(assays) == 1L) {
    assays
  } else {
    fail(call, "`x` has %s; give `assay.type`%s",
         if (length(assays)) paste("the assays", name_list(assays)) else "no named assay",
         if (methods::is(x, "SingleCellExperiment")) " or `use.dimred`" else "")
  }
  values <- SummarizedExperiment::assay(x, name, withDimnames = TRUE)
  rows <- object_rows(from$subset.row, rownames(values), nrow(values), call)
  if (!is.null(rows)) values <- values[rows, , drop = FALSE]
  list(x = values, by = "columns", source = sprintf("assay \"%s\"", name),
       shown = sprintf("assay(x, \"%s\")", name))
}

data_matrix.Seurat <- function(x, from, call) {
  need_object_package("SeuratObject", call)
  only_arguments(from, c("reduction", "dims"),
                 "a Seurat object gives its data by `reduction` and `dims`", call)
  name <- check_object_name(from$reduction %||% "pca", "reduction", SeuratObject::Reductions(x),
                            "reduction", call)
  embedding <- SeuratObject::Embeddings(x, reduction = name)
  dims <- from$dims
  if (!is.null(dims)) {
    if (!is.numeric(dims) || !length(dims) || anyNA(dims) || any(dims != trunc(dims)) ||
        any(dims < 1) || any(dims > ncol(embedding)) || anyDuplicated(dims))
      fail(call, "`dims` must be distinct whole numbers in 1..%d, the dimensions of reduction \"%s\"",
           ncol(embedding), name)
    embedding <- embedding[, dims, drop = FALSE]
  }
  list(x = embedding, by = "rows", source = sprintf("reduction \"%s\"", name),
       shown = sprintf("Embeddings(x, \"%s\")", name))
}

need_object_package <- function(package, call) {
  need_package(package, "reading `x`", call, "give the data as a matrix")
}

# Only the arguments `allowed` of those that choose the data apply.
only_arguments <- function(from, allowed, why, call) {
  other <- setdiff(names(from), allowed)
  if (length(other))
    fail(call, "`%s` does not apply here: %s", other[1L], why)
}

# One name among those an object holds.
check_object_name <- function(name, argument, names, what, call) {
  if (!is.character(name) || length(name) != 1L || is.na(name))
    fail(call, "`%s` must be the name of one %s", argument, what)
  if (!name %in% names)
    fail(call, "`%s` = \"%s\" is not %s of `x`, which has %s", argument, name,
         paste(article(what), what),
         if (length(names)) name_list(names) else "none")
  name
}

# `subset.row` as scran takes it: indices, names or a logical vector of
# the assay's rows (NULL: all).
object_rows <- function(rows, names, n, call) {
  if (is.null(rows)) return(NULL)
  bad <- function(why) fail(call, "`subset.row` %s", why)
  if (is.logical(rows)) {
    if (length(rows) != n || anyNA(rows)) bad(sprintf("as a logical vector must have one TRUE or FALSE per assay row (%d)", n))
    rows <- which(rows)
  } else if (is.character(rows)) {
    at <- match(rows, names)
    if (anyNA(at)) bad(sprintf("names rows the assay does not have: %s", name_list(rows[is.na(at)])))
    rows <- at
  } else if (is.numeric(rows)) {
    if (anyNA(rows) || any(rows != trunc(rows)) || any(rows < 1 | rows > n))
      bad(sprintf("must hold row numbers in 1..%d", n))
  } else {
    bad("must be row numbers, row names or a logical vector")
  }
  if (!length(rows)) bad("chooses no rows")
  if (anyDuplicated(rows)) bad("chooses a row more than once")
  as.integer(rows)
}

described_class <- function(x) {
  class <- class(x)[1L]
  if (is.matrix(x) && !is.object(x)) "a matrix"
  else if (is.data.frame(x)) "a data frame"
  else paste(article(tolower(class)), class)
}

# ---- matrices kept as they are -------------------------------------------------

# Sparse and delayed matrices, subset a block at a time.
is_stored_matrix <- function(x) {
  methods::is(x, "Matrix") || methods::is(x, "DelayedMatrix")
}

# The data of a sparse or delayed matrix: checked in one pass over its
# blocks (finite values, which are missing), without a dense copy.
stored_data <- function(x, found, call) {
  shown <- found$shown %||% "`x`"
  packages <- stored_packages(x)
  for (package in packages) need_object_package(package, call)
  by <- found$by
  names <- dimnames(x)
  items_dim <- if (by == "rows") 1L else 2L
  data <- list(kind = "matrix", x = x, by = by, packages = packages,
               n = dim(x)[items_dim], p = dim(x)[3L - items_dim],
               items = names[[items_dim]], features = names[[3L - items_dim]],
               source = found$source)
  if (!is.numeric(methods::as(x[seq_len(min(1L, nrow(x))), seq_len(min(1L, ncol(x))), drop = FALSE],
                              "matrix")))
    fail(call, "%s must hold numbers", shown)
  check_items(data$n, call)
  if (data$p == 0L)
    fail(call, "%s has no features", shown)
  # One pass over the file: its sum, which a checkpoint's fingerprint
  # takes, comes with the check.
  seen <- item_blocks(data, function(block)
    c(largest = largest_magnitude(block), missing = anyNA(block),
      sum = sum(block)), oriented = FALSE)
  seen <- do.call(rbind, seen)
  check_magnitude(max(seen[, "largest"]), shown, call)
  data$missing <- any(seen[, "missing"] > 0)
  data$sum <- sum(seen[, "sum"])
  data
}

# The packages whose methods subset `x` (those of its class and, for a
# delayed matrix, of its seeds: an HDF5 file's reader), loaded where the
# matrix is realised, on workers too.
stored_packages <- function(x) {
  packages <- attr(class(x), "package")
  if (methods::is(x, "DelayedMatrix"))
    packages <- c("DelayedArray", packages,
                  unlist(DelayedArray::seedApply(x, function(s) attr(class(s), "package"))))
  setdiff(unique(packages), c("methods", "base", ".GlobalEnv"))
}

# How many items a block realises: those whose features fill
# realised_block_bytes, or the delayed arrays' block size
# (DelayedArray::getAutoBlockSize()) when the user set a smaller one; at
# least one. A block's realisation and its
# transpose are alive together beside the subsample being filled, so the
# block is kept well below the subsample. On a chunked file (HDF5) a block
# is whole chunks along the items, at least one, so that no chunk is read
# and decompressed twice for one subsample.
items_per_block <- function(data, features) {
  bytes <- realised_block_bytes
  if (isNamespaceLoaded("DelayedArray")) bytes <- min(bytes, DelayedArray::getAutoBlockSize())
  size <- max(1L, as.integer(min(data$n, bytes / (value_bytes * max(1L, features)))))
  chunk <- if (methods::is(data$x, "DelayedArray")) DelayedArray::chunkdim(data$x)
  if (is.null(chunk)) return(size)
  along <- chunk[if (data$by == "rows") 1L else 2L]
  as.integer(min(data$n, max(1L, size %/% along) * along))
}

# The rows of `items` (all when NULL) and columns `features` (all when
# NULL) as an ordinary matrix, items as rows. A matrix kept as it is is
# realised in blocks of items, each written into the result.
item_rows <- function(data, items = NULL, features = NULL) {
  if (is.null(data$packages)) {
    x <- data$x
    if (is.null(items) && is.null(features)) return(x)
    return(x[if (is.null(items)) seq_len(data$n) else items,
             if (is.null(features)) seq_len(data$p) else features, drop = FALSE])
  }
  if (is.null(items)) items <- seq_len(data$n)
  if (is.null(features)) features <- seq_len(data$p)
  # What the last subsample's clustering left behind goes before this one
  # is made (and again below, the blocks' realisations).
  large <- value_bytes * as.numeric(length(items)) * length(features) >= large_object_bytes
  if (large) collect_garbage()
  out <- matrix(0, length(items), length(features),
                dimnames = list(data$items[items], data$features[features]))
  size <- items_per_block(data, length(features))
  for (range in blocks_of(length(items), size)) {
    block <- block_range(range)
    part <- stored_block(data, items[block], features)
    out[block, ] <- if (data$by == "rows") part else t(part)
  }
  # The blocks' realisations are garbage now: collected before the
  # clustering makes its copies of the subsample.
  if (large) {
    part <- NULL
    collect_garbage()
  }
  out
}

# f(rows) for the rows of every item, in blocks of items (an ordinary
# matrix whole, as one block), as a list in the items' order; with
# `positions`, f(rows, positions), the positions of the block's items. With
# `oriented` FALSE, f gets each block as the matrix holds it (items as
# columns, perhaps), for what does not care which way round it is.
item_blocks <- function(data, f, oriented = TRUE, positions = FALSE) {
  call_f <- function(rows, block) if (positions) f(rows, block) else f(rows)
  if (is.null(data$packages)) return(list(call_f(data$x, seq_len(data$n))))
  size <- items_per_block(data, data$p)
  lapply(blocks_of(data$n, size), function(range) {
    block <- block_range(range)
    call_f(if (oriented) item_rows(data, block) else stored_block(data, block), block)
  })
}

# The given items and features of a stored matrix as an ordinary matrix,
# the way round the matrix holds them (items as columns, perhaps); the
# packages of its class and seeds loaded first (on a worker, they may not
# be).
stored_block <- function(data, items, features = seq_len(data$p)) {
  for (package in data$packages) loadNamespace(package)
  methods::as(if (data$by == "rows") data$x[items, features, drop = FALSE]
              else data$x[features, items, drop = FALSE], "matrix")
}

# ---- labels an object holds ------------------------------------------------------

# One value per item that the user gives as `argument` ("labels", the
# clusters of cluster_stability(); "strata", the samples or batches to
# resample within): as given, or, for an object, the name of one of its
# columns of cell data (colData() of a SummarizedExperiment, the metadata
# of a Seurat object), named by cell.
object_column <- function(x, value, argument, call) {
  if (!is.character(value) || length(value) != 1L || is.na(value) ||
      !(methods::is(x, "SummarizedExperiment") || methods::is(x, "Seurat")))
    return(value)
  table <- object_cell_data(x, call)
  if (!value %in% names(table))
    fail(call, "`%s` = \"%s\" is not a column of %s, which has %s", argument, value,
         if (methods::is(x, "Seurat")) "the metadata of `x`" else "colData(x)",
         if (ncol(table)) name_list(names(table)) else "none")
  stats::setNames(table[[value]], rownames(table))
}

# The per-cell table of an object, as a data frame.
object_cell_data <- function(x, call) {
  if (methods::is(x, "Seurat")) {
    need_object_package("SeuratObject", call)
    return(x[[]])
  }
  need_object_package("SummarizedExperiment", call)
  as.data.frame(SummarizedExperiment::colData(x))
}
