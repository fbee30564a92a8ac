# Items on the rows, with a pattern across features that correlation sees
# and Euclidean distance does not: two shapes at many scales.
shapes <- function() {
  withr::with_seed(4, {
    up <- outer(runif(20, 1, 10), 1:8) + matrix(rnorm(160, sd = 0.3), 20)
    down <- outer(runif(20, 1, 10), 8:1) + matrix(rnorm(160, sd = 0.3), 20)
    x <- rbind(up, down)
    rownames(x) <- paste0("s", 1:40)
    x
  })
}

test_that("each distance is the one computed directly on every subsample", {
  x <- shapes()
  direct <- list(
    pearson = function(x) as.dist(1 - cor(t(x))),
    spearman = function(x) as.dist(1 - cor(t(x), method = "spearman")),
    manhattan = function(x) dist(x, "manhattan"),
    maximum = function(x) dist(x, "maximum"),
    canberra = function(x) dist(x, "canberra"),
    binary = function(x) dist(x, "binary"),
    minkowski = function(x) dist(x, "minkowski", p = 2)
  )
  for (name in names(direct)) {
    d <- direct[[name]]
    for (cluster in c("hclust", "pam")) {
      # Features are drawn too, so each subsample's distance is its own.
      got <- consensus_cluster(if (name == "binary") (x > 5) + 0 else x, k = 2:3, reps = 8,
                               p_feature = 0.75, seed = 1, cluster = cluster, distance = name,
                               progress = FALSE)
      by_hand <- consensus_cluster(if (name == "binary") (x > 5) + 0 else x, k = 2:3, reps = 8,
                                   p_feature = 0.75, seed = 1, progress = FALSE,
                                   cluster = switch(cluster,
        hclust = function(x, k) cutree(hclust(d(x), "average"), k),
        pam = function(x, k) cluster::pam(d(x), k, cluster.only = TRUE)))
      expect_identical(got$labels, by_hand$labels, info = paste(name, cluster))
      expect_identical(got$summary, by_hand$summary, info = paste(name, cluster))
    }
  }
  # Correlation finds the two shapes, where Euclidean distance sees scale.
  pearson <- consensus_cluster(x, k = 2, reps = 10, seed = 1, cluster = "hclust",
                               distance = "pearson", progress = FALSE)
  expect_identical(unname(consensus_classes(pearson, 2)), rep(1:2, each = 20))
  # A function gets the subsample's rows, and a clustering function then
  # gets its dist.
  seen <- consensus_cluster(x, k = 2, reps = 3, seed = 1, progress = FALSE,
                            distance = function(x) dist(x, "manhattan"),
                            cluster = function(x, k) {
                              stopifnot(inherits(x, "dist"), !is.null(attr(x, "Labels")))
                              cutree(hclust(x), k)
                            })
  expect_identical(seen$failures, c(`2` = 0L))
})

test_that("missing values are skipped as the distance computed directly skips them", {
  # In two of the eight features, so that complete observations are the
  # other six.
  x <- shapes()
  x[withr::with_seed(1, cbind(sample(nrow(x), 20, replace = TRUE), sample(1:2, 20, TRUE)))] <- NA
  cases <- expand.grid(distance = c("pearson", "spearman"),
                       use = c("pairwise.complete.obs", "complete.obs"), p_feature = c(1, 0.75),
                       stringsAsFactors = FALSE)
  cases <- rbind(cases, data.frame(distance = "manhattan", use = "everything", p_feature = 1))
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    direct <- if (case$distance == "manhattan") function(x) dist(x, "manhattan")
              else function(x) as.dist(1 - cor(t(x), method = case$distance, use = case$use))
    # cor_use goes with the named correlations only.
    run <- function(distance, cluster)
      consensus_cluster(x, k = 2:3, reps = 6, p_feature = case$p_feature, seed = 1,
                        cluster = cluster, distance = distance,
                        cor_use = if (is.character(distance)) case$use else "everything",
                        progress = FALSE)
    for (cluster in c("hclust", "pam")) {
      got <- run(case$distance, cluster)
      by_hand <- run(direct, cluster)
      expect_identical(got$failures, c(`2` = 0L, `3` = 0L), info = paste(case, collapse = " "))
      expect_identical(got$labels, by_hand$labels, info = paste(case, collapse = " "))
    }
  }
})

test_that("a distance that cannot be made is refused, or fails its subsamples, saying why", {
  x <- shapes()
  flat <- x
  flat[3, ] <- 1
  missing <- replace(x, 3, NA)
  expect_snapshot(error = TRUE, {
    consensus_cluster(x, cluster = "hclust", distance = "cosine")
    consensus_cluster(x, cluster = "hclust", distance = c("pearson", "spearman"))
    consensus_cluster(x, cluster = "hclust", distance = NA_character_)
    consensus_cluster(x, distance = "pearson")
    consensus_cluster(dist(x), cluster = "pam", distance = "manhattan")
    consensus_cluster(flat, cluster = "hclust", distance = "pearson")
    consensus_cluster(x, k = 2, reps = 2, cluster = "hclust", distance = function(x) cor(x),
                      progress = FALSE)
    consensus_cluster(x, k = 2, reps = 2, cluster = "hclust", distance = function(x) -dist(x),
                      progress = FALSE)
    consensus_cluster(x, cluster = "hclust", distance = function(x, method) dist(x, method))
    consensus_cluster(x, cluster = "hclust", distance = function() 1)
    consensus_cluster(missing, k = 2)
    consensus_cluster(missing, k = 2, cluster = "hclust", distance = "spearman")
    consensus_cluster(missing, k = 2, cluster = "pam", reference = 2)
    consensus_cluster(x, cluster = "hclust", distance = "pearson", cor_use = "pairwise")
    consensus_cluster(replace(x, 3, Inf), cluster = "hclust")
    consensus_cluster(replace(x, cbind(3, 1:8), NA), cluster = "hclust")
    consensus_cluster(x, cluster = "hclust", distance = "manhattan", cor_use = "complete.obs")
  })
  # Drawn features that leave an item flat: those subsamples fail.
  almost <- x
  almost[5, 1:7] <- 2
  expect_warning(r <- consensus_cluster(almost, k = 2, reps = 20, p_feature = 0.5, seed = 1,
                                        cluster = "hclust", distance = "pearson",
                                        progress = FALSE),
                 "the distance failed: .*a correlation is undefined")
  expect_gt(r$failures[["2"]], 0L)
  expect_lt(r$failures[["2"]], 20L)
})
