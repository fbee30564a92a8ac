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
}
\seealso{\code{demo("consensus", package = "Quillmar")}}
