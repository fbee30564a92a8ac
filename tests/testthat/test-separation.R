# Three groups of 30 far apart, 4 features.
three_groups <- function(seed = 1) {
  withr::with_seed(seed, {
    centres <- 8 * diag(4)[c(1, 2, 3), ]
    x <- centres[rep(1:3, each = 30), ] + matrix(rnorm(90 * 4), 90)
    rownames(x) <- paste0("i", 1:90)
    x
  })
}

# Data without groups: a uniform bar with noise, and half a circle (a
# curved trajectory).
bar <- function(seed = 1, n = 200) {
  withr::with_seed(seed, {
    x <- matrix(rnorm(n * 4), n)
    x[, 1] <- x[, 1] + stats::runif(n, -6, 6)
    x
  })
}
arc <- function(seed = 2, n = 200, features = 4) {
  withr::with_seed(seed, {
    t <- stats::runif(n, 0, pi)
    x <- matrix(rnorm(n * features), n)
    x[, 1:2] <- x[, 1:2] + 6 * cbind(cos(t), sin(t))
    x
  })
}

# Nested groups: a core inside a shell of radius 6 (as FCPS's Atom), whose
# centres coincide; and one Gaussian in 10 features, which a clustering
# by the distance from the centre (rings()) cuts into a core and rings.
core_in_shell <- function(seed = 1, n = 150) {
  withr::with_seed(seed, {
    core <- matrix(rnorm(n * 3), n)
    shell <- matrix(rnorm(n * 3), n)
    rbind(core, 6 * shell / sqrt(rowSums(shell^2)) + matrix(rnorm(n * 3, sd = 0.3), n))
  })
}
one_gaussian <- function(seed = 10, n = 200) withr::with_seed(seed, matrix(rnorm(n * 10), n))
rings <- function(x, k) {
  r <- sqrt(rowSums((x - rep(colMeans(x), each = nrow(x)))^2))
  findInterval(r, stats::quantile(r, seq_len(k - 1) / k)) + 1L
}

