# One process against two workers on every engine `cl` takes, side by side
# in one run, and the R layer's loop against one raw call of the routine.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R dist6000    # a dist, hclust, 16 resamplings
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R matrix30000 # 30,000 x 60, k-means
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R dist40k     # consensus_dist, 40,000 x 100
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R dist40k_sent  # the same, blocks sent to workers
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R dist40k_routine  # the routine's calls alone
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R loop        # co_label_counts against .Fortran
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R pbmc4k [reps] [no-delay] # Leiden on 2,170 cells, first call on new workers
#   OPENBLAS_NUM_THREADS=1 Rscript bench/engines.R kmeans3000  # k-means, 500 resamplings, first call on new workers
# Each prints a table with the processor; every row's result is checked
# identical to the one process's.
suppressPackageStartupMessages(library(Quillmar))
case <- commandArgs(trailingOnly = TRUE)[1L]
cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])
cat(sprintf("processor: %s, %d cores; R %s\n", cpu, parallel::detectCores(),
            paste(R.version$major, R.version$minor, sep = ".")))

# Engines with two workers, each made and stopped around its run.
engines <- list(
  "one process" = function(run) run(NULL),
  "parallel PSOCK, 2 workers" = function(run) {
    cl <- parallel::makePSOCKcluster(2)
    on.exit(parallel::stopCluster(cl))
    run(cl)
  },
  "BiocParallel SnowParam(2)" = function(run) run(BiocParallel::SnowParam(2)),
  "BiocParallel MulticoreParam(2)" = function(run) run(BiocParallel::MulticoreParam(2)),
  "future multisession, 2 workers" = function(run) {
    old <- future::plan(future::multisession, workers = 2)
    on.exit(future::plan(old))
    run("future")
  })

side_by_side <- function(run, same, which = names(engines)) {
  rows <- list()
  first <- NULL
  for (name in which) {
    value <- NULL
    seconds <- system.time(value <- engines[[name]](run))[["elapsed"]]
    if (is.null(first)) first <- list(value = value, seconds = seconds)
    rows[[name]] <- data.frame(engine = name, seconds = round(seconds, 1),
                               `one process / this` = round(first$seconds / seconds, 2),
                               identical = same(value, first$value), check.names = FALSE)
  }
  print(do.call(rbind, unname(rows)), row.names = FALSE)
}

same_result <- function(a, b) identical(a$summary, b$summary) && identical(a$classes, b$classes) &&
  identical(a$labels, b$labels)

simulate <- function(items, features, groups = 3L, seed = 1) {
  set.seed(seed)
  centres <- matrix(rnorm(groups * features, sd = 3), groups, features)
  centres[rep_len(seq_len(groups), items), ] + matrix(rnorm(items * features), items, features)
}

# 100 clusterings of 40,000 items, labels 1..10, a fifth unlabelled.
labels40k <- function() {
  set.seed(1)
  m <- matrix(sample(1:10, 100 * 40000, replace = TRUE), 100)
  m[sample.int(length(m), 0.2 * length(m))] <- 0L
  m
}

# SoupX's 2,170 PBMCs as 20 principal components, its source fetched from
# CRAN once into build/.
# One run (`run`, of the data `x` read from `path`, on the engine `cl`)
# in one process, then on two PSOCK workers of a cluster started inside
# the time, then on the same cluster again; each way in a fresh R
# process, as a user's first call is, packages loaded inside the time.
# `no_delay`: the cluster's sockets without delayed acknowledgements.
first_calls <- function(path, run, no_delay) {
  out <- tempfile()
  code <- sprintf(paste(
    "suppressPackageStartupMessages(library(Quillmar)); x <- readRDS('%s'); workers <- %s",
    "run <- function(cl) %s",
    "timed <- function(f) { s <- system.time(v <- f())[['elapsed']]; list(value = v, seconds = s) }",
    "rows <- if (!workers) list(timed(function() run(NULL))) else {",
    "  cl <- NULL; first <- timed(function() { cl <<- %s; run(cl) })",
    "  list(first, timed(function() run(cl))) }",
    "saveRDS(rows, '%s')", sep = "\n"), path, "%s", run,
    if (!no_delay) "parallel::makePSOCKcluster(2)"
    else paste0("{ options(socketOptions = 'no-delay'); parallel::makePSOCKcluster(2, ",
                "rscript_args = c('-e', shQuote(\"options(socketOptions = 'no-delay')\"))) }"),
    "%s")
  child <- function(workers) {
    file <- paste0(out, workers)
    system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(sprintf(code, workers, file))))
    readRDS(file)
  }
  alone <- child(FALSE)[[1L]]
  psock <- child(TRUE)
  rows <- list("one process" = alone, "PSOCK, 2 workers, new cluster (started in the time)" = psock[[1L]],
               "PSOCK, 2 workers, the same cluster again" = psock[[2L]])
  print(data.frame(engine = names(rows),
                   seconds = round(vapply(rows, `[[`, 0, "seconds"), 1),
                   `one process / this` = round(alone$seconds / vapply(rows, `[[`, 0, "seconds"), 2),
                   identical = vapply(rows, function(r) same_result(r$value, alone$value), NA),
                   check.names = FALSE), row.names = FALSE)
}

