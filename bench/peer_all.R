# Run from the repository root after `make install`:
#   OPENBLAS_NUM_THREADS=1 Rscript bench/peer_all.R
# Needs Debian's r-bioc-all and r-bioc-consensusclusterplus.
# ConsensusClusterPlus against Quillmar on ALL (128 x 5000 MAD genes), 50 resamplings, k = 2..6;
# each timed call after a small one of each (package loading).
suppressPackageStartupMessages({library(ALL); library(ConsensusClusterPlus); library(Quillmar, lib.loc = "build/rlib")})
data(ALL); d <- Biobase::exprs(ALL); d <- d[rev(order(apply(d, 1, mad)))[1:5000], ]; d <- sweep(d, 1, apply(d, 1, median))
x <- t(d)
cases <- list(
  list("hclust", "pearson", "hc", "pearson"),
  list("hclust", "euclidean", "hc", "euclidean"),
  list("pam", "euclidean", "pam", "euclidean"),
  list("kmeans", "euclidean", "km", "euclidean"))
setwd(tempdir())
# One small call of each first, so that no timed call pays for loading
# packages (the separation test's diptest and igraph on Quillmar's side).
invisible(suppressMessages(ConsensusClusterPlus(d[, 1:20], maxK = 3, reps = 2, clusterAlg = "hc",
                                                distance = "pearson", seed = 1, plot = NULL,
                                                verbose = FALSE)))
invisible(suppressWarnings(consensus_cluster(x[1:20, ], k = 2:3, reps = 2, cluster = "hclust",
                                             distance = "pearson", seed = 1, progress = FALSE)))
rows <- lapply(cases, function(cs) {
  t_ccp <- system.time(ccp <- suppressMessages(ConsensusClusterPlus(d, maxK = 6, reps = 50, pItem = 0.8, pFeature = 1,
                        clusterAlg = cs[[3]], distance = cs[[4]], innerLinkage = "average", finalLinkage = "average",
                        seed = 1, plot = "png", title = "ccp", verbose = FALSE)))[["elapsed"]]
  pac_ccp <- sapply(2:6, function(k) { m <- ccp[[k]]$consensusMatrix; v <- m[lower.tri(m)]; mean(v > 0.1 & v <= 0.9) })
  t_q <- system.time(q <- suppressWarnings(consensus_cluster(x, k = 2:6, reps = 50, p_item = 0.8, cluster = cs[[1]],
                        distance = cs[[2]], seed = 1, progress = FALSE)))[["elapsed"]]
  data.frame(cluster = cs[[1]], distance = cs[[2]], ccp_s = t_ccp, quillmar_s = t_q, ratio = round(t_ccp / t_q, 1),
             ccp_pac = paste(round(pac_ccp, 3), collapse = " "), quillmar_pac = paste(round(q$summary$pac, 3), collapse = " "),
             same_best = which.min(pac_ccp) + 1 == q$k[which.min(q$summary$pac)])
})
cat(sprintf("processor: %s\n", sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])))
print(do.call(rbind, rows), row.names = FALSE)
