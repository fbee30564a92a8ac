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

# One reference data set, drawn with its own random-number stream.
reference_data <- function(basis, stream) {
  x <- with_stream(stream, {
    scores <- matrix(stats::rnorm(basis$n * nrow(basis$axes)), basis$n)
    scores %*% basis$axes + rep(basis$centre, each = basis$n)
  })
  dimnames(x) <- basis$dimnames
  list(kind = "matrix", x = x, n = basis$n, p = ncol(x), items = basis$dimnames[[1L]])
}

# The PAC at every value of the grid of `count` reference data sets, each
# put through the resamplings of the data, one design per clustering method
# (`designs`), each data set with streams of its own
# (next_reference_streams()): per design, a count x value matrix. A
# checkpoint keeps the references' resamplings beside the data's. Through
# landmarks, the PAC of the same landmarks' pairs.
reference_pac <- function(designs, count, streams, pac, engine, progress, call,
                          checkpoint = NULL, landmarks = NULL) {
  basis <- reference_basis(designs[[1L]]$data)
  position <- streams$streams
  values <- lapply(designs, function(design) {
    grid <- design$grid$values
    matrix(NA_real_, count, length(grid), dimnames = list(NULL, grid))
  })
  failures <- 0L
  errors <- character(0)
  if (progress) message("Reference data without groups:")
  bar <- if (progress) utils::txtProgressBar(min = 0, max = count, style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  for (b in seq_len(count)) {
    these <- next_reference_streams(position)
    position <- these$resamplings
    reference <- reference_data(basis, these$data)
    for (m in seq_along(designs)) designs[[m]]$data <- reference
    if (!is.null(checkpoint)) checkpoint$prefix <- sprintf("reference-%d-resampling", b)
    samplings <- resample_methods(designs, list(seed = streams$seed, streams = position),
                                  engine, FALSE, call, checkpoint)
    for (m in seq_along(designs)) {
      sampling <- samplings[[m]]
      failures <- failures + sum(sampling$failures)
      errors <- c(errors, rep(unlist(lapply(sampling$errors, names)), unlist(sampling$errors)))
      if (!is.null(landmarks)) sampling <- sampling_of_items(sampling, landmarks)
      values[[m]][b, ] <- consensus_pac(sampling, pac, engine, call)
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, b)
  }
  if (failures > 0L)
    warning(simpleWarning(sprintf(
      "the clustering failed on %d of %d subsamples of the reference data (%s); each reference's PAC is read from the subsamples clustered, and is NA where none was",
      failures, count * length(streams$streams) *
        sum(vapply(designs, function(design) length(design$grid$values), 0L)),
      shown_messages(message_counts(errors))), call))
  values
}

# PAC is a share of pairs, so 0 has no logarithm: PAC is floored at half the
# smallest share above 0 that n items can have, one pair in all n(n - 1)/2.
# Below any PAC a run can give, the floor only bounds how far a PAC of 0
# stands out (its RCSI stays finite).
pac_floor <- function(n) 0.5 / (n * (n - 1) / 2)

# Per k, from the data's PAC and the references' (a reference x k matrix):
# the references' mean PAC and its standard deviation; RCSI, the mean of
# log reference PAC minus log PAC (John et al. 2020); p_value, the chance
# that a data set without groups has a PAC at or below the data's, with
# PAC's angular transform asin(sqrt(PAC)) taken as normal among the
# references: the predictive t distribution of one more draw of a normal
# whose mean and standard deviation are estimated from the R references,
# t = (a - mean) / (sd sqrt(1 + 1/R)) on R - 1 degrees of freedom, which
# gives p-values below 1/R and allows for the estimates' own error. PAC is
# a share of pairs, and the angular transform is the one that steadies a
# share's spread; PAC itself puts too much of a normal below 0, so that a
# PAC of 0 stands out little, and its log stretches the references' lower
# tail (a Gaussian sometimes has a split that holds at some k) further
# than a normal's. The three were compared on data sets without groups
# (bench/README.md, "Choosing k against reference data"); on three groups
# of 20 items (the tests) the angular transform found them where PAC
# itself did not.
# p_empirical is the Monte Carlo p-value (1 + references at or below) /
# (1 + R), which assumes no distribution but cannot go below 1 / (1 + R);
# p_adjusted, p_value corrected over the k by Holm's method. With one
# reference, or references that all have the same PAC, p_value is
# p_empirical.
reference_statistics <- function(pac, values, n) {
  floor <- pac_floor(n)
  columns <- vapply(seq_along(pac), function(i) {
    reference <- values[, i]
    reference <- reference[!is.na(reference)]
    if (is.na(pac[i]) || !length(reference)) return(rep(NA_real_, 5L))
    count <- length(reference)
    spread <- if (count > 1L) stats::sd(reference) else 0
    empirical <- (1 + sum(reference <= pac[i])) / (1 + count)
    angle <- asin(sqrt(reference))
    p <- if (count > 1L && stats::sd(angle) > 0)
      stats::pt((asin(sqrt(pac[i])) - mean(angle)) / (stats::sd(angle) * sqrt(1 + 1 / count)),
                count - 1L)
    else empirical
    c(mean(reference), if (count > 1L) spread else NA_real_,
      mean(log(pmax(reference, floor))) - log(max(pac[i], floor)), p, empirical)
  }, numeric(5L))
  out <- data.frame(pac_reference = columns[1L, ], pac_reference_sd = columns[2L, ],
                    rcsi = columns[3L, ], p_value = columns[4L, ], p_empirical = columns[5L, ])
  out$p_adjusted <- stats::p.adjust(out$p_value, "holm")
  out
}
