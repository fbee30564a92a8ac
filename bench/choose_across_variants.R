# Other choices across methods without references, recomputed from saved
# runs: among the rows whose consensus is clear (PAC at most 0.1) and
# whose clusters are separated, the lowest PAC, ties to the larger k (the
# package's choice); the largest k, ties to the lower PAC; the k the most
# methods name. Each argument a folder of saved runs and the rule whose
# runs to read (files <set>__<rule>.rds, as bench/choose_k_labelled.R and
# bench/choose_k_null.R save them): labelled sets by their names there,
# any other as a data set without groups.
#   Rscript bench/choose_across_variants.R <folder>:<rule> [<folder>:<rule> ...]
# e.g. <results>:quillmar_methods_pam <null results>:methods
suppressPackageStartupMessages(library(Quillmar))
local({
  lines <- readLines("bench/choose_k_labelled.R")
  from <- grep("^source\\(\"bench/common.R\"\\)", lines)
  to <- grep("^K <- 2:8", lines) - 1L
  eval(parse(text = lines[from:to]), globalenv())
})
every_labelled <- c(labelled, other_labelled, generated_labelled)
alpha <- 0.05
variants <- list(
  lowest_pac = function(s, candidate) {
    pac <- ifelse(candidate, s$pac, Inf)
    lowest <- which(pac <= min(pac) + 1e-12)
    lowest[which.max(s$k[lowest])]
  },
  largest_k = function(s, candidate) {
    k <- ifelse(candidate, s$k, -Inf)
    largest <- which(k == max(k))
    largest[which.min(s$pac[largest])]
  },
  most_methods = function(s, candidate) {
    votes <- tapply(s$method[candidate], s$k[candidate], function(m) length(unique(m)))
    named <- as.integer(names(votes)[votes == max(votes)])
    at <- which(candidate & s$k %in% named)
    lowest <- at[s$pac[at] <= min(s$pac[at]) + 1e-12]
    lowest[which.max(s$k[lowest])]
  })
rows <- list()
for (source in commandArgs(trailingOnly = TRUE)) {
  folder <- sub(":[^:]*$", "", source)
  rule <- sub(".*:", "", source)
  for (file in list.files(folder, pattern = paste0("__", rule, "\\.rds$"))) {
    r <- readRDS(file.path(folder, file))
    set <- sub("__.*", "", file)
    truth <- if (!is.null(every_labelled[[set]])) every_labelled[[set]]()$truth
    s <- r$summary
    candidate <- !is.na(s$pac) & s$pac <= 0.1 & !is.na(s$p_dip) & s$p_dip <= alpha
    row <- data.frame(set = set, truth = if (is.null(truth)) NA else length(unique(truth)))
    for (name in names(variants)) {
      at <- if (any(candidate)) variants[[name]](s, candidate) else NA
      row[[name]] <- if (is.na(at)) NA else s$k[at]
      row[[paste0(name, "_ari")]] <- if (is.na(at) || is.null(truth)) 0 else {
        m <- r$methods[[s$method[at]]]
        adjusted_rand(m$classes[, sum(s$method[seq_len(at)] == s$method[at])], truth)
      }
    }
    rows[[length(rows) + 1L]] <- row
  }
}
rows <- do.call(rbind, rows)
labelled_rows <- !is.na(rows$truth)
print(rows[labelled_rows, ], row.names = FALSE, digits = 2)
for (name in names(variants))
  cat(sprintf("%-13s labelled: k exact %d of %d, median ARI %.2f; without groups: a k named on %d of %d\n",
              name, sum(rows[[name]][labelled_rows] == rows$truth[labelled_rows], na.rm = TRUE),
              sum(labelled_rows), median(rows[[paste0(name, "_ari")]][labelled_rows]),
              sum(!is.na(rows[[name]][!labelled_rows])), sum(!labelled_rows)))
