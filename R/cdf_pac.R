# What is read from the consensus values of a k: their empirical CDF, its
# area and delta area (Monti et al. 2003) and PAC, the proportion of
# ambiguous clustering (Senbabaoglu et al. 2014). Pairs never sampled
# together have no consensus and are left out. The tallies of pairs these
# are read from are made where the pairs are counted (pair_tally(),
# consensus_values.R).

cdf_breaks <- function() seq(0, 1, length.out = cdf_steps + 1L)

# The histogram of the consensus values and the count of them in the PAC
# bounds (lower, upper], compared exactly, from a sum of pair_tally().
tally_summary <- function(tally, clusterings, pac) {
  histogram <- numeric(cdf_steps + 1L)
  if (length(tally) == 1L)  # nothing tallied
    return(list(histogram = histogram, ambiguous = 0))
  if (clusterings > tally_limit)
    return(list(histogram = tally[seq_len(cdf_steps + 1L)], ambiguous = tally[[cdf_steps + 2L]]))
  cell <- which(tally > 0) - 1L
  sampled <- cell %/% (clusterings + 1L)
  together <- cell %% (clusterings + 1L)
  pairs <- as.numeric(tally[cell + 1L][sampled > 0])
  value <- pair_consensus(together[sampled > 0], sampled[sampled > 0])
  if (length(value)) {
    sums <- rowsum(pairs, ceiling(value * cdf_steps) + 1)
    histogram[as.integer(rownames(sums))] <- sums[, 1L]
  }
  list(histogram = histogram, ambiguous = sum(pairs[value > pac[1L] & value <= pac[2L]]))
}

# PAC: the share of the known consensus values in the PAC bounds.
pac_of <- function(summary) {
  known <- sum(summary$histogram)
  if (known == 0) NA_real_ else summary$ambiguous / known
}

# The CDF at every step, from a histogram with pairs in it.
cdf_of <- function(histogram) cumsum(histogram) / sum(histogram)

# The area under the CDF, as Monti et al. sum it over the steps.
cdf_area <- function(cdf) sum(diff(cdf_breaks()) * cdf[-1L])

# Monti et al.'s delta area: the first k's area, then the relative
# increase from each k to the next. The first k with a consensus has its
# area; a k after one without consensus has no increase to measure (NA).
delta_area <- function(area) {
  delta <- c(area[1L], diff(area) / area[-length(area)])
  first <- which(!is.na(area))[1L]
  if (!is.na(first)) delta[first] <- area[first]
  delta
}

# The PAC of each k alone, from the clusterings of `sampling`, with neither
# distances nor trees: all that reference data need.
consensus_pac <- function(sampling, pac, engine, call) {
  if (!length(sampling$labels)) return(numeric(0))
  n <- ncol(sampling$labels[[1L]])
  vapply(seq_along(sampling$labels), function(i) {
    labels <- sampling$labels[[i]]
    if (sampling$own_sampling[i] && nothing_labelled(labels)) return(NA_real_)
    clusterings <- nrow(labels)
    tally <- 0
    walk_pairs(n, "tally_block", list(labels = labels, labelled = sampled_rows(sampling, i),
                                    clusterings = clusterings, pac = pac),
               function(result, at, task) tally <<- tally + result, engine, call = call,
               result_bytes = value_bytes * min((clusterings + 1)^2, cdf_steps + 2))
    pac_of(tally_summary(tally, clusterings, pac))
  }, 0)
}
