# Base-graphics plots of a consensus clustering: CDF curves for every k,
# delta area and PAC against k, the consensus heatmap of one k in the order
# of its tree, item consensus, each item's cluster across the k (tracking)
# with each cluster's consensus, and PAC and RCSI against reference data.
# Arguments in `...` (main, xlab, ylab,
# col, ...) replace the plot's own.
plot.consensus_cluster <- function(x, type = c("cdf", "delta", "pac", "heatmap", "items",
                                                    "tracking", "clusters", "reference", "found"),
                                   k = NULL, max_items = NULL, resolution = NULL, ...) {
  call <- sys.call()
  types <- eval(formals()$type)
  if (!is.character(type) || !length(type) || !type[1L] %in% types)
    fail(call, "`type` must be one of %s", paste0("\"", types, "\"", collapse = ", "))
  type <- type[1L]
  grid <- grid_of(x)
  if (all(is.na(x$summary$pac)))
    fail(call, "no %s of `x` has a consensus to draw: every clustering failed or no pair was clustered together",
         grid$name)
  if (type == "reference" && is.null(x$reference))
    fail(call, "`x` has no reference data: run consensus_cluster() with `reference` (such as 20) on the data matrix")
  if (type == "delta" && over_resolutions(grid))
    fail(call, "the delta area compares one k with the next; over resolutions, plot \"found\" (the clusters found at each) or \"pac\"")
  if (type == "found" && !over_resolutions(grid))
    fail(call, "`type = \"found\"` is for a run over resolutions (graph clustering)")
  i <- plotted_k(x, type, k, call, resolution)
  if (!is.null(max_items))
    max_items <- check_whole_number(max_items, "max_items", 2, call)
  mine <- list(...)
  draw <- function(f, defaults) do.call(f, utils::modifyList(defaults, mine))
  # Text, and with it the margins (counted in its lines), shrink on a small
  # device, so that the plot still fits. The reference plot sets two panels
  # side by side: each gets half the width.
  scale <- device_scale(call, if (type == "reference") 2L else 1L)
  # Whatever the plot sets, the user's settings come back, also when it
  # fails part way; the heatmap and the reference plot set out the whole
  # device in panels of their own, and put back the user's layout.
  old <- par_to_restore(layout = type %in% c("heatmap", "reference"))
  on.exit(graphics::par(old))
  if (type != "heatmap") shrink_text(scale)
  switch(type,
    cdf = consensus_cdf_plot(x, draw),
    delta = k_plot(setting_axis(x), x$summary$delta_area, draw,
                   list(ylab = "relative increase in CDF area", main = "Delta area")),
    pac = pac_plot(x, draw),
    heatmap = consensus_heatmap(landmark_view(x), i, max_items, draw, scale),
    items = item_consensus_plot(x, i, draw),
    tracking = tracking_plot(x, i, max_items, draw),
    clusters = cluster_consensus_plot(x, i, draw),
    reference = reference_plot(x, draw),
    found = found_plot(x, draw))
  invisible(x)
}

# The position among x's k of the k to draw. The heatmap and item plot draw
# one k: the one given, or best_k()'s, or without one the lowest PAC's; it
# must have a consensus. The tracking and cluster consensus plots draw the
# k up to the one given (all without one), of which one at least must have
# a consensus. NULL for the plots of every k.
plotted_k <- function(x, type, k, call, resolution = NULL) {
  if (type %in% c("tracking", "clusters")) {
    last <- if (is.null(k) && is.null(resolution)) length(x$k)
            else k_index(x, k, call, resolution = resolution)
    if (all(is.na(x$summary$pac[seq_len(last)])))
      fail(call, "no k up to %d has a consensus to draw: every clustering failed or no pair was clustered together",
           x$k[last])
    return(last)
  }
  if (!type %in% c("heatmap", "items")) return(NULL)
  # best_k()'s, or without one the lowest PAC's (or the first with a
  # consensus, when every consensus is one class).
  i <- if (!is.null(k) || !is.null(resolution)) k_index(x, k, call, resolution = resolution)
       else {
         at <- c(chosen_position(x), lowest_pac_position(x), which(!is.na(x$summary$pac))[1L])
         at[!is.na(at)][1L]
       }
  if (is.na(x$summary$pac[i]))
    fail(call, "%s has no consensus to draw: every clustering failed or no pair was clustered together",
         setting_title(x, i))
  i
}