# The definition, computed apart. Along the line: the items of two classes
# projected on the line between their centres, each item on the line from
# the other class's centre to its own class's centre without it (of
# `counts` items each, where the classes `a` and `b` are a sample of
# them). Along the data: every item
# joined to its 10 nearest (of equal distances, the first) and by the
# minimum spanning tree (Prim's, here, joining the first of the nearest),
# items in the same place a tiny length apart, distances along that graph
# (Floyd and Warshall's, here) from each class's medoid, in the pair's
# first 10 principal components where it has more features. Between the
# centres: the items projected on the line between the two centres
# alone. A pair's p-values along the line, along the data (the larger of
# the two medoids') and between the centres; its p-value the larger of
# the line's and the data's, or between the centres' held 500 times
# stricter where that is smaller than the data's; a k's, its least
# separated pair's. Where
# the centres are closer than the pooled standard deviation of the two
# classes along the line between them, the pair's p-value is instead the
# dip test's of the items' distances from the pair's centre, where the two
# classes' mean distances differ by more than their pooled standard
# deviation (one inside the other; else 1).
# A dip larger than the smaller cluster's share is another mode's.
dip_test_p <- function(along, share) {
  test <- suppressWarnings(diptest::dip.test(along))
  if (test$statistic > share) 1 else test$p.value
}
# Between the centres: the items projected there alone, 10 at least, of
# both classes; of more than 500, their dip judged as of 500 (the p-value
# diptest's tables give that dip among 500 draws).
along_by_hand <- function(a, b, ends, counts) {
  own_line <- function(item, own, other, n) {
    without <- if (n > 1) (n * ends[own, ] - item) / (n - 1) else ends[own, ]
    if (own == 1) sum(item * (ends[2, ] - without)) else sum(item * (without - ends[1, ]))
  }
  c(apply(a, 1, own_line, own = 1, n = counts[1]), apply(b, 1, own_line, own = 2, n = counts[2]))
}
between_by_hand <- function(a, b, ends = rbind(colMeans(a), colMeans(b)),
                            counts = c(nrow(a), nrow(b))) {
  direction <- ends[2, ] - ends[1, ]
  along <- along_by_hand(a, b, ends, counts)
  inside <- along >= sum(ends[1, ] * direction) & along <= sum(ends[2, ] * direction)
  first <- (seq_along(along) <= nrow(a))[inside]
  if (length(first) < 10 || all(first) || !any(first)) return(1)
  share <- min(mean(first), 1 - mean(first))
  if (length(first) <= 500) return(dip_test_p(along[inside], share))
  d <- diptest::dip(along[inside])
  if (d > share) return(1)
  tables <- new.env()
  utils::data("qDiptab", package = "diptest", envir = tables)
  at_500 <- tables$qDiptab["500", ]
  1 - approx(sqrt(500) * at_500, as.numeric(names(at_500)), rule = 2, xout = sqrt(500) * d)$y
}
pair_by_hand <- function(a, b, ends = rbind(colMeans(a), colMeans(b)),
                         centre = colMeans(rbind(a, b)), counts = c(nrow(a), nrow(b))) {
  direction <- ends[2, ] - ends[1, ]
  share <- min(nrow(a), nrow(b)) / (nrow(a) + nrow(b))
  along <- along_by_hand(a, b, ends, counts)
  line <- dip_test_p(along, share)
  between <- between_by_hand(a, b, ends, counts)
  pooled_sd <- function(u, v) sqrt((sum((u - mean(u))^2) + sum((v - mean(v))^2)) /
                                     (length(u) + length(v) - 2))
  x <- rbind(a, b)
  radius <- NA_real_
  spread <- along / sqrt(sum(direction^2))
  if (sqrt(sum(direction^2)) < pooled_sd(spread[seq_len(nrow(a))], spread[-seq_len(nrow(a))])) {
    r <- sqrt(rowSums(sweep(x, 2, centre)^2))
    ra <- r[seq_len(nrow(a))]
    rb <- r[-seq_len(nrow(a))]
    radius <- if (abs(mean(ra) - mean(rb)) < pooled_sd(ra, rb)) 1 else dip_test_p(r, share)
  }
  n <- nrow(x)
  d <- as.matrix(dist(if (ncol(x) > 10 && n > 11) stats::prcomp(x)$x[, 1:10] else x))
  d[d == 0] <- min(d[d > 0], 1) * 1e-9
  diag(d) <- 0
  graph <- matrix(Inf, n, n)
  for (i in seq_len(n)) {
    near <- head(setdiff(order(d[i, ]), i), 10)
    graph[i, near] <- graph[near, i] <- d[i, near]
  }
  joined <- 1
  while (length(joined) < n) {
    out <- setdiff(seq_len(n), joined)
    edge <- which(d[joined, out, drop = FALSE] == min(d[joined, out]), arr.ind = TRUE)[1, ]
    i <- joined[edge[1]]
    j <- out[edge[2]]
    graph[i, j] <- graph[j, i] <- d[i, j]
    joined <- c(joined, j)
  }
  diag(graph) <- 0
  for (k in seq_len(n)) graph <- pmin(graph, outer(graph[, k], graph[k, ], "+"))
  path <- vapply(list(seq_len(nrow(a)), nrow(a) + seq_len(nrow(b))), function(members) {
    medoid <- members[which.min(rowSums(d[members, members, drop = FALSE]))]
    dip_test_p(graph[medoid, ], share)
  }, 0)
  c(line = line, path = max(path), between = between, radius = radius)
}
# Along the data: the path's p-value, or between the centres' times 500
# where smaller.
pair_p <- function(p) {
  if (!is.na(p[["radius"]])) return(p[["radius"]])
  max(p[["line"]], min(p[["path"]], 500 * p[["between"]], 1))
}
dip_by_hand <- function(x, classes) {
  groups <- sort(unique(classes))
  if (length(groups) < 2L) return(NA_real_)
  max(combn(groups, 2, function(ab) pair_p(pair_by_hand(x[classes == ab[1], , drop = FALSE],
                                                        x[classes == ab[2], , drop = FALSE]))))
}

