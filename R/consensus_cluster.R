consensus_cluster <- function(x, k = 2:6, reps = 100, p_item = 0.8, p_feature = 1,
                              cluster = "kmeans", linkage = "average", seed = NULL,
                              cl = NULL, progress = interactive(), pac = c(0.1, 0.9),
                              keep_consensus = FALSE, ...) {
  call <- sys.call()
  data <- clustering_data(x, call)
  if (data$n > max_items)
    fail(call, "`x` has %d items; at most %d are supported", data$n, max_items)
  k <- check_k(k, data$n, call)
  reps <- check_whole_number(reps, "reps", 1, call)
  p_item <- check_share(p_item, "p_item", call)
  p_feature <- check_share(p_feature, "p_feature", call)
  if (data$kind == "dist" && p_feature < 1)
    fail(call, "`p_feature` must be 1 when `x` is a dist object: it has no features")
  clusterer <- clustering_function(cluster, linkage, call)
  check_linkage(linkage, call)
  check_pac(pac, call)
  if (!is.null(seed) && (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed)))
    fail(call, "`seed` must be NULL or one number")
  check_cluster(cl, call)
  check_flag(progress, "progress", call)
  check_flag(keep_consensus, "keep_consensus", call)
  check_memory(data$n, length(k), keep_consensus, call, labels = reps * data$n * (length(k) + 1))

  streams <- resampling_streams(reps, seed)
  runs <- resample_and_cluster(data, k, streams, p_item, p_feature, clusterer,
                               list(...), cl, progress, call)
  result <- summarise_consensus(runs$labels, runs$drawn, runs$failed_rows, linkage, pac,
                                keep_consensus, data$items, progress)
  result$failures <- runs$failures
  result$settings <- list(reps = reps, p_item = p_item, p_feature = p_feature,
                          cluster = if (is.character(cluster)) cluster else "function",
                          linkage = linkage, seed = streams$seed)
  result$call <- call
  if (runs$warned_clusterings > 0L) {
    times <- sort(table(runs$warned), decreasing = TRUE)
    shown <- utils::head(times, 3L)
    warning(simpleWarning(sprintf(
      "the clustering warned in %d of %d clusterings: %s%s", runs$warned_clusterings,
      reps * length(k), paste(sprintf("\"%s\" (%d)", names(shown), shown), collapse = ", "),
      if (length(times) > 3L) sprintf(", and %d other warnings", length(times) - 3L) else ""),
      call))
  }
  if (any(runs$failures > 0L))
    warning(simpleWarning(sprintf(
      "the clustering failed on %s; those subsamples are unlabelled for that k",
      paste(sprintf("%d of %d subsamples for k = %d", runs$failures, reps, k)[runs$failures > 0L],
            collapse = ", ")), call))
  result
}

# Consensus summaries of clusterings made elsewhere: one label matrix per k
# (one row per clustering, one column per item, 0 or NA where an item was
# left out), in a list named by k or with `k` given.
consensus_from_labels <- function(labels, k = NULL, linkage = "average",
                                  pac = c(0.1, 0.9), keep_consensus = FALSE,
                                  progress = FALSE) {
  call <- sys.call()
  if (!is.list(labels) || is.object(labels) || length(labels) == 0L)
    fail(call, "`labels` must be a list of label matrices, one per k")
  if (is.null(k)) k <- suppressWarnings(as.numeric(names(labels)))
  if (length(k) != length(labels) || anyNA(k))
    fail(call, "give `k`, or name the elements of `labels` by their k")
  matrices <- lapply(labels, function(m) label_matrix(m, call))
  n <- ncol(matrices[[1L]]$labels)
  items <- matrices[[1L]]$items
  for (i in seq_along(matrices)) {
    if (ncol(matrices[[i]]$labels) != n)
      fail(call, "every label matrix must have the same items: element %d has %d, element 1 has %d",
           i, ncol(matrices[[i]]$labels), n)
    if (!identical(matrices[[i]]$items, items))
      fail(call, "every label matrix must name its items alike: element %d differs from element 1", i)
  }
  check_k(k, n, call)
  if (anyDuplicated(k))
    fail(call, "`k` must give each k once; %s is repeated", k[anyDuplicated(k)])
  check_linkage(linkage, call)
  check_pac(pac, call)
  check_flag(keep_consensus, "keep_consensus", call)
  check_flag(progress, "progress", call)
  check_memory(n, length(k), keep_consensus, call, resampled = FALSE)
  by_k <- order(k)
  k <- as.integer(k[by_k])
  label_list <- lapply(matrices[by_k], `[[`, "labels")
  names(label_list) <- k
  result <- summarise_consensus(label_list, NULL, NULL, linkage, pac, keep_consensus,
                                items, progress)
  result$failures <- stats::setNames(integer(length(k)), k)
  result$settings <- list(linkage = linkage)
  result$call <- call
  result
}

# ---- input --------------------------------------------------------------------

