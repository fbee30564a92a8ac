# How R/ is layered, read with R's own parser: the files that call each
# other in a cycle, calls from inside the package to its exported
# functions, and the longest functions. Run from the package's root:
#   Rscript scripts/layers.R [--check]
# With --check it fails where the layers point both ways (files that call
# each other, directly or around a cycle, or an internal call to an
# exported function) or where more than one function is over 60 lines.
# --uses lists every use of a definition of one file by another.
args <- commandArgs(trailingOnly = TRUE)
files <- sort(list.files("R", pattern = "[.]R$", full.names = TRUE))

definitions <- list()
for (f in files) {
  exprs <- parse(f, keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  for (i in seq_along(exprs)) {
    e <- exprs[[i]]
    if (is.call(e) && as.character(e[[1L]]) %in% c("<-", "=") &&
        is.name(e[[2L]])) {
      definitions[[length(definitions) + 1L]] <- list(
        name = as.character(e[[2L]]), file = basename(f), value = e[[3L]],
        lines = refs[[i]][3L] - refs[[i]][1L] + 1L,
        is_function = is.call(e[[3L]]) && identical(e[[3L]][[1L]], as.name("function")))
    }
  }
}
names(definitions) <- vapply(definitions, `[[`, "", "name")
home <- vapply(definitions, `[[`, "", "file")

exported <- local({
  ns <- parse("NAMESPACE")
  unlist(lapply(ns, function(e) if (identical(e[[1L]], as.name("export")))
    vapply(as.list(e)[-1L], as.character, "")))
})
# Every symbol a definition names, called or passed (a function handed to
# lapply, a worker named in a table), that is another top-level definition.
symbols_in <- function(e) {
  if (is.name(e)) return(as.character(e))
  # x$name and x@name name a field, not a definition.
  if (is.call(e) && (identical(e[[1L]], as.name("$")) || identical(e[[1L]], as.name("@"))))
    return(symbols_in(e[[2L]]))
  if (is.call(e) || is.pairlist(e) || is.expression(e) || is.list(e))
    return(unlist(lapply(as.list(e), symbols_in), use.names = FALSE))
  # A function named by a string (a worker in a table) is used too; the
  # exported functions' names as strings are the classes of their results.
  if (is.character(e) && length(e) == 1L && !e %in% exported) return(e)
  character()
}
uses <- lapply(definitions, function(d) {
  s <- unique(symbols_in(d$value))
  setdiff(intersect(s, names(definitions)), d$name)
})

edges <- unique(do.call(rbind, lapply(names(uses), function(n) {
  if (!length(uses[[n]])) return(NULL)
  data.frame(from = home[[n]], to = unname(home[uses[[n]]]))
})))
edges <- edges[edges$from != edges$to, ]

# Strongly connected components of the file graph (Tarjan).
nodes <- sort(unique(c(home)))
index <- setNames(rep(NA_integer_, length(nodes)), nodes)
low <- index; on_stack <- setNames(rep(FALSE, length(nodes)), nodes)
stack <- character(); counter <- 0L; components <- list()
connect <- function(v) {
  counter <<- counter + 1L; index[v] <<- counter; low[v] <<- counter
  stack <<- c(stack, v); on_stack[v] <<- TRUE
  for (w in edges$to[edges$from == v]) {
    if (is.na(index[w])) { connect(w); low[v] <<- min(low[v], low[w]) }
    else if (on_stack[w]) low[v] <<- min(low[v], index[w])
  }
  if (low[v] == index[v]) {
    at <- match(v, stack)
    components[[length(components) + 1L]] <<- stack[at:length(stack)]
    on_stack[stack[at:length(stack)]] <<- FALSE
    stack <<- stack[seq_len(at - 1L)]
  }
}
for (v in nodes) if (is.na(index[v])) connect(v)
cycles <- Filter(function(x) length(x) > 1L, components)

to_exported <- do.call(rbind, lapply(names(uses), function(n) {
  hit <- intersect(uses[[n]], exported)
  if (!length(hit)) return(NULL)
  data.frame(caller = n, file = home[[n]], calls = hit)
}))

is_fun <- vapply(definitions, `[[`, TRUE, "is_function")
lengths_ <- vapply(definitions, `[[`, 1L, "lines")[is_fun]
long <- sort(lengths_[lengths_ > 60L], decreasing = TRUE)

cat(sprintf("%d files, %d lines, %d functions, median %g lines\n",
            length(files), sum(vapply(files, function(f) length(readLines(f)), 1L)),
            sum(is_fun), stats::median(lengths_)))
cat(sprintf("largest cycle of files: %d\n",
            max(c(1L, lengths(cycles)))))
for (x in cycles) cat("  cycle:", paste(sort(x), collapse = " "), "\n")
cat(sprintf("internal calls to exported functions: %d\n", NROW(to_exported)))
if (NROW(to_exported)) print(to_exported, row.names = FALSE)
cat(sprintf("functions over 60 lines: %d\n", length(long)))
for (n in names(long)) cat(sprintf("  %s (%s): %d\n", n, home[[n]], long[[n]]))
if ("--uses" %in% args) {
  # Each use across files: who, in which file, uses what, from which file.
  for (n in names(uses)) for (u in uses[[n]]) if (home[[u]] != home[[n]])
    cat(sprintf("%s %s -> %s %s\n", home[[n]], n, home[[u]], u))
}

if ("--check" %in% args &&
    (length(cycles) || NROW(to_exported) || length(long) > 1L))
  stop("the layers of R/ point both ways, or functions are too long", call. = FALSE)