test_that("a k's clusters are as separated as the dip tests of their least separated pair say", {
  x <- three_groups()
  x[5, 2] <- NA
  scaled <- function(x) {
    x <- x - rowMeans(x)
    x / sqrt(rowSums(x^2))
  }
  cases <- list(
    list(name = "euclidean", x = three_groups(), args = list(), rows = identity),
    list(name = "correlation", x = three_groups(), args = list(distance = "pearson", cluster = "pam"),
         rows = scaled),
    # Items with a missing value are left out of the test.
    list(name = "missing values", x = x, args = list(cluster = "hclust"), rows = identity),
    # Items on a grid, six in one place: equal distances everywhere, the
    # nearest and the tree's edges chosen among them.
    list(name = "tied distances", x = round(three_groups())[c(rep(1, 6), 7:90), ], args = list(),
         rows = identity),
    # Clusters nested about one centre: the distance from it instead.
    list(name = "a core inside a shell", x = core_in_shell(), args = list(cluster = rings),
         rows = identity),
    list(name = "one Gaussian in rings", x = one_gaussian(), args = list(cluster = rings),
         rows = identity),
    # Along a curve the line between two halves' centres sees two modes,
    # the data's own path one.
    list(name = "a curve", x = arc(n = 90), args = list(), rows = identity))
  for (case in cases) {
    r <- suppressWarnings(do.call(consensus_cluster, c(list(case$x, k = 2:4, reps = 8, seed = 1,
                                                             progress = FALSE), case$args)))
    complete <- stats::complete.cases(case$x)
    rows <- case$rows(case$x[complete, ])
    expected <- suppressWarnings(apply(r$classes[complete, ], 2, function(classes)
      dip_by_hand(rows, classes)))
    expect_equal(r$separation$p_dip, unname(expected), tolerance = 1e-12, info = case$name)
  }
  expect_lt(r$separation$p_line[1], 0.05)
  expect_gt(r$separation$p_path[1], 0.05)
  # Of a pair with many items, an evenly spaced share of its own is tested
  # (here 50 of 60, as of a million items 20,000), on the line between the
  # centres of all the clusters' items: both clusters keep their shares
  # however small the pair is beside the rest.
  x <- three_groups()
  r <- consensus_cluster(x, k = 2:4, reps = 8, seed = 1, progress = FALSE)
  few <- Quillmar:::cluster_separation(list(kind = "matrix", x = x, n = 90L, p = 4L), r$classes,
                                       "euclidean", most = 50L)
  sampled_by_hand <- function(classes) {
    max(combn(sort(unique(classes)), 2, function(ab) {
      pair <- which(classes %in% ab)
      kept <- pair[unique(round(seq(1, length(pair), length.out = min(50, length(pair)))))]
      pair_p(pair_by_hand(x[kept[classes[kept] == ab[1]], , drop = FALSE],
                   x[kept[classes[kept] == ab[2]], , drop = FALSE],
                   rbind(colMeans(x[classes == ab[1], , drop = FALSE]),
                         colMeans(x[classes == ab[2], , drop = FALSE])),
                   colMeans(x[classes %in% ab, , drop = FALSE]),
                   c(sum(classes == ab[1]), sum(classes == ab[2]))))
    }))
  }
  expect_equal(few$p_dip, unname(apply(r$classes, 2, sampled_by_hand)), tolerance = 1e-12)
  # The pair named is the least separated one: with a missing value, at
  # k = 4, an item alone and another group, for one item cannot be told
  # from a mode's tail.
  r <- suppressWarnings(consensus_cluster(x, k = 2:4, reps = 8, seed = 1, cluster = "hclust",
                                          progress = FALSE))
  complete <- stats::complete.cases(x)
  four <- r$classes[complete, "4"]
  pair <- as.integer(strsplit(r$separation$least_separated[3], " and ")[[1]])
  expect_identical(min(table(four)[as.character(pair)]), 1L)
  expect_equal(dip_by_hand(x[complete, ][four %in% pair, ], four[four %in% pair]),
               r$separation$p_dip[3], tolerance = 1e-12)
  # A sparse matrix gives the same as the dense one.
  skip_if_not_installed("Matrix")
  dense <- consensus_cluster(three_groups(), k = 2:4, reps = 8, seed = 1, progress = FALSE)
  sparse <- withr::with_options(list(quillmar.block_items = 16L), consensus_cluster(
    Matrix::Matrix(three_groups(), sparse = TRUE), k = 2:4, reps = 8, seed = 1, progress = FALSE))
  expect_equal(sparse$separation, dense$separation, tolerance = 1e-10)
})

test_that("columns of classes that share a pair of clusters are each tested as alone", {
  # Two halves of a bar, again, relabelled, and the same items split
  # another way: every column's one pair holds the same items.
  x <- bar(n = 90)
  halves <- 1L + (x[, 1] > stats::median(x[, 1]))
  classes <- cbind(halves = halves, again = halves, relabelled = 3L - halves,
                   alternate = 1L + seq_len(90) %% 2L)
  got <- Quillmar:::cluster_separation(list(kind = "matrix", x = x, n = 90L, p = 4L), classes,
                                       "euclidean")
  for (j in colnames(classes)) {
    by_hand <- pair_by_hand(x[classes[, j] == 1L, ], x[classes[, j] == 2L, ])
    expect_equal(c(got[j, "p_line"], got[j, "p_path"], got[j, "p_between"], got[j, "p_radius"]),
                 unname(by_hand),
                 tolerance = 1e-12, info = j)
    expect_equal(got[j, "p_dip"], pair_p(by_hand), tolerance = 1e-12, info = j)
  }
})

