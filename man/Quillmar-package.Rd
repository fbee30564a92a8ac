\name{Quillmar-package}
\alias{Quillmar-package}
\alias{Quillmar}
\docType{package}
\title{Fast Pair Co-Labelling Counts for Consensus Clustering}
\description{
  Counts, for every pair of items, the clusterings in which both items carry
  the same label, in compiled code and in the packed order of \code{dist}
  objects: \code{\link{co_label_counts}}. From these counts,
  \code{\link{consensus_matrix}} gives the consensus matrix and
  \code{\link{consensus_dist}} a distance for \code{hclust}.

  \code{\link{consensus_cluster}} runs the whole consensus clustering
  workflow in one call: resampling, clustering for a range of \code{k},
  the consensus of each \code{k} with its tree, CDF, delta area, PAC, item
  and cluster consensus, and plots; \code{\link{consensus_from_labels}}
  gives the same for clusterings made elsewhere.
}
\seealso{\code{demo("consensus", package = "Quillmar")}}
