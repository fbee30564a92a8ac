# A result as what it gives: without the call that made it and what says
# how it ran (the engine, the seconds it took), which differ between two
# calls that give the same.
outcome <- function(x) {
  if (!inherits(x, c("consensus_cluster", "consensus_methods", "cluster_stability"))) return(x)
  x$call <- NULL
  x$settings$engine <- NULL
  x$settings$elapsed <- NULL
  if (!is.null(x$methods)) x$methods <- lapply(x$methods, outcome)
  x
}
