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
    for (type in c("cdf", "delta", "pac", "heatmap", "items", "tracking", "clusters",
                   if (pixels >= 200) "reference")) {
      expect_silent(plot(r, type))
      expect_silent(plot(r, type, main = "mine", xlab = "x", ylab = "y", col = "red"))
    }
    expect_silent(plot(r, "heatmap", k = 2, max_items = 10))
    expect_silent(plot(r, "tracking", k = 3, max_items = 10))
    expect_silent(plot(r, "clusters", k = 3))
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
  for (type in c("heatmap", "tracking", "clusters"))
    expect_error(plot(r, type), "too small for the plot", info = type)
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

# One clustering per k, written as a string of one letter per item (the
# items of a letter clustered together, "." for an item left out), so that
# its consensus clusters are the letters' groups.
letter_labels <- function(clusterings) {
  lapply(clusterings, function(s) {
    letters <- strsplit(s, "")[[1L]]
    matrix(ifelse(letters == ".", 0L, match(letters, setdiff(unique(letters), "."))), 1L)
  })
}

test_that("a cluster that persists from one k to the next keeps its colour", {
  # Each case's clusterings double as the colours expected: the same letter,
  # at any k, is the same colour; "." is a k without consensus.
  cases <- list(
    `the larger part of a split keeps the colour, the smaller takes a new one` =
      c(`2` = "AAAAABBB", `3` = "AAACCBBB", `4` = "AAACCBBD"),
    `a merged cluster keeps the colour it shares most items with` =
      c(`2` = "AAABBBBB", `3` = "AAAAABBC"),
    `a k without consensus is passed over` =
      c(`2` = "AAAABBBB", `3` = "........", `4` = "AAACBBBD"))
  for (name in names(cases)) {
    clusterings <- cases[[name]]
    r <- suppressWarnings(consensus_from_labels(letter_labels(clusterings)))
    ids <- Quillmar:::cluster_colour_ids(r$classes, r$k)
    colours <- unlist(lapply(seq_along(r$k), function(j) ids[[j]][r$classes[, j]]))
    expected <- strsplit(paste(clusterings, collapse = ""), "")[[1L]]
    expected[expected == "."] <- NA
    # The same partition of the cells into colours.
    expect_identical(match(colours, unique(colours)), match(expected, unique(expected)),
                     info = name)
  }
})

test_that("the tracking and cluster consensus plots refuse a k not tried or without consensus", {
  r <- suppressWarnings(consensus_from_labels(letter_labels(
    c(`2` = "........", `3` = "AAABBBCC", `4` = "AAABBCDD"))))
  file <- withr::local_tempfile(fileext = ".png")
  grDevices::png(file, width = 300, height = 300)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (type in c("tracking", "clusters")) {
    expect_error(plot(r, type, k = 5), "`k` must be one of the k of `x`: 2, 3, 4", info = type)
    expect_error(plot(r, type, k = 2), "no k up to 2 has a consensus to draw", info = type)
    expect_silent(plot(r, type, k = 3))
  }
  never <- suppressWarnings(consensus_from_labels(letter_labels(c(`2` = "........"))))
  for (type in c("tracking", "clusters"))
    expect_error(plot(never, type), "no k of `x` has a consensus to draw", info = type)
})

# What a plot draws, read from an uncompressed PDF of `inches` a side: its
# texts (with their size, position and whether they are turned) and its
# filled rectangles, in points from the bottom left.
drawn <- function(plot_it, inches) {
  file <- withr::local_tempfile(fileext = ".pdf")
  withr::with_pdf(file, plot_it(), width = inches, height = inches, compress = FALSE,
                  useKerning = FALSE)
  pdf <- readLines(file, warn = FALSE)
  numbers <- function(n) paste(rep("(-?[0-9.]+)", n), collapse = " ")
  matches <- function(pattern, fields)
    matrix(unlist(regmatches(pdf, regexec(pattern, pdf))), ncol = fields + 1L, byrow = TRUE)
  text <- matches(paste0(numbers(6L), " Tm \\((.*)\\) Tj"), 7L)
  rect <- matches(paste0("^", numbers(4L), " re$"), 4L)
  list(text = data.frame(text = text[, 8L], size = as.numeric(text[, 5L]),
                         turned = as.numeric(text[, 3L]) != 0, y = as.numeric(text[, 7L])),
       rect = data.frame(y = as.numeric(rect[, 3L]), height = as.numeric(rect[, 5L])))
}

test_that("the tracking and cluster consensus plots draw every item of a run through landmarks", {
  labels <- letter_labels(c(`2` = "AAAAAABBBBBB", `3` = "AAAABBBBCCCC"))
  labels[["2"]] <- rbind(labels[["2"]], letter_labels("AAAAABBBBBBB")[[1L]])
  r <- consensus_from_labels(labels, landmarks = 6, seed = 1)
  expect_identical(r$path, "landmarks")
  # Of all 12 items, not only the 6 landmarks.
  text <- drawn(function() plot(r, "tracking", max_items = 5), inches = 4)$text$text
  expect_true(any(grepl("5 of 12 items", text, fixed = TRUE)))
  expect_silent(drawn(function() plot(r, "clusters"), inches = 4))
  # PAC with its interval, the bars' note under the plot.
  text <- drawn(function() plot(r, "pac"), inches = 4)$text$text
  expect_true(any(grepl("95% interval", text, fixed = TRUE)))
})

