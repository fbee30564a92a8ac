# The consensus at each value of the grid (each k, or each resolution;
# "each k" below) and what is read from it: the consensus clustering (a
# tree on 1 - consensus, cut at the value's number of classes, its k), the
# CDF of the consensus values with its area and PAC, and item and cluster
# consensus; one record per value (new_k_record()), made into the result
# by new_consensus_cluster(). One value at a time in a process, so that at
# most one consensus vector of all pairs is alive there.
#
# Pairs never sampled together have no consensus: they are left out of the
# CDF, PAC and area and of item and cluster consensus, and take distance 1
# in the tree, which needs a value. A value of which no pair was ever
# sampled together (every clustering failed) has no consensus at all: its
# summaries are NA.

# How the consensus of every k is read: the tree's linkage and package (for
# trees of `tree_items` items), the PAC bounds, and whether each k's
# consensus is kept in the result.
consensus_settings <- function(linkage, pac, keep, tree_items) {
  list(linkage = linkage, pac = pac, keep = keep, tree_package = tree_package(tree_items))
}

# The records of the clusterings of `sampling` (new_sampling()), the items
# named `items` (or NULL). With workers and several k of many items, each
# k goes to a worker whole (ks_on_workers()); otherwise the k are
# summarised here in turn, their pairs counted block by block on the
# engine.
summarise_consensus <- function(sampling, settings, items, progress, engine = serial_engine(),
                                call = NULL) {
  records <- consensus_records(sampling, settings, items, progress, engine, call)
  warn_never_clustered(sampling, with_consensus(records), items, call)
  records
}