# PAC against k; through landmarks, with its 95% interval as bars.
pac_plot <- function(x, draw) {
  s <- x$summary
  interval <- !is.null(s$pac_low)
  axis <- setting_axis(x)
  k_plot(axis, s$pac, draw, c(
    list(ylab = sprintf("PAC (%.2f to %.2f)", x$pac_bounds[1L], x$pac_bounds[2L]),
         main = "Proportion of ambiguous clustering"),
    if (interval) list(ylim = range(c(s$pac_low, s$pac_high), na.rm = TRUE),
                       sub = "bars: 95% interval over the draw of landmarks")))
  shown <- interval & !is.na(s$pac_low)
  if (any(shown))
    graphics::arrows(axis$at[shown], s$pac_low[shown], axis$at[shown], s$pac_high[shown], angle = 90,
                     code = 3, length = 0.03)
}

# y against k, a tick at each k and none between (there is no k = 2.5),
# unless the user's `axes` or `xaxt` say otherwise.
k_plot <- function(axis, y, draw, defaults) {
  ticks <- draw(function(axes = TRUE, xaxt = NULL, ...) !isFALSE(axes) && is.null(xaxt), list())
  draw(graphics::plot, utils::modifyList(c(list(x = axis$at, y = y, type = "b", pch = 19,
                                                xlab = axis$name),
                                           if (ticks) list(xaxt = "n")), defaults))
  if (ticks) graphics::axis(1, at = axis$at, labels = axis$labels)
}

# Where each k, or resolution, goes along an axis: the k themselves, or
# the resolutions evenly spaced (a grid is often finer at its low end).
setting_axis <- function(x) {
  grid <- grid_of(x)
  if (!over_resolutions(grid)) list(at = grid$values, labels = grid$values, name = "k")
  else list(at = seq_along(grid$values), labels = setting_text(grid$values), name = grid$name)
}

# "k = 3", or "resolution 0.5, k = 4": the i-th k or resolution in a title.
setting_title <- function(x, i) {
  grid <- grid_of(x)
  if (!over_resolutions(grid)) sprintf("k = %d", x$k[i])
  else sprintf("resolution %s, k = %d", setting_text(grid$values[i]), x$k[i])
}

# Over resolutions: the number of clusters each resampling's clustering
# found (a box per resolution), and the consensus's k (the number found
# most often) as points.
found_plot <- function(x, draw) {
  axis <- setting_axis(x)
  draw(graphics::boxplot, list(x = unname(x$found), names = axis$labels, xlab = axis$name,
                               ylab = "clusters found", main = "Clusters found per resampling",
                               col = "grey90", las = 1))
  graphics::points(axis$at, x$k, pch = 19, col = "firebrick")
  graphics::legend("topleft", legend = "consensus k (found most often)", pch = 19,
                   col = "firebrick", bty = "n", cex = 0.8)
}

# About `share` items a pixel across the device (at least 50), or
# `otherwise` on a device without pixels.
items_across <- function(share, otherwise) {
  pixels <- grDevices::dev.size("px")[1L]
  if (is.finite(pixels)) max(50L, as.integer(pixels * share)) else otherwise
}

# " (m of n items)" when only m of the n items are drawn.
items_drawn <- function(m, n) if (m < n) sprintf(" (%d of %d items)", m, n) else ""

# One colour per curve or cluster, none repeated: beyond eight, hues
# evenly round the circle alternate between dark and light, so that
# neighbours stay apart.
distinct_colours <- function(n) {
  if (n <= 8L) grDevices::hcl.colors(n, "Dark 3")
  else grDevices::hcl(h = seq(15, 375, length.out = n + 1L)[-1L], c = 90,
                      l = rep_len(c(40, 68), n))
}

# The colour of each cluster of every k, as positions in one palette, so
# that a cluster that persists from one k to the next keeps its colour:
# each cluster takes the colour of the cluster of the previous k (with a
# consensus) it shares the most items with, unless a cluster sharing more
# of them took it first (of a cluster that splits, the larger part keeps
# the colour); the others take new colours. `classes` holds the classes of
# each of the k, a column each (NA for an item without one); a k without
# consensus has no colours (integer(0), which gives its items NA).
cluster_colour_ids <- function(classes, k) {
  ids <- stats::setNames(rep(list(integer()), length(k)), k)
  before <- NULL
  used <- 0L
  for (j in which(colSums(!is.na(classes)) > 0L)) {
    ids[[j]] <- if (is.null(before)) seq_len(k[j])
                else passed_on(classes[, before], ids[[before]], classes[, j], k[j])
    new <- is.na(ids[[j]])
    ids[[j]][new] <- used + seq_len(sum(new))
    used <- max(used, ids[[j]])
    before <- j
  }
  ids
}

