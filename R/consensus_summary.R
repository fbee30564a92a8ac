# The consensus of each k and what is read from it: the consensus clustering
# (a tree on 1 - consensus, cut at k), the empirical CDF of the consensus
# values with its area and PAC, and item and cluster consensus. One k at a
# time, so that at most one consensus vector of all pairs is alive.

# The CDF is kept at steps of 0.001: F(j / 1000), j = 0..1000.
cdf_steps <- 1000L
cdf_breaks <- function() seq(0, 1, length.out = cdf_steps + 1L)

# labels: label matrices per k (named by k). drawn: the 0/1 matrix of the
# items each resampling drew, or NULL when the labels say which items were
# sampled; failed_rows: per k, the resamplings whose clustering failed.
summarise_consensus <- function(labels, drawn, failed_rows, linkage, pac, keep,
                                items, progress) {
  k <- as.integer(names(labels))
  n <- ncol(labels[[1L]])
  breaks <- cdf_breaks()
  # Sampled together: the same for every k, counted once.
  sampled_all <- if (!is.null(drawn)) count_pairs(drawn, NULL)
  out <- list(k = k, classes = matrix(0L, n, length(k), dimnames = list(items, k)),
              trees = list(), item_consensus = list(), cluster_consensus = list(),
              cdf = matrix(0, length(breaks), length(k), dimnames = list(NULL, k)),
              breaks = breaks, pac_bounds = pac, labels = labels, drawn = drawn,
              failed_rows = failed_rows,
              consensus = if (keep) list())
  area <- pac_value <- numeric(length(k))
  pairs <- n * (n - 1) / 2
  # Collecting at every k pays only when the pair vectors are large.
  large <- pairs * 8 >= 2^28
  # Without keep, every k refills one consensus vector in place: a fresh
  # vector of all pairs would cost its first touch, about 2 ms a MB, each k.
  d <- if (!keep) numeric(pairs)
  bar <- if (progress) utils::txtProgressBar(min = 0, max = length(k), style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  for (i in seq_along(k)) {
    # NULL: nothing to count, for every resampling's clustering of this k
    # (counted once above), or every item labelled in every clustering.
    sampled_rows <- if (is.null(drawn) || length(failed_rows[[i]]))
                      sampled_rows_of(labels[[i]], drawn, failed_rows[[i]])
    sampled_of <- function(at, counted) {
      if (!is.null(counted)) counted
      else if (!is.null(drawn)) sampled_all[at]
      else nrow(labels[[i]])
    }
    if (keep) d <- numeric(pairs) else attributes(d) <- NULL
    most <- nrow(labels[[i]])
    tally <- 0
    if (n <= block_items()) {
      together <- count_pairs(labels[[i]], NULL)
      sampled <- sampled_of(seq_len(pairs),
                            if (!is.null(sampled_rows)) count_pairs(sampled_rows, NULL))
      d[] <- one_minus_consensus(together, sampled)
      tally <- pair_tally(together, sampled, most, pac)
    } else {
      # Block by block, each block's values straight into d: no vector of
      # all pairs' counts for this k.
      plan <- block_plan(labels[[i]], block_tasks(n), NULL, FALSE, sampled = FALSE)
      plan$labelled <- sampled_rows
      for (round in plan$rounds) {
        results <- plan_round(plan, round)
        for (j in seq_along(round)) {
          at <- task_destination(plan$tasks[[round[j]]], n, plan$cache)
          together <- results[[j]]$together
          sampled <- sampled_of(at, results[[j]]$sampled)
          d[at] <- one_minus_consensus(together, sampled)
          tally <- tally + pair_tally(together, sampled, most, pac)
        }
      }
    }
    rm(together, sampled)
    cdf_counts <- tally_summary(tally, most, pac)
    histogram <- cdf_counts$histogram
    ambiguous <- cdf_counts$ambiguous
    # The tree copies the distances outside R's heap, where R does not look
    # before it collects: free the blocks' temporaries first.
    if (large) invisible(gc(verbose = FALSE))
    attributes(d) <- dist_attributes(n, items)
    tree <- consensus_tree(d, linkage)
    classes <- stats::cutree(tree, k[i])
    out$classes[, i] <- classes
    out$trees[[i]] <- tree
    cdf <- cumsum(histogram) / max(1, sum(histogram))
    out$cdf[, i] <- cdf
    pac_value[i] <- ambiguous / max(1, sum(histogram))
    area[i] <- sum(diff(breaks) * cdf[-1L])
    item <- item_consensus_of(d, classes, k[i])
    if (!is.null(items)) rownames(item) <- items
    out$item_consensus[[i]] <- item
    out$cluster_consensus[[i]] <- vapply(seq_len(k[i]), function(c) {
      members <- classes == c
      if (sum(members) < 2L) NA_real_ else mean(item[members, c])
    }, 0)
    if (keep) out$consensus[[i]] <- d
    rm(tree)
    if (large) invisible(gc(verbose = FALSE))
    if (!is.null(bar)) utils::setTxtProgressBar(bar, i)
  }
  names(out$trees) <- names(out$item_consensus) <- names(out$cluster_consensus) <- k
  if (keep) names(out$consensus) <- k
  delta <- c(area[1L], diff(area) / area[-length(area)])
  sizes <- vapply(seq_along(k), function(i)
    paste(tabulate(out$classes[, i], k[i]), collapse = " "), "")
  out$summary <- data.frame(k = k, pac = pac_value, delta_area = delta, area = area,
                            cluster_sizes = sizes,
                            mean_cluster_consensus = vapply(out$cluster_consensus, mean, 0,
                                                            na.rm = TRUE),
                            stringsAsFactors = FALSE)
  class(out) <- "consensus_cluster"
  out
}

# Who was sampled together in each clustering of one k: the items each
# resampling drew, the resamplings whose clustering failed (`failed`) left
# out; for labels made elsewhere (no `drawn`), the labelled entries, NULL
# when that is every entry.
sampled_rows_of <- function(labels, drawn, failed) {
  if (is.null(drawn)) labelled_matrix(labels)
  else if (length(failed)) drawn[-failed, , drop = FALSE]
  else drawn
}

# For some pairs, clustered `together` out of `sampled` times (integers;
# `sampled` one number when every pair was sampled as often): the distance
# 1 - together / sampled, as (sampled - together) / sampled, exact where the
# quotient is; 1 for pairs never sampled together.
one_minus_consensus <- function(together, sampled) {
  distance <- (sampled - together) / sampled
  if (anyNA(distance)) distance[is.na(distance)] <- 1
  distance
}

# What the CDF and PAC are read from. With at most `tally_limit`
# clusterings a k (`most`), pairs are tallied by how often they were
# clustered and sampled together, (most + 1)^2 cells: integer arithmetic
# and one tabulate a pair, where binning each consensus value takes several
# passes of doubles. Above, the values are binned: a histogram over steps of
# 0.001 (bin j + 1 holds the values in ((j - 1) / 1000, j / 1000], bin 1 the
# zeros) followed by the count of values in the PAC bounds. Pairs never
# sampled together are left out either way.
tally_limit <- 1023L

pair_tally <- function(together, sampled, most, pac) {
  if (most <= tally_limit)
    return(tabulate(sampled * (most + 1L) + together + 1L, (most + 1L)^2))
  value <- together / sampled
  value <- value[!is.na(value)]
  c(tabulate(ceiling(value * cdf_steps) + 1L, cdf_steps + 1L),
    sum(value > pac[1L] & value <= pac[2L]))
}

# The histogram of the consensus values and the count of them in the PAC
# bounds (lower, upper], compared exactly, from a pair_tally() sum.
tally_summary <- function(tally, most, pac) {
  histogram <- numeric(cdf_steps + 1L)
  if (length(tally) == 1L)  # nothing tallied
    return(list(histogram = histogram, ambiguous = 0))
  if (most > tally_limit)
    return(list(histogram = tally[seq_len(cdf_steps + 1L)], ambiguous = tally[[cdf_steps + 2L]]))
  cell <- which(tally > 0) - 1L
  sampled <- cell %/% (most + 1L)
  together <- cell %% (most + 1L)
  pairs <- as.numeric(tally[cell + 1L][sampled > 0])
  value <- together[sampled > 0] / sampled[sampled > 0]
  if (length(value)) {
    sums <- rowsum(pairs, ceiling(value * cdf_steps) + 1)
    histogram[as.integer(rownames(sums))] <- sums[, 1L]
  }
  list(histogram = histogram, ambiguous = sum(pairs[value > pac[1L] & value <= pac[2L]]))
}

# hclust on the consensus distance; fastcluster's when it is installed, which
# is faster and needs less memory at large n.
consensus_tree <- function(d, linkage) {
  if (requireNamespace("fastcluster", quietly = TRUE))
    fastcluster::hclust(d, method = linkage)
  else stats::hclust(d, method = linkage)
}

# Each item's mean consensus with the members of each cluster (itself left
# out), from the consensus distance. The dist vector holds the lower
# triangle column by column, so a block of columns is one run of it: it goes
# into a dense block B (rows: the items from the block's first on), and
# B %*% members adds the block's items to the sums of the rows below, and
# t(B) %*% members the rows below to the block's own sums.
item_consensus_of <- function(d, classes, k) {
  n <- length(classes)
  sizes <- tabulate(classes, k)
  members <- matrix(0, n, k)
  members[cbind(seq_len(n), classes)] <- 1
  sums <- matrix(0, n, k)
  width <- max(1L, as.integer(2^20 %/% n))
  starts <- seq(1L, n - 1L, by = width)
  for (step in seq_along(starts)) {
    a <- starts[step]
    cols <- a:min(n - 1L, a + width - 1L)
    q <- seq_along(cols)
    below <- a:n
    rows <- length(below)
    block <- matrix(0, rows, length(cols))
    # Column q of the block holds rows q + 1 to the last; .subset reads the
    # run without a copy of the whole dist object.
    block[sequence(rows - q, from = (q - 1) * rows + q + 1)] <-
      1 - .subset(d, pair_position(a, a + 1L, n):pair_position(cols[length(cols)], n, n))
    sums[below, ] <- sums[below, ] + block %*% members[cols, , drop = FALSE]
    sums[cols, ] <- sums[cols, ] + crossprod(block, members[below, , drop = FALSE])
    # The block, its values and the sums' copies: a few times 8 MB a step.
    collect_garbage(step, 8 * (3 * length(block) + 4 * rows * k))
  }
  # An item's own cluster has one member fewer besides itself.
  denominator <- matrix(sizes, n, k, byrow = TRUE) - members
  out <- sums / ifelse(denominator > 0, denominator, NA)
  dimnames(out) <- list(NULL, seq_len(k))
  out
}

# ---- methods -------------------------------------------------------------------

consensus_classes <- function(x, k) {
  i <- k_index(x, k, sys.call())
  x$classes[, i]
}

item_consensus <- function(x, k) x$item_consensus[[k_index(x, k, sys.call())]]

cluster_consensus <- function(x, k) x$cluster_consensus[[k_index(x, k, sys.call())]]

k_index <- function(x, k, call) {
  if (!inherits(x, "consensus_cluster"))
    fail(call, "`x` must be a result of consensus_cluster() or consensus_from_labels()")
  if (!is.numeric(k) || length(k) != 1L || !k %in% x$k)
    fail(call, "`k` must be one of the k of `x`: %s", paste(x$k, collapse = ", "))
  match(k, x$k)
}

print.consensus_cluster <- function(x, ...) {
  n <- nrow(x$classes)
  reps <- nrow(x$labels[[1L]])
  cat(sprintf("Consensus clustering of %d items over %d clusterings per k\n", n, reps))
  table <- data.frame(k = x$summary$k, PAC = round(x$summary$pac, 4),
                      `delta area` = round(x$summary$delta_area, 4),
                      `cluster sizes` = x$summary$cluster_sizes, check.names = FALSE)
  if (any(x$failures > 0L)) table$`failed clusterings` <- as.integer(x$failures)
  print(table, row.names = FALSE)
  cat(sprintf("Lowest PAC (%.2f to %.2f): k = %d\n", x$pac_bounds[1L], x$pac_bounds[2L],
              lowest_pac_k(x)))
  invisible(x)
}

# The k of lowest PAC; among ties (such as several k with no ambiguous pair
# at all), the largest, the finest structure the consensus holds as firmly.
lowest_pac_k <- function(x) {
  pac <- x$summary$pac
  max(x$summary$k[pac <= min(pac) + 1e-12])
}

as.data.frame.consensus_cluster <- function(x, ...) {
  out <- x$summary
  out$failed_clusterings <- as.integer(x$failures)
  out
}
