three_groups <- function() {
  withr::with_seed(1, {
    x <- rbind(matrix(rnorm(60, 0), 30), matrix(rnorm(60, 6), 30),
               matrix(rnorm(60, c(0, 12)), 30, byrow = TRUE))
    rownames(x) <- paste0("i", 1:90)
    x
  })
}
truth <- rep(c("a", "b", "c"), each = 30)

test_that("each cluster's Jaccard is its best match's in the same resamplings, computed directly", {
  x <- three_groups()
  # One true group split in two halves, which no clustering into 3 finds.
  given <- replace(truth, 1:15, "d")
  s <- cluster_stability(x, given, k = 3, reps = 12, seed = 4, progress = FALSE, nstart = 3)
  # consensus_cluster() with the same seed draws and clusters the same subsamples.
  labels <- consensus_cluster(x, k = 3, reps = 12, seed = 4, progress = FALSE,
                              nstart = 3)$labels[["3"]]
  direct <- t(sapply(rownames(s$jaccard), function(g) sapply(seq_len(nrow(labels)), function(r) {
    own <- which(given == g & labels[r, ] > 0)
    max(sapply(unique(labels[r, labels[r, ] > 0]), function(d) {
      other <- which(labels[r, ] == d)
      length(intersect(own, other)) / length(union(own, other))
    }))
  })))
  expect_equal(unname(s$jaccard), unname(direct))
  table <- as.data.frame(s)
  expect_identical(table$cluster, c("d", "a", "b", "c"))
  expect_identical(table$size, c(15L, 15L, 30L, 30L))
  expect_equal(table$mean_jaccard, unname(rowMeans(direct)))
  expect_equal(table$dissolved, unname(rowMeans(direct <= 0.5)))
  expect_equal(table$recovered, unname(rowMeans(direct > 0.75)))
  # The true groups hold; the halves dissolve, though always clustered together.
  expect_true(all(table$mean_jaccard[3:4] > 0.9))
  expect_true(all(table$mean_jaccard[1:2] < 0.6))
  expect_equal(table$co_clustering[1:2], c(1, 1))
  expect_output(print(s), "Stability of 4 given clusters: 12 resamplings")
  file <- withr::local_tempfile(fileext = ".png")
  grDevices::png(file)
  expect_silent(plot(s))
  grDevices::dev.off()
})

test_that("within strata, each cluster's Jaccard is read on each stratum's items alone", {
  x <- three_groups()
  # Group "a" split in halves within stratum "s2" only: it dissolves there.
  strata <- rep(c("s1", "s2"), 45)
  given <- replace(truth, which(truth == "a" & strata == "s2")[1:7], "d")
  s <- cluster_stability(x, given, k = 3, reps = 10, seed = 4, strata = strata,
                         progress = FALSE, nstart = 3)
  labels <- consensus_cluster(x, k = 3, reps = 10, seed = 4, strata = strata,
                              progress = FALSE, nstart = 3)$labels[["3"]]
  direct <- sapply(c("s1", "s2"), function(stratum) sapply(rownames(s$by_stratum), function(g) {
    mean(sapply(seq_len(nrow(labels)), function(r) {
      drawn <- labels[r, ] > 0 & strata == stratum
      own <- which(given == g & drawn)
      if (!length(own)) return(NA)
      max(sapply(unique(labels[r, own]), function(d) {
        other <- which(labels[r, ] == d & drawn)
        length(intersect(own, other)) / length(union(own, other))
      }))
    }), na.rm = TRUE)
  }))
  direct[is.nan(direct)] <- NA
  expect_equal(s$by_stratum, direct)
  expect_true(is.na(s$by_stratum["d", "s1"]))
  expect_true(all(s$by_stratum[c("b", "c"), ] > 0.9))
  expect_lt(s$by_stratum["a", "s2"], s$by_stratum["a", "s1"])
  expect_output(print(s), "Mean Jaccard within each of 2 strata")
  # One stratum is the whole: its Jaccard is the cluster's own.
  whole <- cluster_stability(x, given, k = 3, reps = 10, seed = 4, strata = rep("all", 90),
                             progress = FALSE, nstart = 3)
  expect_equal(unname(whole$by_stratum[, 1]), whole$clusters$mean_jaccard)
})

test_that("labels named by item go by name, and k defaults to the number of clusters", {
  x <- three_groups()
  plain <- cluster_stability(x, truth, reps = 6, seed = 2, progress = FALSE, nstart = 3)
  expect_identical(plain$settings$k, 3L)
  named <- rev(stats::setNames(truth, rownames(x)))
  expect_identical(cluster_stability(x, named, reps = 6, seed = 2, progress = FALSE,
                                     nstart = 3)$jaccard, plain$jaccard)
  # Items without a cluster (NA) are in none of them.
  some <- replace(truth, 1:5, NA)
  expect_identical(as.data.frame(cluster_stability(x, some, reps = 6, seed = 2,
                                                   progress = FALSE, nstart = 3))$size,
                   c(25L, 30L, 30L))
})

test_that("failed clusterings are warned of, and a small device is refused by name", {
  x <- three_groups()
  expect_warning(s <- cluster_stability(x, truth, reps = 3, seed = 1, progress = FALSE,
                                        cluster = function(x, k) stop("no way")),
                 "the clustering failed on 3 of 3 subsamples for k = 3 \\(\"no way\"")
  expect_true(all(is.na(s$clusters$mean_jaccard)))
  s <- cluster_stability(x, truth, reps = 3, seed = 1, progress = FALSE, nstart = 3)
  file <- withr::local_tempfile(fileext = ".png")
  grDevices::png(file, width = 40, height = 40)
  expect_error(plot(s), "too small for the plot")
  grDevices::dev.off()
  grDevices::png(file, width = 100, height = 100)
  expect_silent(plot(s))
  grDevices::dev.off()
})

test_that("bad input to cluster_stability() is refused by name", {
  x <- three_groups()
  expect_snapshot(error = TRUE, {
    cluster_stability(x)
    cluster_stability(x, truth[-1])
    cluster_stability(x, matrix(1, 90, 2))
    cluster_stability(x, rep(NA, 90))
    cluster_stability(x, stats::setNames(truth, paste0("j", 1:90)))
    cluster_stability(x, truth, k = 2:3)
    cluster_stability(x, truth, dissolved = 2)
    cluster_stability(x, truth, dissolved = 0.9, recovered = 0.1)
    cluster_stability(x, truth, nstrat = 3)
  })
})

test_that("graph clustering at one resolution measures the clusters' stability too", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- three_groups()
  given <- replace(truth, 1:15, "d")
  s <- cluster_stability(x, given, cluster = "leiden", resolution = 0.5, reps = 8, seed = 1,
                         progress = FALSE, neighbours = 10)
  table <- as.data.frame(s)
  # The true groups hold; the halves of one dissolve.
  expect_true(all(table$mean_jaccard[3:4] > 0.9))
  expect_true(all(table$mean_jaccard[1:2] < 0.6))
  expect_output(print(s), "each clustered at resolution 0.5 \\(leiden\\)")
  expect_error(cluster_stability(x, truth, cluster = "leiden", progress = FALSE),
               "give one `resolution`")
  expect_error(cluster_stability(x, truth, cluster = "leiden", resolution = c(0.5, 1),
                                 progress = FALSE), "`resolution` must be one number")
})
