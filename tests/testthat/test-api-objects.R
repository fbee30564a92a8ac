small_cells <- function() {
  withr::with_seed(2, {
    x <- rbind(matrix(rnorm(120, 0), 40), matrix(rnorm(60, 4), 20))
    dimnames(x) <- list(paste0("cell", 1:60), paste0("g", 1:3))
    x
  })
}

test_that("classes and item consensus go into colData and Seurat metadata, cell by cell", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("SeuratObject")
  x <- small_cells()
  r <- consensus_cluster(x, k = 2:3, reps = 10, seed = 1, progress = FALSE)
  expected <- as.data.frame(r, k = 2)
  # The object holds the same cells in another order: they go by name.
  shuffled <- rev(rownames(x))
  sce <- SingleCellExperiment::SingleCellExperiment(list(logcounts = t(x)[, shuffled]))
  sce <- add_consensus(add_consensus(sce, r, k = 3), r, k = 2)
  expect_identical(as.integer(sce$consensus_k2), expected$class[match(shuffled, expected$item)])
  expect_identical(sce$consensus_k2_item_consensus,
                   expected$item_consensus[match(shuffled, expected$item)])
  expect_identical(levels(sce$consensus_k3), c("1", "2", "3"))
  # Cells without names go by position; so do cells that share names, on
  # the object the run was made from.
  unnamed <- SingleCellExperiment::SingleCellExperiment(list(logcounts = unname(t(x))))
  expect_identical(as.integer(add_consensus(unnamed, r, k = 2)$consensus_k2), expected$class)
  twice <- SingleCellExperiment::SingleCellExperiment(list(logcounts = t(x)))
  colnames(twice)[2] <- colnames(twice)[1]
  on_twice <- consensus_cluster(twice, assay.type = "logcounts", k = 2:3, reps = 10, seed = 1,
                                progress = FALSE)
  expect_identical(as.integer(add_consensus(twice, on_twice, k = 2)$consensus_k2),
                   as.data.frame(on_twice, k = 2)$class)
  so <- SeuratObject::CreateSeuratObject(counts = as(abs(t(x)), "dgCMatrix"))
  so <- add_consensus(so, r, k = 2, name = "qm")
  expect_identical(as.integer(so[[]]$qm_k2), expected$class)
  expect_identical(so[[]]$qm_k2_item_consensus, expected$item_consensus)
})

test_that("a run over resolutions writes the classes of the resolution asked for, named by it", {
  skip_if_not_installed("SingleCellExperiment")
  skip_if_not_installed("bluster")
  skip_if_not_installed("igraph")
  x <- small_cells()
  sce <- SingleCellExperiment::SingleCellExperiment(list(logcounts = t(x)),
                                                    reducedDims = list(PCA = x))
  g <- consensus_cluster(sce, use.dimred = "PCA", cluster = "leiden", resolution = c(0.5, 2),
                         reps = 8, seed = 1, progress = FALSE)
  for (resolution in g$resolution) {
    out <- add_consensus(sce, g, resolution = resolution)
    column <- paste0("consensus_res", resolution)
    expected <- as.data.frame(g, resolution = resolution)
    expect_identical(as.integer(out[[column]]), expected$class)
    expect_identical(out[[paste0(column, "_item_consensus")]], expected$item_consensus)
  }
})

test_that("a result of other cells, or no object, is refused", {
  skip_if_not_installed("SummarizedExperiment")
  x <- small_cells()
  r <- consensus_cluster(x, k = 2:3, reps = 5, seed = 1, progress = FALSE)
  se <- SummarizedExperiment::SummarizedExperiment(list(values = t(x)))
  fewer <- se[, 1:50]
  renamed <- se
  colnames(renamed)[3] <- "other"
  expect_snapshot(error = TRUE, {
    add_consensus(x, r)
    add_consensus(se, list())
    add_consensus(se, r, k = 5)
    add_consensus(se, r, name = "")
    add_consensus(fewer, r, k = 2)
    add_consensus(renamed, r, k = 2)
  })
})

test_that("strata and given clusters may name a column of the object's cell data", {
  skip_if_not_installed("SingleCellExperiment")
  x <- small_cells()
  donor <- rep(c("d1", "d2", "d3"), 20)
  sce <- SingleCellExperiment::SingleCellExperiment(list(logcounts = t(x)))
  sce$donor <- donor
  by_vector <- consensus_cluster(x, k = 2:3, reps = 6, seed = 1, strata = donor, progress = FALSE)
  by_column <- consensus_cluster(sce, assay.type = "logcounts", k = 2:3, reps = 6, seed = 1,
                                 strata = "donor", progress = FALSE)
  expect_identical(by_column$drawn, by_vector$drawn)
  expect_identical(by_column$strata, by_vector$strata)
  sce$group <- rep(1:2, c(40, 20))
  stable <- cluster_stability(sce, "group", assay.type = "logcounts", reps = 6, seed = 1,
                              strata = "donor", progress = FALSE)
  expect_identical(colnames(stable$by_stratum), c("d1", "d2", "d3"))
  expect_error(consensus_cluster(sce, assay.type = "logcounts", strata = "batch"),
               "`strata` = \"batch\" is not a column of colData\\(x\\)")
})
