# consensus_dist on 40,000 items and 100 clusterings (labels 1..10, 20% of
# the items unlabelled in each): time and, under /usr/bin/time -v, memory.
#   /usr/bin/time -v Rscript bench/scale.R
library(Quillmar)
items <- 40000L
clusterings <- 100L
set.seed(1)
labels <- matrix(sample.int(10L, items * clusterings, replace = TRUE), clusterings, items)
labels[sample.int(length(labels), 0.2 * length(labels))] <- 0L
elapsed <- system.time(d <- consensus_dist(labels))[["elapsed"]]
cat(sprintf("consensus_dist: %d items x %d clusterings, %.0f pairs: %.1f s\n",
            items, clusterings, length(d), elapsed))
stopifnot(inherits(d, "dist"), attr(d, "Size") == items)
