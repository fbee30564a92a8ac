# What users get from a fixed table of calls must not move when the insides
# change: fixtures/golden.rds was written by the package before the R layer
# was rebuilt. A change that means to move a result rewrites the fixture
# in its own commit, saying why.
test_that("a fixed table of calls returns what it returned", {
  # The consensus trees come from fastcluster where it is installed, and
  # the two order tied merges differently: the table was made with it.
  skip_if_not_installed("fastcluster")
  skip_if_not_installed("cluster")
  expected <- readRDS(test_path("fixtures", "golden.rds"))
  got <- golden_view(golden_calls())
  expect_identical(names(got), names(expected))
  for (name in names(expected)) expect_identical(got[[name]], expected[[name]], label = name)
})
