# What users get from a fixed table of calls must not move when the insides
# change: fixtures/golden.rds was written by the package before the R layer
# was rebuilt, and rewritten since only where a result was meant to move
# (see the commits that rewrote it). A change that means to move a result
# rewrites the fixture in its own commit, saying why.
# All of it is compared to the bit but the sums the BLAS takes (item and
# cluster consensus, the mean cluster consensus; see golden_split()), which
# are compared within golden_tolerance: the fixture was written under the
# reference BLAS, and these are to hold under any.
test_that("a fixed table of calls returns what it returned", {
  skip_if_not_installed("cluster")
  expected <- lapply(readRDS(test_path("fixtures", "golden.rds")), golden_split)
  got <- lapply(golden_view(golden_calls()), golden_split)
  expect_identical(names(got), names(expected))
  for (name in names(expected)) {
    expect_identical(got[[name]]$exact, expected[[name]]$exact, label = name,
                     expected.label = "the fixture's")
    expect_equal(got[[name]]$summed, expected[[name]]$summed, tolerance = golden_tolerance,
                 label = paste(name, "(sums taken by the BLAS)"), expected.label = "the fixture's")
  }
})