test_that("the delta area and PAC plots tick only the k tried, under the user's titles", {
  r <- consensus_cluster(three_groups(), k = 2:4, reps = 6, seed = 1, progress = FALSE, nstart = 3)
  for (type in c("delta", "pac")) {
    text <- drawn(function() plot(r, type, main = "mine", xlab = "clusters"), inches = 5)$text
    expect_true(all(c("mine", "clusters") %in% text$text), info = type)
    # The labels along x: the numbers written level (those up y are turned).
    ticks <- suppressWarnings(as.numeric(text$text[!text$turned]))
    expect_identical(ticks[!is.na(ticks)], c(2, 3, 4), info = type)
  }
})

test_that("the heatmap's title keeps clear of the cluster bar above it", {
  r <- consensus_cluster(three_groups(), k = 2:3, reps = 6, seed = 1, progress = FALSE, nstart = 3)
  for (pixels in c(80, 200, 330, 800)) {
    drawing <- drawn(function() plot(r, "heatmap", main = "Three groups"), inches = pixels / 72)
    title <- drawing$text[drawing$text$text == "Three groups", ]
    expect_identical(nrow(title), 1L)
    # Its lowest point: the baseline less the descent, under a quarter of
    # the font size; the bar is the highest rectangle drawn.
    expect_gt(title$y - 0.25 * title$size, max(drawing$rect$y + drawing$rect$height),
              label = sprintf("the title's foot at %d pixels", pixels))
  }
})

test_that("a run over resolutions draws every plot along its resolutions", {
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- withr::with_seed(3, {
    centres <- rbind(c(0, 0, 0), c(12, 0, 0), c(0, 12, 0))
    centres[rep(1:3, each = 40L), ] + matrix(rnorm(360), ncol = 3)
  })
  r <- consensus_cluster(x, cluster = "leiden", resolution = c(0.5, 1, 4), reps = 8, seed = 1,
                         progress = FALSE, reference = 2)
  file <- withr::local_tempfile(fileext = ".png")
  grDevices::png(file, width = 500, height = 400)
  on.exit(grDevices::dev.off(), add = TRUE)
  for (type in c("cdf", "pac", "heatmap", "items", "tracking", "clusters", "reference", "found"))
    expect_silent(plot(r, type))
  expect_silent(plot(r, "heatmap", resolution = 4))
  by_k <- consensus_cluster(x, k = 2:3, reps = 4, seed = 1, progress = FALSE)
  expect_snapshot(error = TRUE, {
    plot(r, "delta")
    plot(r, "heatmap", resolution = 3)
    plot(by_k, "found")
  })
})

test_that("every plot puts back the user's graphical settings, also when it fails part way", {
  by_k <- consensus_cluster(three_groups(), k = 2:4, reps = 6, seed = 1, progress = FALSE,
                            nstart = 3, reference = 2)
  truth <- rep(1:3, each = 15L)
  stability <- cluster_stability(three_groups(), truth, reps = 4, seed = 1, progress = FALSE,
                                 nstart = 3)
  # What any plot changes: where it went (its figure and plot regions,
  # coordinates, axis ticks, the figure of the layout drawn last).
  where_it_went <- c("fig", "fin", "pin", "plt", "usr", "xaxp", "yaxp", "xlog", "ylog", "mfg",
                     "new")
  file <- withr::local_tempfile(fileext = ".png")
  check <- function(run, r, type, whole_page) {
    for (pixels in c(600, 200)) {
      for (fails in c(FALSE, TRUE)) {
        case <- sprintf("%s, %s, %d pixels%s", run, type, pixels, if (fails) ", failing" else "")
        withr::with_png(file, width = pixels, height = pixels, {
          graphics::par(mfrow = c(1, 2), mar = c(4, 4, 1, 1))
          before <- graphics::par(no.readonly = TRUE)
          # A colour that is none fails the plot once it has begun drawing.
          args <- c(list(r), if (nzchar(type)) list(type), if (fails) list(col = "no such colour"))
          if (fails) expect_error(do.call(plot, args), "invalid color name", info = case)
          else do.call(plot, args)
          after <- graphics::par(no.readonly = TRUE)
        })
        kept <- setdiff(names(before), where_it_went)
        expect_identical(after[kept], before[kept], info = case)
        # The user's next plot goes beside a plot of one figure; after a plot
        # that takes the whole device, on a new page.
        if (!fails)
          expect_identical(after$mfg, if (whole_page) c(1L, 2L, 1L, 2L) else c(1L, 1L, 1L, 2L),
                           info = case)
      }
    }
  }
  whole_page <- c("heatmap", "reference")
  for (type in c("cdf", "delta", "pac", "heatmap", "items", "tracking", "clusters", "reference"))
    check("over k", by_k, type, type %in% whole_page)
  check("cluster stability", stability, "", FALSE)
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  by_resolution <- consensus_cluster(three_groups(), cluster = "leiden", resolution = c(0.5, 1),
                                     reps = 6, seed = 1, progress = FALSE, reference = 2)
  for (type in c("cdf", "pac", "heatmap", "items", "tracking", "clusters", "reference", "found"))
    check("over resolutions", by_resolution, type, type %in% whole_page)
})
