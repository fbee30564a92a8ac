# Random streams. Every draw of the package (a resampling, the landmarks, a
# reference data set) runs in a stream of its own of L'Ecuyer-CMRG's
# generator, through with_stream(), so that it is the same whatever runs
# before it, on whatever engine; the session's generator is left as it was.

# Evaluates `expr` with the generator set to L'Ecuyer-CMRG at `stream` (a
# .Random.seed of that generator), or at set.seed(seed); the session's
# generator kind and state are put back after, whatever happens.
with_stream <- function(stream, expr, seed = NULL) {
  saved <- rng_state()
  on.exit(restore_rng(saved))
  RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
  if (is.null(seed)) assign(".Random.seed", stream, envir = globalenv())
  else set.seed(seed)
  expr
}

# The session's generator and its state, and putting them back: as they
# were, including no .Random.seed at all when there was none.
rng_state <- function() {
  list(kind = RNGkind(),
       seed = if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
                get(".Random.seed", envir = globalenv(), inherits = FALSE))
}

restore_rng <- function(state) {
  # Setting the kind back to the user's own "Rounding" sampler warns that it
  # is non-uniform; the user chose it, and hearing so at every call is noise.
  withCallingHandlers(do.call(RNGkind, as.list(state$kind)), warning = function(w) {
    if (grepl("Rounding", conditionMessage(w), fixed = TRUE)) invokeRestart("muffleWarning")
  })
  if (!is.null(state$seed)) assign(".Random.seed", state$seed, envir = globalenv())
  else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
    rm(".Random.seed", envir = globalenv())
}

# One stream per resampling, from `seed`. Without a seed, one is drawn from
# the session's generator, which moves on as after any random draw, so
# that two calls in a row differ and set.seed() before the call repeats
# it. Either way the session's generator kind is left as it was, and with
# a seed its state too.
resampling_streams <- function(reps, seed) {
  if (is.null(seed)) seed <- draw_seed()
  streams <- with_stream(NULL, seed = seed, {
    stream <- get(".Random.seed", envir = globalenv())
    streams <- vector("list", reps)
    for (r in seq_len(reps)) {
      streams[[r]] <- stream
      stream <- parallel::nextRNGStream(stream)
    }
    streams
  })
  list(seed = seed, streams = streams)
}

draw_seed <- function() sample.int(.Machine$integer.max, 1L)

# The layout of a run's streams, for every draw alike: resampling r takes
# stream r of the seed; the landmarks, the stream after the resamplings'
# (the seed's first where there are none: labels made elsewhere);
# reference b, the b-th pair of substreams of each resampling's stream
# (2^76 draws apart, beyond what a resampling uses), the first of stream 1
# for its data and the second of each for its resamplings. So the data's
# own resamplings, the landmarks and each reference are the same whatever
# the number of references and wherever they run.
landmark_stream <- function(streams) {
  reps <- length(streams$streams)
  if (reps) parallel::nextRNGStream(streams$streams[[reps]])
  else resampling_streams(1L, streams$seed)$streams[[1L]]
}

# Reference b's streams from reference b - 1's resampling streams (the
# run's own for b = 1): its data's and its resamplings'.
next_reference_streams <- function(previous) {
  position <- lapply(previous, parallel::nextRNGSubStream)
  list(data = position[[1L]], resamplings = lapply(position, parallel::nextRNGSubStream))
}
