# Quillmar's routine against what R users do today, side by side in one run.
#   Rscript bench/benchmark.R <plain_loop.so> <output folder>
# Run through `make bench`, which builds the plain loop with R CMD SHLIB and
# runs this with one OpenBLAS thread, once as R runs by default and once with
# glibc's malloc.hugetlb tunable (see the README on page faults).
args <- commandArgs(trailingOnly = TRUE)
plain_so <- args[1]
out_dir <- args[2]
bench_dir <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
suppressPackageStartupMessages({
  library(Quillmar)
  library(ConsensusClusterPlus)
})
dyn.load(plain_so)
cconsensus <- Quillmar:::C_cconsensus
reps <- 3L

workloads <- list(
  W1 = list(m = 1000L, n = 2000L, values = 1:5, what = "labels 1..5, 20% zeros"),
  W2 = list(m = 50L, n = 10000L, values = 1:5, what = "labels 1..5, 20% zeros"),
  W3 = list(m = 50000L, n = 200L, values = 1:5, what = "labels 1..5, 20% zeros"),
  W4 = list(m = 1000L, n = 2000L,
            values = c(2147483647L, -2147483647L, 1073741824L, -536870912L, 123456789L, NA),
            what = "6 large labels and NA, 20% zeros"),
  W5 = list(m = 1000L, n = 2000L, values = 1:50, what = "labels 1..50, 20% zeros")
)

make_labels <- function(w, seed) {
  set.seed(seed)
  L <- matrix(sample(w$values, w$m * w$n, replace = TRUE), w$m, w$n)
  L[sample.int(length(L), 0.2 * length(L))] <- 0L
  L
}

# ---- the methods: each returns the dist-order pair counts -------------------

quillmar <- function(L) {
  .Fortran(cconsensus, L, ncol(L), nrow(L), integer(ncol(L) * (ncol(L) - 1) / 2),
           0L, NAOK = TRUE)[[4L]]
}

plain_loop <- function(L) {
  .C("plain_counts", L, ncol(L), nrow(L), integer(ncol(L) * (ncol(L) - 1) / 2),
     NAOK = TRUE)[[4L]]
}

source(file.path(bench_dir, "one_hot.R"))  # one_hot_blas()

# The one-hot idiom on every core: OpenBLAS reads its thread count once, when
# it loads, so it runs in a child R started with OPENBLAS_NUM_THREADS set;
# the child times itself the same way and hands back its time and counts.
one_hot_blas_all_cores <- function(L) {
  io <- tempfile(c("labels", "result"), fileext = ".rds")
  on.exit(unlink(io))
  saveRDS(L, io[1L])
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(file.path(bench_dir, "one_hot_child.R"), io, reps),
                    env = sprintf("OPENBLAS_NUM_THREADS=%d", parallel::detectCores()))
  stopifnot(status == 0L)
  readRDS(io[2L])
}

outer_equal <- function(L) {
  acc <- matrix(0L, ncol(L), ncol(L))
  for (r in seq_len(nrow(L))) {
    x <- L[r, ]
    x[is.na(x)] <- 0L
    acc <- acc + (outer(x, x, "==") & x != 0L)
  }
  acc
}

ccp_connectivity <- function(L) {
  n <- ncol(L)
  acc <- matrix(0, n, n)
  for (r in seq_len(nrow(L))) {
    sampled <- which(!is.na(L[r, ]) & L[r, ] != 0L)
    acc <- ConsensusClusterPlus:::connectivityMatrix(L[r, sampled], acc, sampled)
  }
  acc
}

lower <- function(m) as.integer(round(m[lower.tri(m)]))

# The processor, as every table names it: the model name, and the family and
# model numbers where a virtual machine hides the name.
cpu_model <- function() {
  info <- readLines("/proc/cpuinfo", warn = FALSE)
  field <- function(name) trimws(sub(".*:", "", grep(paste0("^", name, "\\s*:"), info, value = TRUE)[1L]))
  sprintf("%s (family %s, model %s), %d cores", field("model name"), field("cpu family"),
          field("model"), parallel::detectCores())
}
blas_kernel <- if (length(args) >= 3L) args[3L] else "unknown"

methods <- list(
  "Quillmar (.Fortran)" = list(run = quillmar, counts = identity, full = TRUE),
  "plain loop (C, R's flags)" = list(run = plain_loop, counts = identity, full = TRUE),
  "one-hot tcrossprod (OpenBLAS, 1 thread)" = list(run = one_hot_blas, counts = lower, full = TRUE),
  "one-hot tcrossprod (OpenBLAS, all cores)" = list(run = one_hot_blas_all_cores, counts = lower,
                                                    full = TRUE, timed_by_child = TRUE),
  "outer(x, x, \"==\") per clustering" = list(run = outer_equal, counts = lower, full = FALSE),
  "ConsensusClusterPlus connectivityMatrix" = list(run = ccp_connectivity, counts = lower, full = FALSE)
)

