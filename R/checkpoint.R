# Checkpoints of consensus_cluster(): a folder that holds what the run is
# (run.rds) and each finished resampling in a file of its own
# (resampling-<r>.rds; those of reference data b,
# reference-<b>-resampling-<r>.rds). Each file is written to a temporary name
# in the same folder and then renamed, which is atomic, so a run stopped at
# any moment leaves only whole files. A resampling depends only on the data,
# the clustering and its own random stream (from the seed and its index), so
# finished ones are taken as they are, whatever engine or number of workers
# made them, and a run with more resamplings extends a checkpoint.

# A function of the user's: its code, and the values of the names it uses
# that its own environment holds (a function made by another,
# function(m) function(x) dist(x, m), differs by m); not those of the
# global environment or a package, nor environments (a counter, a cache),
# which may change without changing what the function does, nor R's byte
# code, which a function gains after a few calls.
function_fingerprint <- function(f) {
  env <- environment(f)
  held <- list()
  if (!is.null(env) && !identical(env, globalenv()) && !isNamespace(env) &&
      !identical(topenv(env), env)) {
    # Its arguments hide the environment's objects of the same names.
    used <- setdiff(intersect(all.names(body(f)), ls(env, all.names = TRUE)), names(formals(f)))
    if (length(used)) held <- lapply(stats::setNames(nm = sort(used)), function(name) {
      value <- get(name, envir = env)
      if (is.function(value)) deparse(value) else if (is.environment(value)) NULL else value
    })
  }
  fingerprint(list(deparse(f), held))
}

# The clustering's arguments (`...`): a function among them as
# function_fingerprint() takes it, since R compiles a function after a few
# calls, which changes its serialization but not what it does.
arguments_fingerprint <- function(args) {
  if (!any(vapply(args, is.function, NA))) return(fingerprint(args))
  fingerprint(lapply(args, function(a) if (is.function(a)) function_fingerprint(a) else a))
}

# The MD5 of an object's serialization.
fingerprint <- function(x) {
  file <- tempfile()
  on.exit(unlink(file))
  con <- file(file, "wb")
  serialize(x, con, version = 3)
  close(con)
  unname(tools::md5sum(file))
}

# Data can be GBs: its size, names and sum, and the values at up to 10^5
# evenly spaced positions, without a temporary of its size.
data_fingerprint <- function(data) {
  if (!is.null(data$packages)) {
    # A sparse or delayed matrix by its shape, names, sum and first items.
    first <- item_rows(data, seq_len(min(data$n, 100L)))
    return(fingerprint(list(dim(data$x), dimnames(data$x), data$by,
                            data$sum, first)))
  }
  x <- data$x
  values <- unclass(x)
  at <- unique(round(seq(1, length(values), length.out = min(length(values), 1e5))))
  # A dist is its size, labels and values: how it was made ("call",
  # "method") and printed ("Diag", "Upper"), and the order of its
  # attributes, do not change the data.
  shape <- if (inherits(x, "dist")) list(attr(x, "Size"), attr(x, "Labels")) else attributes(x)
  fingerprint(list(shape, length(values), sum(values), values[at]))
}

# Numbers are the same whether stored as integers or doubles (the default
# `neighbours = 20` and 20L, a k checked into integers); all else
# identical.
same_key_value <- function(a, b) {
  if (is.numeric(a) && is.numeric(b) && !is.object(a) && !is.object(b))
    return(identical(as.numeric(a), as.numeric(b)))
  identical(a, b)
}

