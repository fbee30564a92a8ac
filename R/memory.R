# The one memory model: what each way of working holds at once, in bytes,
# against what the system says is available. Every decision that depends
# on memory (the exact path or landmarks, counting in one call, a k on a
# worker) and the refusal to start a run that cannot fit read it here.

count_bytes <- 4       # an integer: a pair count or a label
value_bytes <- 8       # a double: a consensus value or distance
r_reserve <- 2^30      # R, the data and the blocks' temporaries beside the vectors counted
small_reserve <- 2^26  # the same for a small run, whose temporaries are small too
worker_reserve <- 2^28 # a worker's R beside a k's vectors
# Where the system does not say what is available, one call's copy of the
# counts is risked only up to this.
unknown_memory_copy <- 2^30

pairs_of <- function(n) n * (n - 1) / 2

# The option quillmar.memory_available (unexported, for tests) stands in
# for what the system says; Inf where it says nothing.
available_memory <- function() {
  given <- getOption("quillmar.memory_available")
  if (!is.null(given)) return(given)
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character(0),
                   warning = function(w) character(0))
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1L) return(Inf)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# A consensus run. Alive at once while a tree is built: the sampled-together
# counts (when resampled here), the consensus distance and the tree's copy
# of it, and the kept consensus of the k before; besides them, the label
# matrices (`labels` labels) and a reserve for R's temporaries, which grow
# with those vectors: r_reserve, or four times the vectors where that is
# less (but small_reserve at least), so that a small run is not refused on a
# machine with little free memory. Through L landmarks, the same for the L
# landmarks, plus three L x L matrices for PAC's standard error.
# Its check against a measured peak is in bench/README.md ("Figures behind
# the R layer's choices").
run_need <- function(n, ks, keep, resampled = TRUE, labels = 0, landmarks = NULL) {
  pairs <- pairs_of(if (is.null(landmarks)) n else landmarks)
  per_pair <- 2 * value_bytes + (if (resampled) count_bytes else 0) +
    (if (keep) value_bytes * (ks - 1) else 0)
  vectors <- pairs * per_pair + count_bytes * labels
  if (!is.null(landmarks)) vectors <- vectors + 3 * value_bytes * landmarks^2
  vectors + min(r_reserve, max(small_reserve, 4 * vectors))
}

# Whether every pair of n items fits, in memory and in a dist object.
exact_fits <- function(n, ks, keep, resampled = TRUE, labels = 0) {
  n <= max_items && run_need(n, ks, keep, resampled, labels) <= available_memory()
}

check_memory <- function(n, ks, keep, call, resampled = TRUE, labels = 0, landmarks = NULL) {
  need <- run_need(n, ks, keep, resampled, labels, landmarks)
  available <- available_memory()
  if (!is.finite(available) || need <= available) return(invisible())
  if (is.null(landmarks))
    fail(call, "%d items need about %.1f GB (%.0f pairs: their counts, consensus and tree%s); %.1f GB are available%s",
         n, need / 1e9, pairs_of(n), if (keep) ", and the kept consensus of every k" else "",
         available / 1e9, if (n > default_landmarks()) "; `landmarks` needs less" else "")
  fail(call, "%d items through %d landmarks need about %.1f GB (the label matrices and the landmarks' pairs); %.1f GB are available",
       n, landmarks, need / 1e9, available / 1e9)
}

# Whether the distance of all n items is kept for a run, and sent to every
# worker, so that each subsample's distance is read off it.
whole_distance_bytes <- 2^27

whole_distance_fits <- function(n) value_bytes * pairs_of(n) <= whole_distance_bytes

# Whether the counts of all pairs of n items from m clusterings, from zero,
# fit in one routine call: .Fortran's copies of the counts (already made,
# so no longer available) and of the labels, with r_reserve to spare.
one_call_fits <- function(m, n) {
  if (!in_one_call(m, n)) return(FALSE)
  copy <- count_bytes * pairs_of(n)
  available <- available_memory()
  if (!is.finite(available)) return(copy <= unknown_memory_copy)
  copy + count_bytes * as.double(m) * n + r_reserve <= available
}

# Whether `workers` workers can each hold a k of n items at once: its
# consensus and the tree's copy, the label matrices of `ks` k (and the
# drawn items) of `rows` clusterings, and worker_reserve. They share this
# machine's memory when they run here, and it is only a guess when not.
workers_fit_ks <- function(workers, n, ks, rows) {
  need <- workers * (2 * value_bytes * pairs_of(n) + count_bytes * (ks + 1) * rows * n +
                       worker_reserve)
  if (need <= available_memory()) return(TRUE)
  # What this process let go of may not have been collected yet.
  invisible(gc(verbose = FALSE))
  need <= available_memory()
}
