# What the benchmark scripts share: the processor line that heads every
# result, the adjusted Rand index and the data without groups of
# choose_k_null.R. Sourced from the repository root.

# "processor: <model>, <cores> cores; R <version>", with `more` after it.
processor_line <- function(more = NULL) {
  cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1L])
  cat(sprintf("processor: %s, %d cores; R %s%s\n", cpu, parallel::detectCores(),
              paste(R.version$major, R.version$minor, sep = "."),
              if (length(more)) paste0("; ", paste(more, collapse = "; ")) else ""))
}

# The adjusted Rand index (Hubert and Arabie 1985), from the contingency
# table.
adjusted_rand <- function(a, b) {
  table <- table(a, b)
  pairs <- function(v) sum(v * (v - 1) / 2)
  index <- pairs(table)
  rows <- pairs(rowSums(table))
  columns <- pairs(colSums(table))
  expected <- rows * columns / pairs(length(a))
  (index - expected) / ((rows + columns) / 2 - expected)
}

# An environment holding bench/choose_k_null.R's null_data() alone,
# without running that benchmark.
null_shapes <- function() {
  shapes <- new.env()
  lines <- readLines("bench/choose_k_null.R")
  from <- grep("^null_data <- function", lines)
  to <- from + grep("^}", lines[-seq_len(from)])[1L]
  eval(parse(text = lines[from:to]), shapes)
  shapes
}