# The colours `was` of the clusters `before` passed on to the k clusters
# `now`, as cluster_colour_ids() matches them; NA where none is.
passed_on <- function(before, was, now, k) {
  # shared[c, p]: the items in cluster c of `now` and p of `before`.
  shared <- shared_items(now, k, before, length(was))
  best <- max.col(shared, ties.method = "first")
  most <- shared[cbind(seq_len(k), best)]
  first <- order(most, decreasing = TRUE)
  keeps <- logical(k)
  keeps[first] <- most[first] > 0L & !duplicated(best[first])
  ifelse(keeps, was[best], NA_integer_)
}

# The palette of cluster_colour_ids(): the user's `col`, recycled, or
# distinct colours.
tracking_palette <- function(ids, draw) {
  n <- max(unlist(ids))
  mine <- draw(function(col = NULL, ...) col, list())
  if (is.null(mine)) distinct_colours(n) else rep_len(mine, n)
}

# Each item's cluster at each k up to the last-th, a row of cells per k
# (the smallest on top) coloured as cluster_colour_ids() matches them;
# items sorted by their colour at each k in turn, so that every cluster of
# the smallest k is one block and a cluster that splits later splits
# within it (the trees would not do: through landmarks they hold only the
# landmarks). At most about one item a pixel across, evenly spaced.
tracking_plot <- function(x, last, max_items, draw) {
  k <- x$k[seq_len(last)]
  ids <- cluster_colour_ids(x$classes, x$k)
  cell <- vapply(seq_along(k), function(j) ids[[j]][x$classes[, j]], integer(nrow(x$classes)))
  n <- nrow(cell)
  shown <- evenly_spaced(do.call(order, lapply(seq_along(k), function(j) cell[, j])),
                         if (is.null(max_items)) items_across(1, 2000L) else max_items)
  palette <- tracking_palette(ids, draw)
  rows <- rev(seq_along(k))
  image <- draw(function(...) list(...), list(
    x = seq(0.5, length(shown) + 0.5), y = seq(0.5, length(k) + 0.5),
    z = cell[shown, rows, drop = FALSE], axes = FALSE, useRaster = TRUE,
    xlab = "items, by cluster", ylab = setting_axis(x)$name,
    main = paste0("Cluster tracking", items_drawn(length(shown), n))))
  image[c("col", "breaks")] <- list(palette, seq(0.5, length(palette) + 0.5))
  do.call(graphics::image, image)
  graphics::axis(2, at = rows, labels = setting_axis(x)$labels[seq_along(k)], las = 1)
  graphics::box()
  blank <- lengths(ids[seq_along(k)]) == 0L
  if (any(blank))
    graphics::text(length(shown) / 2, rows[blank], "no consensus", col = "grey40")
}

# Each cluster's consensus, a bar each, grouped by k up to the last-th (the
# k without consensus left out), each labelled with its cluster's number
# when that fits and coloured as in the tracking plot.
cluster_consensus_plot <- function(x, last, draw) {
  ids <- cluster_colour_ids(x$classes, x$k)
  shown <- which(lengths(ids) > 0L & seq_along(x$k) <= last)
  group <- rep(shown, x$k[shown])
  number <- unlist(lapply(x$k[shown], seq_len))
  height <- unname(unlist(x$cluster_consensus[shown]))
  bars <- draw(function(...) list(...), list(
    height = height, space = ifelse(duplicated(group), 0.15, 1), border = NA,
    ylim = c(0, 1.1), las = 1, xlab = setting_axis(x)$name, ylab = "cluster consensus",
    main = "Cluster consensus"))
  bars$col <- tracking_palette(ids, draw)[unlist(ids[shown])]
  middle <- do.call(graphics::barplot, bars)
  graphics::axis(1, at = tapply(middle, group, mean), labels = setting_axis(x)$labels[shown],
                 tick = FALSE)
  if (max(graphics::strwidth(number, cex = 0.7)) < 0.9)
    graphics::text(middle, height, number, pos = 3, cex = 0.7, xpd = TRUE)
}

