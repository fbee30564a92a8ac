skip_if_not_installed("base64enc")
skip_if_not(capabilities("png"), "R here draws no PNG")

three_groups <- function(n = 30) {
  withr::with_seed(5, {
    centres <- 8 * diag(4)[1:3, ]
    centres[rep(1:3, each = n), ] + matrix(rnorm(3 * n * 4), 3 * n)
  })
}

# The results a report is written of, one of each kind (made once: every
# test reads the same).
report_runs <- local({
  made <- NULL
  function() {
    if (is.null(made)) made <<- make_report_runs()
    made
  }
})

make_report_runs <- function() {
  x <- three_groups()
  quiet <- function(expr) suppressMessages(suppressWarnings(expr))
  run <- function(...) quiet(consensus_cluster(x, reps = 15, seed = 3, progress = FALSE, ...))
  labels <- withr::with_seed(4, lapply(c(`2` = 2, `3` = 3), function(k)
    matrix(sample(c(0, seq_len(k)), 20 * 40, replace = TRUE), 20)))
  runs <- list(
    k = run(k = 2:4),
    references = run(k = 2:4, reference = 3),
    landmarks = run(k = 2:4, landmarks = 40),
    methods = run(k = 2:4, cluster = c("kmeans", "hclust"), reference = 3),
    labels = quiet(consensus_from_labels(labels)),
    stability = quiet(cluster_stability(x, rep(1:3, each = 30), reps = 15, seed = 3,
                                        progress = FALSE)),
    strata = run(k = 2:4, strata = rep(c("a", "b"), 45)),
    stability_strata = quiet(cluster_stability(x, rep(1:3, each = 30), reps = 15, seed = 3,
                                               strata = rep(c("a", "b"), 45), progress = FALSE)))
  if (requireNamespace("bluster", quietly = TRUE))
    runs$resolutions <- run(cluster = "leiden", resolution = c(0.3, 1), neighbours = 10)
  runs
}

written_report <- function(x, ...) {
  file <- withr::local_tempfile(fileext = ".html", .local_envir = parent.frame())
  expect_identical(consensus_report(x, file, open = FALSE, ...), normalizePath(file))
  paste(readLines(file, encoding = "UTF-8"), collapse = "\n")
}

# Every attribute value that points somewhere: src, href and CSS url().
references_in <- function(page) {
  found <- regmatches(page, gregexpr("(src|href)=\"[^\"]*\"|url\\([^)]*\\)", page))[[1L]]
  sub("^(src|href)=\"|^url\\(", "", found)
}

test_that("a report of each kind of run holds its sections, decision and plots, and nothing outside the page", {
  runs <- report_runs()
  sections <- list(k = c("decision", "table", "plots", "splits", "repeat"),
                   methods = c("decision", "table", "agreement", "method-1",
                               "method-1-plots", "method-2", "method-2-splits", "repeat"),
                   stability = c("decision", "table", "plots", "repeat"),
                   strata = c("decision", "table", "plots", "splits", "strata", "repeat"),
                   stability_strata = c("decision", "table", "strata", "plots", "repeat"))
  for (kind in names(runs)) {
    x <- runs[[kind]]
    page <- written_report(x)
    ids <- regmatches(page, gregexpr("<section id=\"[^\"]+\"", page))[[1L]]
    wanted <- sections[[if (kind %in% names(sections)) kind else "k"]]
    expect_true(all(sprintf("<section id=\"%s\"", wanted) %in% ids), label = kind)
    # Every image is a PNG within the page; nothing else is pointed at but
    # the page's own anchors.
    pointed <- references_in(page)
    images <- pointed[startsWith(pointed, "data:")]
    expect_gt(length(images), 0L)
    expect_true(all(startsWith(pointed, "data:image/png;base64,") | startsWith(pointed, "#")),
                label = kind)
    for (image in images) {
      png <- base64enc::base64decode(sub("^data:image/png;base64,", "", image))
      expect_identical(png[1:8], as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)))
    }
    expect_false(grepl("<link|<script|<iframe|<object|@import", page), label = kind)
    expect_false(grepl("Not drawn", page, fixed = TRUE), label = kind)
    # Well-formed HTML: HTML Tidy finds neither errors nor warnings.
    if (nzchar(Sys.which("tidy"))) {
      file <- withr::local_tempfile(fileext = ".html")
      writeLines(page, file, useBytes = TRUE)
      expect_identical(suppressWarnings(system2("tidy", c("-q", "-e", file), stdout = FALSE,
                                                stderr = FALSE)), 0L, label = kind)
    }
    # The engine and time the run took are there to repeat it.
    expect_true(grepl("this R process", page, fixed = TRUE), label = kind)
    expect_true(grepl(sprintf("Took %s s", format(x$settings$elapsed)), page, fixed = TRUE),
                label = kind)
  }
})

