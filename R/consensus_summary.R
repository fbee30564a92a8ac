# The consensus of each k and what is read from it: the consensus clustering
# (a tree on 1 - consensus, cut at k), the empirical CDF of the consensus
# values with its area and PAC, and item and cluster consensus. One k at a
# time in a process, so that at most one consensus vector of all pairs is
# alive there.

# The CDF is kept at steps of 0.001: F(j / 1000), j = 0..1000.
cdf_steps <- 1000L
cdf_breaks <- function() seq(0, 1, length.out = cdf_steps + 1L)

# labels: label matrices per k (named by k). drawn: the 0/1 matrix of the
# items each resampling drew, or NULL when the labels say which items were
# sampled; own_sampling: per k, whether its sampled-together counts must be
# read off its own labels (some of its clusterings failed or left drawn
# items unlabelled), all TRUE when drawn is NULL.
#
# Pairs never sampled together have no consensus: they are left out of the
# CDF, PAC and area and of item and cluster consensus, and take distance 1
# in the tree, which needs a value. A k of which no pair was ever sampled
# together (every clustering failed) has no consensus at all: its
# summaries are NA.
#
# With workers and several k of many items, each k goes to a worker whole
# (ks_on_workers()); otherwise the k are summarised here in turn, their
# pairs counted block by block on the engine.
summarise_consensus <- function(labels, drawn, own_sampling, linkage, pac, keep,
                                items, progress, engine = serial_engine, call = NULL,
                                warn = TRUE) {
  k <- as.integer(names(labels))
  n <- ncol(labels[[1L]])
  breaks <- cdf_breaks()
  if (is.null(drawn)) own_sampling <- rep(TRUE, length(k))
  out <- list(k = k, classes = matrix(0L, n, length(k), dimnames = list(items, k)),
              trees = list(), item_consensus = list(), cluster_consensus = list(),
              cdf = matrix(0, length(breaks), length(k), dimnames = list(NULL, k)),
              breaks = breaks, pac_bounds = pac, labels = labels, drawn = drawn, path = "exact",
              own_sampling = own_sampling,
              consensus = if (keep) list())
  area <- pac_value <- numeric(length(k))
  put <- function(i, one) {
    out$classes[, i] <<- one$classes
    out$trees[i] <<- list(one$tree)
    out$item_consensus[[i]] <<- one$item
    out$cluster_consensus[[i]] <<- one$cluster
    out$cdf[, i] <<- one$cdf
    pac_value[i] <<- one$pac
    area[i] <<- one$area
    if (keep) out$consensus[[i]] <<- one$consensus
  }
  shared <- list(labels = labels, drawn = drawn, own_sampling = own_sampling,
                 linkage = linkage, pac = pac, keep = keep, items = items,
                 tree_package = tree_package())
  if (ks_on_workers(engine, n, length(k), keep, max(vapply(labels, nrow, 0L)))) {
    run_tasks(engine, seq_along(k), "consensus_k_task", shared, put, progress,
              label = "Consensus of each k:", call = call)
  } else {
    # Without keep, every k refills one consensus vector in place, held in
    # `space` between them: a fresh vector of all pairs would cost its first
    # touch, about 2 ms a MB, each k.
    space <- new.env(parent = emptyenv())
    if (progress) message("Consensus of each k:")
    bar <- if (progress) utils::txtProgressBar(min = 0, max = length(k), style = 3)
    if (!is.null(bar)) on.exit(close(bar))
    for (i in seq_along(k)) {
      put(i, summarise_k(shared, i, engine, call, space))
      if (!is.null(bar)) utils::setTxtProgressBar(bar, i)
    }
  }
  names(out$trees) <- names(out$item_consensus) <- names(out$cluster_consensus) <- k
  if (keep) names(out$consensus) <- k
  if (warn) warn_never_clustered(out, items, call)
  # Monti et al.'s delta area: the first k's area, then the relative
  # increase from each k to the next. The first k with a consensus has its
  # area; a k after one without consensus has no increase to measure (NA).
  delta <- c(area[1L], diff(area) / area[-length(area)])
  first <- which(!is.na(area))[1L]
  if (!is.na(first)) delta[first] <- area[first]
  sizes <- size_text(out)
  out$summary <- data.frame(k = k, pac = pac_value, delta_area = delta, area = area,
                            cluster_sizes = sizes,
                            mean_cluster_consensus = vapply(out$cluster_consensus, mean_known, 0),
                            stringsAsFactors = FALSE)
  class(out) <- "consensus_cluster"
  out
}

