# Consensus clustering of cells kept on disk: a SingleCellExperiment whose
# "logcounts" assay is an HDF5Matrix of 2,000 features x 100,000 cells
# (1.6 GB if dense), 20 resamplings of 80% of the cells and 20% of the
# features, k = 2..4, through L landmarks (2,000 by default: the
# landmarks' own consensus holds L x L matrices, 0.2 GB each at the
# default of 5,000). The peak memory of the largest process is the figure
# to read, beside the dense matrix's size:
#   OPENBLAS_NUM_THREADS=1 Rscript bench/objects.R [cells] [workers] [L]
# Run from the repository root after `make install`; needs Debian's
# r-bioc-singlecellexperiment and r-bioc-hdf5array. The HDF5 file is
# written once to build/bench-objects and reused.
suppressPackageStartupMessages({
  library(SingleCellExperiment)
  library(HDF5Array)
  library(Quillmar, lib.loc = "build/rlib")
})
args <- commandArgs(TRUE)
cells <- if (length(args)) as.integer(args[1L]) else 100000L
workers <- if (length(args) > 1L) as.integer(args[2L]) else 1L
landmarks <- if (length(args) > 2L) as.integer(args[3L]) else 2000L
features <- 2000L
source("bench/common.R")
processor_line(c(paste("HDF5Array", utils::packageVersion("HDF5Array")), format(Sys.Date())))

# Four groups of cells of unequal sizes, each with 50 features of its own
# raised by 1.5 over unit Gaussian noise, written a block of cells at a
# time (never dense whole here either).
dir <- "build/bench-objects"
file <- file.path(dir, sprintf("cells-%d.h5", cells))
sizes <- round(cells * c(0.4, 0.3, 0.2, 0.1))
truth <- rep(1:4, sizes)
if (!file.exists(file)) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  seconds <- system.time({
    sink <- HDF5RealizationSink(c(features, cells), type = "double", filepath = file,
                                name = "logcounts")
    grid <- RegularArrayGrid(c(features, cells), c(features, 5000L))
    set.seed(1)
    for (b in seq_along(grid)) {
      viewport <- grid[[b]]
      columns <- start(viewport)[2L]:end(viewport)[2L]
      block <- matrix(rnorm(features * length(columns)), features)
      for (g in 1:4) {
        own <- truth[columns] == g
        block[(g - 1L) * 50L + 1:50, own] <- block[(g - 1L) * 50L + 1:50, own] + 1.5
      }
      sink <- write_block(sink, viewport, block)
    }
    close(sink)
  })[[3L]]
  cat(sprintf("wrote %s (%.0f MB on disk) in %.0f s\n", file, file.size(file) / 2^20, seconds))
}
sce <- SingleCellExperiment(list(logcounts = HDF5Array(file, "logcounts")))
colnames(sce) <- paste0("cell", seq_len(cells))
cat(sprintf("%d features x %d cells: %.2f GB if dense\n", features, cells,
            features * cells * 8 / 1e9))

cl <- if (workers > 1L) parallel::makePSOCKcluster(workers)
if (!is.null(cl)) invisible(parallel::clusterCall(cl, .libPaths, c("build/rlib", .libPaths())))
seconds <- system.time(
  r <- consensus_cluster(sce, assay.type = "logcounts", k = 2:4, reps = 20, p_item = 0.8,
                         p_feature = 0.2, seed = 1, cl = cl, progress = FALSE,
                         landmarks = landmarks))[[3L]]
# The peak resident memory of each process (VmHWM): /usr/bin/time sees
# only this one, as the workers are not its children.
peak <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"),
                                                      value = TRUE))) / 2^20
peaks <- c(main = peak(), if (!is.null(cl)) unlist(parallel::clusterCall(cl, peak)))
cat(sprintf("peak memory (GiB): %s\n", paste(sprintf("%.2f", peaks), collapse = ", ")))
if (!is.null(cl)) parallel::stopCluster(cl)
print(r)
cat(sprintf("landmarks: %d; workers: %d; %.0f s; ARI at k = 4 against the groups: %.3f\n",
            length(r$landmarks), workers, seconds, adjusted_rand(consensus_classes(r, 4), truth)))
