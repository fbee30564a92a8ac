# How strict the test between two clusters' centres must be, where it
# stands for the path test (R/separation.R, between_strictness): the
# saved results of bench/choose_k_labelled.R's runs over several methods
# without references, their separation recomputed at each strictness
# (and without the test between the centres: "path only"), and the k that
# best_k() then chooses across methods on the labelled sets and on the
# data without groups found in the folder.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/separation_touching.R <results folder> [rule] [strictness,...]
# rule: quillmar_methods_pam by default; strictness: 50,200,500,1000,2000
# by default. The data are made again as choose_k_labelled.R makes them
# (its data sets and 5 of each shape without groups, seeds 1001 to 1005),
# and any other file of the folder named <shape>_<seed>__<rule>.rds is
# taken for choose_k_null.R's shape at seed 1000 + seed.
args <- commandArgs(trailingOnly = TRUE)
folder <- args[1L]
rule <- if (length(args) >= 2L) args[2L] else "quillmar_methods_pam"
strictness <- if (length(args) >= 3L) as.numeric(strsplit(args[3L], ",")[[1L]]) else
  c(50, 200, 500, 1000, 2000)
suppressPackageStartupMessages(library(Quillmar))
ns <- asNamespace("Quillmar")
# choose_k_labelled.R's data sets, without running it.
local({
  lines <- readLines("bench/choose_k_labelled.R")
  from <- grep("^source\\(\"bench/common.R\"\\)", lines)
  to <- grep("^K <- 2:8", lines) - 1L
  eval(parse(text = lines[from:to]), globalenv())
})
files <- list.files(folder, pattern = sprintf("__%s[.]rds$", rule))
sets <- sub("__.*", "", files)
sets <- sets[sets %in% names(labelled) | grepl("^(gaussian|bar|arc|golfball)_[0-9]+$", sets)]
data_of <- function(set) {
  if (!is.null(labelled[[set]])) return(labelled[[set]]())
  shape <- sub("_.*", "", set)
  list(x = source_null$null_data(shape, 1000L + as.integer(sub(".*_", "", set))), truth = NULL)
}

# The k chosen across methods, and the ARI of its classes, with the
# separation recomputed at strictness `s` (Inf: the path test alone).
chosen <- function(set, s) {
  # (Each call runs in a child process of its own: the parent's package
  # is left as it is.)
  if (is.infinite(s)) assignInNamespace("between_dip_p", function(...) 1, "Quillmar")
  else assignInNamespace("between_strictness", s, "Quillmar")
  r <- readRDS(file.path(folder, sprintf("%s__%s.rds", set, rule)))
  d <- data_of(set)
  data <- ns$clustering_data(d$x, NULL)
  methods <- lapply(r$methods, function(x) {
    tested <- !x$without_groups
    x$separation <- ns$cluster_separation(data, x$classes, "euclidean", tested)
    x
  })
  again <- ns$new_consensus_methods(methods, r$call)
  best <- best_k(again)
  if (is.na(best)) return(c(k = NA, ari = 0))
  m <- again$methods[[attr(best, "clustering")]]
  at <- if (is.null(attr(best, "resolution"))) which(m$summary$k == best)[1L]
        else which(m$summary$resolution == attr(best, "resolution"))[1L]
  c(k = as.integer(best),
    ari = if (is.null(d$truth)) NA else adjusted_rand(m$classes[, at], d$truth))
}
processor_line(sprintf("%d saved runs of %s in %s", length(sets), rule, folder))
is_labelled <- sets %in% names(labelled)
truth <- vapply(sets[is_labelled], function(set) length(unique(labelled[[set]]()$truth)), 0L)
for (s in c(Inf, strictness)) {
  got <- parallel::mclapply(sets, chosen, s = s, mc.cores = max(1L, parallel::detectCores() - 2L),
                            mc.preschedule = FALSE)
  k <- vapply(got, `[[`, 0, "k")
  ari <- vapply(got, `[[`, 0, "ari")
  lab <- k[is_labelled]
  cat(sprintf("%-16s k exact %2d of %d, within 1 %2d, median ARI %.2f; a k named on %d of %d without groups; %s\n",
              if (is.infinite(s)) "path only" else sprintf("strictness %g", s),
              sum(lab == truth, na.rm = TRUE), length(truth), sum(abs(lab - truth) <= 1, na.rm = TRUE),
              stats::median(ari[is_labelled]), sum(!is.na(k[!is_labelled])), sum(!is_labelled),
              paste(sprintf("%s %s", sets[is_labelled], ifelse(is.na(lab), "-", lab)), collapse = ", ")))
}