# Median elapsed time of `reps` runs and the peak of R's heap above what it
# held before (gc's "max used").
measure <- function(f, L, reps) {
  # One untimed run first, so that every method meets R's heap as a session
  # that has run before does, whatever ran before it in this process.
  if (reps > 1L) invisible(f(L))
  times <- numeric(reps)
  peak <- 0
  for (i in seq_len(reps)) {
    invisible(gc(reset = TRUE))
    before <- sum(gc()[, 2L])
    times[i] <- system.time(result <- f(L))[["elapsed"]]
    peak <- max(peak, sum(gc()[, 6L]) - before)
    if (i < reps) rm(result)
  }
  list(seconds = median(times), peak_mb = peak, result = result)
}

# Per-clustering methods run on enough clusterings for about `budget`
# seconds, and their time is scaled to the whole workload.
sample_rows <- function(f, L, budget = 6) {
  probe <- system.time(f(L[1L, , drop = FALSE]))[["elapsed"]]
  max(1L, min(nrow(L), floor(budget / max(probe, 1e-4))))
}

rows <- list()
for (wname in names(workloads)) {
  w <- workloads[[wname]]
  L <- make_labels(w, seed = match(wname, names(workloads)))
  comparisons <- w$m * w$n * (w$n - 1) / 2
  cat(sprintf("\n%s: %d clusterings x %d items (%s), %.3g comparisons\n",
              wname, w$m, w$n, w$what, comparisons))
  reference <- NULL
  for (mname in names(methods)) {
    method <- methods[[mname]]
    used <- if (method$full) w$m else sample_rows(method$run, L)
    part <- L[seq_len(used), , drop = FALSE]
    r <- if (isTRUE(method$timed_by_child)) {
      child <- method$run(part)  # its peak memory is the child's, not counted
      list(seconds = child$seconds, peak_mb = NA_real_, result = child$result)
    } else {
      measure(method$run, part, if (used == w$m) reps else 1L)
    }
    counts <- method$counts(r$result)
    r$result <- NULL
    if (mname == names(methods)[1L]) reference <- counts
    expected <- if (used == w$m) reference else quillmar(part)
    stopifnot(identical(counts, expected))
    seconds <- r$seconds * w$m / used
    rows[[length(rows) + 1L]] <- data.frame(
      workload = wname, method = mname, clusterings_run = used,
      seconds = seconds, per_clustering_ms = 1000 * r$seconds / used,
      gcmp_per_s = comparisons / seconds / 1e9, peak_mb = r$peak_mb,
      stringsAsFactors = FALSE)
    cat(sprintf("  %-42s %10.3f s%s  %8.2f Gcmp/s  peak %8.1f MB\n", mname, seconds,
                if (used < w$m) sprintf(" (from %d)", used) else "           ",
                comparisons / seconds / 1e9, r$peak_mb))
  }
}
results <- do.call(rbind, rows)
q <- results$seconds[results$method == names(methods)[1L]]
names(q) <- unique(results$workload)
results$quillmar_speedup <- results$seconds / q[results$workload]
write.csv(results, file.path(out_dir, "benchmark.csv"), row.names = FALSE)

# ---- Markdown table and plot --------------------------------------------------

full_m <- sapply(workloads, `[[`, "m")[results$workload]
fmt_s <- function(s) ifelse(s >= 100, sprintf("%.0f", s), ifelse(s >= 1, sprintf("%.2f", s), sprintf("%.4f", s)))
md <- c(
  sprintf("Measured on %s, %s; OpenBLAS: %s.", cpu_model(), format(Sys.Date()), blas_kernel),
  "",
  "| workload | method | seconds | Gcmp/s | peak R memory (MB) | Quillmar faster by |",
  "|---|---|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s%s | %.2f | %s | %s |", results$workload, results$method,
          fmt_s(results$seconds),
          ifelse(results$clusterings_run < full_m,
                 sprintf(" (extrapolated from %d)", results$clusterings_run), ""),
          results$gcmp_per_s, ifelse(is.na(results$peak_mb), "(child)", sprintf("%.0f", results$peak_mb)),
          ifelse(results$method == names(methods)[1L], "—", sprintf("%.0f×", results$quillmar_speedup))))
writeLines(md, file.path(out_dir, "benchmark.md"))

png(file.path(out_dir, "benchmark.png"), width = 900, height = 520, type = "cairo")
par(mar = c(5, 5, 3, 1))
tab <- xtabs(seconds ~ method + workload, results)[names(methods), names(workloads)]
cols <- c("#08519c", "#bdbdbd", "#fd8d3c", "#fdd0a2", "#74c476", "#9e9ac8")
barplot(tab, beside = TRUE, log = "y", col = cols, ylab = "seconds (log scale)",
        names.arg = sprintf("%s\n%d x %d", names(workloads), sapply(workloads, `[[`, "m"),
                            sapply(workloads, `[[`, "n")),
        main = "Pair co-labelling counts: time per workload (lower is better)",
        ylim = c(min(tab) / 2, max(tab) * 4))
legend("topright", legend = names(methods), fill = cols, bty = "n", cex = 0.85, ncol = 2)
invisible(dev.off())
cat("\n", paste(md, collapse = "\n"), "\n", sep = "")
