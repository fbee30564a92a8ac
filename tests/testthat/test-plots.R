three_groups <- function() {
  withr::with_seed(2, {
    centres <- rbind(c(0, 0), c(10, 0), c(0, 10))
    centres[rep(1:3, each = 15L), ] + matrix(rnorm(90, sd = 0.5), ncol = 2)
  })
}

test_that("every plot draws on small and large devices, and takes the user's own arguments", {
  r <- consensus_cluster(three_groups(), k = 2:4, reps = 10, seed = 1, progress = FALSE, nstart = 3,
                         reference = 3)
  file <- withr::local_tempfile(fileext = ".png")
  for (pixels in c(80, 200, 330, 800)) {
    grDevices::png(file, width = pixels, height = pixels)
    # The reference plot's two panels each need 0.8 inches across.
    for (type in c("cdf", "delta", "pac", "heatmap", "items", if (pixels >= 200) "reference")) {
      expect_silent(plot(r, type))
      expect_silent(plot(r, type, main = "mine", xlab = "x", ylab = "y", col = "red"))
    }
    expect_silent(plot(r, "heatmap", k = 2, max_items = 10))
    grDevices::dev.off()
    expect_gt(file.size(file), 0)
  }
  # The device state is as the plot found it: one figure, the user's margins.
  grDevices::png(file, width = 400, height = 400)
  graphics::par(mar = c(1, 2, 3, 4))
  plot(r, "heatmap")
  expect_identical(graphics::par("mfrow"), c(1L, 1L))
  expect_identical(graphics::par("mar"), c(1, 2, 3, 4))
  grDevices::dev.off()
  grDevices::png(file, width = 40, height = 40)
  expect_error(plot(r, "heatmap"), "too small for the plot")
  grDevices::dev.off()
  # Two panels side by side need twice the width.
  grDevices::png(file, width = 100, height = 100)
  expect_error(plot(r, "reference"), "too small for the plot; .* for each of its two panels")
  grDevices::dev.off()
})

test_that("the heatmap leaves pairs never sampled together blank", {
  labels <- rbind(c(1, 0, 1, 2, 2), c(0, 1, 1, 2, 2), c(1, 0, 1, 2, 0))
  r <- consensus_from_labels(list(`2` = labels))
  m <- Quillmar:::shown_consensus(r, 1L, 1:5)
  expected <- consensus_matrix(labels)
  diag(expected) <- 1
  expect_identical(m, expected)
  expect_true(is.na(m[1, 2]))
})
