\name{add_consensus}
\alias{add_consensus}
\title{Write Consensus Classes Back Into a SingleCellExperiment or Seurat Object}
\description{
  Adds a run's consensus classes for one \code{k}, and each cell's item
  consensus with its own class, to the per-cell table of the object the
  run clustered: \code{colData()} of a \code{SingleCellExperiment} or
  \code{SummarizedExperiment}, the metadata of a \code{Seurat} object.
}
\usage{
add_consensus(x, result, k = NULL, name = "consensus", resolution = NULL)
}
\arguments{
  \item{x}{the \code{SingleCellExperiment}, \code{SummarizedExperiment} or
    \code{Seurat} object given to \code{\link{consensus_cluster}}.}
  \item{result}{the result of \code{\link{consensus_cluster}} on
    \code{x}.}
  \item{k}{the number of clusters whose classes to write; by default
    \code{\link{best_k}(result)}'s.}
  \item{name}{the start of the new columns' names.}
  \item{resolution}{for a run over resolutions (graph clustering), the
    resolution whose classes to write; by default \code{best_k(result)}'s.
    \code{k} alone picks the resolution whose consensus has \code{k}
    classes, when only one has.}
}
\details{
  The columns are \code{<name>_k<k>}, the classes as a factor with levels
  \code{1..k} (\code{NA} for a cell without a class), and
  \code{<name>_k<k>_item_consensus}, the cell's mean consensus with the
  other cells of its class (Monti et al. 2003). For a run over
  resolutions they are \code{<name>_res<resolution>} and
  \code{<name>_res<resolution>_item_consensus}. Columns of those names
  already there are replaced. Cells are matched by name when both the
  object and the result name them, else by position; a result of other
  cells is refused. For a table of any result, use
  \code{as.data.frame(result, k = )}.
}
\value{
  \code{x} with the two columns added.
}
\seealso{
  \code{\link{consensus_cluster}}, \code{\link{consensus_classes}},
  \code{\link{item_consensus}}.
}
\examples{
if (requireNamespace("SingleCellExperiment", quietly = TRUE)) {
  x <- scale(iris[, 1:4])
  rownames(x) <- paste0("flower", seq_len(nrow(x)))
  sce <- SingleCellExperiment::SingleCellExperiment(
    list(logcounts = t(x)), reducedDims = list(PCA = x))
  r <- consensus_cluster(sce, use.dimred = "PCA", k = 2:4, reps = 20, seed = 1)
  sce <- add_consensus(sce, r, k = 3)
  table(sce$consensus_k3, iris$Species)
}
}
