# Item consensus (Monti et al. 2003): each item's mean consensus with the
# members of each cluster, itself left out; and cluster consensus, the mean
# consensus over the pairs within each cluster. Pairs never sampled
# together (NA in d) are left out of both means. The dist vector holds the
# lower triangle column by column, so a block of columns is one run of it:
# it goes into a dense block B (rows: the items from the block's first on),
# and B %*% members adds the block's items to the sums of the rows below,
# and t(B) %*% members the rows below to the block's own sums; the unknown
# pairs are counted the same way, from an indicator block, where there are
# any.
item_consensus_of <- function(d, classes, k) {
  n <- length(classes)
  sizes <- tabulate(classes, k)
  members <- matrix(0, n, k)
  members[cbind(seq_len(n), classes)] <- 1
  sums <- unknown <- matrix(0, n, k)
  width <- max(1L, as.integer(consensus_block_values %/% n))
  steps <- blocks_of(n - 1L, width)
  for (step in seq_along(steps)) {
    a <- steps[[step]][1L]
    cols <- block_range(steps[[step]])
    q <- seq_along(cols)
    below <- a:n
    rows <- length(below)
    block <- matrix(0, rows, length(cols))
    # Column q of the block holds rows q + 1 to the last; .subset reads the
    # run without a copy of the whole dist object.
    block[sequence(rows - q, from = (q - 1) * rows + q + 1)] <-
      1 - .subset(d, pair_position(a, a + 1L, n):pair_position(cols[length(cols)], n, n))
    if (anyNA(block)) {
      missing <- is.na(block)
      block[missing] <- 0
      storage.mode(missing) <- "double"
      unknown[below, ] <- unknown[below, ] + missing %*% members[cols, , drop = FALSE]
      unknown[cols, ] <- unknown[cols, ] + crossprod(missing, members[below, , drop = FALSE])
      missing <- NULL
    }
    sums[below, ] <- sums[below, ] + block %*% members[cols, , drop = FALSE]
    sums[cols, ] <- sums[cols, ] + crossprod(block, members[below, , drop = FALSE])
    # The block, its values and the sums' copies: a few times 8 MB a step.
    collect_every(step, value_bytes * (3 * length(block) + 4 * rows * k))
  }
  # The pairs known: an item's own cluster has one member fewer besides
  # itself.
  known <- matrix(sizes, n, k, byrow = TRUE) - members - unknown
  item <- sums / ifelse(known > 0, known, NA)
  dimnames(item) <- list(NULL, seq_len(k))
  # Each pair within a cluster is in the sums of both its items.
  own <- cbind(seq_len(n), classes)
  within <- vapply(split(sums[own], factor(classes, seq_len(k))), sum, 0)
  pairs <- vapply(split(known[own], factor(classes, seq_len(k))), sum, 0)
  list(item = item, cluster = stats::setNames(ifelse(pairs > 0, within / pairs, NA_real_),
                                              seq_len(k)))
}