# x as the clustering sees it: a numeric matrix with one row per item, or a
# dist object.
clustering_data <- function(x, call) {
  if (inherits(x, "dist")) {
    n <- attr(x, "Size")
    return(list(kind = "dist", x = x, n = n, p = 0L, items = attr(x, "Labels")))
  }
  if (is.data.frame(x)) {
    numeric_columns <- vapply(x, is.numeric, NA)
    if (!all(numeric_columns))
      fail(call, "`x` must have numeric columns only; column %s is not",
           names(x)[which(!numeric_columns)[1L]])
    x <- as.matrix(x)
  }
  if (!is.matrix(x) || !is.numeric(x))
    fail(call, "`x` must be a numeric matrix or data frame with one row per item, or a dist object")
  if (anyNA(x) || any(!is.finite(x)))
    fail(call, "`x` must hold finite numbers only")
  list(kind = "matrix", x = x, n = nrow(x), p = ncol(x), items = rownames(x))
}

check_k <- function(k, n, call) {
  if (!is.numeric(k) || length(k) == 0L || anyNA(k) || any(k != trunc(k)))
    fail(call, "`k` must be whole numbers")
  if (any(k < 2) || any(k > n - 1))
    fail(call, "`k` must lie in 2..%d for %d items; it holds %s", n - 1L, n,
         paste(k[k < 2 | k > n - 1], collapse = ", "))
  sort(unique(as.integer(k)))
}

check_whole_number <- function(x, name, lower, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != trunc(x) || x < lower)
    fail(call, "`%s` must be one whole number, at least %d", name, lower)
  as.integer(x)
}

check_share <- function(x, name, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x <= 0 || x > 1)
    fail(call, "`%s` must be one number in (0, 1]", name)
  x
}

linkages <- c("average", "complete", "single", "ward.D", "ward.D2", "mcquitty",
              "median", "centroid")

check_linkage <- function(linkage, call) {
  if (!is.character(linkage) || length(linkage) != 1L || !linkage %in% linkages)
    fail(call, "`linkage` must be one of %s", paste0("\"", linkages, "\"", collapse = ", "))
}

check_pac <- function(pac, call) {
  if (!is.numeric(pac) || length(pac) != 2L || anyNA(pac) || pac[1L] < 0 ||
      pac[2L] > 1 || pac[1L] >= pac[2L])
    fail(call, "`pac` must be two numbers 0 <= lower < upper <= 1")
}

# The clustering as a function of a subsample (rows of x, or a dist) and k,
# returning one label per item.
clustering_function <- function(cluster, linkage, call) {
  if (is.function(cluster))
    return(cluster)
  methods <- c("kmeans", "pam", "hclust")
  if (!is.character(cluster) || length(cluster) != 1L || !cluster %in% methods)
    fail(call, "`cluster` must be one of \"kmeans\", \"pam\", \"hclust\", or a function(x, k, ...) returning one label per item")
  if (cluster == "pam" && !requireNamespace("cluster", quietly = TRUE))
    fail(call, "`cluster = \"pam\"` needs the cluster package")
  switch(cluster,
    kmeans = function(x, k, ...) {
      if (inherits(x, "dist"))
        stop("k-means needs a matrix of features, not a dist object")
      stats::kmeans(x, centers = k, ...)$cluster
    },
    pam = function(x, k, ...) cluster::pam(x, k, cluster.only = TRUE, ...),
    hclust = function(x, k, ...) {
      d <- if (inherits(x, "dist")) x else stats::dist(x)
      stats::cutree(stats::hclust(d, method = linkage, ...), k)
    })
}

# Stops before any work when the vectors of all pairs will not fit in the
# memory available (read where the system tells it, as on Linux). Alive at
# once while a tree is built: the sampled-together counts (4 bytes a pair,
# when resampled here), the consensus distance and the tree's copy of it
# (8 + 8), and the kept consensus of the k before; besides them, the label
# matrices (4 bytes a label) and about 1 GiB for R, the data and the
# blocks' temporaries. 40,000 items resampled here (k = 2..6, 100
# resamplings) peaked at 15.9 GB, where this asks for 17.2 GB.
check_memory <- function(n, ks, keep, call, resampled = TRUE, labels = 0) {
  pairs <- n * (n - 1) / 2
  need <- pairs * (16 + if (resampled) 4 else 0) + pairs * if (keep) 8 * (ks - 1) else 0
  need <- need + 4 * labels + 2^30
  available <- available_memory()
  if (is.finite(available) && need > available)
    fail(call, "%d items need about %.1f GB (%.0f pairs: their counts, consensus and tree%s); %.1f GB are available",
         n, need / 1e9, pairs, if (keep) ", and the kept consensus of every k" else "",
         available / 1e9)
}

# The option quillmar.memory_available (unexported, for tests) stands in
# for what the system says.
available_memory <- function() {
  given <- getOption("quillmar.memory_available")
  if (!is.null(given)) return(given)
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character(0),
                   warning = function(w) character(0))
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1L) return(Inf)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# ---- resampling ------------------------------------------------------------------

# The session's generator and its state, and putting them back: as they
# were, including no .Random.seed at all when there was none.
rng_state <- function() {
  list(kind = RNGkind(),
       seed = if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
                get(".Random.seed", envir = globalenv(), inherits = FALSE))
}

