# The grid of a run: what its clusterings are made at, and at which values.
# A run varies the number of clusters, "k", or, for graph clustering, the
# "resolution"; the grid is that name with its values, carried by the
# design and the sampling (`$grid`) and read off a result's columns, all
# through grid_of(). A result's k is always a number of classes, whatever
# its grid.

new_grid <- function(name, values) list(name = name, values = values)

grid_of <- function(x) {
  if (!is.null(x[["grid"]])) return(x[["grid"]])
  # A result: its resolutions where it was run over them, else its k.
  if (is.null(x$resolution)) new_grid("k", x$k) else new_grid("resolution", x$resolution)
}

# Whether the grid's values are resolutions: where the meaning differs (a
# consensus is cut at the number of clusters found most often there).
over_resolutions <- function(grid) identical(grid$name, "resolution")

# Each value as text: up to six significant digits, in plain notation
# (0.0001, 10000), each on its own, so that no value takes another's
# notation or width. A grid holds no two that read alike
# (check_resolution()).
setting_text <- function(values) trimws(formatC(as.numeric(values), digits = 6L, format = "fg"))

# "k = 2, 3" or "resolution = 0.5": the grid's values at `at`, for messages.
grid_values_text <- function(grid, at = seq_along(grid$values)) {
  sprintf("%s = %s", grid$name, paste(setting_text(grid$values[at]), collapse = ", "))
}

# The grid's name for several of its values: "k", "resolutions".
grid_plural <- function(grid) if (over_resolutions(grid)) "resolutions" else "k"

# The resolutions a graph clustering is run at when none are given.
default_resolutions <- c(0.2, 0.4, 0.6, 0.8, 1, 1.2, 1.6, 2)

# Resolutions: positive numbers, each once, in increasing order.
check_resolution <- function(resolution, call) {
  if (!is.numeric(resolution) || !length(resolution) || any(!is.finite(resolution)) ||
      any(resolution <= 0))
    fail(call, "`resolution` must be positive numbers")
  resolution <- sort(unique(as.numeric(resolution)))
  close <- which(utils::head(setting_text(resolution), -1L) == setting_text(resolution)[-1L])
  if (length(close))
    fail(call, "`resolution` gives %s and %s, too close to tell apart (shown to six significant digits, they read alike): give resolutions that differ there",
         format(resolution[close[1L]], digits = 15L), format(resolution[close[1L] + 1L], digits = 15L))
  resolution
}

# A resolution is found as it is, or as it is shown (0.333333 for 1/3;
# 0.1 + 0.2 for 0.3): the grid holds no two shown alike.
same_resolution <- function(grid, resolution) {
  abs(grid - resolution) <= 1e-9 * abs(grid) | setting_text(grid) == setting_text(resolution)
}
