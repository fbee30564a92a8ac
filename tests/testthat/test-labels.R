test_that("every input form gives identical counts", {
  set.seed(1)
  m <- matrix(sample(c(0L, NA, 1:4), 6 * 9, replace = TRUE), 6, 9)
  expected <- reference_counts(m)
  as_list <- lapply(seq_len(nrow(m)), function(i) m[i, ])
  letters_of <- function(x) letters[replace(x, !is.na(x) & x == 0L, NA)]
  forms <- list(
    "integer matrix" = m,
    "double matrix" = m + 0,
    "list of integers" = as_list,
    "list of doubles" = lapply(as_list, as.double),
    "list of characters" = lapply(as_list, letters_of),
    "list of factors" = lapply(as_list, function(x) factor(letters_of(x))),
    "data frame" = as.data.frame(t(m)),
    "data frame of factors" = as.data.frame(lapply(as_list, function(x) factor(letters_of(x)))),
    "relabelled per clustering" = ifelse(m == 0L, 0L, m * 1000L + c(-70000L, 5L)),
    "labels beyond the packed range" = ifelse(m == 0L, 0L, m * 100000000L),
    "list mixing forms" = list(as_list[[1]], as.double(as_list[[2]]), letters_of(as_list[[3]]),
                               factor(letters_of(as_list[[4]])), as_list[[5]],
                               letters_of(as_list[[6]]))
  )
  for (name in names(forms)) {
    counts <- co_label_counts(forms[[name]])
    expect_identical(as.vector(unclass(counts)), expected, info = name)
    expect_identical(attr(counts, "Size"), 9L, info = name)
  }
})

test_that("negative labels are labels, and 0 and NA are not, in every form", {
  m <- rbind(c(-3L, -3L, 3L, 0L, 0L, NA, NA))
  expect_identical(as.vector(unclass(co_label_counts(m))),
                   as.integer(c(1, 0, 0, 0, 0, 0, rep(0, 15))))
  # Characters: "0" is a label, only NA is not.
  chars <- list(c("0", "0", NA, NA))
  expect_identical(as.vector(unclass(co_label_counts(chars))), c(1L, rep(0L, 5)))
})

test_that("item names come from column names, first clustering or row names", {
  m <- matrix(1L, 2, 3, dimnames = list(NULL, c("a", "b", "c")))
  expect_identical(attr(co_label_counts(m), "Labels"), c("a", "b", "c"))
  expect_identical(attr(co_label_counts(list(c(x = 1, y = 1), c(1, 2))), "Labels"),
                   c("x", "y"))
  df <- data.frame(run1 = c(1, 1, 2), row.names = c("p", "q", "r"))
  expect_identical(attr(co_label_counts(df), "Labels"), c("p", "q", "r"))
  expect_null(attr(co_label_counts(matrix(1L, 2, 3)), "Labels"))
  expect_null(attr(co_label_counts(data.frame(a = 1:3)), "Labels"))
})

test_that("clusterings in a list that name their items are matched by name", {
  by_position <- co_label_counts(list(c(1, 1, 2), c(2, 2, 1), c(1, 2, 2)))
  named <- co_label_counts(list(c(a = 1, b = 1, c = 2), c(c = 1, a = 2, b = 2), c(1, 2, 2)))
  expect_identical(as.vector(unclass(named)), as.vector(unclass(by_position)))
  expect_identical(attr(named, "Labels"), c("a", "b", "c"))
  # The first clustering may be the unnamed one; names come from the first
  # named clustering.
  later <- co_label_counts(list(c(1, 2, 2), c(c = 2, b = 1, a = 1)))
  expect_identical(as.vector(unclass(later)),
                   as.vector(unclass(co_label_counts(list(c(1, 2, 2), c(2, 1, 1))))))
  expect_identical(attr(later, "Labels"), c("c", "b", "a"))
})

test_that("a factor's NA level is unlabelled, like NA and like NA in text", {
  x <- c("a", "a", NA, NA, "b")
  expected <- as.vector(unclass(co_label_counts(list(x))))
  expect_identical(expected, c(1L, rep(0L, 9)))
  for (f in list(factor(x), factor(x, exclude = NULL), addNA(factor(x))))
    expect_identical(as.vector(unclass(co_label_counts(list(f)))), expected)
})