test_that("clusters nested about one centre are told apart by the distances from it", {
  shell <- core_in_shell()
  truth <- rep(1:2, each = 150)
  gaussian <- one_gaussian()
  cases <- list(
    # The line between centres that coincide is noise, and the path from
    # the shell's medoid sees the core as a bump among the shell's
    # distances; the distances from the centre are two modes.
    list(name = "a core inside a shell", x = shell, classes = truth, separated = TRUE),
    # One mode cut into a core and a ring: along the data the ring's
    # medoid sees two modes here, the distances from the centre one.
    list(name = "one Gaussian in a core and a ring", x = gaussian, classes = rings(gaussian, 2),
         separated = FALSE),
    # Every other item of the core and of the shell: the centres coincide,
    # the core and the shell are two modes, but not these two clusters.
    list(name = "a core and its shell interleaved", x = shell, classes = 1L + seq_len(300) %% 2L,
         separated = FALSE),
    # Groups side by side are tested along the line and the data.
    list(name = "groups side by side", x = three_groups(), classes = rep(1:3, each = 30),
         separated = TRUE, beside = TRUE))
  for (case in cases) {
    got <- Quillmar:::cluster_separation(list(kind = "matrix", x = case$x, n = nrow(case$x),
                                              p = ncol(case$x)), cbind(`2` = case$classes),
                                         "euclidean")
    expect_identical(got$p_dip <= 0.05, case$separated, info = case$name)
    expect_identical(is.na(got$p_radius), isTRUE(case$beside), info = case$name)
  }
  # Neither the line nor the path alone would tell the first two apart.
  got <- Quillmar:::cluster_separation(list(kind = "matrix", x = shell, n = 300L, p = 3L),
                                       cbind(`2` = truth), "euclidean")
  expect_gt(got$p_line, 0.05)
  expect_gt(got$p_path, 0.05)
  got <- Quillmar:::cluster_separation(list(kind = "matrix", x = gaussian, n = 200L, p = 10L),
                                       cbind(`2` = rings(gaussian, 2)), "euclidean")
  expect_lt(got$p_path, 0.05)
})

test_that("groups that touch are told apart between their centres, a curve's halves are not", {
  touching <- withr::with_seed(1, rbind(matrix(rnorm(600), 300),
                                        matrix(rnorm(600), 300) + rep(c(4, 0), each = 300)))
  curve <- arc(n = 300)
  thick <- arc(n = 200, features = 20)
  apart <- withr::with_seed(1, rbind(matrix(rnorm(2000), 100),
                                     matrix(rnorm(2000), 100) + rep(c(6, 0), each = 100)))
  wide <- withr::with_seed(1, rbind(matrix(rnorm(1500), 25),
                                    matrix(rnorm(1500), 25) + rep(c(8, 0), each = 25)))
  noise <- withr::with_seed(1, matrix(rnorm(40000), 40))
  noise_halves <- withr::with_seed(1, stats::kmeans(noise, 2, nstart = 5)$cluster)
  halves <- function(x) 1L + (x[, 1] > 0)
  cases <- list(
    # Two Gaussians 4 apart: along the data the path from each medoid
    # sees one mode, between the centres there are two.
    list(name = "touching", x = touching, classes = rep(1:2, each = 300), separated = TRUE,
         path = FALSE),
    # Half a circle cut in two: two modes along the line, beyond the
    # centres; between them, one.
    list(name = "a curve", x = curve, classes = halves(curve), separated = FALSE, line = TRUE),
    list(name = "a bar", x = bar(n = 300), classes = halves(bar(n = 300)), separated = FALSE),
    # In 20 features, every item's nearest are about as far as the rest,
    # and in all of them the distances along the data pile up at one
    # step, two, three (p 0.006 here): read in the first principal
    # components, half a circle's halves are one mode along the data,
    # and two groups with a gap two.
    list(name = "a thick curve", x = thick, classes = halves(thick), separated = FALSE,
         line = TRUE),
    list(name = "apart in 20 features", x = apart, classes = rep(1:2, each = 100),
         separated = TRUE),
    # More features than items: the components from their cross-products.
    list(name = "apart in 60 features", x = wide, classes = rep(1:2, each = 25),
         separated = TRUE),
    # Noise, 40 items in 1,000 features, in the two halves k-means makes:
    # projected on the line between the centres they made, they pile up
    # at its ends (p 0); each on a line it did not make, one mode.
    list(name = "noise in 1,000 features", x = noise, classes = noise_halves,
         separated = FALSE))
  for (case in cases) {
    got <- Quillmar:::cluster_separation(list(kind = "matrix", x = case$x, n = nrow(case$x),
                                              p = ncol(case$x)), cbind(`2` = case$classes),
                                         "euclidean")
    expect_identical(got$p_dip <= 0.05, case$separated, info = case$name)
    if (isFALSE(case$path)) expect_gt(got$p_path, 0.05)
    if (isTRUE(case$line)) expect_lt(got$p_line, 0.05)
    by_hand <- pair_by_hand(case$x[case$classes == 1L, ], case$x[case$classes == 2L, ])
    expect_equal(got$p_dip, pair_p(by_hand), tolerance = 1e-12, info = case$name)
  }
})

