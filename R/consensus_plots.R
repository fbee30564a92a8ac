# Base-graphics plots of a consensus clustering: CDF curves for every k,
# delta area and PAC against k, the consensus heatmap of one k in the order
# of its tree, and item consensus.
plot.consensus_cluster <- function(x, type = c("cdf", "delta", "pac", "heatmap", "items"),
                                   k = NULL, max_items = NULL, ...) {
  type <- match.arg(type)
  if (type %in% c("heatmap", "items")) {
    if (is.null(k)) k <- lowest_pac_k(x)
    i <- k_index(x, k, sys.call())
  }
  switch(type,
    cdf = {
      colours <- grDevices::hcl.colors(length(x$k), "Dark 3")
      graphics::matplot(x$breaks, x$cdf, type = "s", lty = 1, col = colours,
                        xlab = "consensus", ylab = "CDF", main = "Consensus CDF", ...)
      graphics::legend("bottomright", legend = paste("k =", x$k), col = colours, lty = 1,
                       bty = "n")
    },
    delta = graphics::plot(x$summary$k, x$summary$delta_area, type = "b", pch = 19,
                           xlab = "k", ylab = "relative increase in CDF area",
                           main = "Delta area", ...),
    pac = graphics::plot(x$summary$k, x$summary$pac, type = "b", pch = 19, xlab = "k",
                         ylab = sprintf("PAC (%.2f to %.2f)", x$pac_bounds[1L], x$pac_bounds[2L]),
                         main = "Proportion of ambiguous clustering", ...),
    heatmap = consensus_heatmap(x, i, max_items, ...),
    items = {
      item <- x$item_consensus[[i]]
      order <- order(x$classes[, i], -item[cbind(seq_len(nrow(item)), x$classes[, i])])
      colours <- grDevices::hcl.colors(ncol(item), "Dark 3")
      graphics::barplot(t(item[order, , drop = FALSE]), col = colours, border = NA, space = 0,
                        xlab = "items, by cluster", ylab = "item consensus",
                        main = sprintf("Item consensus, k = %d", x$k[i]), ...)
    })
  invisible(x)
}

# The consensus of the items `shown` at the i-th k, counted anew from the
# stored labels the way the summaries count it (0 for pairs never sampled
# together, 1 on the diagonal).
shown_consensus <- function(x, i, shown) {
  labels <- x$labels[[i]][, shown, drop = FALSE]
  rows <- sampled_rows_of(x$labels[[i]], x$drawn, x$failed_rows[[i]])
  sampled <- if (is.null(rows)) nrow(labels)
             else as.matrix(co_label_counts(rows[, shown, drop = FALSE]))
  m <- as.matrix(co_label_counts(labels)) / sampled
  m[is.nan(m)] <- 0
  diag(m) <- 1
  m
}

# The consensus matrix of one k, items in the order of its tree (the
# diagonal from top left to bottom right), with a colour key. At most about
# as many items as the device has pixels across are drawn: evenly spaced
# along the tree, their consensus counted anew from the stored labels.
consensus_heatmap <- function(x, i, max_items = NULL, ...) {
  order <- x$trees[[i]]$order
  n <- length(order)
  if (is.null(max_items)) {
    pixels <- grDevices::dev.size("px")[1L]
    max_items <- if (is.finite(pixels)) max(50L, as.integer(pixels * 0.8)) else 500L
  }
  shown <- if (n > max_items) order[unique(round(seq(1, n, length.out = max_items)))] else order
  m <- shown_consensus(x, i, shown)
  colours <- grDevices::hcl.colors(64, "Blues 3", rev = TRUE)
  layout <- graphics::layout(matrix(1:2, 1), widths = c(5, 1))
  on.exit(graphics::layout(1))
  old <- graphics::par(mar = c(2, 2, 3, 1))
  on.exit(graphics::par(old), add = TRUE)
  m_shown <- length(shown)
  graphics::image(seq_len(m_shown), seq_len(m_shown), m[, rev(seq_len(m_shown))], col = colours,
                  zlim = c(0, 1), axes = FALSE, xlab = "", ylab = "", useRaster = TRUE,
                  main = sprintf("Consensus, k = %d%s", x$k[i],
                                 if (m_shown < n) sprintf(" (%d of %d items)", m_shown, n) else ""),
                  ...)
  graphics::par(mar = c(2, 1, 3, 3))
  graphics::image(1, seq(0, 1, length.out = 64), matrix(seq(0, 1, length.out = 64), 1),
                  col = colours, axes = FALSE, xlab = "", ylab = "")
  graphics::axis(4, las = 1)
  invisible(layout)
}
