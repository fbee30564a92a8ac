# The separation test in many features and of many items, before and
# after: the path test in all of a pair's features and the dip between
# the centres read at the p-value of all its items (before), against the
# path in the pair's first 10 principal components and that dip judged as
# of the path's 500 items (R/separation.R: path_components, path_items).
# The saved runs of bench/choose_k_null.R (its eighth argument), their
# separation recomputed both ways, and the k best_k() then names (across
# methods for a run over several).
#   OPENBLAS_NUM_THREADS=1 Rscript bench/separation_features.R <folder of saved runs>
# Or, with "components" in place of the folder: the path test's p-value
# of the halves of half circles and of one Gaussian (1,000 items, 30
# features, k-means with 5 starts) and of ALL's B and T samples, with the
# items read in their first d principal components, d from 2 to all.
args <- commandArgs(trailingOnly = TRUE)
folder <- args[1L]
suppressPackageStartupMessages(library(Quillmar))
source("bench/common.R")
ns <- asNamespace("Quillmar")
shapes <- null_shapes()

if (identical(folder, "components")) {
  d <- c(2, 3, 5, 8, 10, 15, 20, 30, 50, Inf)
  path_p <- function(name, x, classes) {
    data <- ns$clustering_data(x, NULL)
    p <- vapply(d, function(components) {
      assignInNamespace("path_components", components, "Quillmar")
      ns$cluster_separation(data, cbind(classes), "euclidean")$p_path
    }, 0)
    cat(sprintf("%-20s %s\n", name, paste(sprintf("%8.2g", p), collapse = "")))
  }
  processor_line("the path test's p-value in the first d principal components")
  cat(sprintf("%-20s %s\n", "d:", paste(sprintf("%8s", ifelse(is.finite(d), d, "all")), collapse = "")))
  for (shape in c("arc", "gaussian")) for (seed in 1:4) {
    x <- shapes$null_data(shape, seed, 1000L, 30L)
    set.seed(seed)
    path_p(sprintf("%s %d", shape, seed), x, stats::kmeans(x, 2, nstart = 5)$cluster)
  }
  # As bench/choose_k_labelled.R reads it: the 1,000 genes of largest
  # variance.
  e <- new.env()
  utils::data("ALL", package = "ALL", envir = e)
  x <- t(Biobase::exprs(e$ALL))
  x <- x[, order(-apply(x, 2, stats::var))[1:1000]]
  path_p("ALL, B against T", x, as.integer(factor(substr(e$ALL$BT, 1, 1))))
  quit(save = "no")
}
files <- list.files(folder, pattern = "^[a-z]+_[0-9]+_[0-9]+x[0-9]+__.+[.]rds$")

# The k named on one saved run, its separation recomputed before (the
# path in every feature, the dip between the centres at all its items'
# p-value) or after.
named <- function(file, before) {
  # (Each call runs in a child process of its own: the parent's package
  # is left as it is.)
  if (before) {
    assignInNamespace("path_components", Inf, "Quillmar")
    all_items <- function(along, first, ends) {
      direction <- ends[2L, ] - ends[1L, ]
      inside <- along >= sum(ends[1L, ] * direction) & along <= sum(ends[2L, ] * direction)
      if (sum(inside) < 10L || all(first[inside]) || !any(first[inside])) return(1)
      ns$dip_p(along[inside], ns$smaller_share(first[inside]))
    }
    assignInNamespace("between_dip_p", all_items, "Quillmar")
  }
  parts <- regmatches(file, regexec("^([a-z]+)_([0-9]+)_([0-9]+)x([0-9]+)__", file))[[1L]]
  x <- shapes$null_data(parts[2L], as.integer(parts[3L]), as.integer(parts[4L]),
                        as.integer(parts[5L]))
  data <- ns$clustering_data(x, NULL)
  again <- function(result) {
    result$separation <- ns$cluster_separation(data, result$classes, "euclidean",
                                               !result$without_groups)
    result
  }
  r <- readRDS(file.path(folder, file))
  r <- if (inherits(r, "consensus_methods"))
    ns$new_consensus_methods(lapply(r$methods, again), r$call) else again(r)
  as.integer(best_k(r))
}

processor_line(sprintf("%d saved runs in %s", length(files), folder))
groups <- sub("^([a-z]+)_[0-9]+_([0-9]+x[0-9]+)__(.+)[.]rds$", "\\1 \\2 \\3", files)
for (before in c(TRUE, FALSE)) {
  k <- unlist(parallel::mclapply(files, named, before = before,
                                 mc.cores = max(1L, parallel::detectCores() - 2L),
                                 mc.preschedule = FALSE))
  cat(if (before) "before: the path in all features, between the centres at all items\n"
      else "after: the path in 10 principal components, between the centres as of 500\n")
  for (g in unique(groups)) {
    at <- groups == g
    cat(sprintf("  %-34s a k named on %2d of %d (k: %s)\n", g, sum(!is.na(k[at])), sum(at),
                paste(stats::na.omit(k[at]), collapse = " ")))
  }
  cat(sprintf("  all: %d of %d\n", sum(!is.na(k)), length(k)))
}
