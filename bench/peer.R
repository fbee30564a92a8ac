# ConsensusClusterPlus beside Quillmar on real expression data, in one run:
# the same settings (k = 2..6, 80% of the items, every feature, average
# linkage, seed 1), each configuration timed for both, and the same
# resamplings read by both.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/peer.R time <ALL|HSMM> <reps>
#   OPENBLAS_NUM_THREADS=1 Rscript bench/peer.R same <ALL|HSMM>
# (`same` with R_LIBS naming a library whose fastcluster cannot load shows
# the classes without it.)
# Run from the repository root after `make install`; needs Debian's
# r-bioc-consensusclusterplus, r-bioc-all and r-bioc-hsmmsinglecell (bench/run.sh
# installs them).
suppressPackageStartupMessages({
  library(ConsensusClusterPlus)
  library(Quillmar, lib.loc = "build/rlib")
})
args <- commandArgs(trailingOnly = TRUE)
cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])
cat(sprintf("processor: %s, %d cores; R %s; %s; fastcluster can be loaded: %s\n", cpu,
            parallel::detectCores(), paste(R.version$major, R.version$minor, sep = "."),
            format(Sys.Date()), requireNamespace("fastcluster", quietly = TRUE)))

# Features x items, as ConsensusClusterPlus takes them: the 5,000 genes of
# highest MAD, each centred on its median (ConsensusClusterPlus's
# vignette). ALL: 128 samples of leukaemia arrays (log2 RMA). HSMM: 271
# single cells of myoblast differentiation, log2(FPKM + 1).
expression <- function(name) {
  d <- switch(name,
    ALL = {
      data("ALL", package = "ALL", envir = environment())
      Biobase::exprs(ALL)
    },
    HSMM = {
      data("HSMM_expr_matrix", package = "HSMMSingleCell", envir = environment())
      log2(as.matrix(HSMM_expr_matrix) + 1)
    },
    stop("unknown data set ", name))
  d <- d[order(-apply(d, 1, stats::mad))[1:5000], ]
  sweep(d, 1, apply(d, 1, stats::median))
}

configurations <- list(
  list(cluster = "hclust", distance = "pearson", alg = "hc"),
  list(cluster = "hclust", distance = "euclidean", alg = "hc"),
  list(cluster = "pam", distance = "euclidean", alg = "pam"),
  list(cluster = "kmeans", distance = "euclidean", alg = "km"))

peer_run <- function(d, reps, alg, distance) {
  folder <- tempfile("ccp")
  dir.create(folder)
  old <- setwd(folder)
  on.exit({
    setwd(old)
    unlink(folder, recursive = TRUE)
  })
  # Its plots go to files, as its users run it.
  suppressMessages(ConsensusClusterPlus(d, maxK = 6, reps = reps, pItem = 0.8, pFeature = 1,
                                        clusterAlg = alg, distance = distance,
                                        innerLinkage = "average", finalLinkage = "average",
                                        seed = 1, plot = "png", title = "peer", verbose = FALSE))
}

timing <- function(name, reps, times = 3L) {
  d <- expression(name)
  x <- t(d)
  cat(sprintf("%s: %d items x %d features, %d resamplings, k = 2..6 (medians of %d runs each)\n",
              name, ncol(d), nrow(d), reps, times))
  # Each pair `times` times in turn, the medians reported: this machine's
  # speed drifts by tens of percent from minute to minute.
  rows <- lapply(configurations, function(cf) {
    seconds <- replicate(times, c(
      peer = system.time(peer_run(d, reps, cf$alg, cf$distance))[["elapsed"]],
      ours = system.time(
        suppressWarnings(consensus_cluster(x, k = 2:6, reps = reps, p_item = 0.8,
                                           cluster = cf$cluster, distance = cf$distance,
                                           seed = 1, progress = FALSE)))[["elapsed"]]))
    peer <- stats::median(seconds["peer", ])
    ours <- stats::median(seconds["ours", ])
    data.frame(cluster = cf$cluster, distance = cf$distance, ConsensusClusterPlus_s = peer,
               Quillmar_s = ours, ratio = round(peer / ours, 1),
               ratio_range = paste(format(round(range(seconds["peer", ] / seconds["ours", ]), 1),
                                          nsmall = 1), collapse = " to "))
  })
  print(do.call(rbind, rows), row.names = FALSE)
}