# The CDF of every k with a consensus, the legend in the right margin. A
# `col` of the user's gives one colour per k of x (recycled), whether or
# not the k has a consensus; through landmarks, bands of +- 2 standard
# errors go under the curves.
consensus_cdf_plot <- function(x, draw) {
  shown <- which(!is.na(x$cdf[1L, ]))
  band <- !is.null(x$cdf_se)
  labels <- vapply(shown, function(i) setting_title(x, i), "")
  legend <- c(labels, if (band) c("", "band: \u00b12 se"))
  mine <- draw(function(col = NULL, ...) col, list())
  colours <- if (is.null(mine)) distinct_colours(length(shown)) else rep_len(mine, length(x$k))[shown]
  # plot.consensus_cluster() puts the margins back.
  key <- legend_room(legend)
  graphics::par(mai = key$mai)
  curves <- draw(function(...) list(...),
                 list(x = x$breaks, y = x$cdf[, shown, drop = FALSE], type = "s", lty = 1,
                      lwd = 1, xlab = "consensus", ylab = "CDF", main = "Consensus CDF",
                      ylim = c(0, 1)))
  curves$col <- colours
  if (band) {
    # The frame first, then the bands, then the curves over them.
    do.call(graphics::matplot, utils::modifyList(curves, list(type = "n")))
    for (j in seq_along(shown))
      step_band(x$breaks, x$cdf[, shown[j]], 2 * x$cdf_se[, shown[j]],
                grDevices::adjustcolor(colours[j], alpha.f = 0.25))
    do.call(graphics::matlines, curves[intersect(names(curves),
                                                 c("x", "y", "type", "lty", "lwd", "col", "pch"))])
  } else {
    do.call(graphics::matplot, curves)
  }
  graphics::legend(graphics::par("usr")[2L], graphics::par("usr")[4L], xpd = TRUE,
                   legend = legend, col = c(colours, if (band) c(NA, NA)),
                   lty = c(rep_len(curves$lty, length(shown)), if (band) c(NA, NA)),
                   lwd = c(rep_len(curves$lwd, length(shown)), if (band) c(NA, NA)),
                   bty = "n", cex = key$cex)
}

# A band of half-width `half` round the step function y at x (as drawn by
# type = "s"), kept within [0, 1].
step_band <- function(x, y, half, colour) {
  n <- length(x)
  along <- rep(x, each = 2L)[-1L]
  upper <- pmin(1, rep(y + half, each = 2L)[-2L * n])
  lower <- pmax(0, rep(y - half, each = 2L)[-2L * n])
  graphics::polygon(c(along, rev(along)), c(upper, rev(lower)), col = colour, border = NA)
}

# Room for a legend of `labels` (with its symbols) in the right margin of
# a figure the size of the current one: the legend's text size (`cex`, relative to the current
# one), and margins in inches (`mai`), the right one as wide as the legend,
# so that it is never cut off. The text is 0.9 but in a narrow figure (of a
# small device, or of a layout), where it shrinks so that the plot keeps
# half the figure's width: margins wider than the figure would fail the
# plot.
legend_room <- function(labels) {
  width <- function(cex) max(graphics::strwidth(labels, units = "inches", cex = cex)) +
    4 * graphics::strwidth("m", units = "inches", cex = cex)
  mai <- graphics::par("mai")
  room <- graphics::par("fin")[1L] / 2 - mai[2L] - 0.05
  cex <- max(0.3, min(0.9, 0.9 * room / width(0.9)))
  list(cex = cex, mai = c(mai[c(1L, 2L, 3L)], width(cex) + 0.05))
}

