\name{consensus_matrix}
\alias{consensus_matrix}
\title{Consensus Matrix of Many Clusterings}
\description{
  The share of the clusterings in which each pair of items was clustered
  together, among those in which both were labelled.
}
\usage{
consensus_matrix(labels, cl = NULL, progress = FALSE)
}
\arguments{
  \item{labels}{the clusterings, in any form that
    \code{\link{co_label_counts}} takes.}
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
  Entry \eqn{(k, l)} is the number of clusterings in which items \eqn{k}
  and \eqn{l} share a label, divided by the number in which both are
  labelled (co-sampled). Both come from the compiled pair counts: of the
  labels, and of the 0/1 indicator of \dQuote{labelled}. Above 4096 items
  they are counted two blocks of items at a time and written straight into
  the matrix, so the matrix is the only full-size object made.
}
\value{
  A numeric \eqn{n \times n}{n x n} matrix with values in [0, 1] and
  dimnames when the items have names; \code{NA} for a pair never sampled
  together. The diagonal is 1 for an item labelled at least once and
  \code{NA} otherwise.
}
\seealso{\code{\link{consensus_dist}} for a \code{dist} object that
  \code{hclust} takes, built without the \eqn{n \times n}{n x n} matrix.}
\examples{
x <- scale(iris[, 1:4])
set.seed(1)
labels <- t(replicate(50, {
  keep <- sample(nrow(x), 0.8 * nrow(x))
  out <- integer(nrow(x))
  out[keep] <- kmeans(x[keep, ], 3)$cluster
  out
}))
m <- consensus_matrix(labels)
range(m, na.rm = TRUE)
}
