\name{best_k}
\alias{best_k}
\title{The Number of Clusters a Consensus Clustering Supports}
\description{
  Chooses \code{k} from a consensus clustering: against reference data
  without groups when the run has them, or else by the lowest PAC; either
  way, only a \code{k} whose clusters are separated.
}
\usage{
best_k(x, alpha = 0.05)
}
\arguments{
  \item{x}{a result of \code{\link{consensus_cluster}} or
    \code{\link{consensus_from_labels}}.}
  \item{alpha}{the level, in (0, 1), at which a \code{k} must beat the
    references, over all the \code{k} tried together, and at which its
    clusters must be separated.}
}
\details{
  \strong{What a cluster is.} A \code{k} is a number of clusters when its
  clusters are separated: every two of them are two modes by Hartigan's
  dip test (Hartigan and Hartigan 1985) at level \code{alpha}, both along
  the straight line between the two clusters' centres (their items
  projected on it, each on the line to its own cluster's centre without
  it, so that in many features beside few items the halves of noise do
  not pile up at the ends of a line they made; where the centres
  coincide, in the items' distances from them instead, see below) and along the data's own path from one to
  the other
  (every item joined to its 10 nearest and by the minimum spanning tree, of
  500 items of the pair drawn evenly where there are more, read in their
  first 10 principal components where they have more features;
  distances along that graph from each cluster's medoid; or, where that
  is smaller, 500 times the p-value of the dip test of the items projected
  between the two centres alone, see below). A pair's
  p-value is the larger of the line's and the data's, a \code{k}'s the largest of its
  pairs' (an intersection-union test: no correction over the pairs is
  due; of more than six clusters, each is paired with the five of nearest
  centre). The run computes it for every \code{k} (\code{x$separation},
  see \code{\link{consensus_cluster}}, Value; the \code{dip p} column of
  \code{print}). The dip test's tables are for the uniform distribution,
  the unimodal one hardest to tell from two modes, so the test holds its
  level there and is conservative for others. A clustering of data
  without groups splits one mode: along the line between two pieces of a
  Gaussian or a uniform bar the items form one mode; a curved trajectory
  or a sphere's surface turns away from that line and can look like two
  modes along it, but along the data's path it runs evenly, as long as
  the noise about the curve is small beside its bend. (In many features
  of noise every item's nearest neighbours are about as far from it as
  the rest, and distances along the data count steps more than lengths:
  hence the first 10 principal components.) A closed curve's halves are
  one mode along the data from any point, and reference data are what
  tell them from two groups: pass \code{reference} where the data may
  hold cycles. Groups with a gap between them pass both tests. \file{bench/README.md} of the sources
  ("Choosing k on data without groups") gives how often a \code{k} is
  named on data without groups of four shapes, and how often the right
  one on labelled data. The tests need the features the clustering read
  (the rows centred and scaled for a correlation distance); for a
  \code{dist}, or labels made elsewhere
  (\code{\link{consensus_from_labels}}), every \code{k} counts as
  separated. Items with a missing value are left out of them; of a pair
  of clusters of more than 20,000 items, 20,000 of them evenly spaced in
  the data's order are tested along the line (the line between the
  centres of all their items), and 500 along the data. A cluster
  of very few items cannot be shown separated: the dip of a mixture is at
  most about half its smaller share, so a cluster of 5 items beside 100
  never is, and groups of fewer than about 20 items each rarely are. A
  pair's dip larger than its smaller cluster's share of its items is not
  the pair's (two clusters as two modes give at most about half that
  share) but a mode within one of them, and does not count: a cluster of
  one item far from three groups is not shown apart from them.

  \strong{Groups that touch.} Two groups with no gap between them (two
  Gaussians 4 standard deviations apart; FCPS's EngyTime) are two modes
  along the line, but the distances along the data from one medoid run on
  smoothly into the other group, and the path test sees one mode. What
  tells them from a curve's pieces is where the modes lie: a group is
  densest at its centre, while a curve's pieces pile up beyond their
  centres, at the ends of the line. Projected between the two centres
  alone, groups that touch dip in the middle; a curve, a bar or a
  sphere's surface lies about evenly there (a curve's halves are least
  dense in the middle too, but by a little: of more than 500 items
  there, the dip is judged as of 500, the path test's number, so that
  a dip passes by its size, not by how many items show it). That test
  (\code{p_between} of \code{x$separation}) stands for the path where
  500 times its p-value is the smaller: a weighted Bonferroni test along
  the data, the path at level \code{alpha} and between the centres at
  \code{alpha}/500, of level \code{alpha} (1 + 1/500) at most. Held that much stricter, it left
  k-means by default naming a \code{k} on 1 of 100 data sets without
  groups of four shapes, as before, and found WingNut's halves as
  k-means cuts them and EngyTime's two groups as pam does
  (\file{bench/README.md}, "Groups that touch").

  \strong{Clusters nested about one centre.} Where two clusters' centres
  nearly coincide, closer than the pooled within-cluster standard
  deviation of their items projected on the line between them (or the
  same point), that line has no direction to read: a core inside a shell
  (FCPS's Atom, 0.14 of that spread apart) projects on it as noise. Such a
  pair is judged instead by the dip test of its items' distances from the
  pair's centre (the mean of both clusters' items), and by that alone
  (\code{p_radius} of \code{x$separation}), where one cluster lies inside
  the other: their mean distances differ by more than the pooled standard
  deviation of the distances. Two clusters interleaved about one centre
  (every other item of a core and of its shell) are not nested, and not
  separated. Why one standard deviation: two normal clusters of equal
  spread and share are one mode along the line unless their means are
  more than twice it apart, and the two sides of a plane through the
  centres' midpoint (k-means' clusters) lie farther apart than that but
  for long tails (the halves of a Gaussian: 2.6); a Gaussian cut into a
  core and a ring gives about 0.2. Why the distances and not the path
  alone: cut into a core and a ring, one mode (a Gaussian, a bar, half a
  circle) had two modes along the data's path in 58 of 643 cuts (9\%),
  in its distances from the centre in none; the path test on Atom's own
  classes gives p 0.06 (from the shell's medoid, which sees the core as
  one bump among the shell's distances), its distances 0.
  \file{bench/README.md} ("Clusters nested about one centre") gives the
  figures. k-means never nests its clusters: the rule meets those of
  graph methods, of single linkage and of clusterings of one's own.

  \strong{With reference data} (\code{consensus_cluster(reference = R)}):
  the \code{k} whose PAC is lower than the references' at level
  \code{alpha}, after Holm's (1979) correction of the \code{p_value}s over
  all the \code{k} tried (\code{p_adjusted} in \code{as.data.frame}),
  are those that stand out from data without groups; of them, the one of
  largest RCSI (the smaller among ties), as in John et al. (2020), among
  those whose clusters are also separated. This is the stricter rule: a
  Gaussian with the data's covariance is often as steady at a \code{k} as
  groups are (k-means with several starts splits it the same way every
  time), and then nothing stands out. When none stands out, \code{NA},
  with the attribute \code{reason}: "no k stands out from data without
  groups"; when none of those that do has separated clusters, \code{NA}
  with a \code{reason} naming the least separated pair. Holm's step-down holds the chance of naming
  any \code{k} on data without groups at or below \code{alpha} whatever
  the number of \code{k} and however their PACs depend on one another
  (they do: the same subsamples make them all), and it rejects at least
  as much as Bonferroni's correction. A maximum statistic over \code{k}
  against the references' own maxima would need each reference compared
  with the others and, with the 10 to 50 references a run affords, gives
  p-values no finer than \eqn{1/(R + 1)}; the fitted p-values Holm
  corrects here go below that.

  \strong{Without reference data}: the \code{k} of lowest PAC among those
  whose clusters are separated, the smaller among ties; \code{NA} (with
  its \code{reason}) when no \code{k}'s clusters are, or when no \code{k}
  has a consensus. Ties go to the smaller \code{k} because well-separated
  groups give a PAC of 0 at their number and also at larger \code{k}
  whenever the extra clusters split a group the same way in every
  subsample (a stray item, a tight subgroup): the smaller \code{k} is the
  structure the larger only refines. The lowest PAC alone names some
  \code{k} on data without any groups too, and leans towards larger
  \code{k} (Senbabaoglu et al. 2014); the separation test is what holds
  it back there.
}
\value{
  One integer, or \code{NA}, with the attribute \code{method}
  (\code{"reference"} or \code{"lowest PAC"}), \code{alpha} where a test
  at that level decided (the references', or the separation's), and when
  \code{NA}, \code{reason}. For a run over
  several methods (\code{consensus_cluster(cluster = c(...))}), the k
  chosen across them (see \code{\link{consensus_cluster}}, Value), with
  the attribute \code{clustering} naming the method and, for a graph
  method, \code{resolution}.
}
\references{
  Hartigan, J. A. and Hartigan, P. M. (1985). The dip test of
  unimodality. \emph{Annals of Statistics} 13, 70--84.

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
