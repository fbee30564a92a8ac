# An atlas-sized run of graph clustering: cells in 12 groups of unequal
# sizes (one of 0.5%), two close pairs and a gradient inside every group,
# through Leiden at 5 resolutions, 20 resamplings, on two workers of a
# PSOCK cluster, consensus through the default 5,000 landmarks. It says
# where the run's time goes, stage by stage, the peak memory of every
# process, the ARI of each resolution's consensus classes against the
# groups, whether the 0.5% group is found, what best_k() chose and why,
# and the cost of reference data at this size.
#
#   OPENBLAS_NUM_THREADS=1 taskset -c 4,5 Rscript bench/atlas.R cells [reps] [references] [stop]
#   OPENBLAS_NUM_THREADS=1 taskset -c 4,5 Rscript bench/atlas.R cells stages
#
# `cells`: 1e5, 1e6, ...; `reps` 20; `references` 0 (with 1 or more, their
# cost is measured: a reference is the same resamplings on Gaussian data of
# the same size). `stop`: minutes after which the resamplings are cut short
# (the run then stops with what the first resamplings took, from which the
# whole run is estimated; 0: never). Run from the repository root after
# `make install`; taskset pins the main process and its two workers, which
# inherit its cores. `stages`: the stages after the resamplings alone
# (landmarks, the items against them, the separation test), on labels made
# from the groups without clustering (labels_from_groups()), in minutes
# where the clusterings of a million cells take an hour.
suppressPackageStartupMessages(library(Quillmar, lib.loc = "build/rlib"))
source("bench/common.R")
args <- commandArgs(TRUE)
number <- function(i, default) if (length(args) >= i) as.numeric(args[i]) else default
cells <- number(1L, 1e5)
stages_only <- identical(args[2L], "stages")
if (stages_only) args <- args[1L]
reps <- number(2L, 20)
references <- number(3L, 0)
stop_minutes <- number(4L, 0)
grid <- c(0.1, 0.3, 0.5, 1, 2)
processor_line(c(paste("igraph", utils::packageVersion("igraph")),
                 paste("BiocNeighbors", utils::packageVersion("BiocNeighbors")),
                 paste("CPUs", paste(parallel::mcaffinity() - 1L, collapse = ",")),
                 format(Sys.Date())))

# ---- the data ---------------------------------------------------------------

# 12 groups in 30 dimensions, of 20, 15, 12, 10, 9, 8, 7, 6, 5, 4, 3.5 and
# 0.5% of the cells. Group g's centre lies 8 from the origin on axis g,
# so two groups' centres are 11.3 apart, except for two close pairs: group
# 3's centre is group 2's moved 4.5 along axis 13, and group 7's is group
# 6's moved 4.5 along axis 14 (the 0.5% group, 12, stands alone). Every
# group has a gradient: its cells spread evenly over a segment of length 6
# along an axis of its own (axes 15 to 26), as a differentiation
# trajectory would, so a group is a long thin cloud, not a ball. Unit
# Gaussian noise in all 30 dimensions. Generated in blocks, so that 10^6
# cells take the 240 MB of the matrix and little more.
atlas_groups <- function(cells, seed = 1) {
  set.seed(seed)
  shares <- c(0.2, 0.15, 0.12, 0.1, 0.09, 0.08, 0.07, 0.06, 0.05, 0.04, 0.035, 0.005)
  sizes <- round(cells * shares)
  sizes[1L] <- cells - sum(sizes[-1L])
  truth <- rep(seq_along(shares), sizes)
  centres <- 8 * diag(30)[1:12, ]
  centres[3L, ] <- centres[2L, ] + 4.5 * diag(30)[13L, ]
  centres[7L, ] <- centres[6L, ] + 4.5 * diag(30)[14L, ]
  gradients <- diag(30)[15:26, ]
  x <- matrix(0, cells, 30)
  for (first in seq(1, cells, by = 1e5)) {
    rows <- first:min(cells, first + 1e5 - 1)
    g <- truth[rows]
    x[rows, ] <- centres[g, ] + 6 * (stats::runif(length(rows)) - 0.5) * gradients[g, ] +
      matrix(stats::rnorm(length(rows) * 30), length(rows))
  }
  rownames(x) <- paste0("cell", seq_len(cells))
  list(x = x, truth = truth, small = 12L)
}

# What the resamplings of a run would give, without clustering: each draws
# 80% of the cells, labelled by their group but for 0.2% of them put in
# another group at random; at the highest resolution the largest group is
# split in two, as Leiden splits a long group there. Every drawn cell
# labelled, as Leiden labels them, so that pairs sampled together are read
# off the draws.
labels_from_groups <- function(truth, reps, grid, seed = 2) {
  set.seed(seed)
  n <- length(truth)
  drawn <- matrix(0L, reps, n)
  labels <- stats::setNames(lapply(grid, function(g) drawn), grid)
  for (r in seq_len(reps)) {
    items <- sort(sample.int(n, round(0.8 * n)))
    drawn[r, items] <- 1L
    for (i in seq_along(grid)) {
      own <- truth[items]
      moved <- sample.int(length(items), round(0.002 * length(items)))
      own[moved] <- sample.int(max(truth), length(moved), TRUE)
      if (i == length(grid)) own[own == 1L & seq_along(own) %% 2L == 0L] <- max(truth) + 1L
      labels[[i]][r, items] <- own
    }
  }
  namespace <- asNamespace("Quillmar")
  namespace$new_sampling(labels, drawn, rep(FALSE, length(grid)),
                         namespace$new_grid("resolution", grid),
                         failed_rows = lapply(labels, function(m) integer(0)))
}

