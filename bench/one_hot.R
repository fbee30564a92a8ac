# What an R user can write in three lines: 0/1 indicator columns, one per
# (clustering, label), and their cross-product through the BLAS.
one_hot_blas <- function(L) {
  n <- ncol(L)
  codes <- t(apply(L, 1L, function(x) {
    ok <- !is.na(x) & x != 0L
    match(x, unique(x[ok]), nomatch = 0L) * ok
  }))
  dim(codes) <- dim(L)
  width <- apply(codes, 1L, max)
  offset <- c(0L, cumsum(width))[seq_len(nrow(L))]
  X <- matrix(0, n, sum(width))
  hit <- which(codes > 0L, arr.ind = TRUE)  # (clustering, item)
  X[cbind(hit[, 2L], offset[hit[, 1L]] + codes[hit])] <- 1
  tcrossprod(X)
}
