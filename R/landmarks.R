# Consensus clustering past the pairwise limit: the consensus among L
# landmark items, drawn at random, is computed exactly as for all items;
# every item then joins the landmark cluster with which its mean consensus
# (its item consensus, Monti et al. 2003) is highest, counted in blocks of
# items x landmarks; the CDF, area and PAC are those of the landmark pairs,
# all pairs among a uniform random subset of the items, and so an unbiased
# sample of all pairs. Nothing of size n x L or n^2 is held.

# How many landmarks a run takes: NULL for the exact path (every pair),
# which is taken when `landmarks` is NULL and every pair fits, or when it is
# at least n. `k`: the k of the run (over resolutions, 2, the fewest
# classes worth a tree; their number is checked once found).
landmark_count <- function(landmarks, n, fits, k, call) {
  if (is.null(landmarks)) {
    # Too little memory for fewer items than the default takes: the exact
    # path, whose memory check says what it needs.
    if (fits || n <= default_landmarks()) return(NULL)
    landmarks <- default_landmarks()
    message(sprintf("%d items are too many for every pair (%s): the consensus is that of %d landmark items drawn at random; set `landmarks` to choose how many",
                    n, if (n > max_items) sprintf("at most %d items", max_items)
                       else "not enough memory", landmarks))
  } else {
    landmarks <- check_whole_number(landmarks, "landmarks", 3, call)
  }
  if (landmarks >= n) {
    if (n > max_items)
      fail(call, "`landmarks` = %d takes all %d items, more than the %d whose pairs can all be held; give fewer landmarks",
           landmarks, n, max_items)
    return(NULL)
  }
  if (landmarks > max_items)
    fail(call, "`landmarks` must be at most %d, the most items whose pairs can all be held",
         max_items)
  if (landmarks <= max(k))
    fail(call, "`landmarks` (%d) must be more than the largest k (%d): the landmarks' tree is cut into k clusters",
         landmarks, max(k))
  landmarks
}

# `size` landmarks among n items (among `pool` alone when given: items that
# can be drawn), sorted, drawn with `stream`, a random-number stream of the
# run's own; with them, the group of each among `groups` random groups of
# (nearly) equal size, for the jackknife.
draw_landmarks <- function(n, size, stream, groups = 20L, pool = NULL) {
  drawn <- with_stream(stream, if (is.null(pool)) sample.int(n, size)
                               else pool[sample.int(length(pool), size)])
  by_item <- order(drawn)
  structure(drawn[by_item], group = rep_len(seq_len(min(groups, size)), size)[by_item])
}

# The result of a run through landmarks: the records of the landmarks alone
# (trees, CDF, area, PAC, cluster consensus, the heatmap's consensus), each
# completed with every item's consensus with each landmark cluster, its
# class, and PAC's and the CDF's standard errors.
summarise_landmarks <- function(sampling, landmarks, settings, items, progress, engine, call) {
  n <- ncol(sampling$labels[[1L]])
  # Over resolutions, the number of classes is known only now.
  k <- sampling_cuts(sampling)
  over <- which(k >= length(landmarks))
  if (length(over))
    fail(call, "`landmarks` (%d) must be more than the number of consensus classes: at resolution %s the clusterings found %d clusters most often; give more landmarks (with `checkpoint`, the resamplings are kept)",
         length(landmarks), setting_text(grid_of(sampling)$values[over[1L]]), k[over[1L]])
  among <- sampling_of_items(sampling, landmarks)
  records <- consensus_records(among, settings, if (!is.null(items)) items[landmarks], progress,
                               engine, call)
  # Landmarks never clustered, named among all items.
  warn_never_clustered(among, with_consensus(records),
                       if (!is.null(items)) items[landmarks] else as.vector(landmarks),
                       call, "landmark item")
  if (progress) message("Items against the landmark clusters:")
  never <- vector("list", length(records))
  for (i in seq_along(records)) {
    if (anyNA(records[[i]]$classes)) {
      records[[i]]$item <- no_consensus_record(n, k[i], items)$item
      next
    }
    joined <- join_landmark_clusters(sampling, i, landmarks, records[[i]]$classes, k[i],
                                     items, engine, progress, call)
    never[[i]] <- joined$never
    records[[i]]$classes <- joined$classes
    records[[i]]$item <- joined$item
    se <- landmark_jackknife(among$labels[[i]], attr(landmarks, "group"), settings$pac, n)
    records[[i]][c("pac_se", "pac_low", "pac_high", "cdf_se")] <-
      se[c("pac_se", "pac_low", "pac_high", "cdf_se")]
  }
  warn_never_with_landmarks(never, grid_of(sampling), items, call)
  records
}

