# What users get from a fixed table of calls must not move when the insides
# change: fixtures/golden.rds was written by the package before the R layer
# was rebuilt, and rewritten since only where a result was meant to move
# (see the commits that rewrote it). A change that means to move a result
# rewrites the fixture in its own commit, saying why.
test_that("a fixed table of calls returns what it returned", {
  skip_if_not_installed("cluster")
  expected <- readRDS(test_path("fixtures", "golden.rds"))
  got <- golden_view(golden_calls())
  expect_identical(names(got), names(expected))
  for (name in names(expected)) expect_identical(got[[name]], expected[[name]], label = name)
})
