# Choosing k on labelled data nobody here made, and on data without groups,
# beside the rules users pick instead. Each rule is run as its users run
# it; k from 2 to 8 wherever a rule takes a range.
#   OPENBLAS_NUM_THREADS=1 Rscript bench/choose_k_labelled.R [rules] [cache folder] [results folder] [sets without groups per shape] [other | generated]
# rules: a comma-separated subset of the names of `rules` below (all by
# default). Results are cached per (data set, rule) in the cache folder
# (default bench/results/choose_k_cache), so a run adds what is missing.
# With a results folder, each Quillmar rule's result object is saved there
# too (saveRDS, one file per data set and rule), to try other choices of k
# on the same runs without running them again.
# Data (Debian: r-cran-mlbench r-cran-dslabs r-cran-palmerpenguins
# r-bioc-all r-bioc-multtest; CRAN: FCPS):
#   FCPS (Thrun and Ultsch 2020): Hepta, Lsun3D, Tetra, TwoDiamonds, WingNut,
#     Atom, Chainlink, EngyTime (1,000 of its 4,096 points, drawn once);
#   ALL (Chiaretti et al. 2004): B against T lineage, 128 samples, the
#     1,000 genes of largest variance;
#   multtest's golub: ALL against AML, 38 samples, 3,051 genes;
#   dslabs: tissue_gene_expression (7 tissues, 189 samples, 500 genes),
#     olive (3 regions, 8 fatty acids, scaled);
#   palmerpenguins: 3 species, 4 measurements, scaled;
#   mlbench's BreastCancer: benign against malignant, 9 cytological
#     scores, complete cases.
# Without groups: bench/choose_k_null.R's four shapes, 5 data sets each
# (seeds 1001 to 1005; more with the fourth argument).
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages({
  library(Quillmar)
  library(mclust)
})
cache <- if (length(args) >= 2L) args[2L] else "bench/results/choose_k_cache"
dir.create(cache, showWarnings = FALSE, recursive = TRUE)
kept <- if (length(args) >= 3L && nzchar(args[3L])) args[3L]
if (!is.null(kept)) dir.create(kept, showWarnings = FALSE, recursive = TRUE)
source("bench/common.R")
source_null <- null_shapes()

fcps <- function(name, n = NULL) function() {
  e <- new.env()
  utils::data(list = name, package = "FCPS", envir = e)
  d <- e[[name]]
  keep <- if (is.null(n)) seq_len(nrow(d$Data)) else withr::with_seed(1, sample(nrow(d$Data), n))
  list(x = as.matrix(d$Data)[keep, ], truth = as.integer(factor(d$Cls[keep])))
}
labelled <- list(
  Hepta = fcps("Hepta"), Lsun3D = fcps("Lsun3D"), Tetra = fcps("Tetra"),
  TwoDiamonds = fcps("TwoDiamonds"), WingNut = fcps("WingNut"), Atom = fcps("Atom"),
  Chainlink = fcps("Chainlink"), EngyTime = fcps("EngyTime", 1000L),
  ALL_BT = function() {
    e <- new.env()
    utils::data("ALL", package = "ALL", envir = e)
    x <- t(Biobase::exprs(e$ALL))
    x <- x[, order(-apply(x, 2, var))[1:1000]]
    list(x = x, truth = as.integer(factor(substr(e$ALL$BT, 1, 1))))
  },
  golub = function() {
    e <- new.env()
    utils::data("golub", package = "multtest", envir = e)
    list(x = t(e$golub), truth = e$golub.cl + 1L)
  },
  tissues = function() {
    d <- dslabs::tissue_gene_expression
    list(x = d$x, truth = as.integer(d$y))
  },
  olive = function() {
    d <- dslabs::olive
    list(x = scale(as.matrix(d[, 3:10])), truth = as.integer(d$region))
  },
  penguins = function() {
    d <- stats::na.omit(palmerpenguins::penguins[, c("species", "bill_length_mm", "bill_depth_mm",
                                                     "flipper_length_mm", "body_mass_g")])
    list(x = scale(as.matrix(d[, -1])), truth = as.integer(d$species))
  },
  BreastCancer = function() {
    e <- new.env()
    utils::data("BreastCancer", package = "mlbench", envir = e)
    d <- stats::na.omit(e$BreastCancer[, -1])
    list(x = sapply(d[, 1:9], function(v) as.numeric(as.character(v))),
         truth = as.integer(d$Class))
  })