# Whether each k goes to a worker whole, which counts its pairs, builds and
# cuts its tree and reads its summaries there, and sends back only those
# (the classes, the tree, n x k item consensus). Above blocked_above() items
# a k takes seconds to tens of seconds, most of it in the tree and item
# consensus, which no block of pairs can share out: at 30,000 items and k =
# 2..3, two workers were 1.2 to 1.5 times as fast as this process on every
# engine (bench/README.md). Each worker then holds a k's consensus and the
# tree's copy of it at once, so the workers that run together must fit in
# the memory available here (which is all of theirs when they share this
# machine, and only a guess when they do not). A kept consensus would have
# to come back whole: then the k stay here.
ks_on_workers <- function(engine, n, ks, keep, rows) {
  if (engine$workers < 2L || ks < 2L || keep || n <= blocked_above()) return(FALSE)
  # A worker holds the consensus and the tree's copy (8 + 8 bytes a pair),
  # the label matrices (4 bytes a label) and R itself.
  need <- min(engine$workers, ks) * (16 * n * (n - 1) / 2 + 4 * (ks + 1) * rows * n + 2^28)
  if (need <= available_memory()) return(TRUE)
  # What this process let go of may not have been collected yet.
  invisible(gc(verbose = FALSE))
  need <= available_memory()
}

# What a worker does with the i-th k: all of summarise_k(), on its own.
consensus_k_task <- function(i, shared) summarise_k(shared, i)

# The consensus of the i-th k of `sampling` (the labels, drawn and
# own_sampling of summarise_consensus(), and its settings): its classes,
# tree, CDF, PAC, area, item and cluster consensus, and with keep the
# consensus distance itself. `space`, an environment, lends the consensus
# vector of the k before when it was not kept; it is filled in place and
# lent back.
summarise_k <- function(sampling, i, engine = serial_engine, call = NULL, space = NULL) {
  labels <- sampling$labels[[i]]
  k <- as.integer(names(sampling$labels)[i])
  pac <- sampling$pac
  items <- sampling$items
  n <- ncol(labels)
  pairs <- n * (n - 1) / 2
  # Collecting pays only when the pair vectors are large.
  large <- pairs * 8 >= 2^28
  if (!is.null(space$d)) {
    # Taken out of `space` so that this frame holds it alone: R then
    # changes it in place.
    d <- space$d
    space$d <- NULL
    attributes(d) <- NULL
  } else d <- numeric(pairs)
  most <- nrow(labels)
  tally <- 0
  # Positions of the pairs never sampled together (NaN in d until the tree).
  unknown <- numeric(0)
  if (sampling$own_sampling[i] && !any(labels != 0L, na.rm = TRUE)) {
    # No clustering labelled anything: nothing to count.
    d[] <- NaN
  } else {
    # Each task makes its pairs' distances and tally, written straight
    # into d: one task of all pairs here up to blocked_above() items, and
    # above, block by block on the engine, with no vector of all pairs'
    # counts. Blocks of few clusterings are counted here (block_engine()):
    # sending their results costs more than counting them.
    whole <- n <= blocked_above()
    tasks <- pair_tasks(n)
    cache <- new.env(parent = emptyenv())
    engine <- if (whole) serial_engine else block_engine(engine, most)
    shared <- list(labels = labels, labelled = sampled_rows_of(sampling, i), most = most,
                   pac = pac)
    run_tasks(engine, tasks, "distance_block", shared, function(t, result) {
      if (whole) {
        d[] <<- result$distance
        unknown <<- result$unknown
      } else {
        at <- task_destination(tasks[[t]], n, cache)
        if (length(result$unknown)) unknown <<- c(unknown, at[result$unknown])
        d[at] <<- result$distance
      }
      tally <<- tally + result$tally
    }, task_bytes = 50 * block_items()^2, result_bytes = 8 * block_items()^2,
    call = call)
  }
  cdf_counts <- tally_summary(tally, most, pac)
  histogram <- cdf_counts$histogram
  attributes(d) <- dist_attributes(n, items)
  if (sum(histogram) == 0) {
    # No pair was ever sampled together: no consensus, nothing to cut.
    d[] <- 1
    one <- list(classes = NA_integer_, tree = NULL, cdf = NA_real_, pac = NA_real_,
                area = NA_real_,
                item = matrix(NA_real_, n, k, dimnames = list(items, seq_len(k))),
                cluster = stats::setNames(rep(NA_real_, k), seq_len(k)))
  } else {
    if (length(unknown)) d[unknown] <- 1
    # The tree copies the distances outside R's heap, where R does not
    # look before it collects: free the blocks' temporaries first.
    if (large) invisible(gc(verbose = FALSE))
    tree <- consensus_tree(d, sampling$linkage, sampling$tree_package)
    classes <- stats::cutree(tree, k)
    cdf <- cumsum(histogram) / sum(histogram)
    if (length(unknown)) d[unknown] <- NA
    consensus <- item_consensus_of(d, classes, k)
    if (length(unknown)) d[unknown] <- 1
    if (!is.null(items)) rownames(consensus$item) <- items
    one <- list(classes = classes, tree = tree, cdf = cdf, pac = pac_of(cdf_counts),
                area = sum(diff(cdf_breaks()) * cdf[-1L]), item = consensus$item,
                cluster = consensus$cluster)
    rm(tree)
  }
  if (sampling$keep) one$consensus <- d
  else if (!is.null(space)) space$d <- d
  rm(d)
  if (large) invisible(gc(verbose = FALSE))
  one
}