test_that("the decision is the one best_k() makes, and its row is marked", {
  runs <- report_runs()
  # The first decision, and the first cell of the first row marked chosen.
  first <- function(page, pattern) sub(pattern, "\\1", regmatches(page, regexpr(pattern, page)))
  decision <- function(page) first(page, "<p class=\"decision\">([^<]*)</p>")
  chosen_row <- function(page) first(page, "<tr class=\"chosen\"><td>([^<]*)</td>")
  r <- runs$k
  page <- written_report(r)
  expect_identical(best_k(r)[[1L]], 3L)
  expect_match(decision(page), "k = 3", fixed = TRUE)
  expect_identical(chosen_row(page), "3")
  expect_identical(lengths(regmatches(page, gregexpr("class=\"chosen\"", page))), 1L)
  # Of several methods: the method and k chosen across them, in its row.
  m <- runs$methods
  chosen <- best_k(m)
  page <- written_report(m)
  expect_match(decision(page), sprintf("Best: %s at k = %d", attr(chosen, "clustering"), chosen),
               fixed = TRUE)
  expect_identical(chosen_row(page), attr(chosen, "clustering"))
  # Of given clusters: how many are stable, as the table says.
  s <- runs$stability
  page <- written_report(s)
  expect_match(decision(page), sprintf("Of 3 given clusters, %d are stable",
                                       sum(s$clusters$mean_jaccard > 0.75)), fixed = TRUE)
})

test_that("a plot that cannot be drawn says why in its place, and the rest is written", {
  # Every clustering fails: no k has a consensus to draw, yet the decision,
  # the table and the settings are written.
  failing <- function(x, k, ...) stop("no clusters today")
  r <- suppressWarnings(consensus_cluster(three_groups(), k = 2:3, reps = 4, seed = 1,
                                          cluster = failing, progress = FALSE))
  page <- written_report(r)
  expect_true(grepl("Not drawn: ", page, fixed = TRUE))
  expect_true(grepl("<section id=\"repeat\">", page, fixed = TRUE))
  expect_true(grepl("No k has a consensus", page, fixed = TRUE))
})

test_that("a stability run whose clusterings failed says so", {
  x <- three_groups()
  first <- function(page) sub(".*?<p class=\"decision\">([^<]*)</p>.*", "\\1", page)
  s <- suppressWarnings(cluster_stability(x, rep(1:3, each = 30), reps = 6, seed = 1,
                                          cluster = function(x, k) stop("never"),
                                          progress = FALSE))
  expect_match(first(written_report(s)), "No clustering of the 6 resamplings succeeded",
               fixed = TRUE)
  # Every other clustering fails.
  calls <- 0L
  every_other <- function(x, k) {
    calls <<- calls + 1L
    if (calls %% 2L == 1L) stop("odd call") else stats::kmeans(x, k)$cluster
  }
  s <- suppressWarnings(cluster_stability(x, rep(1:3, each = 30), reps = 6, seed = 1,
                                          cluster = every_other, progress = FALSE))
  expect_true(grepl("3 of 6 clusterings failed and count in no mean", written_report(s),
                    fixed = TRUE))
})

test_that("text from the user is escaped, and open = TRUE hands the page to the browser", {
  r <- report_runs()$k
  page <- written_report(r, title = "A <b>bold</b> & \"quoted\" title")
  expect_true(grepl("<h1>A &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; title</h1>", page,
                    fixed = TRUE))
  opened <- NULL
  withr::local_options(browser = function(url) opened <<- url)
  file <- withr::local_tempfile(fileext = ".html")
  path <- consensus_report(r, file, open = TRUE)
  expect_identical(opened, path)
  expect_true(file.exists(path))
})

test_that("the engine of a run is reported as what it was", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2L)
  withr::defer(parallel::stopCluster(cl))
  r <- suppressWarnings(consensus_cluster(three_groups(), k = 2:3, reps = 6, seed = 1, cl = cl,
                                          progress = FALSE))
  expect_identical(r$settings$engine, "SOCKcluster of 2 workers")
  expect_true(grepl("SOCKcluster of 2 workers", written_report(r), fixed = TRUE))
})

test_that("bad input to consensus_report() is refused by name", {
  r <- report_runs()$k
  expect_snapshot(error = TRUE, {
    consensus_report()
    consensus_report(list(k = 2))
    consensus_report(r, file = c("a.html", "b.html"))
    consensus_report(r, file = NA_character_)
    consensus_report(r, file = "/no/such/folder/r.html")
    consensus_report(r, file = tempfile(), open = NA)
    consensus_report(r, file = tempfile(), title = 1)
    consensus_report(r, file = tempfile(), title = " ")
    consensus_report(r, file = ".")
  })
})

test_that("every report opens in Chromium with every image drawn and no script error", {
  skip_on_cran()
  skip_if(!nzchar(Sys.which("chromium")), "Chromium is not installed (Debian's chromium)")
  # The probe finds the faults it is there to find.
  broken <- withr::local_tempfile(fileext = ".html")
  writeLines(c("<!DOCTYPE html><html><head><title>t</title></head><body>",
               "<img src=\"data:image/png;base64,AAAA\"><script>notDefined();</script></body></html>"),
             broken)
  found <- browser_check(broken)
  expect_identical(found$broken, 1L)
  expect_true(any(grepl("notDefined", found$errors)))
  runs <- report_runs()
  for (kind in c("k", "methods", "stability")) {
    file <- withr::local_tempfile(fileext = ".html")
    consensus_report(runs[[kind]], file, open = FALSE)
    shot <- withr::local_tempfile(fileext = ".png")
    found <- browser_check(file, shot)
    expect_identical(found$errors, character(), label = kind)
    expect_identical(found$broken, 0L, label = kind)
    page <- readLines(file)
    expect_identical(found$images, sum(lengths(regmatches(page, gregexpr("<img ", page)))))
    expect_gt(file.size(shot), 10000)
  }
})
