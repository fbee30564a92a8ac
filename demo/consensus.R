# Consensus clustering of the iris measurements: k-means with k = 3 on 500
# random 80% subsamples, the consensus of every pair of flowers, and a
# hierarchical clustering of 1 - consensus.
library(Quillmar)

x <- scale(iris[, 1:4])
n <- nrow(x)
runs <- 500L
set.seed(2026)

# One row per clustering; flowers left out of a subsample keep 0.
labels <- matrix(0L, runs, n, dimnames = list(NULL, paste0(iris$Species, "_", seq_len(n))))
clustering_time <- system.time(
  for (r in seq_len(runs)) {
    keep <- sample.int(n, round(0.8 * n))
    labels[r, keep] <- kmeans(x[keep, ], centers = 3, nstart = 1)$cluster
  }
)[["elapsed"]]

counting_time <- system.time({
  consensus <- consensus_matrix(labels)
  d <- consensus_dist(labels)
})[["elapsed"]]

tree <- hclust(d, method = "average")
groups <- cutree(tree, k = 3)
cat(sprintf("%d k-means clusterings (k = 3) of %d flowers on 80%% subsamples\n\n",
            runs, n))
cat("Consensus clusters against the species:\n")
print(table(cluster = groups, species = iris$Species))

within <- outer(iris$Species, iris$Species, "==")
off <- upper.tri(consensus)
cat(sprintf("\nMean consensus within a species: %.3f; between species: %.3f\n",
            mean(consensus[off & within]), mean(consensus[off & !within])))

png_file <- file.path(getwd(), "consensus-heatmap.png")
png(png_file, width = 700, height = 760, type = "cairo")
par(mar = c(6, 2, 4, 2))
ord <- tree$order
image(seq_len(n), seq_len(n), consensus[ord, ord], col = hcl.colors(64, "Blues 3", rev = TRUE),
      zlim = c(0, 1), axes = FALSE, xlab = "", ylab = "",
      main = sprintf("Consensus of %d k-means clusterings of iris", runs))
# A strip of species colours under the flowers, in dendrogram order.
species_colour <- c(setosa = "#1b9e77", versicolor = "#d95f02", virginica = "#7570b3")
rect(seq_len(n) - 0.5, -4, seq_len(n) + 0.5, -1, col = species_colour[iris$Species[ord]],
     border = NA, xpd = TRUE)
legend("bottom", inset = c(0, -0.1), horiz = TRUE, xpd = TRUE, bty = "n",
       legend = names(species_colour), fill = species_colour,
       title = "flowers in dendrogram order, by species")
invisible(dev.off())
cat(sprintf("Heatmap of the consensus matrix: %s\n", png_file))

cat(sprintf("\nTime: clusterings %.2f s; counting (consensus matrix and distance) %.3f s\n",
            clustering_time, counting_time))

# ---- the same in one call -------------------------------------------------
# consensus_cluster() resamples 80% of the flowers 200 times, runs k-means for
# every k in 2..6 on each subsample, and reports per k the consensus
# clustering, PAC and the CDF's delta area.
cat("\nconsensus_cluster(x, k = 2:6, reps = 200, seed = 2026):\n")
cc_time <- system.time(
  cc <- consensus_cluster(x, k = 2:6, reps = 200, seed = 2026, progress = FALSE, nstart = 5)
)[["elapsed"]]
print(cc)
cat("\nk = 3 against the species:\n")
print(table(cluster = consensus_classes(cc, 3), species = iris$Species))
plots <- c(cdf = "consensus-cdf.png", pac = "consensus-pac.png",
           delta = "consensus-delta-area.png", heatmap = "consensus-heatmap-k3.png",
           items = "consensus-items-k3.png")
for (type in names(plots)) {
  png(file.path(getwd(), plots[[type]]), width = 700, height = 560, type = "cairo")
  plot(cc, type, k = if (type %in% c("heatmap", "items")) 3)
  invisible(dev.off())
}
cat(sprintf("\nPlots: %s\n", paste(file.path(getwd(), plots), collapse = "\n       ")))
cat(sprintf("consensus_cluster: %.1f s (200 resamplings x 5 values of k)\n", cc_time))