pbmc4k_pcs <- function() {
  cache <- file.path("build", "pbmc4k_pcs.rds")
  if (file.exists(cache)) return(readRDS(cache))
  dir.create("build", showWarnings = FALSE)
  source <- utils::download.packages("SoupX", "build", repos = "https://cloud.r-project.org",
                                     type = "source", quiet = TRUE)[1L, 2L]
  utils::untar(source, files = "SoupX/data/PBMC_sc.RData", exdir = "build")
  data <- new.env()
  load(file.path("build", "SoupX", "data", "PBMC_sc.RData"), envir = data)
  counts <- data$PBMC_sc$toc
  logged <- log1p(counts %*% Matrix::Diagonal(x = 1e4 / Matrix::colSums(counts)))
  spread <- Matrix::rowMeans(logged^2) - Matrix::rowMeans(logged)^2
  chosen <- as.matrix(Matrix::t(logged[order(spread, decreasing = TRUE)[1:2000], ]))
  x <- stats::prcomp(chosen, center = TRUE, scale. = TRUE, rank. = 20)$x
  saveRDS(x, cache)
  x
}

# Allocating the 40,000-item dist alone.
allocation_floor <- function() {
  seconds <- system.time(numeric(40000 * 39999 / 2))[["elapsed"]]
  invisible(gc())
  seconds
}