# Item consensus of every item with every cluster, stacked, items grouped by
# cluster (boundaries marked) and by consensus with their own cluster.
item_consensus_plot <- function(x, i, draw) {
  item <- x$item_consensus[[i]]
  classes <- x$classes[, i]
  n <- length(classes)
  # At most about as many bars as the device has pixels across.
  order <- evenly_spaced(order(classes, -item[cbind(seq_len(nrow(item)), classes)]),
                         items_across(1, 2000L))
  item <- item[order, , drop = FALSE]
  item[is.na(item)] <- 0
  classes <- classes[order]
  labels <- paste("cluster", seq_len(ncol(item)))
  colours <- rep_len(draw(function(col = distinct_colours(ncol(item)), ...) col, list()),
                     ncol(item))
  # plot.consensus_cluster() puts the margins back.
  key <- legend_room(labels)
  graphics::par(mai = key$mai)
  draw(graphics::barplot, list(height = t(item), col = colours,
                               border = NA, space = 0, xlab = "items, by consensus cluster",
                               ylab = "item consensus with each cluster, stacked",
                               ylim = c(0, max(1, rowSums(item)) * 1.02),
                               main = sprintf("Item consensus, %s%s", setting_title(x, i),
                                              items_drawn(length(order), n))))
  graphics::abline(v = cumsum(tabulate(classes, ncol(item)))[-ncol(item)], lwd = 1.5)
  graphics::legend(graphics::par("usr")[2L], graphics::par("usr")[4L], xpd = TRUE, bty = "n",
                   legend = labels, fill = colours, cex = key$cex)
}

# The consensus of the items `shown` at the i-th k, counted anew from the
# stored labels the way the summaries count it: NA for pairs never sampled
# together, 1 on the diagonal.
shown_consensus <- function(x, i, shown) {
  labels <- x$labels[[i]][, shown, drop = FALSE]
  rows <- sampled_rows(x, i)
  m <- consensus_matrix_of(labels, if (!is.null(rows)) rows[, shown, drop = FALSE])
  diag(m) <- 1
  if (!is.null(colnames(labels))) dimnames(m) <- list(colnames(labels), colnames(labels))
  m
}

# A light-to-dark blue of even steps in lightness and colourfulness, all
# within the sRGB gamut (none clipped), so
# that equal steps of consensus look equal along the key.
consensus_colours <- function(n = 64L) {
  grDevices::hcl(h = 255, c = seq(5, 50, length.out = n), l = seq(98, 25, length.out = n))
}

# The consensus matrix of one k, items in the order of its tree (the
# diagonal from top left to bottom right), a bar of the consensus clusters
# along the top and left, and a colour key; pairs never sampled together
# are left blank. At most about as many items as the device has pixels
# across are drawn: evenly spaced along the tree, their consensus counted
# anew from the stored labels. It sets out the whole device with layout(),
# which plot.consensus_cluster() puts back, with the margins and text size.
consensus_heatmap <- function(x, i, max_items, draw, scale) {
  n <- length(x$trees[[i]]$order)
  shown <- evenly_spaced(x$trees[[i]]$order,
                         if (is.null(max_items)) items_across(0.8, 500L) else max_items)
  m <- shown_consensus(x, i, shown)
  # The user's colours (`col` in `...`) in the key too.
  colours <- draw(function(col = consensus_colours(), ...) col, list())
  breaks <- seq(0, 1, length.out = length(colours) + 1L)
  # Margins and text scaled after layout(), which resets them.
  key_width <- max(0.3, 1.1 * scale)
  layout <- graphics::layout(matrix(c(1L, 2L), 1), widths = c(1, graphics::lcm(key_width * 2.54)))
  # Room for axis titles only when the user gives them.
  titled <- function(name) !is.null(mine[[name]]) && any(nzchar(mine[[name]]))
  mine <- draw(function(...) list(...), list())
  graphics::par(cex = scale,
                mar = c(if (titled("xlab")) 2.5 else 1, if (titled("ylab")) 3.5 else 2.5, 4.5, 0.5))
  size <- length(shown)
  draw(graphics::image, list(x = seq_len(size), y = seq_len(size), z = m[, rev(seq_len(size))],
                             col = colours, breaks = breaks, axes = FALSE, xlab = "", ylab = "",
                             useRaster = TRUE,
                             main = sprintf("Consensus, %s%s", setting_title(x, i),
                                            items_drawn(size, n))))
  # The consensus clusters as a bar above and left of the matrix, from 0.2
  # to 1.2 margin lines out: sized as the text is, not as the matrix, they
  # keep clear of the title on any device.
  cluster_colour <- distinct_colours(x$k[i])[x$classes[shown, i]]
  usr <- graphics::par("usr")
  band <- graphics::par("mai")[3L] / graphics::par("mar")[3L] / graphics::par("pin") *
    c(diff(usr[c(1L, 2L)]), diff(usr[c(3L, 4L)]))  # one margin line in user units, across and up
  graphics::rect(seq_len(size) - 0.5, size + 0.5 + 0.2 * band[2L], seq_len(size) + 0.5,
                 size + 0.5 + 1.2 * band[2L], col = cluster_colour, border = NA, xpd = TRUE)
  graphics::rect(0.5 - 1.2 * band[1L], rev(seq_len(size)) - 0.5, 0.5 - 0.2 * band[1L],
                 rev(seq_len(size)) + 0.5, col = cluster_colour, border = NA, xpd = TRUE)
  graphics::par(cex = scale, mar = c(1, 0.3, 4.5, 2.5))
  graphics::plot.new()
  graphics::plot.window(xlim = c(0, 1), ylim = c(0, 1), xaxs = "i", yaxs = "i")
  graphics::rect(0, breaks[-length(breaks)], 1, breaks[-1L], col = colours, border = NA)
  graphics::axis(4, las = 1)
  invisible(layout)
}

