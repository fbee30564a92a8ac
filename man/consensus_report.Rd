\name{consensus_report}
\alias{consensus_report}
\title{One HTML Page of a Consensus Clustering: the Decision, Its Evidence and Every Plot}
\description{
  Writes a result into one self-contained HTML file that any browser
  opens without network or other files: first the decision in one
  sentence (which method, which \code{k} or resolution, how sure and
  against what), then the table of every \code{k} or resolution, every
  plot with a line under its title saying how to read it, how clusters
  split from one \code{k} to the next, how methods agree, and what repeats
  the run: the call, the seed, the settings, the engine, the time taken
  and the versions of R, the packages and the BLAS.
}
\usage{
consensus_report(x, file = "quillmar-report.html", open = interactive(),
                 title = NULL)
}
\arguments{
  \item{x}{a result of \code{\link{consensus_cluster}} (over \code{k},
    over resolutions, with several methods, with references or
    landmarks), of \code{\link{consensus_from_labels}}, or of
    \code{\link{cluster_stability}}.}
  \item{file}{the HTML file to write, in a folder that exists; an
    existing file is replaced.}
  \item{open}{whether to open the page with \code{\link{browseURL}} once
    written (by default in an interactive session only; otherwise the page
    is written quietly).}
  \item{title}{the page's title; by default it names the clustering.}
}
\details{
  The decision is the one \code{print()} and \code{\link{best_k}} give.
  The tables are those \code{print()} shows, with the chosen row marked.
  The plots are \code{plot(x, type)}'s: the CDF; PAC, or with references
  PAC against the references' range with RCSI and each p-value; delta
  area over \code{k}, or the clusters found over resolutions; the heatmap
  and item consensus of the chosen \code{k} (else the lowest PAC's); the
  tracking and cluster consensus plots. Of several methods, the table
  and PAC of every method, their agreement (adjusted Rand index), then
  each method's own section. Of given clusters, the stability table and
  plot. Of a run resampled within strata, the strata each cluster of the
  heatmap's \code{k} is found in (\code{\link{cluster_strata}}); of given
  clusters within strata, each one's stability in each stratum. A plot that cannot be drawn (no \code{k} has a consensus) says why
  in its place.

  Images are PNG files embedded in the page as base64 (the base64enc
  package, suggested, does the encoding). Every plot draws at most about
  as many items as it has pixels across, so a page of \eqn{10^5} items
  through landmarks is written in seconds and stays under a megabyte
  (\file{bench/README.md}). The page holds no script and points at
  nothing outside itself but its own sections.
}
\value{
  The path of the file written, invisibly.
}
\seealso{\code{\link{consensus_cluster}}, \code{\link{best_k}},
  \code{\link{cluster_splits}}, \code{\link{cluster_stability}}.}
\examples{
r <- consensus_cluster(scale(iris[, 1:4]), k = 2:4, reps = 20, seed = 1)
if (requireNamespace("base64enc", quietly = TRUE) && capabilities("png")) {
  page <- consensus_report(r, file.path(tempdir(), "iris.html"), open = FALSE)
  file.size(page)
}
}
