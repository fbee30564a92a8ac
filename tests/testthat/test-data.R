# The same data in every form a user may hold it: items as rows of a
# matrix, or as the columns (cells) of an object.
two_groups <- function() {
  withr::with_seed(1, {
    x <- rbind(matrix(rnorm(150, 0), 30), matrix(rnorm(150, 2.5), 30))
    dimnames(x) <- list(paste0("cell", 1:60), paste0("g", 1:5))
    x
  })
}

# Each form: the packages it needs, and a function of the matrix giving
# consensus_cluster()'s `x` and the arguments that choose the data in it.
data_forms <- list(
  `data frame` = list(packages = NULL, make = function(x) list(as.data.frame(x))),
  `dgCMatrix` = list(packages = "Matrix", make = function(x) list(as(x, "dgCMatrix"))),
  `DelayedMatrix` = list(packages = "DelayedArray",
                         make = function(x) list(DelayedArray::DelayedArray(x))),
  `SummarizedExperiment, the only assay` = list(
    packages = "SummarizedExperiment",
    make = function(x) list(SummarizedExperiment::SummarizedExperiment(list(values = t(x))))),
  `SingleCellExperiment, reduced dimension` = list(
    packages = "SingleCellExperiment",
    make = function(x) list(SingleCellExperiment::SingleCellExperiment(
      list(counts = t(x) + 100), reducedDims = list(PCA = x)), use.dimred = "PCA")),
  `SingleCellExperiment, some rows of a sparse assay` = list(
    packages = c("SingleCellExperiment", "Matrix"),
    make = function(x) list(SingleCellExperiment::SingleCellExperiment(
      list(logcounts = as(rbind(t(x), extra = 7), "dgCMatrix"))), assay.type = "logcounts",
      subset.row = colnames(x))),
  `SingleCellExperiment, HDF5 assay` = list(
    packages = c("SingleCellExperiment", "HDF5Array"),
    make = function(x) {
      sce <- SingleCellExperiment::SingleCellExperiment(
        list(logcounts = HDF5Array::writeHDF5Array(t(x))))
      colnames(sce) <- rownames(x)
      list(sce)
    }),
  `Seurat, reduction and dims` = list(
    packages = "SeuratObject",
    make = function(x) {
      so <- SeuratObject::CreateSeuratObject(counts = as(abs(t(x)), "dgCMatrix"))
      wide <- cbind(x, PC_6 = 0)
      colnames(wide) <- paste0("PC_", 1:6)
      so[["pca"]] <- SeuratObject::CreateDimReducObject(embeddings = wide, key = "PC_",
                                                        assay = "RNA")
      list(so, reduction = "pca", dims = 1:5)
    }))

test_that("every form of the same data gives the matrix's classes, number for number", {
  x <- two_groups()
  runs <- list(
    kmeans = function(input, ...) consensus_cluster(input, ..., k = 2:3, reps = 15, seed = 3,
                                                    progress = FALSE)$classes,
    # With whether the classes are separated: the rows as a correlation
    # sees them, centred and scaled, made from the matrix or a block of
    # stored items at a time.
    `hclust, pearson, some features` = function(input, ...) consensus_cluster(
      input, ..., k = 2:3, reps = 15, seed = 3, progress = FALSE, cluster = "hclust",
      distance = "pearson", p_feature = 0.8)[c("classes", "separation")],
    stability = function(input, ...) cluster_stability(
      input, rep(1:2, each = 30), ..., reps = 10, seed = 2, progress = FALSE)$jaccard)
  installed <- vapply(data_forms, function(form)
    all(vapply(form$packages, requireNamespace, NA, quietly = TRUE)), NA)
  inputs <- lapply(data_forms[installed], function(form) form$make(x))
  for (run in names(runs)) {
    expected <- runs[[run]](x)
    for (form in names(inputs)) {
      got <- do.call(runs[[run]], inputs[[form]])
      expect_identical(unname(got), unname(expected), label = paste(form, "with", run))
    }
  }
})

