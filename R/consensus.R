consensus_matrix <- function(labels, cl = NULL) {
  parts <- consensus_parts(labels, cl)
  n <- parts$n
  ratio <- parts$together / parts$sampled
  ratio[is.nan(ratio)] <- NA_real_  # 0 / 0: never sampled together
  m <- packed_to_matrix(ratio, n, ifelse(parts$labelled > 0L, 1, NA_real_))
  if (!is.null(parts$items)) dimnames(m) <- list(parts$items, parts$items)
  m
}

consensus_dist <- function(labels, unsampled = 1, cl = NULL) {
  if (!is.numeric(unsampled) || length(unsampled) != 1L || is.na(unsampled) ||
      unsampled < 0 || unsampled > 1)
    stop("`unsampled` must be one number in [0, 1]", call. = FALSE)
  parts <- consensus_parts(labels, cl)
  # Whole-vector arithmetic makes one double vector and reuses it: the
  # subtraction works in place on the quotient, and the pair counts are
  # dropped before the pairs never sampled together (0 / 0) are replaced.
  d <- 1 - parts$together / parts$sampled
  parts$together <- parts$sampled <- NULL
  d[is.nan(d)] <- unsampled
  attr(d, "Size") <- parts$n
  if (!is.null(parts$items)) attr(d, "Labels") <- parts$items
  attr(d, "Diag") <- FALSE
  attr(d, "Upper") <- FALSE
  attr(d, "method") <- "consensus"
  attr(d, "call") <- match.call()
  class(d) <- "dist"
  d
}

# Pair counts of the labels and of the 0/1 indicator of "labelled": how often
# each pair was clustered together and how often sampled together.
consensus_parts <- function(labels, cl) {
  check_cluster(cl)
  input <- label_matrix(labels)
  m <- input$labels
  n <- ncol(m)
  labelled <- m != 0L & !is.na(m)
  storage.mode(labelled) <- "integer"
  pairs <- integer(n * (n - 1) / 2)
  list(
    n = n,
    items = input$items,
    together = count_pairs(m, pairs, cl),
    sampled = count_pairs(labelled, pairs, cl),
    labelled = colSums(labelled)
  )
}
