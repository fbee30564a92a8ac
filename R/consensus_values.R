# The consensus of a pair (Monti et al. 2003): the clusterings in which
# both items were clustered together over those in which both were sampled
# (labelled), written once here for every path: counts, matrix and dist,
# each k's summaries, landmarks and the heatmap.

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
