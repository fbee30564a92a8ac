# Calls the routine exactly as package code does.
cconsensus <- function(labels, counts = integer(choose(max(ncol(labels), 0), 2)),
                       ncol = base::ncol(labels), nrow = base::nrow(labels)) {
  storage.mode(labels) <- "integer"
  .Fortran(C_cconsensus, labels, as.integer(ncol), as.integer(nrow),
           as.integer(counts), 0L, NAOK = TRUE)[[4L]]
}

# Plain R: for each clustering, the pairs with equal labels that are neither
# 0 nor NA, in dist order (the lower triangle read column by column).
reference_counts <- function(labels, counts = integer(choose(ncol(labels), 2))) {
  for (i in seq_len(nrow(labels))) {
    x <- labels[i, ]
    x[is.na(x)] <- 0L
    same <- outer(x, x, "==") & x != 0L
    counts <- counts + same[lower.tri(same)]
  }
  counts
}

random_labels <- function(nrow, ncol, values = c(NA, -2:4)) {
  matrix(sample(values, nrow * ncol, replace = TRUE), nrow, ncol)
}