# Other labelled sets, for a check on sets the rules were not tuned on
# (the fifth argument "other" runs these in place of the 14): FCPS Target
# (a ring about a core, and 4 groups of 3 outliers), dslabs' brca (benign
# against malignant, 30 features, scaled), mlbench's Zoo (7 classes of
# animal, 16 features), Glass (6 types, 9 features, scaled), Vehicle (4
# vehicles, 18 features, scaled), Ionosphere (good against bad returns,
# 33 features) and Sonar (mines against rocks, 60 features).
mlbench_set <- function(name, classes, drop = integer(0), scaled = TRUE) function() {
  e <- new.env()
  utils::data(list = name, package = "mlbench", envir = e)
  d <- stats::na.omit(e[[name]])
  features <- setdiff(seq_along(d), c(match(classes, names(d)), drop))
  # Logical features as 0 and 1, factors of numbers as those numbers.
  x <- sapply(d[features], function(v) if (is.logical(v)) as.numeric(v) else
    as.numeric(as.character(v)))
  x <- x[, apply(x, 2, stats::var) > 0, drop = FALSE]
  list(x = if (scaled) scale(x) else x, truth = as.integer(factor(d[[classes]])))
}
other_labelled <- list(
  Target = fcps("Target"),
  brca = function() list(x = scale(dslabs::brca$x), truth = as.integer(dslabs::brca$y)),
  Zoo = mlbench_set("Zoo", "type", scaled = FALSE),
  Glass = mlbench_set("Glass", "Type"),
  Vehicle = mlbench_set("Vehicle", "Class"),
  Ionosphere = mlbench_set("Ionosphere", "Class"),
  Sonar = mlbench_set("Sonar", "Class"))
# Labelled data of mlbench's generators at their own defaults (the fifth
# argument "generated"), 1,000 items drawn once (seed 1): cassini (two
# bananas about a circle), smiley (two eyes, a nose and a mouth), shapes
# (a Gaussian, a square, a triangle and a wave), simplex (the 4 corners
# of a tetrahedron), hypercube (the 8 corners of a cube) and spirals (two
# spirals wound about each other).
mlbench_generated <- function(name) function() {
  d <- withr::with_seed(1, getExportedValue("mlbench", name)(1000))
  list(x = as.matrix(d$x), truth = as.integer(d$classes))
}
generated_labelled <- list(
  cassini = mlbench_generated("mlbench.cassini"), smiley = mlbench_generated("mlbench.smiley"),
  shapes = mlbench_generated("mlbench.shapes"), simplex = mlbench_generated("mlbench.simplex"),
  hypercube = mlbench_generated("mlbench.hypercube"),
  spirals = mlbench_generated("mlbench.spirals"))
if (length(args) >= 5L && identical(args[5L], "other")) labelled <- other_labelled
if (length(args) >= 5L && identical(args[5L], "generated")) labelled <- generated_labelled
null_count <- if (length(args) >= 4L) as.integer(args[4L]) else 5L
null_sets <- unlist(lapply(c("gaussian", "bar", "arc", "golfball"), function(shape)
  lapply(seq_len(null_count), function(seed) local({
    shape; seed
    function() list(x = source_null$null_data(shape, 1000L + seed), truth = rep(1L, 500))
  }))), recursive = FALSE)
names(null_sets) <- sprintf("%s_%d", rep(c("gaussian", "bar", "arc", "golfball"), each = null_count),
                            seq_len(null_count))