# The PAC of each k alone, read as summarise_consensus() reads it but with
# neither distances nor trees: all that reference data need.
consensus_pac <- function(labels, drawn, own_sampling, pac, engine, call) {
  n <- ncol(labels[[1L]])
  tasks <- pair_tasks(n)
  sampling <- list(labels = labels, drawn = drawn, own_sampling = own_sampling)
  vapply(seq_along(labels), function(i) {
    if (own_sampling[i] && !any(labels[[i]] != 0L, na.rm = TRUE)) return(NA_real_)
    most <- nrow(labels[[i]])
    tally <- 0
    run_tasks(if (length(tasks) == 1L) serial_engine else engine, tasks, "tally_block",
              list(labels = labels[[i]], labelled = sampled_rows_of(sampling, i), most = most,
                   pac = pac),
              function(t, result) tally <<- tally + result,
              task_bytes = 50 * block_items()^2, result_bytes = 8 * min((most + 1)^2, cdf_steps + 2), call = call)
    pac_of(tally_summary(tally, most, pac))
  }, 0)
}

# PAC: the share of the known consensus values in the PAC bounds.
pac_of <- function(summary) {
  known <- sum(summary$histogram)
  if (known == 0) NA_real_ else summary$ambiguous / known
}

# Items that no clustering of a k labelled have no known pair: the tree
# puts them at distance 1 from every item, where they may take clusters of
# their own. Said once, for the k with a consensus.
warn_never_clustered <- function(x, items, call, kind = "item") {
  never <- lapply(seq_along(x$k), function(i) {
    if (is.na(x$classes[1L, i])) return(integer(0))
    which(colSums(if (x$own_sampling[i]) x$labels[[i]] != 0L else x$drawn, na.rm = TRUE) == 0)
  })
  warn_items(never, x$k, items, call, function(one, named, ks) sprintf(
    "%s never clustered for k = %s: %s no known pair, distance 1 to every item in the tree, and may make clusters of their own",
    if (one) sprintf("%s %s was", kind, named) else sprintf("%ss %s were", kind, named), ks,
    if (one) "it has" else "they have"))
}

# One warning about items, per k those in `never`: says(one item?, the
# names of the first k's items, the k that have those same items) words
# it, and the k that have others are named after it.
warn_items <- function(never, k, items, call, says) {
  some <- lengths(never) > 0L
  if (!any(some)) return(invisible())
  first <- never[[which(some)[1L]]]
  same <- some & vapply(never, identical, TRUE, first)
  text <- says(length(first) == 1L, name_list(if (is.null(items)) first else items[first]),
               paste(k[same], collapse = ", "))
  if (any(some & !same))
    text <- sprintf("%s; other items for k = %s", text, paste(k[some & !same], collapse = ", "))
  warning(simpleWarning(text, call))
}

mean_known <- function(x) if (all(is.na(x))) NA_real_ else mean(x, na.rm = TRUE)

