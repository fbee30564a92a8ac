\name{best_k}
\alias{best_k}
\title{The Number of Clusters a Consensus Clustering Supports}
\description{
  Chooses \code{k} from a consensus clustering: against reference data
  without groups when the run has them, or else by the lowest PAC.
}
\usage{
best_k(x, alpha = 0.05)
}
\arguments{
  \item{x}{a result of \code{\link{consensus_cluster}} or
    \code{\link{consensus_from_labels}}.}
  \item{alpha}{the level, in (0, 1), at which a \code{k} must beat the
    references, over all the \code{k} tried together.}
}
\details{
  \strong{With reference data} (\code{consensus_cluster(reference = R)}):
  the \code{k} whose PAC is lower than the references' at level
  \code{alpha}, after Holm's (1979) correction of the \code{p_value}s over
  all the \code{k} tried (\code{p_adjusted} in \code{as.data.frame}),
  are those that stand out from data without groups; of them, the one of
  largest RCSI (the smaller among ties), as in John et al. (2020). When
  none does, \code{NA}, with the attribute \code{reason}: "no k stands out
  from data without groups". Holm's step-down holds the chance of naming
  any \code{k} on data without groups at or below \code{alpha} whatever
  the number of \code{k} and however their PACs depend on one another
  (they do: the same subsamples make them all), and it rejects at least
  as much as Bonferroni's correction. A maximum statistic over \code{k}
  against the references' own maxima would need each reference compared
  with the others and, with the 10 to 50 references a run affords, gives
  p-values no finer than \eqn{1/(R + 1)}; the fitted p-values Holm
  corrects here go below that.

  \strong{Without reference data}: the \code{k} of lowest PAC, the smaller
  among ties; \code{NA} (with its \code{reason}) when no \code{k} has a
  consensus. Ties go to the smaller \code{k} because well-separated groups
  give a PAC of 0 at their number and also at larger \code{k} whenever the
  extra clusters split a group the same way in every subsample (a stray
  item, a tight subgroup): the smaller \code{k} is the structure the larger
  only refines. The lowest PAC always names some \code{k}, on data without
  any groups too, and leans towards larger \code{k} (Senbabaoglu et al.
  2014); reference data are the remedy.
}
\value{
  One integer, or \code{NA}, with the attribute \code{method}
  (\code{"reference"} or \code{"lowest PAC"}), with references
  \code{alpha}, and when \code{NA}, \code{reason}. For a run over
  several methods (\code{consensus_cluster(cluster = c(...))}), the k
  chosen across them (see \code{\link{consensus_cluster}}, Value), with
  the attribute \code{clustering} naming the method and, for a graph
  method, \code{resolution}.
}
\references{
  Holm, S. (1979). A simple sequentially rejective multiple test procedure.
  \emph{Scandinavian Journal of Statistics} 6, 65--70.

  John, C. R., Watson, D., Russ, D., Goldmann, K., Ehrenstein, M.,
  Pitzalis, C., Lewis, M. and Barnes, M. (2020). M3C: Monte Carlo
  reference-based consensus clustering. \emph{Scientific Reports} 10,
  1816.

  Senbabaoglu, Y., Michailidis, G. and Li, J. Z. (2014). Critical
  limitations of consensus clustering in class discovery.
  \emph{Scientific Reports} 4, 6207.
}
\seealso{\code{\link{consensus_cluster}}}
\examples{
x <- scale(iris[, 1:4])
r <- consensus_cluster(x, k = 2:5, reps = 20, seed = 1, nstart = 5, reference = 5)
best_k(r)
as.data.frame(r)[, c("k", "pac", "pac_reference", "rcsi", "p_adjusted")]
consensus_classes(r)   # the classes of best_k(r)
}
