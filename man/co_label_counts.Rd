\name{co_label_counts}
\alias{co_label_counts}
\alias{print.co_label_counts}
\alias{as.matrix.co_label_counts}
\title{Pair Co-Labelling Counts of Many Clusterings}
\description{
  For every pair of items, the number of clusterings in which both items
  carry the same label: the numerator of the consensus matrix of consensus
  clustering, packed in the order of \code{\link[stats]{dist}} objects.
}
\usage{
co_label_counts(labels, counts = NULL, cl = NULL, progress = FALSE)

\method{print}{co_label_counts}(x, \dots)
\method{as.matrix}{co_label_counts}(x, \dots)
}
\arguments{
  \item{labels}{the clusterings, in one of these forms:
    \itemize{
      \item a matrix with one row per clustering and one column per item,
        integer or double holding whole numbers; 0 and \code{NA} mean
        \dQuote{not labelled in this clustering}, negative labels are labels;
      \item a list of clusterings, each a vector over the items: integer,
        whole-number double, factor or character. For numbers 0 and
        \code{NA} mean unlabelled, for factors and characters \code{NA}
        (a factor's \code{NA} level too). Dates and other classed vectors
        are refused: give their codes or text. Clusterings that name their
        items are matched by name to the first one that does (all must name
        the same items); unnamed ones are taken by position;
      \item a data frame, taken as the list of its columns: one column per
        clustering, one row per item.
    }
    At most 65536 items, as for \code{\link[stats]{hclust}}. No
    clusterings give zero counts over the items known (from the columns, the
    row names of a data frame or \code{counts}); no items, an empty result.}
  \item{counts}{\code{NULL}, or counts to add to: an earlier result for the
    same items, or an integer vector of length \eqn{n(n-1)/2}, of counts 0
    or more. Its values plus the number of clusterings must stay within the
    integer range. When
    both the earlier result and \code{labels} name their items, they are
    matched by name (the names must be the same set); when only one side
    names them, the result keeps those names.}
  \item{cl}{where the work runs: \code{NULL} (this process), a cluster of
    the \pkg{parallel} package (such as \code{parallel::makePSOCKcluster(2)},
    or one over several machines), a \pkg{BiocParallel} param
    (\code{SnowParam}, \code{MulticoreParam}, \code{BatchtoolsParam},
    \code{SerialParam}, ...), or \code{"future"}, for futures
    over the \code{future::plan()} the user has set (never changed here).
    Results are identical on every engine and for any number of workers.
    The clusterings (above 4096 items, blocks of items) are shared among
    the workers when there are at least 2048 clusterings; below, moving the
    counts back costs more than counting them, and they are counted in this
    process. Each worker loads \pkg{Quillmar} from its own library
    paths or, failing that, from those of this process or the library this
    process loaded it from; if it cannot, the call stops and says which
    workers could not. See \code{\link{consensus_cluster}} for what each
    engine is sent.}
  \item{progress}{show a progress bar, which moves as shares of clusterings
    or blocks of items (on several workers, as each round of them) are done.}
  \item{x}{a result of \code{co_label_counts}.}
  \item{\dots}{ignored.}
}
\details{
  Two items pair in a clustering when their labels are equal and neither 0
  nor \code{NA}. Only equality within one clustering matters, so each
  clustering may carry its own label values.

  The count of the pair \eqn{(k, l)}, \eqn{k < l}, of \eqn{n} items is
  element \eqn{(k-1)n - k(k-1)/2 + (l-k)}, as in a \code{dist} object.

  Clusterings are passed to the compiled code in chunks, each below
  \eqn{2^{31}} labels, so label matrices of any number of rows are counted;
  the user may interrupt between chunks. All pairs are counted in one call
  up to 4096 items, and above that, without \code{counts}, where the
  clusterings go in one call and
  the copy of the counts that the call makes fits in the memory available
  (at 40,000 items the peak memory is then twice the 3.2 GB result; where
  the system does not say what memory is available, up to 23,170 items);
  an interrupt then takes effect when the call returns (at 40,000 items and
  100 clusterings, after about 20 seconds). Otherwise, with
  \code{counts} or \code{progress = TRUE}, and where the copy is refused all the same (a
  \code{ulimit} or a scheduler's memory limit), the pairs of two blocks of
  items are counted at a time and added into the result, so that no other
  vector of all pairs is made (at 40,000 items the peak memory is the 3.2 GB
  result and a few MB), and an interrupt takes effect between blocks. With \code{cl}, each worker counts a
  share of the clusterings (or of the blocks) and the results are identical
  to one process.
  For a cluster of machines, \code{parallel::makePSOCKcluster(c("host1",
  "host2"))} serves as \code{cl}; with the \pkg{future} framework,
  \code{future::plan(future::multisession, workers = 4)} and then
  \code{co_label_counts(labels, cl = "future")}.
}
\value{
  An integer vector of class \code{"co_label_counts"} with attributes
  \code{Size} (the number of items) and \code{Labels} (item names, when
  known: column names of a matrix, names of the first clustering, or row
  names of a data frame). \code{as.matrix} gives the symmetric integer
  matrix, with \code{NA} on the diagonal: pair counts say nothing of an
  item with itself.
}
\seealso{\code{\link{consensus_matrix}}, \code{\link{consensus_dist}}}
\examples{
# Three clusterings of four items, one per row; 0 = left out.
labels <- rbind(c(1, 1, 2, 1),
                c(2, 2, 0, 2),
                c(1, 2, 1, 0))
counts <- co_label_counts(labels)
counts
as.matrix(counts)

# The same clusterings as a data frame, one column per clustering.
df <- as.data.frame(t(labels))
identical(unclass(co_label_counts(df)), unclass(counts))

# Accumulate over batches.
more <- co_label_counts(labels[1:2, ], counts = counts)
}
