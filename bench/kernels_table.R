# The kernel benchmark's CSV (Google Benchmark) as a Markdown table, with the
# processor it ran on:  Rscript kernels_table.R <kernels.csv> <kernels.md>
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1L])
runs <- read.csv(text = lines[grep("^name,", lines):length(lines)], check.names = FALSE,
                 stringsAsFactors = FALSE)
parts <- do.call(rbind, strsplit(sub("/real_time$", "", runs$name), "/", fixed = TRUE))
info <- readLines("/proc/cpuinfo", warn = FALSE)
field <- function(name) trimws(sub(".*:", "", grep(paste0("^", name, "\\s*:"), info, value = TRUE)[1L]))
md <- c(
  sprintf("Measured on %s (family %s, model %s), %s; cycles are those of the time-stamp counter, which ticks at the nominal clock.",
          field("model name"), field("cpu family"), field("model"), format(Sys.Date())),
  "",
  "| workload | variant | ms | Gcmp/s | comparisons per cycle |",
  "|---|---|---:|---:|---:|",
  sprintf("| %s | %s | %.1f | %.1f | %.1f |", sub("_.*", "", parts[, 1L]), parts[, 2L],
          runs$real_time, runs[["Gcmp/s"]], runs[["cmp/cycle"]]))
writeLines(md, args[2L])
cat(md, sep = "\n")