# Every item of the i-th k joined to the landmark cluster of its highest
# item consensus (the first among ties); NA, and named in `never`, for the
# items never clustered together with any landmark (never sampled with one,
# or never in the same cluster as one): nothing says where they belong.
join_landmark_clusters <- function(sampling, i, landmarks, classes, k, items, engine, progress,
                                   call) {
  at <- as.vector(landmarks)
  joined <- landmark_consensus(sampling$labels[[i]], sampled_rows(sampling, i), at, classes,
                               k, items, engine, progress, call)
  assigned <- joined$assigned
  assigned[at] <- classes
  list(classes = assigned, item = joined$item, never = setdiff(which(is.na(joined$assigned)), at))
}

# Each item's mean consensus with the landmarks of each cluster, itself
# left out, pairs never sampled together left out (`item`: an n x k
# matrix, NA where an item has no known pair with a cluster), and the
# cluster of its highest (`assigned`; the first among ties, NA where it
# has a positive consensus with none). Tasks of blocks of items, each
# against the landmarks block by block; they return only their items'
# sums and counts per cluster, made into both here a block at a time, so
# that the one full-size matrix is the result (at a million items and
# many clusters, each n x k temporary is GBs: named here, as a copy
# would be named later). Their temporaries are the workers': here a task
# leaves only its result.
landmark_consensus <- function(labels, labelled, landmarks, classes, k, items, engine, progress,
                               call) {
  n <- ncol(labels)
  size <- block_items()
  tasks <- blocks_of(n, size)
  item <- matrix(NA_real_, n, k, dimnames = list(items, seq_len(k)))
  assigned <- rep(NA_integer_, n)
  result_bytes <- 2 * value_bytes * size * k
  run_tasks(engine, tasks, "landmark_block",
            list(labels = labels, labelled = labelled, landmarks = landmarks, classes = classes,
                 k = k, landmarks_labelled = if (!is.null(labelled))
                   labelled[, landmarks, drop = FALSE] + 0),
            function(i, result) {
              rows <- block_range(tasks[[i]])
              value <- result$sums / result$known
              value[result$known == 0] <- NA
              item[rows, ] <<- value
              value[is.na(value)] <- -1
              best <- max.col(value, ties.method = "first")
              best[rowSums(value > 0) == 0L] <- NA_integer_
              assigned[rows] <<- best
            }, progress,
            task_bytes = if (engine$this_process) block_temporary_bytes() else result_bytes,
            result_bytes = result_bytes, call = call)
  list(item = item, assigned = assigned)
}

# What a worker does with a block of items (first and last): count its pairs
# with the landmarks, block by block of landmarks (the routine counts the
# pairs of the columns of both blocks; the pairs across them are kept), and
# sum the consensus values, and count the known ones, per landmark cluster,
# in the landmarks' order. How often each pair was sampled together is a
# product of the 0/1 matrices of who was sampled, exact in doubles. Where
# every pair of a block is known, as nearly always, each item's known pairs
# with a cluster are the cluster's landmarks in the block.
landmark_block <- function(task, shared) {
  block <- block_range(task)
  landmarks <- shared$landmarks
  classes <- shared$classes
  size <- block_items()
  sums <- known <- matrix(0, shared$k, length(block))
  drawn <- if (!is.null(shared$labelled)) shared$labelled[, block, drop = FALSE] + 0
  for (range in blocks_of(length(landmarks), size)) {
    part <- block_range(range)
    together <- column_counts(shared$labels[, c(block, landmarks[part]), drop = FALSE], NULL,
                              across_pick(length(block), length(part), worker_cache))$together
    sampled <- if (is.null(drawn)) nrow(shared$labels)
               else crossprod(shared$landmarks_labelled[, part, drop = FALSE], drawn)
    # The pairs come item by item of the block, each a run over the part:
    # a part x block matrix.
    value <- pair_consensus(together, sampled)
    dim(value) <- c(length(part), length(block))
    # A landmark in the block is not its own pair.
    self <- match(landmarks[part], block)
    value[cbind(seq_along(part), self)[!is.na(self), , drop = FALSE]] <- NA
    of <- classes[part]
    present <- sort(unique(of))
    if (anyNA(value)) {
      is_known <- !is.na(value)
      value[!is_known] <- 0
      storage.mode(is_known) <- "integer"
      known[present, ] <- known[present, ] + rowsum(is_known, of, reorder = TRUE)
    } else {
      known[present, ] <- known[present, ] + tabulate(of, shared$k)[present]
    }
    sums[present, ] <- sums[present, ] + rowsum(value, of, reorder = TRUE)
  }
  list(sums = t(sums), known = t(known))
}