test_that("labels are not recoded, so many clusterings of many values stay fast", {
  # Each clustering's own values, from 1..16 up to scattered large ones, keep
  # their pairs; text is coded once across clusterings.
  set.seed(7)
  m <- matrix(sample(c(0L, NA, 1:16, 1e9L, -2e9L), 200 * 6, replace = TRUE), 200, 6)
  expect_identical(as.vector(unclass(co_label_counts(m))), reference_counts(m))
  text <- lapply(seq_len(nrow(m)), function(i) as.character(replace(m[i, ], m[i, ] %in% 0L, NA)))
  expect_identical(as.vector(unclass(co_label_counts(text))), reference_counts(m))
})

test_that("bad labels give an error naming the argument and the problem", {
  cases <- list(
    list(matrix(c(1, 2.5), 1), "`labels`.*whole numbers.*row 1, column 2.*2.5"),
    list(matrix(c(1, 1 + 1e-15), 1), "column 2 it holds 1.0000000000000011"),
    list(matrix(c(1, Inf), 1), "`labels`.*whole numbers.*column 2.*Inf"),
    list(matrix(c(1, 2^31), 1), "`labels`.*integer range.*2147483648"),
    list(matrix(c(1, -2^31), 1), "`labels`.*integer range"),
    list(matrix(TRUE, 2, 2), "`labels` must be an integer or double matrix, not a logical"),
    list(matrix("a", 2, 2), "`labels` must be an integer or double matrix, not a character"),
    list(5, "`labels` must be a matrix.*not a scalar"),
    list(1:5, "`labels` must be a matrix.*not an integer vector \\(one clustering goes in a list"),
    list(list(c(a = 1, b = 1, c = 2), c(c = 1, a = 2, d = 2)),
         "clustering 2 of `labels` names other items than clustering 1; only clustering 2 has \"d\"; only clustering 1 has \"b\""),
    list(list(c(a = 1, b = 1, c = 2), c(c = 1, a = 2, a = 2)),
         "clustering 2 of `labels` names other items than clustering 1; only clustering 1 has \"b\""),
    list(list(c(a = 1, a = 1, c = 2), c(c = 1, a = 2, b = 2)),
         "clustering 1 of `labels` names item \"a\" twice"),
    list(list(1:3, 1:4), "clustering 2 of `labels` has 4 items, clustering 1 has 3"),
    list(list(1:3, c(1, 1.5, 2)), "`labels`.*whole numbers.*clustering 2, item 2 it holds 1.5"),
    list(list(1:3, Sys.Date() + 1:3), "clustering 2 of `labels` is an object of class Date"),
    list(list(1:3, c(TRUE, FALSE, TRUE)), "clustering 2 of `labels` must be integer, double, factor or character, not logical"),
    list(list(1:3, list(1, 2, 3)), "clustering 2 of `labels` must be a vector"),
    list(matrix(0L, 1, 65537), "`labels` has 65537 items; at most 65536")
  )
  for (case in cases)
    expect_error(co_label_counts(case[[1]]), case[[2]])
})

test_that("errors name the function the user called", {
  expect_snapshot(error = TRUE, {
    co_label_counts(matrix(c(1, 2.5), 1))
    co_label_counts(list(1:3, 1:4))
    consensus_dist(list(1:3, Sys.Date() + 1:3))
    consensus_matrix("a")
    co_label_counts(matrix(1L, 2, 3), counts = factor(1:3))
    consensus_dist(matrix(1L, 2, 3), unsampled = 2)
  })
})

test_that("errors carry the call of the exported function, not of a helper", {
  m <- matrix(c(1, 2.5), 1)
  calls <- list(
    quote(co_label_counts(m)),
    quote(consensus_dist(m)),
    quote(consensus_matrix(m)),
    quote(co_label_counts(matrix(1L, 2, 3), counts = 1:2)),
    quote(consensus_dist(matrix(1L, 2, 3), cl = "host"))
  )
  for (call in calls) {
    err <- tryCatch(eval(call), error = identity)
    expect_identical(conditionCall(err)[[1]], call[[1]], info = deparse(call))
  }
})