consensus_records <- function(sampling, settings, items, progress, engine, call) {
  ks <- length(sampling$labels)
  records <- vector("list", ks)
  job <- list(sampling = sampling, settings = settings, items = items)
  n <- ncol(sampling$labels[[1L]])
  if (ks_on_workers(engine, n, ks, settings$keep, max(vapply(sampling$labels, nrow, 0L)))) {
    run_tasks(engine, seq_len(ks), "consensus_k_task", job,
              function(i, record) records[i] <<- list(record), progress,
              label = "Consensus of each k:", call = call)
    return(records)
  }
  # Without keep, every k refills one consensus vector in place, lent from
  # k to k in `lent`: a fresh vector of all pairs would cost its first
  # touch each k.
  lent <- new.env(parent = emptyenv())
  if (progress) message("Consensus of each k:")
  bar <- if (progress) utils::txtProgressBar(min = 0, max = ks, style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  for (i in seq_len(ks)) {
    records[i] <- list(summarise_k(job, i, engine, call, lent))
    if (!is.null(bar)) utils::setTxtProgressBar(bar, i)
  }
  records
}

# Whether each k goes to a worker whole, which counts its pairs, builds and cuts
# its tree and reads its summaries there, and sends back only its record. From
# worker_k_items() items a k takes a third of a second or more, most of it in
# the tree and item consensus, which no block of pairs can share out, against
# tens of ms to send the run's labels once per worker (bench/README.md,
# "Figures behind the R layer's choices"). The workers that run together must
# hold a k each (workers_fit_ks()). A kept consensus would have to come back
# whole: then the k stay here.
ks_on_workers <- function(engine, n, ks, keep, rows) {
  if (engine$workers < 2L || ks < 2L || keep || n < worker_k_items()) return(FALSE)
  workers_fit_ks(min(engine$workers, ks), n, ks, rows)
}

worker_k_items <- function() getOption("quillmar.worker_k_items", 1500L)

# What a worker does with the i-th k: all of summarise_k(), on its own.
consensus_k_task <- function(i, job) summarise_k(job, i)

# The record of the i-th k of `job` (the sampling, the settings and the
# items). `lent`, an environment, lends the consensus vector of the k
# before when it was not kept; it is filled in place and lent on.
summarise_k <- function(job, i, engine = serial_engine(), call = NULL, lent = NULL) {
  labels <- job$sampling$labels[[i]]
  k <- sampling_cuts(job$sampling)[i]
  n <- ncol(labels)
  # Collecting pays only when the pair vectors are large.
  large <- value_bytes * pairs_of(n) >= large_pairs_bytes
  pairs <- consensus_distances(job, i, engine, call, lent)
  d <- pairs$d
  pairs$d <- NULL
  attributes(d) <- dist_attributes(n, job$items)
  histogram <- tally_summary(pairs$tally, nrow(labels), job$settings$pac)
  if (sum(histogram$histogram) == 0) {
    # No pair was ever sampled together: no consensus, nothing to cut.
    d[] <- 1
    record <- no_consensus_record(n, k, job$items)
  } else {
    if (length(pairs$unknown)) d[pairs$unknown] <- 1
    # The tree copies the distances outside R's heap, where R does not
    # look before it collects: free the blocks' temporaries first.
    if (large) collect_garbage()
    tree <- consensus_tree(d, job$settings$linkage, job$settings$tree_package)
    classes <- stats::cutree(tree, k)
    if (length(pairs$unknown)) d[pairs$unknown] <- NA
    consensus <- item_consensus_of(d, classes, k)
    if (length(pairs$unknown)) d[pairs$unknown] <- 1
    if (!is.null(job$items)) rownames(consensus$item) <- job$items
    record <- new_k_record(classes, tree, histogram, consensus$item, consensus$cluster)
    rm(tree)
  }
  if (job$settings$keep) record$consensus <- d
  else if (!is.null(lent)) lent$d <- d
  rm(d)
  if (large) collect_garbage()
  record
}

# The consensus distance of every pair of the i-th k (d, NaN where never
# sampled together, those places in `unknown`) and its pair_tally(): one
# task of all pairs here up to blocked_above() items, whose values are d,
# and above, block by block on the engine, each task's values written
# straight into d (the vector `lent`, else a new one). One task's values
# are already a vector of all pairs: taken out of its result, so that d is
# held once and summarise_k() gives it its attributes in place, where a
# copy into the lent vector, and another as the attributes were set, made
# two more of every pair's value for each k (bench/README.md, "Graph
# clustering over resolutions").
consensus_distances <- function(job, i, engine, call, lent) {
  labels <- job$sampling$labels[[i]]
  n <- ncol(labels)
  d <- lent$d
  # Taken out of `lent` so that this frame holds it alone: R then changes
  # it in place.
  if (!is.null(lent)) lent$d <- NULL
  if (!is.null(d)) attributes(d) <- NULL
  tally <- 0
  unknown <- numeric(0)
  if (job$sampling$own_sampling[i] && nothing_labelled(labels)) {
    # No clustering labelled anything: nothing to count.
    if (is.null(d)) d <- numeric(pairs_of(n))
    d[] <- NaN
    return(list(d = d, unknown = unknown, tally = tally))
  }
  shared <- list(labels = labels, labelled = sampled_rows(job$sampling, i), distance = TRUE,
                 clusterings = nrow(labels), pac = job$settings$pac)
  tasks <- pair_tasks(n)
  if (length(tasks) == 1L) {
    d <- NULL
    result <- consensus_block(tasks[[1L]], shared)
    d <- result$value
    result$value <- NULL
    return(list(d = d, unknown = result$unknown, tally = tally + result$tally))
  }
  if (is.null(d)) d <- numeric(pairs_of(n))
  walk_pairs(n, "consensus_block", shared, function(result, at, task) {
    if (length(result$unknown)) unknown <<- c(unknown, at[result$unknown])
    d[at] <<- result$value
    tally <<- tally + result$tally
  }, engine, rows = nrow(labels), call = call)
  list(d = d, unknown = unknown, tally = tally)
}

# The routine that builds the consensus trees, chosen by their size alone so
# that the same data give the same classes on every machine: stats::hclust
# up to stats_tree_items items, as ConsensusClusterPlus builds them, so that
# ties among consensus values (frequent with few clusterings) are broken as
# there; fastcluster's above, which gives the same trees save for the order
# of tied merges, faster, where stats::hclust would take seconds a tree and
# then minutes (bench/README.md, "Figures behind the R layer's choices").
# The package is in the result; a worker that cannot load fastcluster
# stops, saying so.
stats_tree_items <- 2048L

tree_package <- function(n) if (n <= stats_tree_items) "stats" else "fastcluster"

consensus_tree <- function(d, linkage, package = tree_package(attr(d, "Size"))) {
  if (package == "stats") return(stats::hclust(d, method = linkage))
  if (!requireNamespace(package, quietly = TRUE))
    stop(sprintf("the consensus trees are built with the %s package, which this worker cannot load; install it where the workers run, as where this process does",
                 package), call. = FALSE)
  fastcluster::hclust(d, method = linkage)
}

# What is read from the consensus of one k: its classes (one per item) and
# tree, the CDF, PAC and area from the tally summary `histogram`
# (tally_summary()), each item's consensus with each cluster and each
# cluster's consensus; through landmarks, PAC's and the CDF's standard
# errors; with keep_consensus, the consensus distance.
new_k_record <- function(classes, tree, histogram, item, cluster) {
  cdf <- cdf_of(histogram$histogram)
  list(classes = classes, tree = tree, cdf = cdf, pac = pac_of(histogram),
       area = cdf_area(cdf), item = item, cluster = cluster)
}

# The record of a k of which no pair was ever sampled together.
# Over resolutions, k is NA there: no clustering found a number of clusters.
no_consensus_record <- function(n, k, items) {
  k <- if (is.na(k)) 0L else k
  list(classes = NA_integer_, tree = NULL, cdf = NA_real_, pac = NA_real_, area = NA_real_,
       item = matrix(NA_real_, n, k, dimnames = list(items, seq_len(k))),
       cluster = stats::setNames(rep(NA_real_, k), seq_len(k)))
}

# Which of the records have a consensus (and so classes).
with_consensus <- function(records) !vapply(records, function(r) anyNA(r$classes), NA)
