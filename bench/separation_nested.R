# Nested clusters: a pair whose centres coincide, where the line between
# them says nothing. Each of choose_k_null.R's four shapes without groups
# (500 items in 10 features by default) is cut into a core and a ring at
# a quantile (0.3, 0.5, 0.7) of the distance from its centre, the cut
# best_k() must not call separated; and FCPS's Atom, a core inside a
# shell, by its own classes, the cut it should. For each: how far apart
# the centres are beside the pooled spread along the line between them
# (centres_coincide() below 1), and how often each dip test rejects at
# 0.05: along the line, along the data (path_dip_p()), and of the
# distances from the pair's centre (radius_dip_p(), where the centres
# coincide; else counted as 1).
#   OPENBLAS_NUM_THREADS=1 Rscript bench/separation_nested.R [sets per shape and cut] [items] [features]
args <- as.integer(commandArgs(TRUE))
sets <- if (length(args) >= 1L) args[1L] else 100L
items <- if (length(args) >= 2L) args[2L] else 500L
features <- if (length(args) >= 3L) args[3L] else 10L
suppressPackageStartupMessages(library(Quillmar))
source("bench/common.R")
shapes <- null_shapes()
# The package's own tests of the pair (cluster_separation()), and the
# distance between the centres beside the pooled spread along the line.
pair_tests <- function(x, first) {
  got <- Quillmar:::cluster_separation(list(kind = "matrix", x = x, n = nrow(x), p = ncol(x)),
                                       cbind(`2` = 2L - first), "euclidean")
  ends <- rbind(colMeans(x[first, , drop = FALSE]), colMeans(x[!first, , drop = FALSE]))
  gap <- sqrt(sum((ends[2L, ] - ends[1L, ])^2))
  along <- drop(x %*% (ends[2L, ] - ends[1L, ])) / gap
  spread <- sqrt((sum((along[first] - mean(along[first]))^2) +
                    sum((along[!first] - mean(along[!first]))^2)) / (length(along) - 2))
  c(ratio = gap / spread, line = got$p_line, path = got$p_path,
    radius = if (is.na(got$p_radius)) 1 else got$p_radius)
}
processor_line(sprintf("%d sets per shape and cut, %d items in %d features (GolfBall: 3)", sets,
                       items, features))
cat(sprintf("%-8s %4s %12s %12s %10s %10s %10s\n", "shape", "cut", "ratio median", "ratio max",
            "line", "path", "radius"))
total <- c(radius = 0L, path = 0L, count = 0L)
for (shape in c("gaussian", "bar", "arc", "golfball")) for (cut in c(0.3, 0.5, 0.7)) {
  m <- t(vapply(seq_len(sets), function(s) {
    x <- shapes$null_data(shape, 5000L + s, items, features)
    r <- sqrt(rowSums(sweep(x, 2L, colMeans(x))^2))
    pair_tests(x, r <= stats::quantile(r, cut))
  }, numeric(4)))
  total <- total + c(sum(m[, "radius"] <= 0.05 & m[, "ratio"] < 1),
                     sum(m[, "path"] <= 0.05 & m[, "ratio"] < 1), sum(m[, "ratio"] < 1))
  cat(sprintf("%-8s %4.1f %12.2f %12.2f %10d %10d %10d\n", shape, cut, stats::median(m[, "ratio"]),
              max(m[, "ratio"]), sum(m[, "line"] <= 0.05), sum(m[, "path"] <= 0.05),
              sum(m[, "radius"] <= 0.05)))
}
ci <- function(k, n) sprintf("%.1f%% to %.1f%%", 100 * stats::qbeta(0.025, k, n - k + 1),
                             100 * stats::qbeta(0.975, k + 1, n - k))
cat(sprintf("cuts whose centres coincide (ratio < 1): %d; the radius's dip rejects %d (Clopper-Pearson 95%%: %s), the path's %d (%s)\n",
            total[["count"]], total[["radius"]], ci(total[["radius"]], total[["count"]]),
            total[["path"]], ci(total[["path"]], total[["count"]])))
if (requireNamespace("FCPS", quietly = TRUE)) {
  e <- new.env()
  utils::data("Atom", package = "FCPS", envir = e)
  x <- as.matrix(e$Atom$Data)
  got <- pair_tests(x, e$Atom$Cls == e$Atom$Cls[1L])
  cat(sprintf("Atom by its classes: ratio %.2f, p along the line %.3g, along the data %.3g, of the distances from the centre %.3g\n",
              got[["ratio"]], got[["line"]], got[["path"]], got[["radius"]]))
}
