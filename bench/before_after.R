# The package before and after a change, side by side in one run: the same
# workloads timed with the package installed in two libraries.
#
#   OPENBLAS_NUM_THREADS=1 Rscript bench/before_after.R CASE [BEFORE_LIB] [AFTER_LIB]
#
# CASE: hclust128, pearson128, pam128, all128, loop, compare2000, engines6000, or all.
# BEFORE_LIB (default /tmp/before/lib): the last landed commit, installed by
#   mkdir -p /tmp/before/lib &&
#     git worktree add /tmp/before/src "$(git rev-parse HEAD)" &&
#     R CMD INSTALL --library=/tmp/before/lib /tmp/before/src
# (run from the repository before changing anything; `git worktree remove
# /tmp/before/src` when done).
# AFTER_LIB (default build/rlib): the work tree's package, installed by
# `make install`.
#
# Every timing runs in a fresh Rscript (R_LIBS set to its library, so that
# workers started from it load the same version), which loads
# library(Quillmar, lib.loc = LIB), makes the data untimed, times the call
# and saves the seconds and the result's user-visible components to an .rds
# in a temporary folder: for consensus_cluster() $summary, $classes,
# $item_consensus and $cluster_consensus, for co_label_counts() the whole
# object. Runs alternate before, after, before, after...; each side's median
# is reported, with before / after (above 1: after is faster) and whether
# every run's result is identical() to the first.
#
# Cases (the workloads of the scripts named):
#   hclust128    128 items x 5,000 features, three groups like an expression
#                set; consensus_cluster(k = 2:6, reps = 50, cluster = "hclust")
#   pearson128   the same with distance = "pearson"
#   pam128       the same with cluster = "pam"
#   all128       the ALL leukaemia set (r-bioc-all), 128 samples x the 5,000
#                genes of highest MAD, hclust and pam as above
#   loop         co_label_counts() on the four label shapes of
#                `bench/engines.R loop`, warm (median of five calls after one)
#   compare2000  Quillmar's side of `bench/consensus_cluster.R compare km 2000`:
#                2,000 items x 50 features, k-means, 100 resamplings of 80%
#   engines6000  `bench/engines.R dist6000`: a dist of 6,000 items, hclust,
#                16 resamplings, k = 2:3, in one process and on two PSOCK
#                workers (cluster start and stop timed, as there)
#
# Settings, from the environment:
#   QUILLMAR_BENCH_TINY=1     every case shrunk to seconds, to try the script
#   QUILLMAR_BENCH_REPS=n     runs of each side (3)
#   QUILLMAR_BENCH_ENGINES=all  engines6000 also on BiocParallel SnowParam(2),
#                             MulticoreParam(2) and future multisession (2),
#                             as the engines table has them; engines whose
#                             package is missing are skipped, with a note

tiny <- identical(Sys.getenv("QUILLMAR_BENCH_TINY"), "1")
size <- function(full, small) if (tiny) small else full
with_commas <- function(n) format(n, big.mark = ",", scientific = FALSE)

# ---- data --------------------------------------------------------------------

# Items in well-separated groups, one row per item (bench/engines.R and
# bench/consensus_cluster.R: group centres with sd 3, unit noise).
simulate <- function(items, features, groups = 3L) {
  set.seed(1)
  centres <- matrix(rnorm(groups * features, sd = 3), groups, features)
  centres[rep_len(seq_len(groups), items), ] + matrix(rnorm(items * features), items, features)
}

# Like a log-scale expression set, one row per sample: each gene its own
# level, a tenth of the genes shifted between three groups, unit noise.
expression_like <- function(items, features, groups = 3L) {
  set.seed(1)
  level <- rnorm(features, mean = 8, sd = 2)
  shift <- matrix(rnorm(groups * features, sd = 1.5), groups, features)
  shift[, -seq_len(features %/% 10L)] <- 0
  sweep(shift[rep_len(seq_len(groups), items), ], 2L, level, "+") +
    matrix(rnorm(items * features), items, features)
}

# The label shapes of `bench/engines.R loop`: clusterings, items, largest
# label; drawn one after the other from set.seed(1), as there.
loop_shapes <- size(
  list(c(1000, 2000, 10), c(1000, 2000, 50), c(50, 10000, 10), c(50000, 200, 10)),
  list(c(200, 400, 10), c(200, 400, 50), c(10, 2000, 10), c(5000, 100, 10)))

loop_labels <- function(which) {
  set.seed(1)
  for (shape in loop_shapes[seq_len(which)])
    m <- matrix(sample(0:shape[3], shape[1] * shape[2], replace = TRUE), shape[1])
  m
}

# ---- what is compared --------------------------------------------------------

