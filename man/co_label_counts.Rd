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
        \code{NA} mean unlabelled, for factors and characters \code{NA};
      \item a data frame, taken as the list of its columns: one column per
        clustering, one row per item.
    }
    At most 65536 items, as for \code{\link[stats]{hclust}}.}
  \item{counts}{\code{NULL}, or counts to add to: an earlier result for the
    same items, or an integer vector of length \eqn{n(n-1)/2}. Its values
    plus the number of clusterings must stay within the integer range.}
  \item{cl}{\code{NULL}, or a cluster from the \pkg{parallel} package: the
    clusterings are split across its workers and their counts added.
    Each worker must have \pkg{Quillmar} installed.}
  \item{progress}{show a progress bar between chunks of clusterings.}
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
  the user may interrupt between chunks. With \code{cl}, each worker counts
  a share of the clusterings and the results are identical to one process.
  For a cluster of machines, \code{parallel::makePSOCKcluster(c("host1",
  "host2"))} serves as \code{cl}. With the \pkg{future} framework, count
  shares of the clusterings in futures and add them:
\preformatted{shares <- split(seq_len(nrow(labels)), 1:4)
parts <- future.apply::future_lapply(shares, function(rows)
  unclass(co_label_counts(labels[rows, , drop = FALSE])))
counts <- Reduce(`+`, parts)}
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