# Who was sampled together in each clustering of the i-th k: the items each
# resampling drew, or the labelled entries of its own labels (NULL when
# that is every entry).
sampled_rows_of <- function(x, i) {
  if (x$own_sampling[i]) labelled_matrix(x$labels[[i]]) else x$drawn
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
# is faster and needs less memory at large n. The two order tied merges
# differently, and consensus values tie often, so the trees of one call
# all come from the package this process chose (tree_package()), also on
# workers: a worker without it stops, saying so.
tree_package <- function() {
  if (requireNamespace("fastcluster", quietly = TRUE)) "fastcluster" else "stats"
}

consensus_tree <- function(d, linkage, package = tree_package()) {
  if (package == "stats") return(stats::hclust(d, method = linkage))
  if (!requireNamespace(package, quietly = TRUE))
    stop(sprintf("the consensus trees are built with the %s package, which this worker cannot load; install it where the workers run, as where this process does",
                 package), call. = FALSE)
  fastcluster::hclust(d, method = linkage)
}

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
    collect_garbage(step, 8 * (3 * length(block) + 4 * rows * k))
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

# ---- methods -------------------------------------------------------------------

# Without k, the accessors take best_k()'s.
consensus_classes <- function(x, k = NULL) {
  call <- sys.call()
  check_result(x, call)
  if (is.null(k)) {
    k <- choose_k(x)
    if (is.na(k)) {
      message(attr(k, "reason"), "; give `k` for the classes of one of ", paste(x$k, collapse = ", "))
      return(stats::setNames(rep(NA_integer_, nrow(x$classes)), rownames(x$classes)))
    }
  }
  x$classes[, k_index(x, k, call)]
}

item_consensus <- function(x, k = NULL) {
  i <- k_index(x, k, sys.call())
  x$item_consensus[[i]]
}

cluster_consensus <- function(x, k = NULL) {
  i <- k_index(x, k, sys.call())
  x$cluster_consensus[[i]]
}

# The sizes of the consensus clusters of one k, named by cluster.
cluster_sizes <- function(x, k = NULL) {
  i <- k_index(x, k, sys.call())
  class_sizes(x$classes[, i], x$k[i])
}

# The number of items in each of k clusters, or NA for each when no item
# has a class (no consensus). Through landmarks, an item with no known pair
# with any landmark has no class, and is not counted.
class_sizes <- function(classes, k) {
  if (all(is.na(classes))) return(stats::setNames(rep(NA_integer_, k), seq_len(k)))
  stats::setNames(tabulate(classes[!is.na(classes)], k), seq_len(k))
}

# The sizes of every k's clusters as text, for the summary.
size_text <- function(x) {
  vapply(seq_along(x$k), function(i) {
    sizes <- class_sizes(x$classes[, i], x$k[i])
    if (anyNA(sizes)) NA_character_ else paste(sizes, collapse = " ")
  }, "")
}

check_result <- function(x, call) {
  if (missing(x) || !inherits(x, "consensus_cluster"))
    fail(call, "`x` must be a result of consensus_cluster() or consensus_from_labels()")
}

# The position of k among x's k; k = NULL is best_k()'s.
k_index <- function(x, k, call) {
  check_result(x, call)
  if (is.null(k)) {
    k <- choose_k(x)
    if (is.na(k))
      fail(call, "`k` is not given and best_k() has none: %s; give one of the k of `x`: %s",
           attr(k, "reason"), paste(x$k, collapse = ", "))
  }
  if (!is.numeric(k) || length(k) != 1L || !k %in% x$k)
    fail(call, "`k` must be one of the k of `x`: %s", paste(x$k, collapse = ", "))
  match(k, x$k)
}

print.consensus_cluster <- function(x, digits = 4L, ...) {
  if (!is.numeric(digits) || length(digits) != 1L || is.na(digits) || digits < 0 || digits > 15)
    fail(sys.call(), "`digits` must be one whole number from 0 to 15")
  n <- nrow(x$classes)
  reps <- range(vapply(x$labels, nrow, 0L))
  cat(sprintf("Consensus clustering of %d items%s over %s clusterings per k\n", n,
              if (identical(x$path, "landmarks"))
                sprintf(" through %d landmarks (PAC from their pairs, with its standard error)",
                        length(x$landmarks)) else "",
              if (reps[1L] == reps[2L]) reps[1L] else paste(reps, collapse = " to ")))
  table <- data.frame(k = x$summary$k, PAC = round(x$summary$pac, digits),
                      `delta area` = round(x$summary$delta_area, digits),
                      `cluster sizes` = x$summary$cluster_sizes, check.names = FALSE)
  if (!is.null(x$summary$pac_se)) {
    table$PAC <- ifelse(is.na(x$summary$pac), NA_character_, sprintf(
      "%s (%s)", format(round(x$summary$pac, digits), nsmall = digits),
      format(round(x$summary$pac_se, digits), nsmall = digits)))
    names(table)[names(table) == "PAC"] <- "PAC (se)"
  }
  if (!is.null(x$summary$rcsi)) {
    table$`reference PAC` <- round(x$summary$pac_reference, digits)
    table$RCSI <- round(x$summary$rcsi, max(2L, digits - 2L))
    table$`p (Holm)` <- format.pval(x$summary$p_adjusted, digits = 2L)
  }
  if (any(x$failures > 0L)) table$`failed clusterings` <- as.integer(x$failures)
  print(table, row.names = FALSE)
  cat(chosen_k_text(x), "\n", sep = "")
  invisible(x)
}

as.data.frame.consensus_cluster <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$summary
  out$failed_clusterings <- as.integer(x$failures)
  if (!is.null(row.names)) {
    if (length(row.names) != nrow(out) || anyNA(row.names) || anyDuplicated(row.names))
      fail(sys.call(), "`row.names` must give %d distinct names, one per k", nrow(out))
    row.names(out) <- row.names
  }
  out
}
