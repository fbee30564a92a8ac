# Resampling within strata (donors) against plain resampling: PAC, the
# references' RCSI and the k chosen, and whether the cluster of one donor's
# cells is seen as such, on simulated donors with a batch shift.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/strata.R [seeds]
suppressPackageStartupMessages(library(Quillmar))
source("bench/common.R")
args <- commandArgs(trailingOnly = TRUE)
seeds <- if (length(args) >= 1L) seq_len(as.integer(args[1L])) else 1:5
processor_line()

# Three donors of 300, 200 and 100 cells; four cell types in every donor
# and a fifth (30 cells) in donor A only; each donor shifted by a batch
# effect of 1.5 sd along its own direction; centres 3.5 sd apart; 10 features.
donors <- function(seed) {
  set.seed(seed)
  donor <- rep(c("A", "B", "C"), c(300, 200, 100))
  type <- sample(1:4, 600, replace = TRUE)
  type[sample(which(donor == "A"), 30)] <- 5L
  centres <- 3.5 * diag(10)[1:5, ]
  batch <- 1.5 * diag(10)[6:8, ]
  x <- centres[type, ] + batch[match(donor, c("A", "B", "C")), ] + matrix(rnorm(6000), 600)
  list(x = x, donor = donor, type = type)
}

rows <- list()
for (seed in seeds) {
  d <- donors(seed)
  for (within in c(FALSE, TRUE)) {
    r <- suppressWarnings(consensus_cluster(d$x, k = 2:7, reps = 30, reference = 5, seed = seed,
                                            nstart = 5, progress = FALSE,
                                            strata = if (within) d$donor))
    at <- which(r$k == 5L)
    chosen <- best_k(r)
    own <- if (within) {
      table <- cluster_strata(r, k = 5)
      classes <- consensus_classes(r, 5)
      cluster <- as.integer(names(which.max(table(classes[d$type == 5L]))))
      table$strata_found[cluster]
    } else NA
    rows[[length(rows) + 1L]] <- data.frame(
      seed = seed, strata = within, pac_5 = r$summary$pac[at], reference_pac_5 = r$summary$pac_reference[at],
      rcsi_5 = r$summary$rcsi[at], p_5 = r$summary$p_adjusted[at], best_k = chosen[[1L]],
      ari_5 = adjusted_rand(consensus_classes(r, 5), d$type),
      donor_A_type_found_in = own)
  }
}
out <- do.call(rbind, rows)
print(out, row.names = FALSE, digits = 3)
cat("\nmedians:\n")
print(aggregate(cbind(pac_5, reference_pac_5, rcsi_5, ari_5) ~ strata, out, median), digits = 3)
