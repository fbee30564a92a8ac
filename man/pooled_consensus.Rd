\name{pooled_consensus}
\alias{pooled_consensus}
\title{A Consensus Pooled Across Clustering Methods}
\description{
  Of a run over several clustering methods
  (\code{consensus_cluster(cluster = c("kmeans", "pam", "hclust"))}),
  the consensus of one \code{k} of every method's clusterings pooled, as
  ensemble clustering pools its members' (the co-association matrix of
  Strehl and Ghosh 2002; evidence accumulation, Fred and Jain 2005): a
  pair's consensus is the share of all the methods' clusterings of the
  subsamples that drew both that put the two together. The run draws
  each subsample once for every method, so the pooled clusterings are of
  the same subsamples, and where every method clustered every subsample
  the pooled consensus is the mean of the methods' own.
}
\usage{
pooled_consensus(x, k, methods = NULL, linkage = "average", pac = c(0.1, 0.9),
                 keep_consensus = FALSE, progress = FALSE, cl = NULL)
}
\arguments{
  \item{x}{a result of \code{\link{consensus_cluster}} over several
    methods (class \code{"consensus_methods"}).}
  \item{k}{the number of clusters: one whole number that at least two of
    the methods were run at. Methods over resolutions (\code{"leiden"},
    \code{"louvain"}) have no \code{k} of their own and are left out.}
  \item{methods}{the names of the methods to pool (of
    \code{names(x$methods)}); by default every method run over \code{k}
    at this \code{k}.}
  \item{linkage, pac, keep_consensus, progress, cl}{as in
    \code{\link{consensus_from_labels}}: the consensus tree's linkage, the
    bounds of PAC, whether to keep the pooled consensus, a progress bar,
    and where to summarise.}
}
\details{
  The pooled clusterings are summarised as \code{\link{consensus_from_labels}}
  summarises given labels: the tree of one minus the pooled consensus cut
  at \code{k}, the CDF, PAC (Senbabaoglu, Michailidis and Li 2014), item and cluster
  consensus (Monti et al. 2003). Its PAC is that of the pooled clusterings:
  pairs the methods disagree on are ambiguous in the pool, so it does
  not compare with a method's PAC; \code{x}'s summary and
  \code{\link{best_k}} are where methods are compared. Of more items than
  every pair can be held for, the consensus is through landmarks, drawn
  from the run's seed.
}
\value{
  A result of class \code{"consensus_cluster"} at the one \code{k}, read
  by the same functions as any (\code{\link{consensus_classes}},
  \code{\link{item_consensus}}, \code{print}, \code{plot}), with
  \code{pooled}, the names of the methods pooled.
}
\references{
  Monti, S., Tamayo, P., Mesirov, J. and Golub, T. (2003) Consensus
  clustering: a resampling-based method for class discovery and
  visualization of gene expression microarray data. \emph{Machine
  Learning} 52, 91--118.

  Senbabaoglu, Y., Michailidis, G. and Li, J. Z. (2014) Critical
  limitations of consensus clustering in class discovery.
  \emph{Scientific Reports} 4, 6207.

  Strehl, A. and Ghosh, J. (2002) Cluster ensembles: a knowledge reuse
  framework for combining multiple partitions. \emph{Journal of Machine
  Learning Research} 3, 583--617.

  Fred, A. L. N. and Jain, A. K. (2005) Combining multiple clusterings
  using evidence accumulation. \emph{IEEE Transactions on Pattern
  Analysis and Machine Intelligence} 27, 835--850.
}
\seealso{\code{\link{consensus_cluster}} (its \code{cluster} argument
  for several methods), \code{\link{best_k}}.}
\examples{
x <- scale(iris[, 1:4])
r <- consensus_cluster(x, k = 2:4, cluster = c("kmeans", "pam", "hclust"),
                       reps = 20, seed = 1)
p <- pooled_consensus(r, k = 3)
p
table(consensus_classes(p, k = 3), iris$Species)
}