K <- 2:8
# Each rule: function(x) list(k, classes); k NA (or 1) when it declares no
# groups.
# A graph method alone runs over its resolutions (k = NULL), not k.
quillmar <- function(..., k = K) function(x) {
  r <- suppressWarnings(do.call(consensus_cluster, c(list(x, seed = 1, progress = FALSE),
                                                     if (!is.null(k)) list(k = k), list(...))))
  best <- best_k(r)
  classes <- if (inherits(r, "consensus_methods"))
    (if (is.na(best)) NULL else {
      m <- r$methods[[attr(best, "clustering")]]
      # A graph method's row is its resolution's: several may cut at k.
      at <- if (is.null(attr(best, "resolution"))) which(m$summary$k == best)[1L]
            else which(m$summary$resolution == attr(best, "resolution"))[1L]
      m$classes[, at]
    }) else suppressMessages(consensus_classes(r))
  list(k = as.integer(best), classes = classes, result = r)
}
kmeans_10 <- function(x, k) stats::kmeans(x, k, nstart = 10)$cluster
rules <- list(
  quillmar_default = quillmar(),
  quillmar_nstart = quillmar(nstart = 10),
  quillmar_reference = quillmar(reference = 10),
  quillmar_reference_nstart = quillmar(reference = 10, nstart = 10),
  # `...` goes to every method, and hclust and Leiden take no `nstart`:
  # k-means with 10 starts is a clustering function of its own.
  quillmar_methods = quillmar(cluster = list(kmeans = kmeans_10, hclust = "hclust",
                                             leiden = "leiden"), reference = 10),
  # Leiden alone over its default resolutions, and single linkage, which
  # cut nested groups (a core inside a shell) where k-means cuts across.
  quillmar_leiden = quillmar(cluster = "leiden", k = NULL),
  quillmar_single_linkage = quillmar(cluster = "hclust", linkage = "single"),
  # The same methods without references, and with pam beside them.
  quillmar_methods_plain = quillmar(cluster = list(kmeans = kmeans_10, hclust = "hclust",
                                                   leiden = "leiden")),
  quillmar_methods_pam = quillmar(cluster = list(kmeans = kmeans_10, pam = "pam",
                                                 hclust = "hclust", leiden = "leiden")),
  mclust_bic = function(x) {
    m <- mclust::Mclust(x, G = 1:8, verbose = FALSE)
    if (is.null(m)) return(list(k = NA_integer_, classes = NULL))
    list(k = m$G, classes = m$classification)
  },
  gap = function(x) {
    g <- cluster::clusGap(x, function(x, k) stats::kmeans(x, k, nstart = 10), K.max = 8, B = 50,
                          verbose = FALSE)
    k <- cluster::maxSE(g$Tab[, "gap"], g$Tab[, "SE.sim"], "firstSEmax")
    list(k = k, classes = if (k > 1) stats::kmeans(x, k, nstart = 10)$cluster)
  },
  nbclust = function(x) {
    indices <- c("kl", "ch", "hartigan", "db", "silhouette", "duda", "pseudot2", "beale",
                 "ratkowsky", "ball", "ptbiserial", "mcclain", "dunn", "sdindex", "sdbw")
    votes <- unlist(lapply(indices, function(index) tryCatch({
      out <- utils::capture.output(nb <- suppressWarnings(NbClust::NbClust(
        x, min.nc = 2, max.nc = 8, method = "kmeans", index = index)))
      nb$Best.nc[["Number_clusters"]]
    }, error = function(e) NA)))
    votes <- votes[!is.na(votes) & votes >= 2]
    if (!length(votes)) return(list(k = NA_integer_, classes = NULL))
    k <- as.integer(names(which.max(table(votes))))
    list(k = k, classes = stats::kmeans(x, k, nstart = 10)$cluster)
  },
  pamk = function(x) {
    p <- fpc::pamk(x, krange = K)
    list(k = p$nc, classes = p$pamobject$clustering)
  },
  ccp_lowest_pac = function(x) {
    d <- t(x)
    colnames(d) <- seq_len(ncol(d))
    out <- suppressMessages(ConsensusClusterPlus::ConsensusClusterPlus(
      d, maxK = max(K), reps = 100, pItem = 0.8, pFeature = 1, clusterAlg = "km",
      distance = "euclidean", seed = 1, plot = NULL, verbose = FALSE))
    pac <- vapply(K, function(k) {
      m <- out[[k]]$consensusMatrix
      v <- m[lower.tri(m)]
      mean(v > 0.1 & v < 0.9)
    }, 0)
    k <- K[which.min(pac)]
    list(k = k, classes = out[[k]]$consensusClass)
  },
  leiden_0.8 = function(x) {
    classes <- bluster::clusterRows(x, bluster::NNGraphParam(
      k = 20, cluster.fun = "leiden",
      cluster.args = list(resolution_parameter = 0.8, objective_function = "modularity")))
    list(k = length(unique(classes)), classes = as.integer(classes))
  })
