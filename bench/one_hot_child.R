# Run by benchmark.R in a child R whose OpenBLAS was started with the thread
# count it is to use:  Rscript one_hot_child.R <labels.rds> <result.rds> <reps>
# Writes list(seconds = median elapsed time, result = the counts matrix).
args <- commandArgs(trailingOnly = TRUE)
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
                 "one_hot.R"))
L <- readRDS(args[1L])
invisible(one_hot_blas(L))  # untimed, as benchmark.R does
times <- numeric(as.integer(args[3L]))
for (i in seq_along(times))
  times[i] <- system.time(result <- one_hot_blas(L))[["elapsed"]]
saveRDS(list(seconds = median(times), result = result), args[2L])