consensus_components <- function(r)
  lapply(c(summary = "summary", classes = "classes", item_consensus = "item_consensus",
           cluster_consensus = "cluster_consensus"), function(name) r[[name]])
whole <- function(r) list(whole = r)

# ---- engines, as in bench/engines.R (each made and stopped within its timing) --

engines <- list(
  serial = list(name = "one process", package = NULL, run = function(run) run(NULL)),
  psock = list(name = "parallel PSOCK, 2 workers", package = "parallel", run = function(run) {
    cl <- parallel::makePSOCKcluster(2)
    on.exit(parallel::stopCluster(cl))
    run(cl)
  }),
  snow = list(name = "BiocParallel SnowParam(2)", package = "BiocParallel",
              run = function(run) run(BiocParallel::SnowParam(2))),
  multicore = list(name = "BiocParallel MulticoreParam(2)", package = "BiocParallel",
                   run = function(run) run(BiocParallel::MulticoreParam(2))),
  future = list(name = "future multisession, 2 workers", package = "future", run = function(run) {
    old <- future::plan(future::multisession, workers = 2)
    on.exit(future::plan(old))
    run("future")
  }))

# ---- the workloads of each case ----------------------------------------------
# A workload: its id (for the child), a label, make() for the untimed data,
# run(data) for the timed call, components() of the result to compare, and warm
# (one untimed call, then the median of five).

workload <- function(id, label, make, run, components = consensus_components, warm = FALSE)
  list(id = id, label = label, make = make, run = run, components = components, warm = warm)

expression_workload <- function(id, what, ...) {
  items <- size(128L, 24L)
  features <- size(5000L, 200L)
  reps <- size(50L, 5L)
  workload(id, sprintf("%d x %s, k = 2:6, %d resamplings, %s", items, with_commas(features), reps, what),
           make = function() expression_like(items, features),
           run = function(x) consensus_cluster(x, k = 2:6, reps = reps, seed = 1, progress = FALSE, ...))
}

# The ALL leukaemia set (Debian's r-bioc-all): 128 samples, the 5,000 genes
# of highest MAD, median-centred, as ConsensusClusterPlus's vignette
# prepares it; samples are the items.
all_leukaemia <- function() {
  suppressPackageStartupMessages(library(ALL))
  utils::data("ALL", package = "ALL", envir = environment())
  d <- Biobase::exprs(ALL)
  d <- d[rev(order(apply(d, 1L, stats::mad)))[seq_len(size(5000L, 200L))], ]
  t(sweep(d, 1L, apply(d, 1L, stats::median)))
}

all_workload <- function(id, what, ...) {
  reps <- size(50L, 5L)
  workload(id, sprintf("ALL, 128 x %s, k = 2:6, %d resamplings, %s",
                       with_commas(size(5000L, 200L)), reps, what),
           make = all_leukaemia,
           run = function(x) consensus_cluster(x, k = 2:6, reps = reps, seed = 1, progress = FALSE, ...))
}

loop_workloads <- function() lapply(seq_along(loop_shapes), function(i) {
  shape <- loop_shapes[[i]]
  workload(sprintf("loop/%d", i),
           sprintf("co_label_counts, %d x %d, labels 0..%d (warm)", shape[1], shape[2], shape[3]),
           make = function() loop_labels(i), run = function(m) co_label_counts(m),
           components = whole, warm = TRUE)
})

compare_workload <- function() {
  items <- size(2000L, 200L)
  reps <- size(100L, 10L)
  workload("compare2000",
           sprintf("%s x 50, k-means, k = 2:6, %d resamplings of 80%%", with_commas(items), reps),
           make = function() simulate(items, 50L),
           run = function(x) consensus_cluster(x, k = 2:6, reps = reps, p_item = 0.8, seed = 1,
                                               cluster = "kmeans", progress = FALSE))
}

engine_workloads <- function() {
  items <- size(6000L, 300L)
  reps <- size(16L, 4L)
  lapply(names(engines), function(engine) {
    workload(sprintf("engines6000/%s", engine),
             sprintf("dist of %s, hclust, k = 2:3, %d resamplings: %s",
                     with_commas(items), reps, engines[[engine]]$name),
             make = function() dist(simulate(items, 20L)),
             run = function(d) engines[[engine]]$run(function(cl)
               consensus_cluster(d, k = 2:3, reps = reps, cluster = "hclust", seed = 1, cl = cl,
                                 progress = FALSE)))
  })
}

