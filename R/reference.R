# Reference data without groups (John et al. 2020, Monte Carlo reference
# consensus clustering): data sets drawn from one Gaussian with the data's
# feature means and covariance, each put through the same resampling and
# clustering as the data, of which only the PAC of each k is kept.
#
# The null: the centred data's principal axes V and standard deviations
# d / sqrt(n - 1) (its singular value decomposition U D V'), with
# independent standard normal scores Z, rotated back: Z D V' / sqrt(n - 1)
# plus the means. Its covariance is the data's sample covariance, so the
# features keep their correlations and scales (which decide how hard the
# data is to cluster), and it has one mode: no groups. It is the null of
# M3C's reference data (principal components with Gaussian scores),
# with the scores' spread taken from the data rather than refitted. It
# needs the features, so a dist has no reference.

# What the null needs from the data, computed once for all references:
# n x p data take one SVD, O(n p min(n, p)). A sparse or delayed matrix,
# never dense whole, gives the same axes from its covariance, summed over
# blocks of items, and its eigenvectors (equal to the SVD's but for
# rounding, so its references are not the dense matrix's to the bit).
reference_basis <- function(data) {
  if (!is.null(data$packages)) return(covariance_basis(data))
  x <- data$x
  centre <- colMeans(x)
  n <- nrow(x)
  s <- La.svd(x - rep(centre, each = n), nu = 0L)
  # Directions without variance (a constant feature, more features than
  # items) add nothing.
  kept <- s$d > max(s$d) * 1e-10
  list(n = n, centre = centre, dimnames = dimnames(x),
       axes = s$d[kept] / sqrt(n - 1) * s$vt[kept, , drop = FALSE])
}

covariance_basis <- function(data) {
  sums <- item_blocks(data, function(rows) list(sum = colSums(rows), cross = crossprod(rows)))
  centre <- Reduce(`+`, lapply(sums, `[[`, "sum")) / data$n
  cross <- Reduce(`+`, lapply(sums, `[[`, "cross"))
  covariance <- (cross - data$n * tcrossprod(centre)) / (data$n - 1)
  e <- eigen(covariance, symmetric = TRUE)
  kept <- e$values > max(e$values) * 1e-20
  list(n = data$n, centre = centre, dimnames = list(data$items, data$features),
       axes = sqrt(e$values[kept]) * t(e$vectors[, kept, drop = FALSE]))
}

# `result` with the PAC of `count` reference data sets put through the same
# resampling `design`, and the summary's columns read against them.
with_reference <- function(result, design, count, streams, pac, engine, progress, call,
                           checkpoint, landmarks) {
  result$reference <- reference_pac(design, count, streams, pac, engine, progress, call,
                                    checkpoint, landmarks)
  pairs_among <- if (is.null(landmarks)) design$data$n else length(landmarks)
  result$summary <- cbind(result$summary,
                          reference_statistics(result$summary$pac, result$reference, pairs_among))
  result
}

# One reference data set, drawn with its own random-number stream.
reference_data <- function(basis, stream) {
  x <- with_stream(stream, {
    scores <- matrix(stats::rnorm(basis$n * nrow(basis$axes)), basis$n)
    scores %*% basis$axes + rep(basis$centre, each = basis$n)
  })
  dimnames(x) <- basis$dimnames
  list(kind = "matrix", x = x, n = basis$n, p = ncol(x), items = basis$dimnames[[1L]])
}

# The PAC of every k of `count` reference data sets (a count x k matrix),
# each put through the resampling `design` of the data. Reference b has
# streams of its own from the run's: the b-th pair of substreams of each
# resampling's stream (2^76 draws apart, beyond what a resampling uses),
# the first of stream 1 for its data and the second of each for its
# resamplings; so the data's own resamplings, and each reference, are the
# same whatever the number of references and wherever they run. A
# checkpoint keeps the references' resamplings beside the data's. Through
# landmarks, the PAC of the same landmarks' pairs.
reference_pac <- function(design, count, streams, pac, engine, progress, call,
                          checkpoint = NULL, landmarks = NULL) {
  basis <- reference_basis(design$data)
  position <- streams$streams
  values <- matrix(NA_real_, count, length(design$k), dimnames = list(NULL, design$k))
  failures <- integer(length(design$k))
  errors <- character(0)
  if (progress) message("Reference data without groups:")
  bar <- if (progress) utils::txtProgressBar(min = 0, max = count, style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  for (b in seq_len(count)) {
    position <- lapply(position, parallel::nextRNGSubStream)
    design$data <- reference_data(basis, position[[1L]])
    position <- lapply(position, parallel::nextRNGSubStream)
    if (!is.null(checkpoint)) checkpoint$prefix <- sprintf("reference-%d-resampling", b)
    sampling <- resample_and_cluster(design, list(seed = streams$seed, streams = position),
                                     engine, FALSE, call, checkpoint)
    failures <- failures + sampling$failures
    errors <- c(errors, rep(unlist(lapply(sampling$errors, names)), unlist(sampling$errors)))
    if (!is.null(landmarks)) sampling <- sampling_of_items(sampling, landmarks)
    values[b, ] <- consensus_pac(sampling, pac, engine, call)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, b)
  }
  if (any(failures > 0L))
    warning(simpleWarning(sprintf(
      "the clustering failed on %d of %d subsamples of the reference data (%s); each reference's PAC is read from the subsamples clustered, and is NA where none was",
      sum(failures), count * length(streams$streams) * length(design$k),
      shown_messages(message_counts(errors))), call))
  values
}
