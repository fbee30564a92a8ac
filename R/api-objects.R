# Results back where the data came from: a run's consensus classes and
# each item's consensus with its own class, written into the per-cell
# table of the object it was run on (colData() of a SingleCellExperiment
# or SummarizedExperiment, the metadata of a Seurat object).

add_consensus <- function(x, result, k = NULL, name = "consensus", resolution = NULL) {
  call <- sys.call()
  if (missing(x) || !(methods::is(x, "SummarizedExperiment") || methods::is(x, "Seurat")))
    fail(call, "`x` must be the SingleCellExperiment, SummarizedExperiment or Seurat object the run clustered; use as.data.frame(result, k = ) for a table of any result")
  if (missing(result)) fail(call, "`result` is missing: give the result of consensus_cluster()")
  if (!inherits(result, "consensus_cluster"))
    fail(call, "`result` must be a result of consensus_cluster()")
  if (!is.character(name) || length(name) != 1L || is.na(name) || !nzchar(name))
    fail(call, "`name` must be one string, the start of the columns' names")
  i <- k_index(result, k, call, "result", resolution)
  table <- item_table(result, i)
  cells <- colnames(x)
  if (ncol(x) != nrow(table))
    fail(call, "`result` has %d items and `x` %d cells: was `result` run on `x`?",
         nrow(table), ncol(x))
  # Cells in the run's own order need no matching, even where two share
  # a name.
  if (!is.null(cells) && is.character(table$item) && !identical(cells, table$item)) {
    matched <- match_items(table$item, cells)
    if (is.null(matched$order))
      fail(call, "`result`'s items are not the cells of `x`%s",
           item_difference(matched, "`x`", "`result`"))
    table <- table[match(cells, table$item), , drop = FALSE]
  }
  # Over resolutions, the columns are named by the resolution, as Seurat
  # names its clusterings.
  column <- if (is.null(result$resolution)) sprintf("%s_k%d", name, result$k[i])
            else sprintf("%s_res%s", name, setting_text(result$resolution[i]))
  columns <- stats::setNames(
    list(factor(table$class, levels = seq_len(max(0L, result$k[i], na.rm = TRUE))),
         table$item_consensus),
    c(column, paste0(column, "_item_consensus")))
  if (methods::is(x, "Seurat")) {
    need_object_package("SeuratObject", call)
    for (column in names(columns)) x[[column]] <- stats::setNames(columns[[column]], cells)
  } else {
    need_object_package("SummarizedExperiment", call)
    cell_data <- SummarizedExperiment::colData(x)
    for (column in names(columns)) cell_data[[column]] <- columns[[column]]
    SummarizedExperiment::colData(x) <- cell_data
  }
  x
}