chosen <- if (length(args) >= 1L && nzchar(args[1L])) strsplit(args[1L], ",")[[1L]] else names(rules)
# Rules that name a k on every data set by construction (the lowest PAC
# over k >= 2, a vote among k >= 2, the best silhouette over k >= 2): not
# run on the data without groups.
always_named <- c("ccp_lowest_pac", "nbclust", "pamk")

outcome <- function(set, name, data) {
  file <- file.path(cache, sprintf("%s__%s.rds", set, name))
  if (file.exists(file)) return(readRDS(file))
  # A rule that takes over 5 minutes on a data set is stopped there (when
  # it next returns to R), and counted as naming no k.
  seconds <- system.time(got <- tryCatch({
    setTimeLimit(elapsed = 300, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    rules[[name]](data$x)
  }, error = function(e) list(k = NA_integer_, classes = NULL,
                              error = conditionMessage(e))))[["elapsed"]]
  setTimeLimit(elapsed = Inf)
  if (!is.null(kept) && !is.null(got$result))
    saveRDS(got$result, file.path(kept, sprintf("%s__%s.rds", set, name)))
  k <- if (is.na(got$k) || got$k < 2L) NA_integer_ else got$k
  ari <- if (is.na(k) || is.null(got$classes)) 0
         else mclust::adjustedRandIndex(got$classes, data$truth)
  out <- list(k = k, ari = ari, seconds = seconds, error = got$error)
  saveRDS(out, file)
  out
}

table_of <- function(sets, rules_run = chosen) {
  do.call(rbind, lapply(names(sets), function(set) {
    data <- sets[[set]]()
    truth <- length(unique(data$truth))
    do.call(rbind, lapply(rules_run, function(name) {
      o <- outcome(set, name, data)
      data.frame(set = set, rule = name, truth = truth, k = o$k, ari = o$ari,
                 seconds = o$seconds, error = if (is.null(o$error)) "" else o$error)
    }))
  }))
}

with_groups <- table_of(labelled)
without <- table_of(null_sets, setdiff(chosen, always_named))
cat(sprintf("Processor: %s\n", sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                                      value = TRUE)[1L])))
cat("\nPer labelled set (k found, ARI):\n")
wide <- reshape(with_groups[c("set", "truth", "rule", "k")], idvar = c("set", "truth"),
                timevar = "rule", direction = "wide")
names(wide) <- sub("^k\\.", "", names(wide))
print(wide, row.names = FALSE)
cat(sprintf("\n%-28s %8s %8s %10s %13s %10s\n", "rule", "k exact", "within 1", "median ARI",
            "no-group k", "median s"))
cat("(no-group k of", paste(intersect(always_named, chosen), collapse = ", "),
    ": every data set, by construction)\n")
for (name in chosen) {
  g <- with_groups[with_groups$rule == name, ]
  n <- without[without$rule == name, ]
  cat(sprintf("%-28s %5d/%-2d %5d/%-2d %10.2f %10d/%-2d %10.1f\n", name,
              sum(g$k == g$truth, na.rm = TRUE), nrow(g),
              sum(abs(g$k - g$truth) <= 1, na.rm = TRUE), nrow(g), stats::median(g$ari),
              if (name %in% always_named) length(null_sets) else sum(!is.na(n$k)),
              length(null_sets), stats::median(g$seconds)))
}
errors <- rbind(with_groups, without)
errors <- errors[nzchar(errors$error), ]
if (nrow(errors)) {
  cat("\nErrors:\n")
  print(errors[c("set", "rule", "error")], row.names = FALSE)
}