cases <- list(
  hclust128 = list(expression_workload("hclust128", "hclust", cluster = "hclust")),
  pearson128 = list(expression_workload("pearson128", "hclust, pearson", cluster = "hclust",
                                        distance = "pearson")),
  pam128 = list(expression_workload("pam128", "pam", cluster = "pam")),
  all128 = if (requireNamespace("ALL", quietly = TRUE))
    list(all_workload("all128/hclust", "hclust", cluster = "hclust"),
         all_workload("all128/pam", "pam", cluster = "pam")),
  loop = loop_workloads(),
  compare2000 = list(compare_workload()),
  engines6000 = engine_workloads())

workload_by_id <- function(id) {
  all <- unlist(cases, recursive = FALSE)
  found <- match(id, vapply(all, `[[`, "", "id"))
  if (is.na(found)) stop("unknown workload ", id)
  all[[found]]
}

# ---- the child: one timing in a fresh R ---------------------------------------

# Wall-clock seconds of expr after a garbage collection, as system.time()
# measures, on a clock finer than its milliseconds.
elapsed <- function(expr) {
  invisible(gc(verbose = FALSE))
  started <- Sys.time()
  force(expr)
  as.double(Sys.time() - started, units = "secs")
}

child <- function(id, lib, out) {
  w <- workload_by_id(id)
  suppressPackageStartupMessages(library(Quillmar, lib.loc = lib))
  loaded_from <- dirname(getNamespaceInfo("Quillmar", "path"))
  if (normalizePath(loaded_from) != normalizePath(lib))
    stop("Quillmar was loaded from ", loaded_from, ", not ", lib)
  data <- w$make()
  if (w$warm) {
    value <- w$run(data)
    seconds <- median(replicate(5L, elapsed(w$run(data))))
  } else {
    seconds <- elapsed(value <- w$run(data))
  }
  saveRDS(list(seconds = seconds, components = w$components(value)), out, compress = FALSE)
}

# ---- the parent --------------------------------------------------------------

this_script <- function()
  normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L]))

# One timing: a fresh Rscript on one library; NULL (and its log shown) if it failed.
run_child <- function(id, lib, dir) {
  out <- tempfile("result", dir, ".rds")
  log <- tempfile("log", dir, ".txt")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c("--vanilla", shQuote(this_script()), "--child", shQuote(id), shQuote(lib),
                      shQuote(out)),
                    env = paste0("R_LIBS=", shQuote(lib)), stdout = log, stderr = log)
  if (status != 0L || !file.exists(out)) {
    cat(sprintf("    %s on %s failed (status %d):\n", id, lib, status))
    writeLines(paste("    |", tail(readLines(log), 15L)))
    return(NULL)
  }
  on.exit(unlink(c(out, log)))
  readRDS(out)
}

differing_components <- function(a, b) names(a)[!mapply(identical, a, b)]

# Whether every run's result is identical to the first run's (before's).
identity_verdict <- function(differences) {
  if (!length(differences)) return("yes")
  sides <- vapply(names(differences), function(side)
    sprintf("%s: %s", side, paste(differences[[side]], collapse = ", ")), "")
  sprintf("no (differs in %s)", paste(sides, collapse = "; "))
}

# Alternating runs of one workload on both libraries.
measure <- function(w, libs, reps, dir) {
  seconds <- matrix(NA_real_, reps, length(libs), dimnames = list(NULL, names(libs)))
  first <- NULL
  differences <- list()
  failed <- FALSE
  for (r in seq_len(reps)) {
    for (side in names(libs)) {
      got <- run_child(w$id, libs[[side]], dir)
      if (is.null(got)) { failed <- TRUE; next }
      seconds[r, side] <- got$seconds
      cat(sprintf("    run %d, %-6s %10.4f s\n", r, side, got$seconds))
      if (is.null(first)) { first <- got$components; next }
      differences[[side]] <- union(differences[[side]], differing_components(first, got$components))
    }
  }
  differences <- Filter(length, differences)
  medians <- apply(seconds, 2L, median)
  shown <- function(x) sub("\\.$", "", formatC(x, digits = 3, format = "fg", flag = "#"))
  data.frame(workload = w$label, before_s = shown(medians[["before"]]),
             after_s = shown(medians[["after"]]),
             `before/after` = sprintf("%.2f", medians[["before"]] / medians[["after"]]),
             identical = if (failed) "runs failed" else identity_verdict(differences),
             check.names = FALSE)
}

has_package <- function(package, lib) nzchar(system.file(package = package, lib.loc = c(lib, .libPaths())))

# The workloads of a case that can run on both libraries; a note for the others.
runnable <- function(case, libs) {
  keep <- vapply(cases[[case]], function(w) {
    if (case != "engines6000") return(TRUE)
    engine <- sub(".*/", "", w$id)
    wanted <- if (identical(Sys.getenv("QUILLMAR_BENCH_ENGINES"), "all")) names(engines) else c("serial", "psock")
    package <- engines[[engine]]$package
    if (!engine %in% wanted) return(FALSE)
    if (is.null(package) || all(vapply(libs, has_package, TRUE, package = package))) return(TRUE)
    cat(sprintf("  skipped: %s (the %s package is not installed)\n", engines[[engine]]$name, package))
    FALSE
  }, TRUE)
  cases[[case]][keep]
}

