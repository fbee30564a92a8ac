# The scheduler path on a real Slurm cluster (started by scripts/slurm.sh
# test, whose folder is the argument): consensus_cluster() through
# future.batchtools and through BiocParallel's BatchtoolsParam gives what
# one process gives; 500 resamplings go as at most as many jobs as the
# plan has workers; a job cancelled part way (scancel) loses its own
# resamplings only, and the same call resumes from the checkpoint to the
# same result. The README's recipe is the one run here.
args <- commandArgs(trailingOnly = TRUE)
dir <- normalizePath(args[1L])
# future.batchtools keeps its registries in .future of the working folder.
setwd(dir)
# The checkpoints of an earlier run in this folder would be resumed, with
# no job to submit or cancel: every run starts from none.
unlink(file.path(dir, c("run-500", "run-cancelled")), recursive = TRUE)
suppressPackageStartupMessages({
  library(Quillmar)
  library(future.batchtools)
})
failures <- 0L
check <- function(ok, what) {
  cat(if (isTRUE(ok)) "ok: " else "FAILED: ", what, "\n", sep = "")
  if (!isTRUE(ok)) failures <<- failures + 1L
}
# Jobs submitted so far, as the controller logged them.
submitted <- function() {
  sum(grepl("_slurm_rpc_submit_batch_job: JobId=", readLines(file.path(dir, "slurmctld.log"))))
}
same <- function(a, b) {
  all(vapply(c("summary", "labels", "drawn", "classes", "item_consensus", "failed_rows"),
             function(part) identical(a[[part]], b[[part]]), NA))
}
x <- local({
  set.seed(1)
  rbind(matrix(rnorm(100, 0), 50), matrix(rnorm(100, 5), 50), matrix(rnorm(100, c(0, 10)), 50,
                                                                     byrow = TRUE))
})
slow_file <- file.path(dir, "slow.R")
writeLines(c("slow <- function(x, k) {", "  Sys.sleep(0.25)",
             "  stats::cutree(stats::hclust(stats::dist(x)), k)", "}"), slow_file)
source(slow_file)

# The README's recipe: one job per worker, each a chunk of resamplings.
template <- system.file("templates", "slurm-simple.tmpl", package = "batchtools")
resources <- list(walltime = 3600, ncpus = 1, memory = 512)
plan(batchtools_slurm, template = template, resources = resources, workers = 4)
here <- consensus_cluster(x, k = 2:3, reps = 500, seed = 1, progress = FALSE)
before <- submitted()
started <- proc.time()[["elapsed"]]
on_slurm <- consensus_cluster(x, k = 2:3, reps = 500, seed = 1, cl = "future", progress = FALSE,
                              checkpoint = file.path(dir, "run-500"))
jobs <- submitted() - before
check(jobs >= 1L && jobs <= 4L,
      sprintf("500 resamplings on a plan of 4 workers went as %d jobs (%.0f s)", jobs,
              proc.time()[["elapsed"]] - started))
check(same(on_slurm, here), "future.batchtools: the result of one process")
check(length(list.files(file.path(dir, "run-500"), pattern = "^resampling-")) == 500L,
      "every resampling in the checkpoint")

# A job cancelled part way: the run, in a process of its own, stops; the
# other jobs' resamplings are in the checkpoint; the same call resumes to
# the result of one process.
folder <- file.path(dir, "run-cancelled")
data_file <- file.path(dir, "x.rds")
saveRDS(x, data_file)
run_script <- file.path(dir, "cancelled.R")
writeLines(c(
  "suppressPackageStartupMessages({library(Quillmar); library(future.batchtools)})",
  sprintf("source('%s')", slow_file),
  sprintf("plan(batchtools_slurm, template = '%s', resources = list(walltime = 3600, ncpus = 1, memory = 512), workers = 4)", template),
  sprintf("r <- tryCatch(consensus_cluster(readRDS('%s'), k = 2:3, reps = 40, seed = 2, cluster = slow, cl = 'future', progress = FALSE, checkpoint = '%s'), error = function(e) { cat('stopped:', conditionMessage(e), '\\n'); quit(status = 3) })",
          data_file, folder)), run_script)
out_file <- file.path(dir, "cancelled.out")
system2("Rscript", run_script, stdout = out_file, stderr = out_file, wait = FALSE)
cancelled <- NULL
for (i in 1:120) {
  running <- system2("squeue", c("-h", "-t", "RUNNING", "-o", "%i"), stdout = TRUE)
  if (length(running) >= 2L) {
    Sys.sleep(2)
    cancelled <- running[1L]
    system2("scancel", cancelled)
    break
  }
  Sys.sleep(0.5)
}
check(!is.null(cancelled), sprintf("job %s cancelled while running", format(cancelled)))
for (i in 1:240) {
  if (any(grepl("^stopped:|^Error", readLines(out_file, warn = FALSE))) ||
      length(system2("pgrep", c("-f", basename(run_script)), stdout = TRUE)) == 0L) break
  Sys.sleep(0.5)
}
said <- readLines(out_file, warn = FALSE)
check(any(grepl("^stopped:", said)), sprintf("the run stopped: %s",
                                              paste(grep("^stopped:", said, value = TRUE), collapse = " ")))
kept <- length(list.files(folder, pattern = "^resampling-"))
check(kept > 0L && kept < 40L, sprintf("the other jobs' resamplings were kept: %d of 40", kept))
before <- submitted()
resumed <- consensus_cluster(x, k = 2:3, reps = 40, seed = 2, cluster = slow, cl = "future",
                             progress = FALSE, checkpoint = folder)
check(same(resumed, consensus_cluster(x, k = 2:3, reps = 40, seed = 2, cluster = slow,
                                      progress = FALSE)),
      sprintf("resumed (%d more jobs) to the result of one process", submitted() - before))

# BiocParallel's batchtools back end.
if (requireNamespace("BiocParallel", quietly = TRUE)) {
  param <- BiocParallel::BatchtoolsParam(workers = 2, cluster = "slurm", template = template,
                                         resources = resources)
  before <- submitted()
  on_param <- suppressMessages(consensus_cluster(x, k = 2:3, reps = 40, seed = 1, cl = param,
                                                 progress = FALSE))
  check(same(on_param, consensus_cluster(x, k = 2:3, reps = 40, seed = 1, progress = FALSE)),
        sprintf("BatchtoolsParam: the result of one process (%d jobs)", submitted() - before))
}
cat(if (failures) sprintf("%d Slurm checks failed\n", failures) else "every Slurm check passed\n")
quit(status = if (failures) 1L else 0L)