test_that("between the centres, a dip counts by its size, not by how many items show it", {
  # Half a circle's halves are least dense between their centres, in the
  # middle, by a little: of 2,000 items, a dip that 500 do not show
  # (read at the p-value of all 1,000 or so between the centres, their
  # pair was separated, p 0.005).
  x <- arc(seed = 3, n = 2000, features = 10)
  classes <- 1L + (x[, 1] > 0)
  got <- Quillmar:::cluster_separation(list(kind = "matrix", x = x, n = 2000L, p = 10L),
                                       cbind(`2` = classes), "euclidean")
  expect_gt(got$p_dip, 0.05)
  expect_lt(got$p_line, 0.05)
  expect_equal(got$p_between, between_by_hand(x[classes == 1L, ], x[classes == 2L, ]),
               tolerance = 1e-12)
})

test_that("a pair of clusters none of whose items has every feature is not shown apart", {
  # Two groups of 20; the second's items each miss their first feature,
  # and a clustering cuts it in two: those two clusters have no centre.
  x <- withr::with_seed(1, rbind(matrix(rnorm(40), 20), matrix(rnorm(40, 6), 20)))
  x[21:40, 1] <- NA
  classes <- cbind(`3` = rep(1:3, c(20, 10, 10)))
  got <- Quillmar:::cluster_separation(list(kind = "matrix", x = x, n = 40L, p = 2L), classes,
                                       "euclidean")
  expect_identical(got$p_dip, 1)
})

test_that("the path test's graph joins each item to its nearest and spans them by the shortest tree", {
  cases <- list(
    distinct = withr::with_seed(1, matrix(rnorm(60 * 3), 60)),
    # On a grid of 16 places: equal distances, items in the same place.
    grid = withr::with_seed(2, matrix(sample(0:3, 60 * 2, replace = TRUE), 60)),
    few = withr::with_seed(3, matrix(rnorm(5 * 2), 5)))
  for (name in names(cases)) {
    apart <- Quillmar:::item_distances(cases[[name]])
    n <- nrow(apart)
    k <- min(10L, n - 1L)
    # The k nearest, of equal distances the first.
    near <- Quillmar:::nearest_edges(apart, k)
    expected <- cbind(rep(seq_len(n), each = k),
                      as.vector(vapply(seq_len(n), function(i) order(apart[i, ])[seq_len(k)],
                                       integer(k))))
    expect_identical(near[order(near[, 1], near[, 2]), ],
                     expected[order(expected[, 1], expected[, 2]), ], info = name)
    # A tree over every item, as short as the complete graph's minimum
    # spanning tree (the same tree where no two distances are equal).
    tree <- Quillmar:::spanning_tree(apart)
    full <- igraph::graph_from_adjacency_matrix(replace(apart, is.infinite(apart), 0),
                                                mode = "undirected", weighted = TRUE)
    shortest <- igraph::as_edgelist(igraph::mst(full), names = FALSE)
    expect_identical(nrow(tree), n - 1L, info = name)
    expect_true(igraph::is_connected(igraph::graph_from_edgelist(tree, directed = FALSE)),
                info = name)
    expect_equal(sum(apart[tree]), sum(apart[shortest]), tolerance = 1e-12, info = name)
    pairs <- function(edges) sort(paste(pmin(edges[, 1], edges[, 2]), pmax(edges[, 1], edges[, 2])))
    if (name == "distinct") expect_identical(pairs(tree), pairs(shortest))
  }
})