restore_rng <- function(state) {
  do.call(RNGkind, as.list(state$kind))
  if (!is.null(state$seed)) assign(".Random.seed", state$seed, envir = globalenv())
  else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    rm(".Random.seed", envir = globalenv())
}

# One parallel random-number stream per resampling (L'Ecuyer-CMRG), from
# `seed` or, when it is NULL, from a number drawn from the user's generator;
# the user's generator and its state are left as they were.
resampling_streams <- function(reps, seed) {
  saved <- rng_state()
  on.exit(restore_rng(saved))
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  set.seed(seed)
  stream <- get(".Random.seed", envir = globalenv())
  streams <- vector("list", reps)
  for (r in seq_len(reps)) {
    streams[[r]] <- stream
    stream <- parallel::nextRNGStream(stream)
  }
  list(seed = seed, streams = streams)
}

# One resampling: draw the items (and features) with its own stream, and
# cluster the subsample for every k. Items left out, or every item when the
# clustering fails, get label 0.
one_resampling <- function(stream, data, k, p_item, p_feature, clusterer, args) {
  saved <- rng_state()
  on.exit(restore_rng(saved))
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  assign(".Random.seed", stream, envir = globalenv())
  n <- data$n
  items <- sort(sample.int(n, max(2L, round(p_item * n))))
  sub <- if (data$kind == "dist") {
    positions <- pair_position(rep(items, rev(seq_along(items)) - 1L),
                               unlist(lapply(seq_along(items)[-1L], function(j) items[j:length(items)])), n)
    structure(unclass(data$x)[positions], Size = length(items), class = "dist",
              Diag = FALSE, Upper = FALSE)
  } else {
    features <- if (p_feature < 1) sort(sample.int(data$p, max(1L, round(p_feature * data$p))))
                else seq_len(data$p)
    data$x[items, features, drop = FALSE]
  }
  labels <- matrix(0L, length(k), length(items))
  failed <- logical(length(k))
  # The clustering's warnings, each once per clustering, for one summary
  # at the end instead of hundreds.
  warned <- vector("list", length(k))
  for (i in seq_along(k)) {
    got <- tryCatch(withCallingHandlers(
      do.call(clusterer, c(list(sub, k[i]), args)),
      warning = function(w) {
        warned[[i]] <<- union(warned[[i]], conditionMessage(w))
        invokeRestart("muffleWarning")
      }), error = function(e) e)
    if (inherits(got, "error") || k[i] >= length(items)) {
      failed[i] <- TRUE
      next
    }
    if (!(is.numeric(got) || is.factor(got)) || length(got) != length(items))
      return(structure(list(message = sprintf(
        "`cluster` returned %s of length %d for a subsample of %d items and k = %d; it must return one label per item",
        if (is.factor(got)) "a factor" else typeof(got), length(got), length(items), k[i])),
        class = "bad_clustering"))
    labels[i, ] <- as.integer(got)
  }
  list(items = items, labels = labels, failed = failed, warned = warned)
}

resample_and_cluster <- function(data, k, streams, p_item, p_feature, clusterer, args,
                                 cl, progress, call) {
  reps <- length(streams$streams)
  labels <- lapply(k, function(kk) matrix(0L, reps, data$n))
  names(labels) <- k
  drawn <- matrix(0L, reps, data$n)
  failed_rows <- lapply(k, function(kk) integer(0))
  warned <- character(0)
  warned_clusterings <- 0L
  bar <- if (progress) utils::txtProgressBar(min = 0, max = reps, style = 3)
  if (!is.null(bar)) on.exit(close(bar))
  per_round <- if (is.null(cl)) 1L else 2L * length(cl)
  for (round in split(seq_len(reps), ceiling(seq_len(reps) / per_round))) {
    runs <- if (is.null(cl)) {
      lapply(streams$streams[round], one_resampling, data = data, k = k, p_item = p_item,
             p_feature = p_feature, clusterer = clusterer, args = args)
    } else {
      parallel::clusterApply(cl, streams$streams[round], one_resampling, data = data,
                             k = k, p_item = p_item, p_feature = p_feature,
                             clusterer = clusterer, args = args)
    }
    for (j in seq_along(round)) {
      run <- runs[[j]]
      if (inherits(run, "bad_clustering"))
        fail(call, run$message)
      r <- round[j]
      drawn[r, run$items] <- 1L
      warned <- c(warned, unlist(run$warned))
      warned_clusterings <- warned_clusterings + sum(lengths(run$warned) > 0L)
      for (i in seq_along(k)) {
        if (run$failed[i]) {
          failed_rows[[i]] <- c(failed_rows[[i]], r)
        } else {
          labels[[i]][r, run$items] <- run$labels[i, ]
        }
      }
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, max(round))
  }
  list(labels = labels, drawn = drawn, failures = stats::setNames(lengths(failed_rows), k),
       failed_rows = failed_rows,
       warned = warned, warned_clusterings = warned_clusterings)
}
