\name{cluster_stability}
\alias{cluster_stability}
\alias{print.cluster_stability}
\alias{as.data.frame.cluster_stability}
\alias{plot.cluster_stability}
\title{How Stable the Clusters You Have Are Under Resampling}
\description{
  The clusterwise stability of a labelling you already have (from any
  method, or by hand) as \code{fpc::clusterboot} measures it with
  subsetting (Hennig 2007): the data are resampled and clustered as in
  \code{\link{consensus_cluster}}, and each of your clusters, restricted to
  the items a resampling's clustering labelled, is compared with that
  clustering's most similar cluster by the Jaccard similarity.
}
\usage{
cluster_stability(x, labels, k = NULL, reps = 100, p_item = 0.8, p_feature = 1,
                  cluster = "kmeans", linkage = "average", seed = NULL, cl = NULL,
                  progress = interactive(), checkpoint = NULL,
                  distance = "euclidean", ..., dissolved = 0.5, recovered = 0.75,
                  use.dimred = NULL, assay.type = NULL, subset.row = NULL,
                  reduction = NULL, dims = NULL, resolution = NULL, neighbours = 20,
                  strata = NULL, neighbour_search = NULL)

\method{print}{cluster_stability}(x, digits = 3L, \dots)
\method{as.data.frame}{cluster_stability}(x, row.names = NULL, optional = FALSE, \dots)
\method{plot}{cluster_stability}(x, \dots)
}
\arguments{
  \item{x}{the data, one row per item, or a \code{dist} object, as for
    \code{\link{consensus_cluster}}; for the methods, a result of
    \code{cluster_stability}.}
  \item{labels}{your clusters: one label per item of \code{x} (a vector or
    factor of any type; \code{NA} for an item in none). Labels named by
    item go by name (the row names of \code{x}), in any order. With
    \code{x} a \code{SingleCellExperiment}, \code{SummarizedExperiment} or
    \code{Seurat} object, also the name of a column of its
    \code{colData} or metadata that holds them.}
  \item{k}{the number of clusters each resampling's clustering makes; by
    default the number of your clusters (at least 2).}
  \item{resolution, neighbours, neighbour_search}{with graph clustering (\code{cluster =
    "leiden"} or \code{"louvain"}, a bluster graph parameter object, or a
    function of yours), the one resolution at which each resampling is
    clustered, in place of \code{k}, and the graph's neighbours and their
    search, as for \code{\link{consensus_cluster}}.}
  \item{reps, p_item, p_feature, cluster, linkage, seed, cl, progress,
    checkpoint, distance, \dots, use.dimred, assay.type, subset.row,
    reduction, dims, strata}{as for \code{\link{consensus_cluster}}:
    the resamplings, their clustering, the engine and the checkpoint. The
    same seed and settings draw and cluster the same subsamples as
    \code{consensus_cluster} with that \code{k}. With \code{strata}, each
    cluster's stability is also read within each stratum.}
  \item{dissolved, recovered}{a cluster counts as dissolved in a
    resampling where its Jaccard similarity is \code{dissolved} or less,
    and as recovered where it is above \code{recovered} (Hennig 2007's
    0.5 and 0.75); \code{dissolved} must be at most \code{recovered}.}
  \item{digits}{the digits \code{print} rounds to.}
  \item{row.names, optional}{as for \code{as.data.frame}.}
}
\details{
  For cluster \eqn{C} and a resampling whose clustering labelled the items
  \eqn{S}, the similarity is \eqn{\max_D |C \cap S \cap D| / |(C \cap S)
  \cup D|}{max over D of |C n S n D| / |(C n S) u D|} over that clustering's
  clusters \eqn{D}; a resampling whose clustering failed, or that drew none
  of \eqn{C}, has none for \eqn{C}. The mean over the resamplings is the
  cluster's stability, with its Monte Carlo standard error
  (\code{se}: the standard deviation of the similarities over the square
  root of their number, the resamplings being independent draws).
  \code{co_clustering} is the mean consensus among the cluster's own items
  (its cluster consensus, Monti et al. 2003), over the pairs both of whose
  items a clustering labelled; of 500 of its items, evenly spaced, in a
  larger cluster. A cluster of one item has none.

  A cluster that is a real group of the data keeps a mean Jaccard near 1
  and is recovered in most resamplings; one that splits a group, or joins
  parts of two, stays near 0.5 or below and dissolves often. Hennig (2007)
  suggests reading a mean below 0.6 as an unstable cluster and above 0.85
  as a highly stable one.
}
\value{
  An object of class \code{"cluster_stability"}: \code{clusters}, a data
  frame of one row per given cluster (in the order the labels first
  appear): \code{cluster}, \code{size}, \code{mean_jaccard}, \code{se},
  \code{dissolved} and \code{recovered} (shares of the resamplings),
  \code{resamplings} (those with a similarity), \code{co_clustering};
  \code{jaccard}, the similarities, one row per cluster and one column per
  resampling (\code{NA} where there is none); \code{labels}, your clusters
  as codes with the labels in attribute \code{"clusters"};
  with \code{strata}, \code{by_stratum}, each cluster's mean Jaccard
  similarity within each stratum (a cluster by stratum matrix: the
  similarity above of the stratum's items alone, with the most similar
  cluster found among them; \code{NA} where the cluster has none of the
  stratum's items), which \code{print} shows too;
  \code{settings} and \code{call}. \code{as.data.frame} gives
  \code{clusters}; \code{plot} draws each cluster's similarities as a box
  plot, their mean as a point, and the lines of dissolution and recovery.
}
\references{
  Hennig, C. (2007). Cluster-wise assessment of cluster stability.
  \emph{Computational Statistics and Data Analysis} 52, 258--271.

  Monti, S., Tamayo, P., Mesirov, J. and Golub, T. (2003). Consensus
  clustering. \emph{Machine Learning} 52, 91--118.
}
\seealso{\code{\link{consensus_cluster}}}
\examples{
x <- scale(iris[, 1:4])
s <- cluster_stability(x, iris$Species, reps = 20, seed = 1, progress = FALSE,
                       nstart = 5)
s
as.data.frame(s)
plot(s)
}
