# What users read of a run over several clustering methods: print(),
# as.data.frame(), plot() (best_k() is in api-result.R), and each method's
# own result in x$methods.

print.consensus_methods <- function(x, digits = 4L, ...) {
  check_digits(digits, sys.call())
  first <- x$methods[[1L]]
  cat(sprintf("Consensus clustering of %d items by %d methods on the same %d resamplings\n",
              nrow(first$classes), length(x$methods), x$settings$reps))
  at <- chosen_across(x)
  table <- across_table(x, at, digits)
  print(table, row.names = FALSE)
  cat(across_text(x, at), "\n", sep = "")
  cat(agreement_text(x, at), "\n", sep = "")
  invisible(x)
}

# How far the methods agree: the adjusted Rand index of each two methods'
# classes, at each one's own choice, else at the k chosen across (`at`).
agreement_text <- function(x, at) {
  agree <- x$agreement[upper.tri(x$agreement)]
  pairs <- outer(rownames(x$agreement), colnames(x$agreement), paste, sep = " and ")
  sprintf("Agreement (adjusted Rand) of each method's own choice%s: %s",
          if (is.na(at)) "" else sprintf(", else its k = %d", x$summary$k[at]),
          paste(sprintf("%s %s", pairs[upper.tri(pairs)],
                        ifelse(is.na(agree), "NA", format(round(agree, 2L), nsmall = 2L))),
                collapse = "; "))
}

# The summary across methods as print() shows it: a row per method and k
# or resolution, `at` the row chosen across methods.
across_table <- function(x, at, digits) {
  s <- x$summary
  table <- data.frame(method = s$method,
                      at = ifelse(s$grid == "k", sprintf("k = %s", setting_text(s$value)),
                                  sprintf("resolution %s", setting_text(s$value))),
                      k = s$k, PAC = round(s$pac, digits), check.names = FALSE,
                      stringsAsFactors = FALSE)
  if (!is.null(s$p_adjusted)) {
    table$`reference PAC` <- round(s$pac_reference, digits)
    table$RCSI <- round(s$rcsi, max(2L, digits - 2L))
    table$`p (Holm)` <- format.pval(s$p_adjusted, digits = 2L)
  }
  if (!all(is.na(s$p_dip))) table$`dip p` <- dip_text(s$p_dip)
  # "across": chosen among all methods; "own": its method's own choice.
  table$chosen <- ifelse(seq_len(nrow(table)) %in% at, "across",
                         ifelse(s$own_choice, "own", ""))
  table
}

# The line print() ends its table with: which method and k, and how.
across_text <- function(x, at) {
  if (is.na(at)) return(paste0("No method chosen across methods: ", attr(at, "reason")))
  s <- x$summary
  where <- if (s$grid[at] == "k") sprintf("k = %d", s$k[at])
           else sprintf("resolution %s (k = %d)", setting_text(s$value[at]), s$k[at])
  if (identical(attr(at, "method"), "lowest PAC"))
    return(sprintf("Best: %s at %s, of lowest PAC (%s) among the rows of every method whose consensus is clear (PAC at most %s) and clusters separated (%s); `reference` tests it against data without groups",
                   s$method[at], where, format(round(s$pac[at], 4L)), format(clear_pac),
                   dip_statement(s$p_dip[at])))
  sprintf("Best: %s at %s, of largest RCSI (%.2f) among the rows whose PAC is below their references' (Holm-adjusted over all methods, p = %s)",
          s$method[at], where, s$rcsi[at], format.pval(s$p_adjusted[at], digits = 2L))
}

# The summary across methods, one row per method and k or resolution.
as.data.frame.consensus_methods <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$summary
  if (!is.null(row.names)) {
    if (length(row.names) != nrow(out) || anyNA(row.names) || anyDuplicated(row.names))
      fail(sys.call(), "`row.names` must give %d distinct names, one per row of every method",
           nrow(out))
    row.names(out) <- row.names
  }
  out
}

# PAC of every method at each of its k or resolutions, a line per method
# (its references' PAC dashed, where the run has them), the rows whose
# clusters are separated filled, the others open; without references, the
# largest PAC the choice calls clear dotted; the row chosen across methods
# circled.
plot.consensus_methods <- function(x, ...) {
  scale <- device_scale(sys.call())
  old <- par_to_restore()
  on.exit(graphics::par(old))
  shrink_text(scale)
  s <- x$summary
  at <- seq_len(nrow(s))
  top <- max(c(s$pac, s$pac_reference, 0.1), na.rm = TRUE)
  defaults <- list(x = at, y = s$pac, type = "n", ylim = c(0, top), xaxt = "n", xlab = "",
                   ylab = "PAC", las = 1, main = "PAC of every method")
  do.call(graphics::plot, utils::modifyList(defaults, list(...)))
  methods <- unique(s$method)
  # At best_k()'s level.
  apart <- separated(s$p_dip, 0.05)
  if (is.null(s$pac_reference)) graphics::abline(h = clear_pac, lty = 3, col = "grey40")
  for (i in seq_along(methods)) {
    rows <- which(s$method == methods[i])
    graphics::lines(at[rows], s$pac[rows], type = "b", pch = ifelse(apart[rows], 19, 1),
                    col = i)
    if (!is.null(s$pac_reference))
      graphics::lines(at[rows], s$pac_reference[rows], lty = 2, col = i)
    graphics::mtext(methods[i], side = 1, line = 2.5, at = mean(at[rows]), col = i,
                    cex = graphics::par("cex"))
  }
  graphics::axis(1, at = at, labels = ifelse(s$grid == "k", s$k, setting_text(s$value)),
                 cex.axis = 0.8)
  chosen <- chosen_across(x)
  if (!is.na(chosen)) graphics::points(at[chosen], s$pac[chosen], cex = 2.5, lwd = 2)
  invisible(x)
}