# Opens (or starts) the checkpoint in `path` for the run `key` and returns
# it with the seed to use: the call's, or with seed = NULL the one the
# checkpoint was started with (drawn now for a new checkpoint).
checkpoint_open <- function(path, key, seed, call) {
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path))
    fail(call, "`checkpoint` must be NULL or the path of a folder")
  if (file.exists(path) && !dir.exists(path))
    fail(call, "`checkpoint` %s is a file; give the path of a folder", path)
  if (!dir.exists(path) && !dir.create(path, recursive = TRUE, showWarnings = FALSE))
    fail(call, "`checkpoint` folder %s cannot be created", path)
  if (!folder_writable(path))
    fail(call, "`checkpoint` folder %s cannot be written: check its permissions, or give another folder",
         path)
  run_file <- file.path(path, "run.rds")
  if (!file.exists(run_file) && length(list.files(path, all.files = TRUE, no.. = TRUE)))
    fail(call, "`checkpoint` folder %s holds other files and no checkpoint; give an empty or new folder",
         path)
  if (file.exists(run_file)) {
    old <- tryCatch(readRDS(run_file), error = function(e) NULL)
    if (!is.list(old) || !is.list(old$key) || !is.integer(old$seed) || length(old$seed) != 1L)
      fail(call, "`checkpoint` file %s is damaged (not a checkpoint's run); empty the folder to start again",
           run_file)
    fields <- union(names(key), names(old$key))
    differ <- fields[!vapply(fields, function(n) same_key_value(key[[n]], old$key[[n]]), NA)]
    if (!is.null(seed) && !identical(as.integer(seed), old$seed)) differ <- c(differ, "seed")
    what <- c(data = "data", k = "k", resolution = "resolution", neighbours = "neighbours",
              p_item = "p_item", p_feature = "p_feature",
              cluster = "clustering", arguments = "clustering's arguments (...)",
              distance = "distance", weights = "item or feature weights",
              cor_use = "cor_use", strata = "strata", neighbour_search = "neighbour_search",
              seed = "seed")
    if (length(differ))
      fail(call, "`checkpoint` folder %s holds a run of another call, which differs from this one in: %s; give another folder, or empty it to start again",
           path, paste(what[differ], collapse = ", "))
    return(list(path = path, seed = old$seed, prefix = "resampling"))
  }
  seed <- as.integer(if (is.null(seed)) draw_seed() else seed)
  save_atomic(list(key = key, seed = seed), run_file, call)
  list(path = path, seed = seed, prefix = "resampling")
}

# The finished resamplings among 1..reps, named by their index. A file that
# cannot be read, does not hold what `is_whole_run` takes for a resampling
# (one damaged by hand, or a disk's fault) or was not made for this run and
# index (made_for()) is left out: that resampling runs again and its file
# is written anew.
checkpoint_runs <- function(checkpoint, reps, is_whole_run) {
  files <- list.files(checkpoint$path, pattern = sprintf("^%s-[0-9]+[.]rds$", checkpoint$prefix))
  index <- as.integer(sub(".*-([0-9]+)[.]rds$", "\\1", files))
  keep <- index <= reps
  runs <- lapply(file.path(checkpoint$path, files[keep]), function(file)
    tryCatch(readRDS(file), error = function(e) NULL))
  names(runs) <- index[keep]
  made_here <- mapply(function(run, r) is_whole_run(run) && made_for(run, checkpoint, r),
                      runs, index[keep])
  runs[as.logical(made_here)]
}

# Each file says which run's seed, and which resampling of it, it holds, so
# that a file copied from another checkpoint or renamed is run again rather
# than taken for this one. (Files written before they said so are taken.)
made_for <- function(run, checkpoint, r) {
  is.null(run$made_for) ||
    identical(run$made_for, list(seed = checkpoint$seed, prefix = checkpoint$prefix, index = r))
}

checkpoint_save <- function(checkpoint, r, run, call = NULL) {
  run$made_for <- list(seed = checkpoint$seed, prefix = checkpoint$prefix, index = as.integer(r))
  save_atomic(run, file.path(checkpoint$path, sprintf("%s-%d.rds", checkpoint$prefix, r)), call)
}

# Whether a file can be made in the folder `path`: tried, since permissions
# alone do not tell (a read-only file system, an ACL).
folder_writable <- function(path) {
  probe <- tempfile(".probe-", tmpdir = path)
  made <- suppressWarnings(file.create(probe))
  unlink(probe)
  made
}

# Written whole or not at all: to a temporary file beside `file`, then
# renamed onto it. (A folder that stops being writable during the run, or a
# full disk, stops it with that said.)
save_atomic <- function(x, file, call = NULL) {
  temporary <- tempfile(".writing-", tmpdir = dirname(file))
  on.exit(unlink(temporary))
  written <- tryCatch(saveRDS(x, temporary, compress = FALSE), error = function(e) e,
                      warning = function(w) w)
  if (inherits(written, "condition") || !file.rename(temporary, file))
    fail(call, "cannot write the checkpoint file %s%s", file,
         if (inherits(written, "condition")) paste0(": ", conditionMessage(written)) else "")
}
