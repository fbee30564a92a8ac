\name{cluster_splits}
\alias{cluster_splits}
\title{How Consensus Clusters Split or Persist from One k or Resolution to the Next}
\description{
  For each \code{k} (or resolution) of a consensus clustering with a
  consensus and the next one with a consensus, how many items each
  consensus cluster shares with each cluster of the next, and what share
  of each cluster that is: the table behind the tracking plot, and the
  numbers of a clustering tree (Zappia and Oshlack 2018).
}
\usage{
cluster_splits(x)
}
\arguments{
  \item{x}{a result of \code{\link{consensus_cluster}} or
    \code{\link{consensus_from_labels}}.}
}
\details{
  A cluster that persists sends (nearly) all its items to one cluster of
  the next \code{k} and makes (nearly) all of it: \code{share_of_from} and
  \code{share_of_to} both near 1. A cluster that splits sends parts to
  several; clusters that merge make one between them. Over resolutions,
  the classes of each resolution are the consensus classes
  (\code{\link{consensus_classes}}), so the table shows how the consensus
  itself changes, not a single clustering. A \code{k} without a consensus
  (every clustering failed) is passed over; through landmarks, an item
  without a class at either \code{k} is left out of both.
}
\value{
  A data frame with one row per pair of clusters sharing at least one
  item: \code{from} and \code{to} (the \code{k}, or the resolutions),
  \code{from_class} and \code{to_class}, \code{items} (how many they
  share), \code{share_of_from} (of the \code{from} cluster's items) and
  \code{share_of_to} (of the \code{to} cluster's). Rows run by
  \code{from}, then \code{from_class}, its largest part first. No rows when
  fewer than two \code{k} have a consensus.
}
\references{
  Zappia, L. and Oshlack, A. (2018). Clustering trees: a visualization for
  evaluating clusterings at multiple resolutions. \emph{GigaScience} 7,
  giy083.
}
\seealso{\code{\link{consensus_cluster}}; its \code{plot(x, "tracking")}.}
\examples{
r <- consensus_cluster(scale(iris[, 1:4]), k = 2:4, reps = 20, seed = 1)
s <- cluster_splits(r)
s
# the clusters of k = 3 that mostly persist at k = 4
s[s$from == 3 & s$share_of_from > 0.9 & s$share_of_to > 0.9, ]
}
