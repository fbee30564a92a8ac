# The one memory model: what each way of working holds at once, in bytes,
# against what the system says is available, and when to collect garbage.
# Every decision that depends on memory (the exact path or landmarks,
# counting in one call, a k on a worker, collecting) and the refusal to
# start a run that cannot fit read it here.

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

# The labels of one routine call (routine.R): chunks of at most
# chunk_elements labels stay below malloc's threshold for fresh mappings,
# so that each chunk's copies reuse memory already touched instead of
# paying a page fault per 4 KiB; labels of up to one_call_elements go in
# one call all the same, as one copy of them costs less than extracting and
# copying chunks (bench/README.md, "Figures behind the R layer's choices").
chunk_elements <- 2^22
one_call_elements <- 2^24

# Whether the distance of all n items is kept for a run, and sent to every
# worker, so that each subsample's distance is read off it.
whole_distance_bytes <- 2^27

whole_distance_fits <- function(n) value_bytes * pairs_of(n) <= whole_distance_bytes

# Whether `workers` workers can each hold a k of n items at once: its
# consensus and the tree's copy, the label matrices of `ks` k (and the
# drawn items) of `rows` clusterings, and worker_reserve. They share this
# machine's memory when they run here, and it is only a guess when not.
workers_fit_ks <- function(workers, n, ks, rows) {
  need <- workers * (2 * value_bytes * pairs_of(n) + count_bytes * (ks + 1) * rows * n +
                       worker_reserve)
  if (need <= available_memory()) return(TRUE)
  # What this process let go of may not have been collected yet.
  collect_garbage()
  need <= available_memory()
}

# The default number of landmarks when the exact path does not fit (the
# option quillmar.landmarks, unexported, for tests). PAC's standard error
# falls about as 1/sqrt(L) while time grows with L^2 and n L; 5,000 was
# chosen from the sweep in bench/README.md ("Landmarks").
default_landmarks <- function() getOption("quillmar.landmarks", 5000L)

# ---- collecting garbage ---------------------------------------------------------

# R collects when its heap has grown by a fraction of what is alive, not
# when a large object is let go: with GBs alive, what a step leaves behind
# piles up in fresh memory, each page of it costing a fault when first
# touched, beside the next step's. Collected at once instead, where it is
# large: a matrix of large_object_bytes or more (a subsample, its
# realisation, a clustering's copies of it), a vector of all pairs of
# large_pairs_bytes; and the young generation every garbage_step_bytes
# of temporaries (bench/README.md, "Figures behind the R layer's choices"
# and "Objects in").
large_object_bytes <- 2^27
large_pairs_bytes <- 2^28
garbage_step_bytes <- 64e6

collect_garbage <- function(full = TRUE) invisible(gc(verbose = FALSE, full = full))

# The young generation, every garbage_step_bytes of temporaries made
# `bytes` a step: malloc then hands the same, already touched memory to the
# next steps.
collect_every <- function(step, bytes) {
  every <- max(1, garbage_step_bytes %/% bytes)
  if (max(step) %% every == 0) collect_garbage(full = FALSE)
}

# Results held at once by one chunk of tasks that grows, and by one round
# of fixed chunks (engine.R); options unexported, for tests and tuning.
chunk_bytes <- function() getOption("quillmar.chunk_bytes", 2^25)
round_bytes <- function() getOption("quillmar.round_bytes", 2^28)

# What a block of a sparse or delayed matrix realises at most (data.R).
realised_block_bytes <- 2^25

# The dense block of consensus values item consensus fills at a time
# (item_consensus.R): columns of the dist up to this many values.
consensus_block_values <- 2^20

# What a task of blocks holds here at once (labels, counts and their
# copies, values), and what its result of one value per pair takes.
block_temporary_bytes <- function() 50 * block_items()^2
block_result_bytes <- function() value_bytes * block_items()^2
