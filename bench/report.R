# The report of a run of 10^5 items through landmarks: how long
# consensus_report() takes and how large the page is, then the page opened
# in headless Chromium (a screenshot, JavaScript errors, images that do not
# decode), as tests/testthat/helper-browser.R opens it in the tests.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/report.R [items] [screenshot.png]
suppressPackageStartupMessages(library(Quillmar))
source("bench/common.R")
source("tests/testthat/helper-browser.R")
args <- commandArgs(trailingOnly = TRUE)
items <- if (length(args) >= 1L) as.integer(args[1L]) else 100000L
screenshot <- if (length(args) >= 2L) args[2L] else tempfile(fileext = ".png")
processor_line()

set.seed(1)
truth <- sample(1:4, items, replace = TRUE, prob = c(0.4, 0.3, 0.2, 0.1))
centres <- 5 * diag(10)[1:4, ]
x <- centres[truth, ] + matrix(rnorm(items * 10), items)
run <- system.time(r <- consensus_cluster(x, k = 2:6, reps = 20, reference = 5, seed = 1,
                                          landmarks = 2000, progress = FALSE))
file <- tempfile(fileext = ".html")
written <- system.time(consensus_report(r, file, open = FALSE))
cat(sprintf("%d items through %d landmarks, k = 2:6, 20 resamplings, 5 references: run %.1f s\n",
            items, length(r$landmarks), run[["elapsed"]]))
cat(sprintf("consensus_report(): %.1f s, %.2f MB\n", written[["elapsed"]],
            file.size(file) / 2^20))
if (nzchar(Sys.which("chromium"))) {
  check <- browser_check(file, screenshot)
  cat(sprintf("Chromium: %d images, %d that did not decode, %d JavaScript errors; screenshot %s\n",
              check$images, check$broken, length(check$errors), screenshot))
  if (check$broken > 0L || length(check$errors) > 0L) stop("the page failed in the browser")
} else {
  cat("Chromium is not installed (Debian's chromium): the page was not opened\n")
}
