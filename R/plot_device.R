# What every plot of the package shares: the device's size and the text
# scaled to it, the graphical parameters it puts back, and items picked
# evenly when there are more than a plot can show.

# The size of text for a plot of `panels` panels side by side on the
# current device: smaller on a small device, so that the plot still fits;
# a device too small for any stops the call, saying so.
device_scale <- function(call, panels = 1L) {
  inches <- grDevices::dev.size("in") / c(panels, 1)
  if (min(inches) < 0.8)
    fail(call, "the device (%.2f x %.2f inches) is too small for the plot; it needs at least 0.8 inches a side%s",
         grDevices::dev.size("in")[1L], inches[2L],
         if (panels > 1L) " for each of its two panels" else "")
  min(1, min(inches) / 5)
}

# Text, and with it the margins (counted in its lines), at `scale`; the
# caller puts back what it saved with par_to_restore().
shrink_text <- function(scale) {
  if (scale >= 1) return(invisible())
  graphics::par(cex = scale)
  # The margins in inches (par("mai")) follow the new text size only once
  # they are set again.
  graphics::par(mar = graphics::par("mar"))
  invisible()
}

# The graphical settings of the current device to put back with
# graphics::par() once a plot is drawn (or has failed part way): all the
# user can set but where_drawn. The user's layout (par("mfrow")) and outer
# margins only with `layout`, for a plot that sets out the device in panels
# of its own: set again, either starts the next plot on a new page, which
# after a plot of one figure would leave the user's next figure blank. R
# tells neither mfcol from mfrow nor a layout() from the grid of its rows
# and columns: the layout comes back as that grid, filled by rows. Setting
# the layout resets the text size and the margin lines, so it goes first;
# the text size and margin lines go before the margins, which are
# converted by them.
par_to_restore <- function(layout = FALSE) {
  old <- graphics::par(no.readonly = TRUE)
  first <- c(if (layout) "mfrow", "cex", "mex")
  left <- c(where_drawn, "mfrow", "mfcol", if (!layout) c("oma", "omd", "omi"))
  old[c(first, setdiff(names(old), c(first, left)))]
}

# Where the last plot went: its figure and plot regions, user coordinates,
# axis ticks and log scales, the figure of a layout drawn last. A plot
# leaves them as it drew them, as any plot does, so that the user can add
# to it and the next plot goes on to the next figure of the user's layout.
# (Set back, they would put the next plot over this one; a figure or plot
# region that no longer fits, as on a small device, cannot even be set.)
where_drawn <- c("fig", "fin", "pin", "plt", "usr", "xaxp", "yaxp", "xlog", "ylog", "mfg", "new")
