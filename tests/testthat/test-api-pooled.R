# The consensus pooled across the methods of one run, at a k.
pooled_run <- function(...) {
  x <- withr::with_seed(7, rbind(matrix(rnorm(40, 0), 20), matrix(rnorm(40, 4), 20),
                                 matrix(rnorm(40, c(0, 8)), 20, byrow = TRUE)))
  rownames(x) <- paste0("item", seq_len(nrow(x)))
  consensus_cluster(x, k = 2:4, reps = 12, seed = 3, progress = FALSE, ...)
}

test_that("each pair's pooled consensus is the share of all methods' clusterings that put it together", {
  run <- pooled_run(cluster = c("kmeans", "hclust", "pam"))
  # By hand, from the clusterings: of every row of every method at k = 3,
  # those that drew both items, and of them those that gave both the
  # same label.
  by_hand <- function(methods) {
    labels <- do.call(rbind, lapply(run$methods[methods], function(m) m$labels[["3"]]))
    drawn <- crossprod(labels > 0)
    together <- Reduce(`+`, lapply(seq_len(nrow(labels)), function(i) {
      row <- labels[i, ]
      outer(row, row, "==") & outer(row > 0, row > 0)
    }))
    (together / drawn)[lower.tri(drawn)]
  }
  for (methods in list(NULL, c("kmeans", "pam"))) {
    pooled <- pooled_consensus(run, 3, methods = methods, keep_consensus = TRUE)
    used <- if (is.null(methods)) names(run$methods) else methods
    expect_identical(pooled$pooled, used)
    expect_equal(1 - as.vector(pooled$consensus[["3"]]), by_hand(used), tolerance = 1e-12,
                 label = paste(used, collapse = " and "))
    expect_identical(names(consensus_classes(pooled, k = 3)), rownames(run$methods[[1L]]$classes))
    expect_identical(as.vector(table(consensus_classes(pooled, k = 3), rep(1:3, each = 20)) > 0),
                     as.vector(diag(3) > 0))
  }
})

test_that("pooling what cannot be pooled is refused, naming the argument", {
  run <- pooled_run(cluster = c("kmeans", "hclust"))
  graph <- requireNamespace("bluster", quietly = TRUE) && requireNamespace("igraph", quietly = TRUE)
  expect_snapshot(error = TRUE, {
    pooled_consensus(run$methods$kmeans, 3)
    pooled_consensus(run)
    pooled_consensus(run, 2.5)
    pooled_consensus(run, 7)
    pooled_consensus(run, 3, methods = "kmeans")
    pooled_consensus(run, 3, methods = c("kmeans", "ward"))
    pooled_consensus(run, 3, methods = c("kmeans", "kmeans"))
  })
  skip_if_not(graph)
  with_graph <- suppressWarnings(pooled_run(cluster = c("kmeans", "leiden"), resolution = 1))
  expect_snapshot(error = TRUE, pooled_consensus(with_graph, 3))
})
