# pooled_consensus(): the consensus across the methods of one run at a k,
# every method's clusterings of the same subsamples pooled, as ensemble
# clustering pools its members' (the co-association matrix: Strehl and
# Ghosh 2002; evidence accumulation: Fred and Jain 2005). A pair's
# consensus is the share of all the methods' clusterings of the subsamples
# that drew both that put the two together; where every method clustered
# every subsample, the mean of the methods' own consensus. The pooled
# clusterings then go through what consensus_from_labels() reads of given
# labels: tree, classes, CDF, PAC, item and cluster consensus.

pooled_consensus <- function(x, k, methods = NULL, linkage = "average", pac = c(0.1, 0.9),
                             keep_consensus = FALSE, progress = FALSE, cl = NULL) {
  started <- proc.time()
  call <- sys.call()
  if (!inherits(x, "consensus_methods"))
    fail(call, "`x` must be a result of consensus_cluster() over several methods, such as `cluster = c(\"kmeans\", \"hclust\")`")
  if (missing(k)) fail(call, "`k` is missing: give the number of clusters of the pooled consensus")
  k <- check_whole_number(k, "k", 2, call)
  chosen <- pooled_methods(x, k, methods, call)
  check_summary_settings(linkage, pac, keep_consensus, progress, call)
  engine <- engine_of(cl, call)
  on.exit(engine_stop(engine), add = TRUE)
  key <- as.character(k)
  labels <- do.call(rbind, lapply(x$methods[chosen], function(m) m$labels[[key]]))
  matrices <- label_matrices(list(labels), call)
  result <- labels_consensus(matrices, k, linkage, pac, keep_consensus, progress,
                             engine, NULL, x$settings$seed, started, call)
  result$pooled <- chosen
  result
}

# The methods pooled at k: those given (all by default) that ran over k
# and at this k; at least two.
pooled_methods <- function(x, k, methods, call) {
  names <- names(x$methods)
  if (!is.null(methods)) {
    if (!is.character(methods) || !length(methods) || anyNA(methods) || anyDuplicated(methods))
      fail(call, "`methods` must name methods of the run, each once: %s", name_list(names))
    unknown <- setdiff(methods, names)
    if (length(unknown))
      fail(call, "`methods` names %s, not a method of the run; its methods are %s",
           name_list(unknown), name_list(names))
    names <- methods
  }
  at_k <- vapply(x$methods[names], function(m)
    !over_resolutions(grid_of(m)) && k %in% m$k, NA)
  if (sum(at_k) < 2L)
    fail(call, "pooling at k = %d needs two methods or more of those run over k at that k (a method over resolutions has none of its own); %s",
         k, if (any(at_k)) paste("only", name_list(names[at_k]), "did") else "none did")
  names[at_k]
}