# The labels of every clustering ConsensusClusterPlus makes, recorded by a
# clustering function of its own (it calls clusterAlg by name with the
# subsample's distance and k), then fed to consensus_from_labels().
recorded <- new.env()
record_labels <- function(this_dist, k) {
  labels <- if (recorded$alg == "hc") {
    stats::cutree(stats::hclust(this_dist, method = "average"), k)
  } else {
    cluster::pam(this_dist, k, diss = TRUE, cluster.only = TRUE)
  }
  recorded$calls[[length(recorded$calls) + 1L]] <- list(k = k, labels = labels)
  labels
}
assign("record_labels", record_labels, envir = globalenv())

# ConsensusClusterPlus's item and cluster consensus (Monti et al. 2003),
# as its calcICL() gives them, against Quillmar's from the same labels.
same <- function(name, reps = 50L) {
  # calcICL() draws on the current device: a null one.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  d <- expression(name)
  items <- colnames(d)
  for (cf in configurations[1:3]) {
    recorded$alg <- cf$alg
    recorded$calls <- list()
    peer <- peer_run(d, reps, "record_labels", cf$distance)
    ks <- vapply(recorded$calls, `[[`, 0, "k")
    labels <- lapply(stats::setNames(2:6, 2:6), function(k) {
      calls <- recorded$calls[ks == k]
      m <- matrix(0L, length(calls), length(items), dimnames = list(NULL, items))
      for (r in seq_along(calls)) m[r, names(calls[[r]]$labels)] <- calls[[r]]$labels
      m
    })
    q <- consensus_from_labels(labels)
    icl <- suppressMessages(calcICL(peer, plot = NULL, title = tempfile()))
    rows <- lapply(2:6, function(k) {
      m <- peer[[k]]$consensusMatrix
      dimnames(m) <- list(items, items)
      ours <- as.matrix(consensus_dist(labels[[as.character(k)]]))
      ours <- 1 - ours
      diag(ours) <- 1
      peer_classes <- peer[[k]]$consensusClass
      ours_classes <- consensus_classes(q, k)
      item <- icl$itemConsensus[icl$itemConsensus$k == k, ]
      ours_item <- item_consensus(q, k)
      # A cluster of one item has no item consensus with itself (NaN there,
      # NA here): compared where both have one, and the places where one
      # has and the other not are counted.
      ours_values <- ours_item[cbind(as.character(item$item), as.character(item$cluster))]
      both <- is.finite(item$itemConsensus) & is.finite(ours_values)
      item_difference <- max(abs(item$itemConsensus - ours_values)[both])
      one_only <- sum(is.finite(item$itemConsensus) != is.finite(ours_values))
      cluster <- icl$clusterConsensus[icl$clusterConsensus[, "k"] == k, ]
      cluster_difference <- max(abs(cluster[, "clusterConsensus"] -
                                      cluster_consensus(q, k)[cluster[, "cluster"]]), na.rm = TRUE)
      data.frame(k = k, consensus = signif(max(abs(m - ours)), 2),
                 item_consensus = signif(item_difference, 2),
                 item_consensus_one_only = one_only,
                 cluster_consensus = signif(cluster_difference, 2),
                 classes_differing = sum(peer_classes != ours_classes),
                 tree = q$settings$tree)
    })
    cat(sprintf("\n%s, %s with %s, %d resamplings (largest differences):\n", name, cf$cluster,
                cf$distance, reps))
    print(do.call(rbind, rows), row.names = FALSE)
  }
}

switch(if (length(args)) args[1L] else "time",
       time = timing(if (length(args) > 1L) args[2L] else "ALL",
                     if (length(args) > 2L) as.integer(args[3L]) else 50L),
       same = same(if (length(args) > 1L) args[2L] else "ALL"),
       stop("unknown mode ", args[1L]))
