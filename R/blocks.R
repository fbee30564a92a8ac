# Cutting work into pieces: blocks of consecutive items, even shares of a
# range, the sizes of the blocks of pairs, and what a worker keeps from one
# task to the next. Every pass that goes block by block cuts its range here.

# Pairs go block by block (pairs.R). Up to blocked_above() items all
# pairs are one task, run in this process: one routine call for all pairs
# is as fast as the raw routine, where the blocks' work per task (columns,
# picks, places) is not. Above, each task counts the pairs among the
# columns of one block of block_items() items, or of two blocks, and the
# pairs across the two (half of what its routine call counts) go straight
# to their place in the result. Every call's count vector and .Fortran's
# copies of it then stay at a few MB that R and malloc reuse from task to
# task, where a vector of all pairs' counts would be GBs. The sizes were
# chosen by measurement (bench/README.md, "Figures behind the R layer's
# choices"). The option quillmar.block_items (unexported, for tests and
# tuning) sets where blocks begin, and the block size when it is below 512.
blocked_above <- function() getOption("quillmar.block_items", 4096L)

block_items <- function() min(512L, blocked_above())

# The columns of a dense matrix of pairs read at a time (the landmarks'
# jackknife): a slab's temporaries stay a few MB.
slab_columns <- 256L

# 1..n in consecutive blocks of `size` (the last may be shorter), each as
# its first and last.
blocks_of <- function(n, size) {
  if (n < 1L) return(list())
  starts <- seq.int(1L, n, by = size)
  lapply(starts, function(first) c(first, min(n, first + size - 1L)))
}

block_range <- function(range) range[1L]:range[2L]

# 1..m in `pieces` runs of as equal lengths as can be.
even_shares <- function(m, pieces) {
  unname(split(seq_len(m), ceiling(seq_len(m) * pieces / m)))
}

# The value of `kind` for `key` in `cache`, made by make() the first time:
# one value of each kind is kept, the last key's, as tasks come (mostly) in
# order of their first block, all of one block size.
latest_of <- function(cache, kind, key, make) {
  name <- paste(kind, key)
  if (is.null(cache[[name]])) {
    rm(list = grep(paste0("^", kind, " "), ls(cache), value = TRUE), envir = cache)
    cache[[name]] <- make()
  }
  cache[[name]]
}

# What a worker keeps from task to task: picks and zero counts.
worker_cache <- new.env(parent = emptyenv())

# At most `most` of the items in `order`, evenly spaced along it.
evenly_spaced <- function(order, most) {
  n <- length(order)
  if (n > most) order[unique(round(seq(1, n, length.out = most)))] else order
}
