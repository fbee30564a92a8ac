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
              consensus = if (keep) list())
  area <- pac_value <- numeric(length(k))
  bar <- if (progress) utils::txtProgressBar(min = 0, max = length(k), style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  for (i in seq_along(k)) {
    together <- count_pairs(labels[[i]], NULL)
    sampled <- if (is.null(drawn)) {
      lab <- labelled_matrix(labels[[i]])
      if (is.null(lab)) NULL else count_pairs(lab, NULL)
    } else if (length(failed_rows[[i]])) {
      sampled_all - count_pairs(drawn[failed_rows[[i]], , drop = FALSE], NULL)
    } else {
      sampled_all
    }
    rows <- nrow(labels[[i]])
    one <- consensus_distance(together, sampled, rows, pac)
    rm(together, sampled)
    d <- one$d
    one$d <- NULL  # d the only reference, so its attributes are set in place
    # The tree copies the distances outside R's heap, where R does not look
    # before it collects: free the counts (GBs at large n) first.
    invisible(gc(verbose = FALSE))
    attr(d, "Size") <- n
    if (!is.null(items)) attr(d, "Labels") <- items
    attr(d, "Diag") <- FALSE
    attr(d, "Upper") <- FALSE
    attr(d, "method") <- "consensus"
    class(d) <- "dist"
    tree <- consensus_tree(d, linkage)
    classes <- stats::cutree(tree, k[i])
    out$classes[, i] <- classes
    out$trees[[i]] <- tree
    cdf <- cumsum(one$histogram) / max(1, sum(one$histogram))
    out$cdf[, i] <- cdf
    pac_value[i] <- one$ambiguous / max(1, sum(one$histogram))
    area[i] <- sum(diff(breaks) * cdf[-1L])
    item <- item_consensus_of(d, classes, k[i])
    if (!is.null(items)) rownames(item) <- items
    out$item_consensus[[i]] <- item
    out$cluster_consensus[[i]] <- vapply(seq_len(k[i]), function(c) {
      members <- classes == c
      if (sum(members) < 2L) NA_real_ else mean(item[members, c])
    }, 0)
    if (keep) out$consensus[[i]] <- d
    rm(d, one)
    invisible(gc(verbose = FALSE))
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

# 1 - together / sampled as a double vector in dist order (1 for pairs never
# sampled together), the histogram of the consensus values of the pairs
# sampled together over steps of 0.001 (bin j + 1 holds the values in
# ((j - 1) / 1000, j / 1000], bin 1 the zeros), and how many lie in the PAC
# bounds (lower, upper], compared exactly. Filled in chunks, so that the
# only full-size temporary is the result.
consensus_distance <- function(together, sampled, rows, pac) {
  total <- length(together)
  d <- numeric(total)
  histogram <- numeric(cdf_steps + 1L)
  ambiguous <- 0
  chunk <- 2^22
  start <- 1
  while (start <= total) {
    at <- start:min(total, start + chunk - 1)
    value <- together[at] / if (is.null(sampled)) rows else sampled[at]
    ok <- !is.nan(value)
    sampled_value <- value[ok]
    histogram <- histogram + tabulate(ceiling(sampled_value * cdf_steps) + 1L, cdf_steps + 1L)
    ambiguous <- ambiguous + sum(sampled_value > pac[1L] & sampled_value <= pac[2L])
    value <- 1 - value
    value[!ok] <- 1
    d[at] <- value
    start <- start + chunk
  }
  list(d = d, histogram = histogram, ambiguous = ambiguous)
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
# triangle column by column, so a block of columns is one gather: it goes
# into a dense block B (rows: the items from the block's first on), and
# B %*% members adds the block's items to the sums of the rows below, and
# t(B) %*% members the rows below to the block's own sums.
item_consensus_of <- function(d, classes, k) {
  n <- length(classes)
  sizes <- tabulate(classes, k)
  members <- matrix(0, n, k)
  members[cbind(seq_len(n), classes)] <- 1
  sums <- matrix(0, n, k)
  width <- max(1L, as.integer(2^22 %/% n))
  for (a in seq(1L, n - 1L, by = width)) {
    cols <- a:min(n - 1L, a + width - 1L)
    len <- n - cols
    at <- rep(pair_position(cols, cols + 1L, n), len) + sequence(len) - 1
    below <- a:n
    block <- matrix(0, length(below), length(cols))
    # .subset: the values at `at`, without a copy of the whole dist object.
    block[cbind(rep(cols - a + 2L, len) + sequence(len) - 1L, rep(seq_along(cols), len))] <-
      1 - .subset(d, at)
    sums[below, ] <- sums[below, ] + block %*% members[cols, , drop = FALSE]
    sums[cols, ] <- sums[cols, ] + crossprod(block, members[below, , drop = FALSE])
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
