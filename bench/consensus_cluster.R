# consensus_cluster() against ConsensusClusterPlus, side by side in one run,
# and at scale. Simulated items in well-separated groups (one row per item),
# 100 resamplings of 80% of the items, k = 2..6, k-means.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/consensus_cluster.R compare km|pam [groups=G] [name=value...] [sizes...]
#   /usr/bin/time -v Rscript bench/consensus_cluster.R scale <items> [groups=G]
# groups: how many groups the items are drawn from (3 unless given); other
# name=value pairs go to consensus_cluster()'s clustering only (nstart=10).
args <- commandArgs(trailingOnly = TRUE)
setting <- grepl("=", args)
settings <- as.list(setNames(as.numeric(sub(".*=", "", args[setting])),
                             sub("=.*", "", args[setting])))
args <- args[!setting]
groups <- as.integer(if (is.null(settings$groups)) 3L else settings$groups)
ours_extra <- settings[names(settings) != "groups"]
suppressPackageStartupMessages(library(Quillmar))

simulate <- function(items, features = 50L, seed = 1) {
  set.seed(seed)
  centres <- matrix(rnorm(groups * features, sd = 3), groups, features)
  truth <- rep_len(seq_len(groups), items)
  x <- centres[truth, ] + matrix(rnorm(items * features), items, features)
  list(x = x, truth = truth, groups = groups)
}

# PAC (0.1, 0.9] of a consensus matrix, as consensus_cluster computes it.
pac_of <- function(m) {
  v <- m[lower.tri(m)]
  mean(v > 0.1 & v <= 0.9)
}

agreement <- function(classes, truth) {
  # Share of items in the majority true group of their cluster.
  sum(apply(table(classes, truth), 1L, max)) / length(truth)
}

compare <- function() {
  suppressPackageStartupMessages(library(ConsensusClusterPlus))
  algorithm <- args[2L]  # "km" (k-means) or "pam", the same in both packages
  sizes <- if (length(args) > 2L) as.integer(args[-(1:2)]) else c(500L, 1000L, 2000L)
  rows <- list()
  for (n in sizes) {
    sim <- simulate(n)
    ours <- system.time(
      r <- do.call(consensus_cluster, c(list(sim$x, k = 2:6, reps = 100, p_item = 0.8, seed = 1,
                                             cluster = c(km = "kmeans", pam = "pam")[[algorithm]],
                                             progress = FALSE), ours_extra))
    )[["elapsed"]]
    lowest <- function(pac) max((2:6)[pac <= min(pac) + 1e-12])  # ties: the larger k
    our_k <- lowest(r$summary$pac)
    dir <- tempfile("ccp")
    theirs <- system.time(
      ccp <- ConsensusClusterPlus(t(sim$x), maxK = 6, reps = 100, pItem = 0.8, pFeature = 1,
                                  clusterAlg = algorithm, distance = "euclidean", seed = 1,
                                  plot = "png", title = dir, verbose = FALSE)
    )[["elapsed"]]
    unlink(dir, recursive = TRUE)
    ccp_pac <- sapply(2:6, function(k) pac_of(ccp[[k]]$consensusMatrix))
    ccp_k <- lowest(ccp_pac)
    rows[[length(rows) + 1L]] <- data.frame(
      clustering = paste(c(algorithm, if (length(ours_extra))
                             sprintf("(Quillmar: %s)", paste(names(ours_extra), "=", ours_extra, collapse = ", "))),
                           collapse = " "),
      groups = sim$groups, items = n, quillmar_s = ours, ccp_s = theirs, speedup = theirs / ours,
      quillmar_k = our_k, ccp_k = ccp_k, true_k = sim$groups,
      quillmar_agreement = agreement(consensus_classes(r, sim$groups), sim$truth),
      ccp_agreement = agreement(ccp[[sim$groups]]$consensusClass, sim$truth))
    print(rows[[length(rows)]], row.names = FALSE)
    print(data.frame(k = 2:6, quillmar_pac = r$summary$pac, ccp_pac = ccp_pac), row.names = FALSE)
  }
  results <- do.call(rbind, rows)
  cpu <- trimws(sub(".*:", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L]))
  cat(sprintf("\nMeasured on %s, %d cores, %s; OPENBLAS_NUM_THREADS=%s\n\n", cpu,
              parallel::detectCores(), format(Sys.Date()), Sys.getenv("OPENBLAS_NUM_THREADS")))
  cat("| clustering | groups | items | Quillmar (s) | ConsensusClusterPlus (s) | faster by | k by PAC: Quillmar / CCP (true) | items in their group's cluster at the true k: Quillmar / CCP |\n")
  cat("|---|---:|---:|---:|---:|---:|---|---|\n")
  cat(sprintf("| %s | %d | %d | %.2f | %.1f | %.0f× | %d / %d (%d) | %.3f / %.3f |\n", results$clustering,
              results$groups, results$items,
              results$quillmar_s, results$ccp_s, results$speedup, results$quillmar_k,
              results$ccp_k, results$true_k, results$quillmar_agreement,
              results$ccp_agreement), sep = "")
}

at_scale <- function() {
  n <- as.integer(args[2L])
  sim <- simulate(n)
  timing <- system.time(
    r <- consensus_cluster(sim$x, k = 2:6, reps = 100, p_item = 0.8, seed = 1, progress = FALSE)
  )
  print(r)
  cat(sprintf("\n%d items x 50 features: %.1f s elapsed; items in their group's cluster at k = %d: %.4f\n",
              n, timing[["elapsed"]], sim$groups,
              agreement(consensus_classes(r, sim$groups), sim$truth)))
}

switch(args[1L], compare = compare(), scale = at_scale(),
       stop("usage: compare km|pam [groups=G] [name=value...] [sizes...] | scale <items> [groups=G]"))
