# The first call of bench/engines.R pbmc4k on a new two-worker PSOCK
# cluster whose sockets, here and on the workers, are made without delayed
# acknowledgements ("no-delay"), beside one process. Needs
# build/pbmc4k_pcs.rds (made by bench/engines.R pbmc4k).
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines_no_delay.R one
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines_no_delay.R two
suppressPackageStartupMessages(library(Quillmar))
x <- readRDS(file.path('build', 'pbmc4k_pcs.rds'))
run <- function(cl) consensus_cluster(x, cluster = 'leiden', resolution = seq(0.2, 1.8, 0.2), reps = 50, seed = 1, cl = cl, progress = FALSE)
if (commandArgs(TRUE)[1] == "one") { cat("one process", system.time(run(NULL))[[3]], "\n") } else {
options(socketOptions = "no-delay")
t <- system.time({cl <- parallel::makePSOCKcluster(2, rscript_args = c("-e", shQuote("options(socketOptions = 'no-delay')"))); run(cl)})[[3]]
cat("no-delay first", t, " second", system.time(run(cl))[[3]], "\n") }
