\name{consensus_dist}
\alias{consensus_dist}
\title{Consensus Distance of Many Clusterings}
\description{
  One minus the consensus of each pair of items, as a \code{dist} object
  ready for \code{\link[stats]{hclust}}.
}
\usage{
consensus_dist(labels, unsampled = 1, cl = NULL, progress = FALSE)
}
\arguments{
  \item{labels}{the clusterings, in any form that
    \code{\link{co_label_counts}} takes.}
  \item{unsampled}{the distance given to pairs never sampled together: one
    number in [0, 1].}
  \item{cl}{where the work runs: \code{NULL} (this process), a cluster of
    the \pkg{parallel} package (such as \code{parallel::makePSOCKcluster(2)},
    or one over several machines), a \pkg{BiocParallel} param
    (\code{SnowParam}, \code{MulticoreParam}, \code{BatchtoolsParam},
    \code{SerialParam}, ...), or \code{"future"}, for futures
    over the \code{future::plan()} the user has set (never changed here).
    Results are identical on every engine and for any number of workers.
    Below 2048 clusterings the counting stays in this process, where it is
    faster than moving the counts back. See \code{\link{consensus_cluster}}
    for what each engine is sent.}
  \item{progress}{show a progress bar.}
}
\details{
  The distances are computed without forming an \eqn{n \times n}{n x n}
  matrix or any other full-size vector besides the result: above 4096
  items, the pairs of two blocks of items at a time are counted (how often
  co-labelled, and how often both were labelled) and their distances
  written into the result. At 40,000 items the peak memory is the
  \code{dist} object (6 GiB) and a few MB. When every item is labelled in
  every clustering, each pair counts as sampled in all of them and only the
  co-labelling is counted.
}
\value{
  An object of class \code{"dist"} with attributes \code{Size},
  \code{Labels} (when the items have names), \code{Diag}, \code{Upper},
  \code{method} and \code{call}.
}
\seealso{\code{\link{consensus_matrix}}, \code{\link{co_label_counts}}}
\examples{
labels <- rbind(c(1, 1, 2, 2, 0),
                c(1, 1, 1, 2, 2),
                c(3, 3, 1, 1, 1))
d <- consensus_dist(labels)
d
cutree(hclust(d, method = "average"), k = 2)
}