# Two panels: the data's PAC against the references' (their range shaded,
# their mean dashed), and RCSI with each k's Holm-adjusted p-value, the k
# that stand out at 0.05 filled and best_k()'s ringed.
reference_plot <- function(x, draw) {
  # mfrow resets the text and margin scale the small-device check set;
  # plot.consensus_cluster() puts back the user's.
  scaled <- graphics::par(c("mex", "cex"))
  graphics::par(mfrow = c(1L, 2L))
  graphics::par(scaled)
  s <- x$summary
  axis <- setting_axis(x)
  at <- axis$at
  band <- apply(x$reference, 2L, function(v) if (all(is.na(v))) c(NA, NA) else range(v, na.rm = TRUE))
  top <- max(c(band, s$pac), na.rm = TRUE)
  draw(graphics::plot, list(x = at, y = s$pac, type = "b", pch = 19, xaxt = "n",
                            xlim = range(at) + c(-0.5, 0.5),
                            ylim = c(0, 1.4 * top),  # room for the legend
                            xlab = axis$name, ylab = sprintf("PAC (%.2f to %.2f)", x$pac_bounds[1L],
                                                       x$pac_bounds[2L]),
                            main = "PAC: data and references"))
  known <- !is.na(band[1L, ])
  graphics::polygon(c(at[known], rev(at[known])), c(band[1L, known], rev(band[2L, known])),
                    col = grDevices::adjustcolor("grey60", 0.35), border = NA)
  # Each k's range as a bar too, which shows with a single k.
  graphics::segments(at[known], band[1L, known], at[known], band[2L, known], col = "grey60",
                     lwd = 6)
  graphics::points(at, s$pac_reference, pch = "-", cex = 2)
  graphics::lines(at, s$pac_reference, lty = 2)
  graphics::axis(1, at = at, labels = axis$labels)
  graphics::points(at, s$pac, type = "b", pch = 19)
  graphics::legend("topleft", legend = c("data", sprintf("references (%d): mean", nrow(x$reference)),
                                         "references: range"),
                   lty = c(1, 2, NA), pch = c(19, NA, 15), col = c("black", "black", "grey70"),
                   bty = "n", cex = 0.8)
  stands_out <- !is.na(s$p_adjusted) & s$p_adjusted <= 0.05
  rcsi <- s$rcsi
  span <- range(c(0, rcsi), na.rm = TRUE)
  draw(graphics::plot, list(x = at, y = rcsi, type = "b", pch = ifelse(stands_out, 19, 1),
                            xaxt = "n", xlim = range(at) + c(-0.5, 0.5),
                            ylim = span + c(0, 0.12) * diff(span), xlab = axis$name, ylab = "RCSI",
                            main = "RCSI and p (Holm)"))
  graphics::axis(1, at = at, labels = axis$labels)
  graphics::abline(h = 0, col = "grey60")
  graphics::text(at, rcsi, format.pval(s$p_adjusted, digits = 1L), pos = 3, cex = 0.75, xpd = TRUE)
  best <- chosen_position(x)
  if (!is.na(best))
    graphics::points(at[best], rcsi[best], cex = 2.2, lwd = 1.5)
}

# The landmarks alone, as a result of their own, for the heatmap of a run
# through landmarks.
landmark_view <- function(x) {
  if (!identical(x$path, "landmarks")) return(x)
  x <- sampling_of_items(x, x$landmarks)
  x$classes <- x$classes[x$landmarks, , drop = FALSE]
  x
}
