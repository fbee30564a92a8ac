\name{consensus_by_found}
\alias{consensus_by_found}
\title{Clusterings Over Resolutions Pooled by the Number of Clusters They Found}
\description{
  For a run of graph clustering over resolutions, every clustering,
  whatever its resolution, pooled with those that found as many clusters
  (the view of MultiK, Liu et al. 2021): how often each number of clusters
  was found, and the PAC of the consensus of the clusterings that found it.
}
\usage{
consensus_by_found(x)
}
\arguments{
  \item{x}{a result of \code{\link{consensus_cluster}} over resolutions
    (\code{cluster = "leiden"}, say).}
}
\details{
  A number of clusters that many resolutions find, and whose pooled
  clusterings agree (a low PAC, Senbabaoglu et al. 2014), is one the data
  hold whatever the resolution. \code{pareto} marks the numbers that no
  other number beats (found as often or more, with as low a PAC or lower,
  and better on one of the two): MultiK's candidates, read here with PAC itself where MultiK
  rescales it. One cluster, clusters mostly of single items (more than
  half the items alone in their cluster, in most of the clusterings that
  found that number), and a number found by a single clustering are
  neither candidates nor beat one: their PAC is 0 for want of pairs apart,
  of pairs together, or of clusterings to disagree. Through landmarks, PAC is that of the landmarks' pairs.
  This is a description of the run, not a test: on data without groups a
  graph clustering also finds some number of clusters at every resolution;
  \code{reference} in \code{consensus_cluster} is the test.
}
\value{
  A data frame with one row per number of clusters found:
  \code{clusters}, \code{clusterings} (how many found it), \code{share}
  (of all clusterings), \code{pac}, \code{resolutions} (those at which it
  was found) and \code{pareto}.
}
\references{
  Liu, S., Thennavan, A., Garay, J. P., Marron, J. S. and Perou, C. M.
  (2021). MultiK: an automated tool to determine optimal cluster numbers in
  single-cell RNA sequencing data. \emph{Genome Biology} 22, 232.

  Senbabaoglu, Y., Michailidis, G. and Li, J. Z. (2014). Critical
  limitations of consensus clustering in class discovery. \emph{Scientific
  Reports} 4, 6207.
}
\seealso{\code{\link{consensus_cluster}}}
\examples{
if (requireNamespace("bluster", quietly = TRUE) &&
    requireNamespace("igraph", quietly = TRUE)) {
  x <- scale(iris[, 1:4])
  r <- consensus_cluster(x, cluster = "leiden", resolution = c(0.2, 0.5, 1, 2),
                         reps = 20, seed = 1)
  consensus_by_found(r)
}
}