test_that("a sparse matrix is realised a block of items at a time, on workers too", {
  skip_if_not_installed("Matrix")
  skip_if_not_installed("DelayedArray")
  x <- two_groups()
  expected <- consensus_cluster(x, k = 2:3, reps = 8, seed = 5, progress = FALSE,
                                reference = 2)
  sparse <- as(x, "dgCMatrix")
  # Blocks of 7 items (of 5 features): every subsample and every pass over
  # the items crosses many of them.
  before <- DelayedArray::getAutoBlockSize()
  suppressMessages(DelayedArray::setAutoBlockSize(7 * 5 * 8))
  withr::defer(suppressMessages(DelayedArray::setAutoBlockSize(before)))
  blocks <- consensus_cluster(sparse, k = 2:3, reps = 8, seed = 5, progress = FALSE,
                              reference = 2)
  expect_identical(blocks$classes, expected$classes)
  # Whether clusters are separated, read from the rows as a correlation
  # sees them, made a block at a time: the same, but for the rounding of
  # centres summed over blocks.
  correlation <- function(x) consensus_cluster(x, k = 2:4, reps = 8, seed = 5, progress = FALSE,
                                               cluster = "hclust", distance = "spearman")
  expect_equal(correlation(sparse)$separation, correlation(x)$separation)
  # The references' axes come from the covariance summed over blocks
  # rather than one SVD: the same distribution, equal but for rounding.
  expect_equal(blocks$reference, expected$reference)
  cl <- parallel::makePSOCKcluster(1L)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  workers <- consensus_cluster(sparse, k = 2:3, reps = 8, seed = 5, progress = FALSE, cl = cl)
  expect_identical(workers$classes, expected$classes)
})

test_that("workers that load an HDF5 matrix's packages say nothing of it", {
  skip_if_not_installed("HDF5Array")
  skip_if_not_installed("future")
  x <- two_groups()
  stored <- HDF5Array::writeHDF5Array(x, withr::local_tempfile(fileext = ".h5"), "x")
  old <- future::plan(future::multisession, workers = 2)
  withr::defer(future::plan(old))
  said <- utils::capture.output(
    r <- consensus_cluster(stored, k = 2:3, reps = 4, seed = 1, progress = FALSE, cl = "future"),
    type = "message")
  expect_identical(said, character(0))
  expect_identical(unname(r$classes),
                   unname(consensus_cluster(x, k = 2:3, reps = 4, seed = 1, progress = FALSE)$classes))
})

test_that("bad data in an object, and arguments that do not fit it, are refused by name", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("SeuratObject")
  skip_if_not_installed("Matrix")
  x <- two_groups()
  sce <- SingleCellExperiment::SingleCellExperiment(list(counts = t(x), logcounts = t(x)),
                                                    reducedDims = list(PCA = x))
  two_assays <- SummarizedExperiment::SummarizedExperiment(list(a = t(x), b = t(x)))
  so <- SeuratObject::CreateSeuratObject(counts = as(abs(t(x)), "dgCMatrix"))
  with_pca <- data_forms$`Seurat, reduction and dims`$make(x)[[1L]]
  infinite <- as(replace(x, 7, Inf), "dgCMatrix")
  # Values whose squared differences overflow, in memory or stored.
  huge <- replace(x, 7, 1e200)
  huge_stored <- as(replace(x, 7, -1e120), "dgCMatrix")
  expect_snapshot(error = TRUE, {
    consensus_cluster(x, use.dimred = "PCA")
    consensus_cluster(sce, use.dimred = "TSNE")
    consensus_cluster(sce, use.dimred = "PCA", assay.type = "logcounts")
    consensus_cluster(sce, assay.type = "normcounts")
    consensus_cluster(sce, subset.row = c("g1", "g9"))
    consensus_cluster(sce, subset.row = c(TRUE, FALSE))
    consensus_cluster(sce, reduction = "pca")
    consensus_cluster(two_assays)
    consensus_cluster(so)
    consensus_cluster(with_pca, dims = c(1, 9))
    consensus_cluster(infinite)
    consensus_cluster(huge)
    consensus_cluster(huge_stored)
    cluster_stability(sce, "cell_type", use.dimred = "PCA")
  })
})

test_that("the clusters an object holds are read by the name of their column", {
  skip_if_not_installed("SingleCellExperiment")
  x <- two_groups()
  groups <- rep(c("a", "b"), each = 30)
  sce <- SingleCellExperiment::SingleCellExperiment(list(logcounts = t(x)))
  sce$group <- groups
  expect_identical(cluster_stability(sce, "group", reps = 6, seed = 1, progress = FALSE)$jaccard,
                   cluster_stability(x, groups, reps = 6, seed = 1, progress = FALSE)$jaccard)
})
