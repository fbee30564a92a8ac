# A statistic of each k or resolution is one entry of the summary's table:
# this test adds one (the mean item consensus of items with their own
# cluster) there and nowhere else, and the summary, as.data.frame() and
# print() all have it.
test_that("a statistic added as one entry is a column of the summary, shown by print()", {
  statistics <- Quillmar:::summary_statistics
  local_namespace_value("summary_statistics", c(statistics, list(own_item_consensus = list(
    value = function(records, k, classes) vapply(seq_along(records), function(i) {
      item <- records[[i]]$item
      mean(item[cbind(seq_len(nrow(item)), classes[, i])])
    }, 0),
    shown = "own item consensus", text = function(values, digits) round(values, digits)))))
  x <- withr::with_seed(1, rbind(matrix(rnorm(40), 20), matrix(rnorm(40, 4), 20)))
  r <- consensus_cluster(x, k = 2:3, reps = 10, seed = 1, progress = FALSE)
  own <- vapply(1:2, function(i) mean(as.data.frame(r, k = i + 1L)$item_consensus), 0)
  expect_equal(r$summary$own_item_consensus, own, tolerance = 1e-12)
  expect_identical(as.data.frame(r)$own_item_consensus, r$summary$own_item_consensus)
  expect_match(paste(capture.output(print(r)), collapse = "\n"), "own item consensus")
})