# The commit of the source tree a library was presumably installed from: the
# worktree beside it (/tmp/before/src for /tmp/before/lib) or the repository
# holding it (build/rlib).
source_commit <- function(lib) {
  for (tree in c(file.path(dirname(lib), "src"), dirname(dirname(lib)))) {
    commit <- suppressWarnings(system2("git", c("-C", shQuote(tree), "rev-parse", "--short", "HEAD"),
                                       stdout = TRUE, stderr = FALSE))
    if (length(commit) && is.null(attr(commit, "status"))) {
      dirty <- length(system2("git", c("-C", shQuote(tree), "status", "--porcelain", "--untracked-files=no"),
                              stdout = TRUE, stderr = FALSE)) > 0L
      return(sprintf("source %s at %s%s", tree, commit, if (dirty) " with uncommitted changes" else ""))
    }
  }
  "source unknown"
}

describe_setting <- function(libs, reps) {
  cpu <- trimws(sub(".*:", "", grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1L]))
  cat(sprintf("processor: %s, %d cores\nR %s.%s; OPENBLAS_NUM_THREADS=%s; %s; %d runs of each side\n",
              cpu, parallel::detectCores(), R.version$major, R.version$minor,
              Sys.getenv("OPENBLAS_NUM_THREADS", "(unset)"), format(Sys.time(), "%Y-%m-%d %H:%M"), reps))
  if (Sys.getenv("OPENBLAS_NUM_THREADS") != "1")
    cat("WARNING: set OPENBLAS_NUM_THREADS=1 before R starts, as the benchmarks do\n")
  if (tiny) cat("QUILLMAR_BENCH_TINY=1: tiny sizes, to try the script; not figures to report\n")
  for (side in names(libs)) {
    description <- read.dcf(file.path(libs[[side]], "Quillmar", "DESCRIPTION"), c("Version", "Built"))
    cat(sprintf("%-6s %s: Quillmar %s, built %s; %s\n", side, libs[[side]], description[1L, "Version"],
                strsplit(description[1L, "Built"], "; ")[[1L]][3L], source_commit(libs[[side]])))
  }
  if (identical(normalizePath(libs[["before"]]), normalizePath(libs[["after"]])))
    cat("NOTE: both sides use the same library\n")
}

check_library <- function(lib, side) {
  if (file.exists(file.path(lib, "Quillmar", "DESCRIPTION"))) return(invisible())
  how <- if (side == "before")
    paste("make it from the last landed commit: mkdir -p /tmp/before/lib &&",
          "git worktree add /tmp/before/src \"$(git rev-parse HEAD)\" &&",
          "R CMD INSTALL --library=/tmp/before/lib /tmp/before/src")
  else "install the work tree's package with `make install` (build/rlib)"
  stop(sprintf("no Quillmar in %s (%s); %s", lib, side, how), call. = FALSE)
}

main <- function(args) {
  usage <- "usage: OPENBLAS_NUM_THREADS=1 Rscript bench/before_after.R CASE [BEFORE_LIB] [AFTER_LIB]"
  if (!length(args) || !args[1L] %in% c(names(cases), "all"))
    stop(usage, "\nCASE: ", paste(c(names(cases), "all"), collapse = ", "), call. = FALSE)
  root <- dirname(dirname(this_script()))
  libs <- c(before = if (length(args) >= 2L) args[2L] else "/tmp/before/lib",
            after = if (length(args) >= 3L) args[3L] else file.path(root, "build", "rlib"))
  for (side in names(libs)) check_library(libs[[side]], side)
  libs <- vapply(libs, normalizePath, "")
  reps <- as.integer(Sys.getenv("QUILLMAR_BENCH_REPS", "3"))
  describe_setting(libs, reps)
  dir <- tempfile("before_after")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  rows <- list()
  for (case in if (args[1L] == "all") names(cases) else args[1L]) {
    cat(sprintf("\n%s\n", case))
    for (w in runnable(case, libs)) {
      cat(sprintf("  %s\n", w$label))
      rows[[length(rows) + 1L]] <- cbind(case = case, measure(w, libs, reps, dir))
    }
  }
  cat("\nMedians in seconds; before/after above 1: after is faster\n")
  options(width = 250)
  print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
}

args <- commandArgs(trailingOnly = TRUE)
if (identical(args[1L], "--child")) child(args[2L], args[3L], args[4L]) else main(args)
