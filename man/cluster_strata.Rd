\name{cluster_strata}
\alias{cluster_strata}
\title{Which Strata Each Consensus Cluster Is Found In}
\description{
  Of a consensus clustering resampled within strata (samples, donors,
  batches: \code{strata} in \code{\link{consensus_cluster}}), each
  consensus cluster of one \code{k}: its size, how many strata it is
  found in, and each stratum's share of its items. A cluster found in one
  donor only may be that donor's, not a group of the data.
}
\usage{
cluster_strata(x, k = NULL, resolution = NULL)
}
\arguments{
  \item{x}{a result of \code{\link{consensus_cluster}} run with
    \code{strata}.}
  \item{k, resolution}{the \code{k} (or, over resolutions, the
    resolution) whose consensus clusters to read; by default the one
    \code{\link{best_k}} chose (an error says so where it chose none).}
}
\details{
  A cluster is found in a stratum that holds at least half the share of
  the cluster's items that it holds of all items with a class: a cluster
  spread over the strata as the items are is found in every one, and a
  cluster of one stratum's items in that one only, whatever the strata's
  sizes. Through landmarks, every item's class counts.
}
\value{
  A data frame with one row per consensus cluster: \code{cluster},
  \code{size}, \code{strata_found}, and one column per stratum, named by
  it, with the stratum's share of the cluster's items (each row sums to
  1).
}
\seealso{\code{\link{consensus_cluster}}, \code{\link{cluster_stability}}
  (whose \code{by_stratum} reads each given cluster's stability within each
  stratum).}
\examples{
x <- scale(iris[, 1:4])
batch <- rep(c("a", "b"), 75)
r <- consensus_cluster(x, k = 2:4, reps = 20, seed = 1, strata = batch)
cluster_strata(r, k = 3)
}
