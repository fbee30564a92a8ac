# Every clustering of a run over resolutions pooled by the number of
# clusters it found.

# MultiK's view of a run over resolutions (Liu et al. 2021): every
# clustering, whatever its resolution, pooled with those that found as many
# clusters; per number found, how many clusterings found it and the PAC of
# their pooled consensus (of the landmarks' pairs through landmarks). A
# number found often and with a low PAC is one the data hold at many
# resolutions; `pareto` marks the numbers no other beats on both (MultiK's
# candidates, read here with PAC itself where MultiK rescales it).
consensus_by_found <- function(x) {
  call <- sys.call()
  check_result(x, call)
  grid <- grid_of(x)
  if (!over_resolutions(grid))
    fail(call, "`x` was run at k: pooling by the number of clusters found is for a run over resolutions (graph clustering)")
  found <- unlist(x$found, use.names = FALSE)
  at <- rep(seq_along(x$found), lengths(x$found))
  row <- unlist(lapply(x$found, seq_along), use.names = FALSE)
  numbers <- sort(unique(found[!is.na(found)]))
  # Through landmarks, PAC is the landmarks' pairs': only their columns
  # are copied. One number's clusterings are copied at a time.
  items <- if (identical(x$path, "landmarks")) x$landmarks else seq_len(ncol(x$labels[[1L]]))
  pooled <- vapply(numbers, function(m) {
    chosen <- which(found == m)
    labels <- matrix(0L, length(chosen), length(items))
    for (j in seq_along(chosen)) labels[j, ] <- x$labels[[at[chosen[j]]]][row[chosen[j]], items]
    c(clusterings = length(chosen),
      pac = consensus_pac(new_sampling(list(labels), NULL), x$pac_bounds, serial_engine(), call),
      degenerate = without_groups(labels))
  }, c(clusterings = 0, pac = 0, degenerate = 0))
  clusterings <- as.integer(pooled["clusterings", ])
  out <- data.frame(clusters = numbers, clusterings = clusterings,
                    share = clusterings / sum(clusterings), pac = pooled["pac", ],
                    resolutions = vapply(numbers, function(m)
                      paste(setting_text(grid$values[sort(unique(at[which(found == m)]))]),
                            collapse = " "), ""),
                    row.names = NULL, stringsAsFactors = FALSE)
  # One cluster, clusters mostly of single items (in most of the
  # clusterings that found them: without_groups()), or a number found by
  # a single clustering has a PAC of 0 that says nothing: none is a
  # candidate, nor beats one.
  eligible <- out$clusters > 1L & pooled["degenerate", ] == 0 & out$clusterings > 1L &
    !is.na(out$pac)
  out$pareto <- vapply(seq_len(nrow(out)), function(i) {
    as_good <- eligible & out$share >= out$share[i] & out$pac <= out$pac[i]
    eligible[i] && !any(as_good & (out$share > out$share[i] | out$pac < out$pac[i]))
  }, NA)
  out
}
