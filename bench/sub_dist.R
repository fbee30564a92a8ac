# A subsample's distances read off the run's (sub_dist()), against the
# same made anew by stats::dist() of its rows: 800 of 1,000 items in 10
# features, 200 calls each, their mean (three times); and that the distances read off
# are those of each pair's own position, pair_position(a, b, n).
#   R_LIBS=<library> OPENBLAS_NUM_THREADS=1 Rscript bench/sub_dist.R
source("bench/common.R")
suppressPackageStartupMessages(library(Quillmar))
set.seed(1)
x <- matrix(rnorm(10000), 1000)
whole <- stats::dist(x)
items <- sort(sample(1000, 800))
m <- length(items)
each_pair <- unclass(whole)[Quillmar:::pair_position(items[rep.int(seq_len(m - 1L), (m - 1L):1)],
                                                     items[sequence((m - 1L):1, from = 2:m)], 1000)]
read_off <- Quillmar:::sub_dist(whole, items)
per_call <- function(f) median(replicate(3L, system.time(for (i in 1:200) f())[["elapsed"]])) / 200 * 1e3
processor_line()
cat(sprintf("read off: the same as each pair's own position: %s; %.2f ms a call; made anew by stats::dist(): %.2f ms\n",
            identical(as.vector(read_off), each_pair),
            per_call(function() Quillmar:::sub_dist(whole, items)),
            per_call(function() stats::dist(x[items, ]))))