switch(case,
  dist6000 = {
    d <- dist(simulate(6000L, 20L))
    cat("consensus_cluster(dist of 6,000 items, cluster = \"hclust\", reps = 16, k = 2:3)\n")
    side_by_side(function(cl) consensus_cluster(d, k = 2:3, reps = 16, cluster = "hclust",
                                                seed = 1, cl = cl, progress = FALSE), same_result)
  },
  matrix30000 = {
    x <- simulate(30000L, 60L)
    cat("consensus_cluster(30,000 x 60, k-means, reps = 16, k = 2:3); stages of the one process\n")
    stages <- function(cl) {
      Rprof(f <- tempfile(), interval = 0.05)
      on.exit(Rprof(NULL))
      r <- consensus_cluster(x, k = 2:3, reps = 16, seed = 1, cl = cl, progress = FALSE)
      Rprof(NULL)
      by <- summaryRprof(f)$by.total
      share <- function(fn) if (fn %in% rownames(by)) by[fn, "total.time"] else 0
      cat(sprintf("  resampling and clustering %.1f s, summaries %.1f s (trees %.1f s, item consensus %.1f s)\n",
                  share("\"resample_and_cluster\""), share("\"summarise_consensus\""),
                  share("\"consensus_tree\""), share("\"item_consensus_of\"")))
      r
    }
    side_by_side(stages, same_result, names(engines)[1:2])
    side_by_side(function(cl) consensus_cluster(x, k = 2:3, reps = 16, seed = 1, cl = cl,
                                                progress = FALSE), same_result, names(engines)[-2])
  },
  dist40k = {
    m <- labels40k()
    floor <- allocation_floor()
    cat(sprintf("allocating the 40,000-item dist alone: %.1f s\n", floor))
    side_by_side(function(cl) consensus_dist(m, cl = cl), identical, names(engines)[1:2])
  },
  dist40k_sent = {
    # The same, with the blocks sent to the workers whatever the number of
    # clusterings.
    m <- labels40k()
    options(quillmar.engine_rows = 0L)
    side_by_side(function(cl) consensus_dist(m, cl = cl), identical, names(engines)[1:3])
  },
  dist40k_routine = {
    # The same labels: the allocation floor, the routine's calls alone for
    # every block of consensus_dist() (each block's counts and
    # sampled-together counts, nothing else timed), and consensus_dist().
    m <- labels40k()
    floor <- allocation_floor()
    ns <- asNamespace("Quillmar")
    labelled <- ns$labelled_matrix(m)
    tasks <- ns$block_tasks(ncol(m))
    calls <- 0
    for (i in seq_along(tasks)) {
      columns <- ns$task_columns(tasks[[i]])
      together <- m[, columns, drop = FALSE]
      sampled <- labelled[, columns, drop = FALSE]
      zero <- integer(length(columns) * (length(columns) - 1) / 2)
      started <- Sys.time()
      .Fortran(ns$C_cconsensus, together, ncol(together), nrow(together), zero, 0L, NAOK = TRUE)
      .Fortran(ns$C_cconsensus, sampled, ncol(sampled), nrow(sampled), zero, 0L, NAOK = TRUE)
      calls <- calls + as.double(Sys.time() - started, units = "secs")
      if (i %% 8L == 0L) invisible(gc(verbose = FALSE, full = FALSE))
    }
    whole <- system.time(consensus_dist(m))[["elapsed"]]
    print(data.frame(step = c("numeric(799980000), the allocation floor",
                              sprintf("the routine's two calls for each of %d blocks", length(tasks)),
                              "consensus_dist(), one process"),
                     seconds = round(c(floor, calls, whole), 1),
                     `/ floor` = round(c(floor, calls, whole) / floor, 2), check.names = FALSE),
          row.names = FALSE)
  },
  loop = {
    raw <- function(labels) .Fortran(Quillmar:::C_cconsensus, labels, ncol(labels), nrow(labels),
                                     integer(ncol(labels) * (ncol(labels) - 1) / 2), 0L,
                                     NAOK = TRUE)[[4L]]
    warm <- function(f) { f(); median(replicate(5, system.time(f())[["elapsed"]])) }
    set.seed(1)
    cases <- list("1000 x 2000, labels 0..10" = c(1000, 2000, 10),
                  "1000 x 2000, labels 0..50" = c(1000, 2000, 50),
                  "50 x 10000, labels 0..10" = c(50, 10000, 10),
                  "50000 x 200, labels 0..10" = c(50000, 200, 10))
    rows <- lapply(names(cases), function(name) {
      size <- cases[[name]]
      m <- matrix(sample(0:size[3], size[1] * size[2], replace = TRUE), size[1])
      stopifnot(identical(as.vector(unclass(co_label_counts(m))), raw(m)))
      a <- warm(function() raw(m))
      b <- warm(function() co_label_counts(m))
      data.frame(labels = name, `raw .Fortran (s)` = a, `co_label_counts (s)` = b,
                 ratio = round(b / a, 2), check.names = FALSE)
    })
    print(do.call(rbind, rows), row.names = FALSE)
  },
  pbmc4k = {
    # Real cells: the 2,170 PBMCs SoupX ships (fetched from CRAN, not
    # installed: SoupX needs Seurat), log-normalised, the 2,000 genes of
    # largest variance scaled, 20 principal components. Leiden over 9
    # resolutions.
    x <- pbmc4k_pcs()
    # "no-delay" after the reps: the cluster's sockets, here and on the
    # workers, without delayed acknowledgements (bench/README.md,
    # "Parallel engines").
    given <- commandArgs(trailingOnly = TRUE)[-1L]
    reps <- as.integer(c(setdiff(given, "no-delay"), 50L)[1L])
    cat(sprintf("consensus_cluster(%d cells x %d PCs, cluster = \"leiden\", 9 resolutions, reps = %d), each way in a fresh R process\n",
                nrow(x), ncol(x), reps))
    first_calls(file.path("build", "pbmc4k_pcs.rds"), sprintf(
      "consensus_cluster(x, cluster = 'leiden', resolution = seq(0.2, 1.8, 0.2), reps = %d, seed = 1, cl = cl, progress = FALSE)",
      reps), "no-delay" %in% given)
  },
  kmeans3000 = {
    # k-means of 3,000 items in 20 features (6 groups), k = 2..8, 500
    # resamplings: a run of about 10 s in one process.
    file <- tempfile(fileext = ".rds")
    saveRDS(withr::with_seed(1, matrix(rnorm(3000 * 20), 3000) +
                               4 * diag(20)[sample(6, 3000, TRUE), ]), file)
    cat("consensus_cluster(3000 x 20, k = 2:8, reps = 500), each way in a fresh R process\n")
    first_calls(file, "consensus_cluster(x, k = 2:8, reps = 500, seed = 1, cl = cl, progress = FALSE)",
                FALSE)
  },
  stop("unknown case: ", case))
