# What users read of a run over several clustering methods: print(),
# as.data.frame() (best_k() is in api-result.R), and each method's own
# result in x$methods.

print.consensus_methods <- function(x, digits = 4L, ...) {
  check_digits(digits, sys.call())
  first <- x$methods[[1L]]
  cat(sprintf("Consensus clustering of %d items by %d methods on the same %d resamplings\n",
              nrow(first$classes), length(x$methods), x$settings$reps))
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
  at <- chosen_across(x)
  # "across": chosen among all methods; "own": its method's own choice.
  table$chosen <- ifelse(seq_len(nrow(table)) %in% at, "across",
                         ifelse(s$own_choice, "own", ""))
  print(table, row.names = FALSE)
  cat(across_text(x, at), "\n", sep = "")
  agree <- x$agreement[upper.tri(x$agreement)]
  pairs <- outer(rownames(x$agreement), colnames(x$agreement), paste, sep = " and ")
  cat(sprintf("Agreement (adjusted Rand) of each method's own choice%s: %s\n",
              if (is.na(at)) "" else sprintf(", else its k = %d", s$k[at]),
              paste(sprintf("%s %s", pairs[upper.tri(pairs)],
                            ifelse(is.na(agree), "NA", format(round(agree, 2L), nsmall = 2L))),
                    collapse = "; ")))
  invisible(x)
}

# The line print() ends its table with: which method and k, and how.
across_text <- function(x, at) {
  if (is.na(at)) return(paste0("No method chosen across methods: ", attr(at, "reason")))
  s <- x$summary
  where <- if (s$grid[at] == "k") sprintf("k = %d", s$k[at])
           else sprintf("resolution %s (k = %d)", setting_text(s$value[at]), s$k[at])
  sprintf("Best: %s at %s, of largest RCSI (%.2f) among the rows whose PAC is below their references' (Holm-adjusted over all methods, p = %s)",
          s$method[at], where, s$rcsi[at], format.pval(s$p_adjusted[at], digits = 2L))
}

# The summary across methods, one row per method and k or resolution.
as.data.frame.consensus_methods <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$summary
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}
