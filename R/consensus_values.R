# The consensus of a pair (Monti et al. 2003): the clusterings in which
# both items were clustered together over those in which both were sampled
# (labelled), written once here for every path: counts, matrix and dist,
# each k's summaries, landmarks and the heatmap; and the tally of a task's
# pairs that the CDF and PAC are read from (pair_tally()).

# together / sampled, or as a distance 1 - that, computed as written, as
# ConsensusClusterPlus computes the distance its tree is built on:
# (sampled - together) / sampled rounds otherwise (1/3 against 1 - 2/3),
# and the tree then merges tied pairs in another order. Pairs never
# sampled together (0 / 0) are NaN, or `never` when given.
pair_consensus <- function(together, sampled, distance = FALSE, never = NULL) {
  value <- if (distance) 1 - together / sampled else together / sampled
  if (!is.null(never) && anyNA(value)) value[is.nan(value)] <- never
  value
}

# How often each of the counted pairs was sampled together: every
# clustering when all items are labelled in all of them (no `sampled`).
sampled_together <- function(counts, clusterings) {
  if (is.null(counts$sampled)) clusterings else counts$sampled
}

# The counts of all pairs of `labels` on the engine: how often clustered
# together and, where some entries are unlabelled, sampled together.
all_pair_counts <- function(labels, engine, progress = FALSE, call = NULL) {
  counts <- list(together = count_pairs(labels, NULL, engine, progress, call))
  labelled <- labelled_matrix(labels)
  if (!is.null(labelled))
    counts$sampled <- count_pairs(labelled, NULL, engine, progress, call)
  counts
}

# What a worker does with a task of pairs when the caller wants their
# consensus: the values (as a distance with shared$distance), NaN where
# never sampled together or shared$unsampled when given, and the places of
# those unknown pairs among the task's; with shared$clusterings, the
# task's pair_tally() for the CDF and PAC. Computed where the task runs,
# so that the caller only writes the values into place.
consensus_block <- function(task, shared) {
  counts <- count_block(task, shared)
  sampled <- sampled_together(counts, nrow(shared$labels))
  value <- pair_consensus(counts$together, sampled, isTRUE(shared$distance))
  unknown <- if (anyNA(value)) which(is.na(value))
  if (!is.null(unknown) && !is.null(shared$unsampled)) value[unknown] <- shared$unsampled
  list(value = value, unknown = unknown,
       tally = if (!is.null(shared$clusterings))
         pair_tally(counts$together, sampled, shared$clusterings, shared$pac))
}

# What a worker does with a task of pairs when only the CDF and PAC are
# wanted (the PAC of reference data).
tally_block <- function(task, shared) {
  counts <- count_block(task, shared)
  pair_tally(counts$together, sampled_together(counts, shared$clusterings),
             shared$clusterings, shared$pac)
}

# The CDF is kept at steps of 0.001: F(j / 1000), j = 0..1000.
# Consensus values are tallied and kept at steps of 0.001: the CDF is
# F(j / 1000), j = 0..1000 (cdf_pac.R).
cdf_steps <- 1000L

# With at most `tally_limit` clusterings a k, pairs are tallied by how
# often they were clustered and sampled together, (clusterings + 1)^2
# cells: integer arithmetic and one tabulate a pair, where binning each
# consensus value takes several passes of doubles. Above, the values are
# binned: a histogram over steps of 0.001 (bin j + 1 holds the values in
# ((j - 1) / 1000, j / 1000], bin 1 the zeros) followed by the count of
# values in the PAC bounds. Tallies of tasks add up.
tally_limit <- 1023L

pair_tally <- function(together, sampled, clusterings, pac) {
  if (clusterings <= tally_limit)
    return(tabulate(sampled * (clusterings + 1L) + together + 1L, (clusterings + 1L)^2))
  value <- pair_consensus(together, sampled)
  value <- value[!is.na(value)]
  c(tabulate(ceiling(value * cdf_steps) + 1L, cdf_steps + 1L),
    sum(value > pac[1L] & value <= pac[2L]))
}

# The symmetric matrix of a vector in dist order.
packed_to_matrix <- function(values, n, diagonal) {
  m <- matrix(vector(typeof(values), 1L), n, n)
  m[lower.tri(m)] <- values
  m <- m + t(m)
  diag(m) <- diagonal
  m
}

# The attributes that make a vector of all pairs a dist object of n items.
# Returned rather than set, so that callers set them on their own vector in
# place: a vector passed to a function that sets them would be copied.
dist_attributes <- function(n, items) {
  c(list(Size = n), if (!is.null(items)) list(Labels = items),
    list(Diag = FALSE, Upper = FALSE, method = "consensus", class = "dist"))
}

# The consensus of every pair of `labels` as an n x n matrix (NA where
# never sampled together, 0 on the diagonal, which callers set), with who
# was sampled in each clustering in `sampled` (a 0/1 matrix like the
# labels, or NULL where every entry is labelled). Up to blocked_above()
# items from the counts of all pairs; above, block by block into the one
# matrix, with no other full-size object.
consensus_matrix_of <- function(labels, sampled, engine = serial_engine(), progress = FALSE,
                                call = NULL) {
  n <- ncol(labels)
  if (n <= blocked_above()) {
    counts <- list(together = count_pairs(labels, NULL, engine, progress, call))
    if (!is.null(sampled)) counts$sampled <- count_pairs(sampled, NULL, engine, progress, call)
    return(packed_to_matrix(pair_consensus(counts$together, sampled_together(counts, nrow(labels)),
                                           never = NA_real_), n, 0))
  }
  m <- matrix(0, n, n)
  walk_pairs(n, "consensus_block", list(labels = labels, labelled = sampled, unsampled = NA_real_),
             function(result, at, task) {
               rows <- block_range(task$items)
               if (is.null(task$across)) {
                 m[rows, rows] <<- packed_to_matrix(result$value, length(rows), 0)
               } else {
                 cols <- block_range(task$across)
                 m[cols, rows] <<- result$value
                 m[rows, cols] <<- t(m[cols, rows])
               }
             }, engine, rows = nrow(labels), progress = progress, call = call)
  m
}