# Standard errors of PAC and of the CDF at each step from the landmark
# pairs: a jackknife that leaves out one of the random groups of landmarks
# at a time (with all their pairs), since both are means over pairs of
# landmarks, not over independent values, and removing a group removes the
# pairs that depend on those landmarks (the delete-a-group jackknife of a
# U-statistic). Scaled by sqrt(1 - L/n), as the landmarks are drawn without
# replacement from n items. One pass over the pairs, a slab of columns at a
# time, tallies each pair of groups' histogram (the CDF's bins) and
# ambiguous pairs; every leave-one-out value is read off those tallies.
landmark_jackknife <- function(labels, group, pac, n) {
  landmarks <- ncol(labels)
  groups <- max(group)
  bins <- cdf_steps + 1L
  cells <- groups * groups
  histogram <- numeric(cells * bins)
  ambiguous <- numeric(cells)
  m <- consensus_matrix_of(labels, labelled_matrix(labels))
  for (range in blocks_of(landmarks, slab_columns)) {
    cols <- block_range(range)
    slab <- m[, cols, drop = FALSE]
    rows <- row(slab)
    # The pairs (i, j) with i > j, each once.
    below <- rows > rep(cols, each = landmarks)
    value <- slab[below]
    cell <- (group[rows[below]] - 1L) * groups + group[col(slab)[below] + cols[1L] - 1L]
    known <- !is.na(value)
    value <- value[known]
    cell <- cell[known]
    histogram <- histogram + tabulate((cell - 1L) * bins + ceiling(value * cdf_steps) + 1L,
                                      cells * bins)
    ambiguous <- ambiguous + tabulate(cell[value > pac[1L] & value <= pac[2L]], cells)
  }
  m <- NULL
  # Per group: the histogram of the pairs with at least one landmark in it.
  by_cell <- matrix(histogram, cells, bins, byrow = TRUE)
  first <- rep(seq_len(groups), each = groups)
  second <- rep(seq_len(groups), groups)
  with_group <- function(x) {
    x <- as.matrix(x)
    rowsum(x, first)[seq_len(groups), , drop = FALSE] +
      rowsum(x, second)[seq_len(groups), , drop = FALSE] - x[first == second, , drop = FALSE]
  }
  total <- colSums(by_cell)
  left_histogram <- matrix(total, groups, bins, byrow = TRUE) - with_group(by_cell)
  left_known <- rowSums(left_histogram)
  left_cdf <- t(apply(left_histogram, 1L, cumsum)) / left_known
  left_pac <- (sum(ambiguous) - with_group(ambiguous)[, 1L]) / left_known
  jackknife_se <- function(x) sqrt((groups - 1) / groups * sum((x - mean(x))^2))
  scale <- sqrt(1 - landmarks / n)
  pac_value <- sum(ambiguous) / sum(total)
  c(pac_uncertainty(pac_value, jackknife_se(left_pac) * scale, landmarks, sum(total)),
    list(cdf_se = apply(left_cdf, 2L, jackknife_se) * scale))
}

# PAC's 95% interval and standard error from the landmark pairs: the
# Clopper-Pearson interval at the effective number of pairs (Korn and
# Graubard 1998), pac (1 - pac) / se^2, the number of independent pairs the
# jackknife's spread is worth, at most the `pairs` there are. A PAC of 0,
# or one the same without any group, leaves the jackknife no spread to
# measure, and says only that no ambiguous pair lies among these
# landmarks: ambiguity may still sit on items none of them is. The
# landmarks are then the independent units (effective size L, the number
# of items drawn), which bounds PAC by about 3.7 / L; the standard error
# reported is then the interval's half-width over 1.96. Coverage near 0 and
# beyond: bench/README.md, "Landmarks".
pac_uncertainty <- function(pac, se, landmarks, pairs, level = 0.95) {
  measured <- pac > 0 && se > 0
  size <- if (measured) min(pairs, pac * (1 - pac) / se^2) else landmarks
  hits <- pac * size
  tail <- (1 - level) / 2
  low <- if (hits > 0) stats::qbeta(tail, hits, size - hits + 1) else 0
  high <- if (hits < size) stats::qbeta(1 - tail, hits + 1, size - hits) else 1
  list(pac_se = if (measured) se else (high - low) / (2 * stats::qnorm(1 - tail)),
       pac_low = low, pac_high = high)
}

# The items landmarks may be drawn from under `weights` (NULL: all).
drawable_items <- function(weights, landmarks, call) {
  if (is.null(weights) || all(weights > 0)) return(NULL)
  pool <- which(weights > 0)
  if (landmarks > length(pool))
    fail(call, "`landmarks` (%d) must be at most the %d items of `item_weights` above 0",
         landmarks, length(pool))
  pool
}