# ---- where the time goes --------------------------------------------------------

# The package's stages, timed from this process by wrapping its functions
# in the namespace (the workers run their own, unwrapped): a stage called
# within another is counted under it, as "outer / inner".
stages <- c(resample_methods = "resampling and clustering",
            engine_share.engine_cluster = "data sent to the workers",
            summarise_run = "summaries through landmarks",
            sampling_of_items = "landmarks' labels",
            consensus_records = "landmarks' consensus (trees, CDF, PAC)",
            landmark_consensus = "items against the landmark classes",
            landmark_jackknife = "PAC's jackknife",
            reference_pac = "references",
            consensus_pac = "references' PAC",
            new_consensus_cluster = "the result",
            cluster_separation = "separation test")
seconds <- new.env()
open_stages <- character(0)
namespace <- asNamespace("Quillmar")
for (name in names(stages)) local({
  f <- get(name, envir = namespace)
  label <- stages[[name]]
  timed <- function(...) {
    key <- paste(c(open_stages, label), collapse = " / ")
    open_stages <<- c(open_stages, label)
    start <- proc.time()[[3L]]
    on.exit({
      open_stages <<- open_stages[-length(open_stages)]
      seconds[[key]] <- c(seconds[[key]], 0)[1L] + proc.time()[[3L]] - start
    })
    f(...)
  }
  utils::assignInNamespace(name, timed, namespace)
})
# S3 methods are found in the namespace's registry, not its bindings.
registerS3method("engine_share", "engine_cluster", get("engine_share.engine_cluster", namespace),
                 envir = namespace)

# The peak resident memory (VmHWM) of this process, and of each worker.
peak_gib <- function() as.numeric(gsub("[^0-9]", "", grep("^VmHWM", readLines("/proc/self/status"),
                                                             value = TRUE))) / 2^20

# ---- the run ------------------------------------------------------------------

data <- atlas_groups(cells)
cat(sprintf("%d cells x 30: %s; group sizes %s\n", cells,
            format(structure(object.size(data$x), class = "object_size"), units = "MB"),
            paste(tabulate(data$truth), collapse = " ")))
# The workers' output comes here, with each subsample's time.
cl <- parallel::makePSOCKcluster(2L, outfile = "")
worker_cores <- unlist(parallel::clusterCall(cl, function()
  paste(parallel::mcaffinity() - 1L, collapse = ",")))
cat(sprintf("workers' CPUs: %s\n", paste(worker_cores, collapse = "; ")))
# Each worker says how long each subsample took, and of that the graph
# (of which its edges, snn_edges(); the rest is the neighbour search) and
# Leiden at every resolution, where the package has those functions;
# cut short, the first subsample to end after `stop_minutes` stops the run.
invisible(parallel::clusterCall(cl, function(minutes, library) {
  .libPaths(c(library, .libPaths()))
  ns <- asNamespace("Quillmar")
  spent <- new.env()
  for (name in intersect(c("snn_graph", "snn_edges", "leiden_labels"), ls(ns))) local({
    own <- name
    f <- get(own, ns)
    utils::assignInNamespace(own, function(...) {
      start <- proc.time()[[3L]]
      on.exit(spent[[own]] <- c(spent[[own]], 0)[1L] + proc.time()[[3L]] - start)
      f(...)
    }, ns)
  })
  f <- get("label_subsample", ns)
  begun <- proc.time()[[3L]]
  utils::assignInNamespace("label_subsample", function(...) {
    start <- proc.time()[[3L]]
    for (name in ls(spent)) spent[[name]] <- 0
    out <- f(...)
    parts <- unlist(as.list(spent))
    cat(sprintf("worker %d: subsample clustered in %.1f s (%s; VmHWM %s)\n", Sys.getpid(),
                proc.time()[[3L]] - start,
                paste(sprintf("%s %.1f s", names(parts), parts), collapse = ", "),
                sub("VmHWM:\\s*", "", grep("^VmHWM", readLines("/proc/self/status"), value = TRUE))))
    if (minutes > 0 && proc.time()[[3L]] - begun > 60 * minutes) stop("cut short")
    out
  }, ns)
  TRUE
}, stop_minutes, normalizePath("build/rlib")))
# The stages' seconds, each stage within another under it.
stage_table <- function(total) {
  counted <- unlist(as.list(seconds))
  top <- counted[!grepl(" / ", names(counted))]
  table <- data.frame(stage = c(names(counted), "the rest"),
                      seconds = c(counted, total - sum(top)))
  outer <- match(sub(" / .*", "", table$stage), c(stages, "the rest"))
  table <- table[order(outer, nchar(table$stage)), ]
  cat(sprintf("%-92s %8.1f s %6.1f%%\n", table$stage, table$seconds,
              100 * table$seconds / total), sep = "")
  invisible(counted)
}
peaks_line <- function() {
  peaks <- c(main = peak_gib(), unlist(parallel::clusterCall(cl, peak_gib)))
  cat(sprintf("peak memory (VmHWM, GiB): main %.2f, workers %s\n", peaks[1L],
              paste(sprintf("%.2f", peaks[-1L]), collapse = ", ")))
}

