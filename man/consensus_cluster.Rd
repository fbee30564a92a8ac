\name{consensus_cluster}
\alias{consensus_cluster}
\alias{consensus_from_labels}
\alias{consensus_classes}
\alias{item_consensus}
\alias{cluster_consensus}
\alias{cluster_sizes}
\alias{print.consensus_cluster}
\alias{as.data.frame.consensus_cluster}
\alias{plot.consensus_cluster}
\alias{print.consensus_methods}
\alias{as.data.frame.consensus_methods}
\alias{plot.consensus_methods}
\title{Consensus Clustering in One Call}
\description{
  Resamples the items (and optionally the features), clusters every
  subsample for every \code{k} in a range, and for each \code{k} builds the
  consensus of the clusterings, clusters it, and reports how to choose
  \code{k}: the CDF of the consensus values with its area and delta area,
  PAC (the proportion of ambiguous clustering), cluster and item consensus.
}
\usage{
consensus_cluster(x, k = 2:6, reps = 100, p_item = 0.8, p_feature = 1,
                  cluster = "kmeans", linkage = "average", seed = NULL,
                  cl = NULL, progress = interactive(), pac = c(0.1, 0.9),
                  keep_consensus = FALSE, checkpoint = NULL,
                  distance = "euclidean", reference = 0, landmarks = NULL, ...,
                  inner_linkage = linkage, final_linkage = linkage,
                  item_weights = NULL, feature_weights = NULL,
                  cor_use = "everything", use.dimred = NULL, assay.type = NULL,
                  subset.row = NULL, reduction = NULL, dims = NULL,
                  resolution = NULL, neighbours = 20, strata = NULL,
                  neighbour_search = NULL)

consensus_from_labels(labels, k = NULL, linkage = "average",
                      pac = c(0.1, 0.9), keep_consensus = FALSE,
                      progress = FALSE, cl = NULL, landmarks = NULL, seed = NULL)

consensus_classes(x, k = NULL, resolution = NULL)
item_consensus(x, k = NULL, resolution = NULL)
cluster_consensus(x, k = NULL, resolution = NULL)
cluster_sizes(x, k = NULL, resolution = NULL)

\method{print}{consensus_cluster}(x, digits = 4L, \dots)
\method{as.data.frame}{consensus_cluster}(x, row.names = NULL, optional = FALSE, k = NULL,
     resolution = NULL, \dots)
\method{plot}{consensus_cluster}(x, type = c("cdf", "delta", "pac", "heatmap", "items",
     "tracking", "clusters", "reference", "found"), k = NULL, max_items = NULL,
     resolution = NULL, \dots)

\method{print}{consensus_methods}(x, digits = 4L, \dots)
\method{as.data.frame}{consensus_methods}(x, row.names = NULL, optional = FALSE, \dots)
\method{plot}{consensus_methods}(x, \dots)
}
\arguments{
  \item{x}{for \code{consensus_cluster}: a numeric matrix or data frame
    with \strong{one row per item} and one column per feature (the
    convention of \code{kmeans} and \code{dist}; ConsensusClusterPlus takes
    items as columns), or a \code{dist} object between the items, of which
    only items are resampled (finite distances of 0 or more). At least 3
    items. Missing values (\code{NA}) in the matrix are taken where the
    distance skips them: \code{"pam"} and \code{"hclust"} with
    \code{\link[stats]{dist}}'s distances (the default Euclidean among
    them), which sum over the features both items have and scale up;
    \code{"pearson"} and \code{"spearman"} with \code{cor_use}; and a
    distance or clustering function of your own, which sees them. They are
    refused with \code{"kmeans"}, with correlations over
    \code{cor_use = "everything"}, and with \code{reference}.

    Also, with the cells as items: a \code{SingleCellExperiment} or
    \code{SummarizedExperiment} (its columns are the items; see
    \code{use.dimred}, \code{assay.type}) or a \code{Seurat} object (see
    \code{reduction}); and a sparse matrix of the Matrix package (such as a
    \code{dgCMatrix}) or a \code{DelayedMatrix} (such as an
    \code{HDF5Matrix} on disk), one row per item, or as an object's assay.
    These are never made dense whole: each subsample is realised on its
    own, in blocks of items of \code{DelayedArray::getAutoBlockSize()}
    bytes (100 MB unless you set another), and the checks and reference
    data read the items in the same blocks. The same data give the same
    classes in every form, with the same seed.

    For the other functions: a result of
    \code{consensus_cluster} or \code{consensus_from_labels}.}
  \item{k}{the numbers of clusters, each in 2 to \eqn{n - 1}; for the
    accessors and \code{plot}, one of them. Without it the accessors take
    \code{\link{best_k}(x)}'s, as \code{print} reports it; when that is
    \code{NA}, \code{consensus_classes} says why in a message and returns
    \code{NA} classes, and the other accessors stop. \code{plot} takes
    \code{best_k(x)}'s, or when it is \code{NA} the lowest PAC's (the smaller
    among ties); a \code{k} without consensus is never taken. The
    tracking and cluster consensus plots show the \code{k} up to the one
    given (without it, all). For \code{as.data.frame}, \code{NULL} (the
    table of every \code{k}) or one \code{k}, for the table of its items.}
  \item{reps}{the number of resamplings.}
  \item{p_item, p_feature}{the share of items, and of features, drawn (without
    replacement) in each resampling, in (0, 1]. A subsample has
    \code{round(p_item * n)} items (at least 2), which must be more than
    the largest \code{k}.}
  \item{cluster}{\code{"kmeans"} (\code{\link[stats]{kmeans}}),
    \code{"pam"} (\code{\link[cluster]{pam}}, its swaps found by
    FastPAM1, \code{pamonce = 3}, the original algorithm's faster, but
    where two swaps lower the cost equally, as on a lattice, when it may
    take the other, unless \code{...} gives \code{pamonce} or
    \code{variant}), \code{"hclust"}
    (\code{\link[stats]{hclust}} with \code{linkage}, cut by
    \code{\link[stats]{cutree}}), or a function of a subsample (rows of
    \code{x} with their row names, or a \code{dist} with its
    \code{Labels}) and \code{k} returning one label per item of the
    subsample, in its order, or named by its items in any order (where
    \code{x} names its items, labels named for other items are refused). The labels may be of any atomic type
    (integer, double, character, factor, logical): any two distinct values
    are two clusters, whatever they are (0, negative numbers and fractions
    included), and \code{NA} (or a factor's \code{NA} level) means the item
    was not clustered, as if it had not been drawn. \code{"kmeans"} needs
    the data matrix: with a \code{dist}, use \code{"pam"} or
    \code{"hclust"}. On the workers of \code{cl} a function of your own
    sees only its arguments and the packages it names with \code{::}
    (\code{cluster::pam}, not \code{pam} after \code{library(cluster)}):
    pass other objects in \code{\dots}, or export them to the workers.

    Graph clustering, as single-cell analysts cluster, is run at
    resolutions instead of k: \code{"leiden"}
    (\code{igraph::cluster_leiden} on modularity) or \code{"louvain"}
    (\code{igraph::cluster_louvain}) on one shared-nearest-neighbour graph
    per subsample, built as Seurat builds its graph and edge for edge as
    \code{bluster::makeSNNGraph(type = "jaccard")} pruned would be
    (the weights made a block of items at a time and pruned at once, so
    the unpruned graph is never held whole): each item's
    \code{neighbours} nearest neighbours (Euclidean), pairs that share
    any joined by the Jaccard index of their neighbour sets, and edges of
    weight below 1/15 pruned (Seurat's \code{prune.SNN}); a community of
    one item (as the pruned graph leaves items without an edge) joins the
    community most of its nearest neighbours are in, the nearest first
    among ties, as Seurat's \code{group.singletons} does. Also a bluster
    graph parameter object (\code{bluster::NNGraphParam(cluster.fun =
    "leiden")} or \code{"louvain"}): its graph, built as bluster builds
    it, with its \code{cluster.args} (Leiden on modularity unless they
    choose another objective) and the resolution set from the grid. A
    function of yours is called at resolutions when \code{resolution} is
    given: \code{function(x, resolution, ...)}. \code{"leiden"} and
    \code{"louvain"} need the BiocNeighbors, igraph and Matrix packages; a
    bluster object needs bluster too.

    Several methods on the same resamplings: a vector of names
    (\code{c("kmeans", "hclust", "leiden")}), or a list of names,
    functions and bluster objects (named, to name the methods). Each
    subsample is drawn once and clustered by every method, each from the
    resampling's random state after the draw, so that each method's result
    is the one a run of it alone gives with the same \code{seed}; graph
    methods run over \code{resolution}, the others over \code{k}, and
    \code{\dots} must suit every method. The result is then of class
    \code{"consensus_methods"} (see Value).}
  \item{resolution}{for graph clustering, the resolutions (positive,
    on the modularity scale of Seurat's and scanpy's resolutions) at which
    every subsample is clustered, in place of \code{k}; by default 0.2,
    0.4, 0.6, 0.8, 1, 1.2, 1.6 and 2. For the accessors and
    \code{as.data.frame}, one of them. Leiden and Louvain draw from each
    resampling's own random-number stream: the same \code{seed} gives the
    same result on every engine. The lowest PAC is a poor guide across
    resolutions: a coarse resolution that joins close groups is found
    alike in every resampling (PAC 0), and so are data without groups.
    Choose with \code{reference}: a resolution is chosen only where its
    PAC stands below that of data without groups (on 8 simulated groups,
    two pairs of them close, it chose 8 classes where the lowest PAC chose
    6; bench/README.md). \code{\link{consensus_by_found}} gives MultiK's
    view of the same run, which has no such null.}
  \item{neighbours}{the number of nearest neighbours of each item in the
    graph (20, as Seurat's \code{FindNeighbors}; at most the subsample's
    size less one).}
  \item{neighbour_search}{how the graph's neighbours are found:
    \code{NULL}, BiocNeighbors' exact search (\code{KmknnParam()}), or
    BiocNeighbors' parameters of another, such as the approximate
    \code{BiocNeighbors::AnnoyParam()} or \code{HnswParam()}, by Euclidean
    distance. Of 1,000 items or more, neighbours are found once per
    run, for every item of a matrix (with workers, each a share of the
    items, but on a scheduler below 20,000 items, where they are found in
    this process; a few more of each than the graph joins: enough that a
    subsample draws too few of an item's in about one item of
    \eqn{10^5}{10^5}), and each subsample's are read off them: an item's
    nearest drawn items are the first drawn among its nearest, so that
    with an exact search every subsample's graph is the one a search of
    its own would give (among items at equal distances, which are kept
    may differ). An item with too few of them drawn is searched again
    among the subsample, exhaustively. Fewer items, sparse and delayed
    matrices, and runs that draw a share of the features search each
    subsample's own, on every engine alike: with an approximate search,
    or distances that tie, neighbours read off and searched can differ,
    so which way is taken depends on the data alone, never on the
    engine. The search draws from a seed of its own, not from the
    resampling's random numbers, so Leiden and Louvain draw the same
    whichever way the neighbours were found.}
  \item{linkage, inner_linkage, final_linkage}{the agglomeration method of
    \code{cluster = "hclust"}'s trees of the subsamples
    (\code{inner_linkage}) and of the consensus trees
    (\code{final_linkage}): ConsensusClusterPlus's \code{innerLinkage} and
    \code{finalLinkage}. \code{linkage} sets both; \code{inner_linkage}
    given with another clustering is an error, as it would change nothing.}
  \item{item_weights, feature_weights}{\code{NULL} (every item or feature
    as likely), or one weight of 0 or more per item or per feature: each
    subsample draws items (features) without replacement with
    probabilities proportional to them, as \code{\link{sample}}'s
    \code{prob} does (ConsensusClusterPlus's \code{weightsItem} and
    \code{weightsFeature}). Equal weights draw as \code{NULL} does.
    Named weights go by name (the row or column names of \code{x}),
    unnamed ones by position. Landmarks are drawn among the items of
    weight above 0. Feature weights need the data matrix.}
  \item{strata}{\code{NULL}, or each item's stratum (its sample, donor or
    batch): a vector or factor of one value per item (named ones go by
    name), or for a \code{SingleCellExperiment}, \code{SummarizedExperiment}
    or Seurat object the name of a column of its cell data. Every
    subsample then draws \code{p_item} of each stratum (rounded, at least
    one item: a stratum of one or two items is drawn whole every time),
    in the order of the strata's levels, with \code{item_weights} within
    it where given, so that each holds every stratum in its share of the
    data; reference data are drawn within the same strata, landmarks among
    all items. \code{\link{cluster_strata}} says
    which strata each consensus cluster is found in. What it changes:
    subsamples no longer vary in how much of each stratum they hold, so
    a stratum's own structure (a batch shift, a donor's own cells) moves
    less from one subsample to the next; PAC is that of the structure
    within the design, and the references' PAC, drawn the same way, is
    compared like with like (figures in bench/README.md).}
  \item{use.dimred}{for a \code{SingleCellExperiment}: the name of a
    reduced dimension (such as \code{"PCA"}) whose coordinates are the
    data, as scater and scran name it.}
  \item{assay.type, subset.row}{for a \code{SingleCellExperiment} or
    \code{SummarizedExperiment}: the assay whose columns are the items
    (by default \code{"logcounts"}, or the only assay), and the rows of it
    to use as the features (row numbers, names or a logical vector; all by
    default), as scater and scran name them.}
  \item{reduction, dims}{for a \code{Seurat} object: the reduction whose
    cell embeddings are the data (\code{"pca"} by default) and the
    dimensions of it to use (all by default; Seurat's own functions often
    take \code{dims = 1:10}).}
  \item{cor_use}{how \code{distance = "pearson"} or \code{"spearman"}
    treats missing values, as \code{\link[stats]{cor}}'s \code{use}
    (ConsensusClusterPlus's \code{corUse}): \code{"everything"} (none may
    be missing), \code{"pairwise.complete.obs"} (each pair's correlation
    over the features both items have) or \code{"complete.obs"} (over the
    features no item of the subsample lacks).}
  \item{distance}{the distance between items that \code{"pam"},
    \code{"hclust"} or a clustering function sees, computed on each
    subsample (its items, and its features when \code{p_feature < 1};
    with every feature drawn, a named distance is computed once for all
    items and each subsample's read off it, the same values),
    once for all \code{k}: \code{"euclidean"} (the default; the rows are
    passed as they are, and the clustering computes it), \code{"pearson"}
    or \code{"spearman"} (1 minus the correlation between items, across
    features: ConsensusClusterPlus's default for hierarchical clustering
    is \code{"pearson"}), or \code{"manhattan"}, \code{"maximum"},
    \code{"canberra"}, \code{"binary"}, \code{"minkowski"} (with
    \code{p = 2}) as \code{\link[stats]{dist}} computes them; or a
    \code{function(x)} of the subsample's rows returning a \code{dist}
    between them (for another Minkowski power,
    \code{function(x) dist(x, "minkowski", p = 3)}). A clustering function
    then gets that \code{dist} instead of the rows. \code{"kmeans"} takes
    Euclidean distance only, and a \code{dist} as \code{x} takes none.
    Correlation is undefined for an item whose values are all equal: such
    items are refused, and a subsample whose drawn features leave one so
    counts as a failed clustering. A function must take one argument (others
    need defaults) and return finite distances of 0 or more; on the workers
    of \code{cl} it sees only its argument, its own environment and the
    packages it names with \code{::}, so let it hold what it uses
    (\code{function(x) dist(x, "canberra")}, or one made by a function of
    the method). With \code{reference}, \code{"binary"} is refused: the
    Gaussian reference data have no zeros to compare.}
  \item{landmarks}{\code{NULL}, or the number of landmark items through
    which the consensus is computed (see \emph{Landmarks} in Details), more
    than the largest \code{k}.
    With \code{NULL}, every pair when every pair fits (at most 65,536
    items, and the memory the system says is available), else 5,000
    landmarks, with a message. A number of at least \eqn{n} is the exact
    path, with results identical to it.}
  \item{reference}{the number of reference data sets without groups to
    compare each \code{k}'s PAC with (John et al. 2020); 0 for none. See
    \emph{Reference data} in Details. Needs the data matrix.}
  \item{seed}{\code{NULL} or one whole number in the integer range: the
    seed of the resamplings' random-number streams (for
    \code{consensus_from_labels}, of the landmarks' draw). With a seed, the
    session's random-number generator, its kind and its state, are left
    exactly as they were. With \code{NULL}, the run's seed is drawn from
    the session's generator, which moves on as after any random draw (as
    with \code{kmeans} or \code{sample}): two calls in a row differ, and
    \code{set.seed()} before the call repeats it. The seed used is kept in
    \code{settings$seed}. The generator's kind is always left as it was.}
  \item{cl}{where the work runs: \code{NULL} (this process), a cluster of
    the \pkg{parallel} package (such as \code{parallel::makePSOCKcluster(2)},
    or one over several machines), a \pkg{BiocParallel} param
    (\code{SnowParam}, \code{MulticoreParam}, \code{BatchtoolsParam},
    \code{SerialParam}, ...), or \code{"future"}, for futures
    over the \code{future::plan()} the user has set (never changed here).
    Results are identical on every engine and for any number of workers.
    The resamplings, and the consensus of each \code{k}, are shared
    among its workers; see Details for what each engine is sent.}
  \item{checkpoint}{\code{NULL}, or the path of a folder (made if missing)
    to which each resampling is written as it finishes, so that a run
    stopped part way (an interrupt, a scheduler's wall time, a lost worker)
    resumes: called again with the same data, \code{k}, \code{p_item},
    \code{p_feature}, clustering, \code{...} and seed, it takes the
    finished resamplings from the folder and gives exactly what an
    unbroken run gives, on any engine and number of workers. A folder of
    another call is refused, saying what differs (a function as
    \code{cluster} or \code{distance} is known by its code and by the values
    its own environment gives the names it uses, not by objects of the
    global environment it reads). With \code{seed = NULL}
    the folder's own seed is used; with more \code{reps} than it holds, the
    run extends it. Resamplings in which a clustering failed are not
    kept (the cause may pass: a time limit, memory, an object the workers
    lacked), so a resumed run tries them again.}
  \item{progress}{show a progress bar for each of the two stages, named as
    it starts: the resampling and clustering, then the consensus of each
    k.}
  \item{pac}{the bounds of PAC: the share of pairs whose consensus lies in
    (lower, upper].}
  \item{keep_consensus}{keep the consensus distance of every \code{k} in
    the result (at large \eqn{n} they are most of the memory); through
    landmarks, that among the landmarks.}
  \item{\dots}{for \code{consensus_cluster}, passed to the clustering (for
    example \code{nstart = 10} to \code{kmeans}), each by name. One the
    clustering cannot take (an argument the built-in clustering's function
    does not have, or sets itself, such as \code{centers} of
    \code{kmeans}, \code{method} or \code{members} of \code{hclust},
    \code{diss} of \code{pam}; one a function of yours without
    \code{\dots} does not have) stops the call before any work. A name R
    takes as an abbreviation of one of \code{consensus_cluster}'s own
    arguments (\code{s} for \code{seed}) goes there, with a warning.
    For \code{plot}, to the
    plotting function, where they replace the plot's own (\code{main},
    \code{xlab}, \code{ylab}, \code{col}, ...; \code{col} of the heatmap
    is its colour scale from 0 to 1, of the CDF one colour per \code{k} of
    \code{x}, recycled, of the tracking and cluster consensus plots the
    clusters' colours in the order they first appear, recycled, and
    \code{lty} and \code{lwd} of the CDF go to its legend too); otherwise
    ignored.}
  \item{digits}{the digits to which \code{print} rounds PAC and delta
    area.}
  \item{row.names}{\code{NULL}, or one row name for each \code{k} (with
    \code{k}, for each item).}
  \item{optional}{ignored: the columns have their names.}
  \item{labels}{a list of label matrices, one per \code{k} (named by
    \code{k}, or with \code{k} given, in any order): one row per
    clustering, one column per item, 0 or \code{NA} where an item was left
    out; each in any form \code{\link{co_label_counts}} takes (a data
    frame has one column per clustering). Every matrix has the same items
    (named alike, in any order: they are matched by name) and at least one
    clustering. Names and \code{k} together must agree.}
  \item{type}{which plot: the CDF curves of every \code{k}, delta area or
    PAC against \code{k}, the consensus heatmap of one \code{k} in the order
    of its tree, item consensus, each item's cluster at every \code{k}
    (\code{"tracking"}) and each cluster's consensus at every \code{k}
    (\code{"clusters"}), as the tracking and cluster-consensus plots of
    ConsensusClusterPlus (Wilkerson and Hayes 2010), or (with
    \code{reference}) the data's PAC
    against the references' range and mean beside RCSI with each
    \code{k}'s Holm-adjusted p-value (the \code{k} that stand out at 0.05
    filled, \code{best_k}'s ringed). Over resolutions, the same along the
    resolutions (but for the delta area, which compares one k with the
    next), the tracking plot showing how each resolution's consensus
    clusters split or persist at the next (\code{\link{cluster_splits}}
    gives the counts as a table); and \code{"found"}, the number
    of clusters each resampling found at each resolution, with the
    consensus k.}
  \item{max_items}{the most items the heatmap and the tracking plot draw,
    a whole number of at least 2; by default about as many as the device
    has pixels across. Larger sets are drawn by items evenly spaced along
    the tree, or along the tracking plot's order.}
}
\details{
  Each resampling draws its items (and features) once, with its own
  L'Ecuyer-CMRG random-number stream, and clusters that subsample for every
  \code{k}; items left out get label 0. Results are therefore identical with
  and without \code{cl}, for any number of workers, and the session's
  random-number generator is left as \code{seed} says. The clusterings of
  one subsample draw from its stream one \code{k} (or resolution) after
  another, so that adding a \code{k} to the run changes the random starts
  of those after it: the same call gives the same result, not the same
  call with another grid. A clustering
  that fails on a subsample leaves that subsample unlabelled for that
  \code{k}, with one warning that says how often and why: the distinct
  error messages, counted, the most frequent first (all of them are kept
  in \code{errors}). Warnings of the clustering (such as \code{kmeans}'
  "Quick-TRANSfer stage steps exceeded maximum" on large subsamples) come
  back as one warning that counts the clusterings that gave each. What
  cannot work at all is refused before any clustering: \code{"kmeans"} on
  a \code{dist}, a matrix without columns, subsamples with no more items
  than the largest \code{k}.

  \strong{Engines.} Every task runs where \code{cl} says: the resamplings
  (each with its own stream, so the engine cannot change them), then the
  consensus of each \code{k}. Above 4096 items, with several \code{k} and
  two or more workers, each \code{k} goes to a worker whole: it counts
  the pairs, builds and cuts the tree, reads the CDF and item and cluster
  consensus, and sends back only those. Such a worker holds the
  consensus and the tree's copy of it, 16 bytes a pair, so this is done
  when the workers running at once fit in the memory available on this
  machine, and not with \code{keep_consensus = TRUE}; otherwise each
  \code{k} is summarised here in turn, its pairs counted in blocks (sent
  to the workers from 2048 clusterings on).

  Workers return only labels, counts, or what is read from a consensus;
  the data and the label matrices go to each worker once per call. A
  \pkg{parallel} cluster keeps them on its workers while the call runs
  and is sent only which resamplings, \code{k} or blocks to do, in rounds
  of one chunk per worker; \pkg{BiocParallel} sends them once per worker
  through \code{bpiterate()}, each worker getting a new chunk as soon as
  it hands one back (a \code{BatchtoolsParam} runs one job per worker,
  with the data); futures get one chunk of tasks per worker with the data
  alongside, in rounds of at most 256 MB of results. A cluster's and
  \pkg{BiocParallel}'s chunks start at one task and double while they
  come back within a quarter of a second, up to 64 tasks. The progress
  bar moves as each chunk comes back, and a checkpoint loses at most the
  resamplings that were running.

  \strong{Reference data.} The lowest PAC names some \code{k} even on data
  without any groups. With \code{reference = R}, R data sets are drawn
  from one Gaussian with the data's feature means and covariance (the
  centred data's principal axes with their standard deviations, and
  independent standard normal scores, rotated back): they keep the
  features' correlations and scales, which decide how hard data are to
  cluster, and have no groups. This is the null of M3C (John et al. 2020).
  Each goes through the same resampling and clustering as the data
  (\code{reps}, \code{p_item}, \code{p_feature}, \code{k},
  \code{cluster}, \code{distance}, \code{\dots}), on \code{cl}, with
  random streams of its own derived from \code{seed} (so the data's own
  results do not change with \code{reference}, and p-values are the same on
  every engine); of each only the PAC of every \code{k} is computed, not
  its tree, so a reference costs less than the run it copies. A
  checkpoint keeps the references' resamplings too. \code{as.data.frame}
  then adds, per \code{k}: \code{pac_reference} and
  \code{pac_reference_sd}, the references' mean PAC and its standard
  deviation; \code{rcsi}, the relative cluster stability index, the mean
  of the references' log PAC minus the data's log PAC (PAC is floored at
  \eqn{1 / (n(n - 1))}, half of one pair's share, so that a PAC of 0 has
  a finite logarithm); \code{p_value}, the chance that data without
  groups have a PAC at or below the data's, with PAC's angular transform
  \eqn{a = \arcsin\sqrt{PAC}}{a = asin(sqrt(PAC))} taken as normal among
  the references: the predictive t distribution of one more draw,
  \eqn{t = (a - m) / (s \sqrt{1 + 1/R})}{t = (a - m) / (s sqrt(1 + 1/R))}
  on \eqn{R - 1} degrees of freedom, where \eqn{m} and \eqn{s} are the
  mean and standard deviation of the references' \eqn{a}, which can go
  below \eqn{1/R} and allows for \eqn{m} and \eqn{s} being estimates.
  PAC is a share, and the angular transform steadies a share's spread:
  on PAC itself a normal puts too much below 0 (a PAC of 0 stands out
  little), and on its log the references' lower tail is longer than a
  normal's (p-values too small on data without groups; see the package's
  bench/README.md);
  \code{p_empirical}, the Monte Carlo p-value \eqn{(1 + b) / (1 + R)},
  \eqn{b} the references at or below the data's PAC, which assumes no
  distribution but cannot go below \eqn{1 / (1 + R)}; and
  \code{p_adjusted}, \code{p_value} corrected over the \code{k} by Holm's
  method, which \code{\link{best_k}} reads. With one reference, or
  references that all have the same PAC, \code{p_value} is
  \code{p_empirical}. A reference takes as long as the data's resampling
  and clustering; 20 references cost about 20 times those.

  \strong{Landmarks.} Every pair of \eqn{n} items takes about 20 bytes,
  and a \code{dist} holds at most 65,536 items. With \code{landmarks = L},
  the resampling and clustering are as always (every resampling draws
  \code{p_item} of all items and clusters them for every \code{k}); then
  \eqn{L} items drawn at random (from the stream after the resamplings',
  so from \code{seed}) are the landmarks: their consensus is computed
  exactly, as for all items, and its tree cut at \code{k} gives their
  classes; every other item joins the landmark cluster with which its mean
  consensus is highest, which is its item consensus with that cluster
  (Monti et al. 2003), counted by the routine over blocks of items
  against the landmarks, so that nothing of size \eqn{n \times L}{n x L} or
  \eqn{n^2} is held. An item never sampled together with any landmark
  has no item consensus and no class (\code{NA}), with a warning naming
  it. \code{item_consensus} has all \eqn{n} items;
  \code{consensus_classes} too (the landmarks' from their tree). The CDF,
  area, delta area, PAC and cluster consensus are those of the landmark
  pairs: all pairs among a uniform random subset of the items, an unbiased
  sample of all pairs. \code{pac_se} in \code{as.data.frame} is PAC's
  standard error over the draw of landmarks: the delete-a-group jackknife
  over 20 random groups of landmarks (\code{landmark_groups}), each left
  out with all its pairs, times \eqn{\sqrt{1 - L/n}}{sqrt(1 - L/n)} for a
  draw without replacement. \code{pac_low} and \code{pac_high} are its
  95\% interval: Clopper-Pearson at the effective number of pairs,
  \eqn{PAC (1 - PAC) / se^2}{PAC (1 - PAC) / se^2} (Korn and Graubard
  1998). Where PAC is 0 (or the same without any group of landmarks), the
  jackknife has no spread to measure, and ambiguity may still sit on items
  no landmark is: the landmarks are then the independent units (effective
  size \eqn{L}), which bounds PAC by about \eqn{3.7 / L}{3.7 / L}, and
  \code{pac_se} is that interval's half-width over 1.96, never 0.
  \code{print} shows the standard error beside PAC. The same
  jackknife gives the CDF's standard error at each step (\code{cdf_se}),
  and the CDF plot draws each curve with a band of two standard errors
  either side. On one data set, over 40 draws of 1,000 landmarks among
  10,000 items, both standard errors came within 2 to 12\% of the spread
  of the estimates, a little short of it (\file{bench/README.md}).
  Cluster consensus has no standard error: it depends on the landmarks'
  classes, which move with the draw, and a jackknife holding them fixed
  gave half the spread. Reference
  data use the same landmarks. The heatmap draws the landmarks; the item
  plot all items (at most about one a pixel).

  \code{cluster = "kmeans"} calls \code{kmeans} with its defaults, as
  ConsensusClusterPlus does: one random start. On well-separated groups a
  single start often ends in a local optimum that merges two groups and
  splits another, and the consensus shows these as ambiguous pairs at the
  true \code{k}; \code{nstart = 10} (passed on by \code{\dots}) costs ten
  times the clustering and avoids most of them.

  The consensus of a pair is the share of the clusterings of subsamples
  that held both in which they were clustered together (Monti et al.
  2003), counted by \code{\link{co_label_counts}}; subsamples whose
  clustering failed, or left either item unclustered (\code{NA}), do not
  count for that \code{k}. The consensus clustering cuts the tree of one
  minus the consensus at \code{k}, built by \code{stats::hclust} up to
  2,048 items (as ConsensusClusterPlus builds it, so that tied consensus
  values, frequent with few clusterings, are merged in the same order) and
  by \pkg{fastcluster}'s \code{hclust} above (the same trees but for the
  order of tied merges, in a fraction of the time): chosen by size
  alone, so that the same data give the same classes on every machine,
  and named in \code{settings$tree}. A worker that cannot load
  \pkg{fastcluster} stops the call, saying so. The CDF is that of the consensus values over steps of 0.001;
  the area under it and its relative increase from one \code{k} to the
  next (delta area: the first \code{k}'s area, then
  \eqn{(A_k - A_{k-1}) / A_{k-1}}{(A[k] - A[k-1]) / A[k-1]}) follow Monti et
  al. (2003), PAC (the share of values in (lower, upper]) Senbabaoglu et
  al. (2014). Cluster consensus is the mean consensus over the pairs within
  a cluster; item consensus of item \eqn{i} with cluster \eqn{c}, the mean
  consensus of \eqn{i} with the other members of \eqn{c} (Monti et al.
  2003).

  \strong{Pairs never drawn together} have no consensus: they are left out
  of every mean and distribution (CDF, area, PAC, item and cluster
  consensus), so each of these is a mean over the pairs whose consensus is
  known. The tree needs a value for every pair: there they take distance 1
  (consensus 0), as in \code{consensus_dist()}'s default and in the kept
  \code{consensus}. The heatmap leaves them blank. A \code{k} of which
  no pair was ever clustered in one subsample (every clustering failed)
  has no consensus: its PAC, area, delta area, cluster sizes, classes,
  item and cluster consensus are \code{NA}, a warning says so, and it is
  never reported as the lowest PAC; \code{print} says when no \code{k}
  has a consensus. The delta area of the next \code{k} is \code{NA} too
  (it has no area to grow from); the first \code{k} with a consensus has
  its area as its delta area. Items that no clustering of a \code{k}
  labelled (never drawn, or always left unclustered) have no known pair:
  a warning names them, as in the tree they stand at distance 1 from
  every item and may form clusters of their own.

  One consensus vector of all pairs (8 bytes a pair) is filled for each
  \code{k} in turn, block by block of items, and reused from one \code{k}
  to the next; with it are held how often each pair was drawn together (4
  bytes a pair) and, while the tree is built, its copy of the distances (8
  bytes a pair): 20 bytes a pair in all, 15.9 GB measured at 40,000 items.
  \code{keep_consensus = TRUE} adds 8 bytes a pair for every \code{k} but
  the last. Where the system says how much memory is available (Linux), a
  run that will not fit stops before it starts, saying how much it needs
  (40,000 items: 17.2 GB).
}
\value{
  Over resolutions, the same with one row, column or element per
  resolution where the others have one per k: \code{resolution}, and
  \code{found} (per resolution, the number of clusters each resampling's
  clustering found); the summary leads with \code{resolution},
  \code{k} (the number of consensus classes: the number of clusters found
  most often at that resolution, the smaller among ties, at which the
  consensus tree is cut; NA where no clustering succeeded), \code{clusters_median}, \code{clusters_min}
  and \code{clusters_max}, and has no \code{delta_area}. The accessors
  take \code{resolution}, or a \code{k} that only one resolution has;
  without either, the resolution of lowest PAC (the smaller among ties)
  among those whose clusterings have groups: not one class, and not
  (in most of its clusterings) every item in one cluster or more than half
  the items alone in theirs (PAC, the share of pairs whose consensus is
  ambiguous, is near 0 for want of pairs apart in the one case and of
  pairs together in the other: neither says anything of structure; the
  same rule holds over k); with
  \code{reference}, the resolution chosen against the references), which \code{best_k} returns as its \code{k} with attribute
  \code{"resolution"}.

  \code{consensus_cluster} and \code{consensus_from_labels}: an object of
  class \code{"consensus_cluster"}, a list with \code{k}, \code{summary} (the
  data frame that \code{as.data.frame} returns: one row per \code{k} with
  \code{k}, \code{pac}, \code{delta_area}, \code{area},
  \code{cluster_sizes}, \code{mean_cluster_consensus} and
  \code{failed_clusterings}, and for data with features \code{p_dip}, as in
  \code{separation}), \code{classes} (an item by \code{k} matrix),
  \code{trees}, \code{item_consensus}, \code{cluster_consensus}, \code{cdf}
  with its \code{breaks}, the label matrices \code{labels} and \code{drawn}
  (one row per resampling, one column per item, named by the items' names),
  \code{failures} with \code{failed_rows} (per \code{k}, the resamplings
  whose clustering failed) and \code{errors} (per \code{k}, the distinct
  error messages with their counts), \code{without_groups} (per \code{k},
  whether most of its clusterings put every item in one cluster or most
  items alone: then it is never the lowest PAC's choice), \code{own_sampling} (per \code{k},
  whether who was drawn together was read off its own labels),
  \code{consensus} (with \code{keep_consensus}), \code{reference} (with
  \code{reference}: the references' PAC, one row per reference and one
  column per \code{k}), \code{separation} (for data with features: one
  row per \code{k}, \code{p_dip}, the dip test's p-value of its least
  separated pair of clusters, \code{least_separated}, that pair, as
  "2 and 3", \code{p_line} and \code{p_path}, that pair's p-values
  along the line between their centres and along the data (\code{p_dip}
  is the larger), and \code{p_radius}, where the pair's centres
  coincide, its p-value in the distances from its centre (then
  \code{p_dip}; \code{NA} for other pairs); see \code{\link{best_k}}), \code{path} (\code{"exact"} or
  \code{"landmarks"}), with landmarks \code{landmarks} (the landmark
  items), \code{landmark_groups} (their jackknife groups) and
  \code{cdf_se} (shaped as \code{cdf}),
  \code{strata} (with \code{strata}: each item's stratum, a factor named
  by item), \code{settings} (the run's settings as given, the seed, \code{engine},
  what ran it, such as \code{"this R process"} or \code{"SOCKcluster of 2
  workers"}, and \code{elapsed}, the seconds the call took) and
  \code{call}. \code{\link{consensus_report}} writes all of it into one
  HTML page. With
  references, \code{summary} also has the columns described in
  \emph{Reference data}.

  \code{consensus_classes}: the integer classes of one \code{k}, named by
  item. \code{item_consensus}: an item by cluster matrix.
  \code{cluster_consensus}: one value per cluster, named by cluster.
  \code{cluster_sizes}: the number of items in each cluster, named by
  cluster (\code{cluster_sizes} in \code{as.data.frame} gives them as
  text). All are \code{NA} for a \code{k} without consensus.

  \code{plot}: the CDF of every \code{k} with its legend to the right
  (through landmarks, with bands of two standard errors);
  delta area or PAC against \code{k}; the heatmap of one \code{k}, items in
  the order of its tree, with a bar of its consensus clusters above and to
  the left and a colour key, which sets out the whole device with
  \code{layout()}, so it does not go into a panel of
  the user's own \code{layout} or \code{mfrow} (an \code{mfrow} or
  \code{mfcol} grid comes back afterwards, by rows, and a \code{layout()}
  of unequal panels as the grid of its rows and columns: R tells no more of
  it); every plot puts back the graphical settings it changes, also when it
  fails part way; item consensus, stacked
  bars of each item's consensus with every cluster, items grouped by
  cluster with the boundaries marked and a legend of the clusters' colours;
  the tracking plot, a row of cells per \code{k} (the smallest on top, a
  \code{k} without consensus left blank) and a column per item, coloured
  by the item's cluster (blank for an item without one), items sorted by
  their cluster at each \code{k} in turn, so that each cluster of the
  smallest \code{k} is one block; the cluster consensus plot, a bar per
  cluster labelled with its number (where it fits), grouped by \code{k}.
  In these two a
  cluster that persists from one \code{k} to the next keeps its colour:
  each cluster takes the colour of the cluster of the previous \code{k}
  it shares the most items with, unless one sharing more of them took it
  first (of a cluster that splits, the larger part keeps it); the others
  take new colours. Through landmarks both show every item. Margins and
  text shrink on a small device; below 0.8 inches a side the plot is
  refused.

  With several methods in \code{cluster}, an object of class
  \code{"consensus_methods"}: \code{methods}, each method's own result
  (as above) named by method; \code{summary}, every method's rows in one
  table (\code{method}, \code{grid} ("k" or "resolution"), \code{value},
  \code{k}, \code{pac}, \code{own_choice}: the row its method's own
  choice picks; with \code{reference}, the references' PAC, RCSI and
  p-values, \code{p_adjusted} by Holm's method over every row of every
  method); \code{agreement}, the adjusted Rand index (Hubert and Arabie
  1985) between the classes each method chose on its own, or where it
  chose none its classes at the k chosen across methods (NA where it has
  neither); \code{settings} and \code{call}. \code{best_k()} chooses
  across methods, with reference data, among the rows whose PAC is
  below their own method's references after Holm's correction over all
  rows, the one of largest RCSI, of those whose clusters are separated.
  Without references: the row of lowest PAC among the rows of every
  method whose consensus is clear (PAC at most 0.1: at most a tenth of the
  pairs ambiguous) and whose clusters are separated (see
  \code{\link{best_k}}); of equal PAC, the larger k. The separation test
  is what makes a row a number of clusters: PAC alone measures how stable
  a method's clusterings are, and methods differ in that whatever the
  data (hierarchical clustering of a subsample has no random start, so
  its PAC is low at every k). Rows of equal PAC, both separated, are most
  often methods without a random start at PAC 0, and the larger k parts
  clusters the smaller leaves together, each as separated. Without a test
  of separation (data given as a \code{dist}), nothing is chosen across
  methods without references. \code{plot()} draws every
  method's PAC at each of its k or resolutions (the references' dashed),
  filled where the clusters are separated at level 0.05 and open where
  not, without references a dotted line at the PAC of 0.1 the choice
  calls clear, the row chosen across methods circled; \code{x$methods} holds each
  method's result for its own plots.
}
\references{
  Monti, S., Tamayo, P., Mesirov, J. and Golub, T. (2003). Consensus
  clustering. \emph{Machine Learning} 52, 91--118.

  John, C. R., Watson, D., Russ, D., Goldmann, K., Ehrenstein, M.,
  Pitzalis, C., Lewis, M. and Barnes, M. (2020). M3C: Monte Carlo
  reference-based consensus clustering. \emph{Scientific Reports} 10,
  1816.

  Senbabaoglu, Y., Michailidis, G. and Li, J. Z. (2014). Critical limitations
  of consensus clustering in class discovery. \emph{Scientific Reports} 4,
  6207.

  Wilkerson, M. D. and Hayes, D. N. (2010). ConsensusClusterPlus: a class
  discovery tool with confidence assessments and item tracking.
  \emph{Bioinformatics} 26, 1572--1573.
}
\seealso{\code{\link{best_k}}, \code{\link{cluster_splits}}, \code{\link{consensus_dist}},
  \code{\link{co_label_counts}}}
\examples{
x <- scale(iris[, 1:4])   # one row per flower
r <- consensus_cluster(x, k = 2:5, reps = 25, seed = 1, nstart = 5)
r
as.data.frame(r)
head(as.data.frame(r, k = 3))   # item, class, item consensus with its own cluster
table(consensus_classes(r, 3), iris$Species)
cluster_consensus(r, 3)
cluster_sizes(r, 3)
plot(r, "cdf")
plot(r, "heatmap", k = 3)
plot(r, "tracking")

# Against reference data without groups, on 1 - Pearson correlation
r <- consensus_cluster(x, k = 2:5, reps = 20, seed = 1, cluster = "hclust",
                       distance = "pearson", reference = 5)
best_k(r)
plot(r, "reference")
}
