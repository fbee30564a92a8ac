# The engines `cl` may name: each kind, an object <kind>_kind of its own
# file engine-<kind>.R, says what it takes and makes its engine
# (`described`, `takes(cl)`, `make(cl, call)`) and where it stands among
# the others (`rank`); engine_of() asks them in turn. The kinds are found
# by their names, so an engine is added by its file alone.

# The engines `cl` may name, in the order they are tried.
engine_kinds <- function() {
  namespace <- asNamespace("Quillmar")
  kinds <- mget(ls(namespace, pattern = "^[a-z]+_kind$"), envir = namespace)
  kinds <- Filter(function(kind) is.list(kind) && is.function(kind$takes), kinds)
  kinds[order(vapply(kinds, `[[`, 0, "rank"))]
}

engine_of <- function(cl, call) {
  for (kind in engine_kinds())
    if (kind$takes(cl)) return(kind$make(cl, call))
  described <- vapply(engine_kinds(), `[[`, "", "described")
  fail(call, "`cl` must be %s or %s", paste(described[-length(described)], collapse = ", "),
       described[length(described)])
}