if (stages_only) {
  sampling <- labels_from_groups(data$truth, reps, grid)
  engine <- namespace$engine_of(cl, NULL)
  landmarks <- namespace$draw_landmarks(cells, 5000L, namespace$landmark_stream(
    namespace$resampling_streams(reps, 1)))
  total <- system.time({
    records <- namespace$summarise_run(sampling, namespace$consensus_settings(
      "average", c(0.1, 0.9), FALSE, 5000L), landmarks, rownames(data$x), FALSE, engine, NULL)
    classes <- vapply(records, `[[`, integer(cells), "classes")
    separation <- namespace$cluster_separation(namespace$clustering_data(data$x, NULL),
                                               classes, "euclidean")
  })[[3L]]
  peaks_line()
  parallel::stopCluster(cl)
  cat(sprintf("%d cells, labels of %d resamplings made from the groups, %d resolutions, 5000 landmarks, 2 workers: the stages after the resamplings %.0f s (%.1f min)\n",
              cells, reps, length(grid), total, total / 60))
  stage_table(total)
  cat(sprintf("ARI of the classes against the groups: %s\n",
              paste(sprintf("%.3f", apply(classes, 2L, adjusted_rand, data$truth)), collapse = ", ")))
  quit(save = "no")
}

total <- system.time(r <- tryCatch(consensus_cluster(
  data$x, cluster = "leiden", resolution = grid, reps = reps, seed = 1, cl = cl,
  reference = references, progress = FALSE), error = function(e) e))[[3L]]
peaks_line()
parallel::stopCluster(cl)
if (inherits(r, "error")) {
  cat(sprintf("run stopped after %.0f s: %s\n", total, conditionMessage(r)))
  quit(save = "no")
}

print(r)
cat(sprintf("\n%d cells, %d resamplings, %d resolutions, %d landmarks, %d references, 2 workers: %.0f s (%.1f min)\n",
            cells, reps, length(grid), length(r$landmarks), references, total, total / 60))
counted <- stage_table(total)

# ---- against the groups ---------------------------------------------------------

# Jaccard index of every consensus class against every group.
jaccard <- function(classes, truth) {
  both <- table(classes, truth)
  both / (outer(rowSums(both), colSums(both), "+") - both)
}
cat("\nresolution  k   ARI   small group: best class, Jaccard, found\n")
for (i in seq_along(grid)) {
  j <- jaccard(r$classes[, i], data$truth)
  best_group <- apply(j, 1L, which.max)
  own <- which(best_group == data$small)
  score <- if (length(own)) max(j[own, data$small]) else 0
  cat(sprintf("%-10s %2d  %.3f  %s, %.2f, %s\n", format(grid[i]), r$summary$k[i],
              adjusted_rand(r$classes[, i], data$truth),
              if (length(own)) rownames(j)[own[which.max(j[own, data$small])]] else "none",
              score, if (score >= 0.5) "yes" else "no"))
}

# ---- choosing the resolution ---------------------------------------------------

best <- best_k(r)
cat(sprintf("\nbest_k(): %s (%s)\n",
            if (is.na(best)) "none" else sprintf("resolution %s, k = %d", format(attr(best, "resolution")), best),
            attr(best, "method")))
if (!is.null(attr(best, "reason"))) cat("why:", attr(best, "reason"), "\n")
print(r$separation)
if (!is.null(r$summary$p_adjusted))
  print(r$summary[, c("resolution", "k", "pac", "pac_reference", "rcsi", "p_adjusted")])

# ---- references at this size ----------------------------------------------------

resampling <- counted[["resampling and clustering"]]
if (references > 0) {
  cat(sprintf("references: %.0f s for %d, %.0f s each (the data's resamplings %.0f s)\n",
              counted[["references"]], references, counted[["references"]] / references,
              resampling))
} else {
  cat(sprintf("references (not run): each repeats the resamplings on Gaussian data of this size, at least the data's %.0f s (%.1f min); the neighbour search is slower on them (bench/README.md, \"A million cells\")\n",
              resampling, resampling / 60))
}
cat(sprintf("the result: %s; labels %s\n",
            format(object.size(r), units = "MB"),
            format(structure(sum(vapply(r$labels, object.size, 0)), class = "object_size"),
                   units = "MB")))