test_that("a k is chosen only where its clusters are separated, with references or without", {
  cases <- list(
    list(name = "three groups", x = three_groups(), reference = 0, expected = 3L),
    list(name = "three groups, references", x = three_groups(), reference = 8, expected = 3L),
    # k = 3 cuts the bar most steadily, but no k's pieces are two modes.
    list(name = "a bar", x = bar(), reference = 0, expected = NA_integer_,
         reason = "the clusters of no k are separated; the closest, k = 2: clusters 1 and 2 cannot be shown to be two modes \\(dip test p = 0\\.[0-9]+ along the line between their centres, 0\\.[0-9]+ along the data, 0\\.[0-9]+ between the centres\\)"),
    # k = 4 stands out from references of the arc's covariance, but
    # neighbouring pieces of the arc are one mode.
    list(name = "an arc, references", x = arc(), reference = 8, expected = NA_integer_,
         args = list(nstart = 1),
         reason = "k = 4 stands out from data without groups, but its clusters are not separated; there: clusters [0-9] and [0-9] cannot be shown to be two modes"),
    # A clustering that cuts by the distance from the centre: the core
    # inside its shell is two groups, a Gaussian's core and rings are not.
    list(name = "a core inside a shell", x = core_in_shell(), reference = 0, expected = 2L,
         args = list(cluster = rings)),
    list(name = "one Gaussian in rings", x = one_gaussian(), reference = 0, expected = NA_integer_,
         args = list(cluster = rings),
         reason = "the clusters of no k are separated; the closest, k = [0-9]: clusters [0-9] and [0-9] cannot be shown to be two modes \\(dip test p = 0\\.[0-9]+ along the distance from their centre, which both share\\)"),
    # One item far off: the three groups within the cluster of 90 are
    # modes, but not the pair's; one item alone is never shown apart.
    list(name = "three groups and one item far off", x = rbind(three_groups(), matrix(50, 1, 4)),
         reference = 0, expected = NA_integer_, args = list(cluster = "hclust"),
         reason = "the clusters of no k are separated; the closest, k = 2: clusters 1 and 2 cannot be shown to be two modes \\(dip test p = 1 along"))
  for (case in cases) {
    args <- if (is.null(case$args)) list(nstart = 3) else case$args
    r <- suppressWarnings(do.call(consensus_cluster, c(list(
      case$x, k = 2:5, reps = 10, seed = 1, reference = case$reference, progress = FALSE), args)))
    best <- best_k(r)
    expect_identical(as.integer(best), case$expected, info = case$name)
    printed <- paste(utils::capture.output(print(r)), collapse = "\n")
    expect_match(printed, "dip p", info = case$name)
    expect_identical(as.data.frame(r)$p_dip, r$separation$p_dip)
    if (is.na(case$expected)) {
      expect_match(attr(best, "reason"), case$reason, info = case$name)
      expect_match(printed, paste0("No k chosen: ", case$reason), info = case$name)
    } else {
      expect_lt(r$separation$p_dip[r$k == case$expected], 0.05)
      expect_match(printed, if (case$reference > 0) "its clusters separated \\(dip test p < 1e-05\\)"
                   else sprintf("among the k whose clusters are separated: k = %d \\(dip test p < 1e-05\\)",
                                case$expected),
                   info = case$name)
    }
  }
  # Across methods alike: a (method, k) that stands out is not chosen when
  # its clusters are one mode.
  r <- suppressWarnings(consensus_cluster(arc(), k = 2:5, reps = 10, seed = 1, reference = 8,
                                          cluster = c("kmeans", "hclust"), progress = FALSE))
  s <- r$summary
  expect_true(any(s$p_adjusted <= 0.05))
  expect_true(all(s$p_dip[s$p_adjusted <= 0.05] > 0.05))
  expect_true(is.na(best_k(r)))
  expect_match(attr(best_k(r), "reason"), "the clusters of none are separated")
})

test_that("data without features, or made elsewhere, are chosen for as before", {
  # A dist has no features to project, labels no data: the lowest PAC.
  d <- consensus_cluster(stats::dist(bar()), k = 2:4, reps = 8, seed = 1, cluster = "hclust",
                         progress = FALSE)
  expect_null(d$separation)
  expect_false(is.na(best_k(d)))
  expect_no_match(paste(utils::capture.output(print(d)), collapse = "\n"), "dip")
  given <- consensus_from_labels(d$labels)
  expect_null(given$separation)
  expect_identical(as.integer(best_k(given)), as.integer(best_k(d)))
})
