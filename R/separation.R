# Whether the clusters of a consensus are separated: what makes a k a
# number of clusters. Two clusters are separated when their items are two
# modes, by Hartigan's dip test (Hartigan and Hartigan 1985; p-values
# interpolated from the tables of the diptest package, which are for the
# uniform, the unimodal distribution hardest to tell from two modes, so
# the test holds its level there and is conservative for others), both
# along the straight line between the two clusters' centres and along the
# data's own path from one to the other (path_dip_p(); or, held to a
# stricter level, between the two centres: between_dip_p()); the pair's
# p-value is the larger of the line's and the data's. Where the two
# centres nearly coincide
# (centres_coincide()), the line between them has no direction to read,
# and the pair is judged instead by the dip of its items' distances from
# the pair's centre (radius_dip_p()) alone, where one cluster lies inside
# the other.
#
# Why both. A clustering of data without groups splits one mode. Along
# the line between the centres of two pieces of a Gaussian, or of a
# uniform bar, the items are one mode, and the line test is all but never
# passed there; but a curve (a trajectory) or a sphere's surface turns
# away from that line, its items pile up at the ends of their projection
# and look like two modes. Along the data's path they run evenly from one
# end to the other, and the path test sees one mode, while the noise about
# the curve is small beside its bend; of a Gaussian's pieces, the
# distances along the path from one side are more often ragged, and the
# path test alone passes about as often as its level. In many features,
# the path is read in the pair's first principal components, where the
# bend is and the gap between groups, and most of the noise is not
# (path_components).
# Groups with a gap between them pass both. bench/README.md ("Choosing k
# on data without groups") gives how often a k is named on data without
# groups of four shapes, and on labelled data.
#
# Why between the centres too. Two groups that touch (two Gaussians 4
# standard deviations apart) are two modes along the line, but the
# distances along the data from one medoid run on smoothly into the
# other group, and the path test sees one mode. What sets them apart
# from a curve's pieces is where the two modes lie: a group is densest
# at its centre, a curve's pieces pile up beyond theirs. The items
# projected between the two centres alone (between_dip_p()) dip in the
# middle for groups that touch and lie about evenly for a curve, a bar
# or a sphere's surface; held 500 times stricter than the path test
# (between_strictness), it stands for the path where it is the smaller.
#
# Why the distance from the centre where the centres coincide. A core
# inside a shell (FCPS's Atom) is two groups whose centres are the same
# point: projected on the line between two all but equal centres, the
# items are noise, and the path test from the shell's medoid sees the
# core as one bump among the shell's distances (p 0.06 on Atom's own
# classes). What tells nested clusters apart is how far each item lies
# from their common centre, as the projection tells clusters side by side
# apart. That dip holds its level where one mode is cut into a core and a
# ring (a Gaussian, a bar, half a circle: none of 643 such cuts passed
# it; bench/README.md) and the path test alone does not (58 of them, 9%).
# No clustering that splits by a plane between the centres (k-means)
# nests its clusters: the rule meets those of graph methods, of single
# linkage and of clusterings of one's own.
#
# A k's clusters are separated when every two of them are: its p-value is
# the largest of the pairs' (an intersection-union test, of level alpha
# with no correction over the pairs). Both tests read the features the
# clustering reads: the rows centred and scaled for a correlation
# distance, the features as they are for any other (the line and the
# path are Euclidean there). Items with a missing value are left out. A
# pair one of whose clusters has very few items cannot be shown separated
# (the dip of a mixture is at most about half its smaller share): a
# cluster of 5 of 105 items never is.

# Per column of `classes` (one per k or resolution, an item x value
# matrix): the dip test's p-value of its least separated pair of clusters
# (`p_dip`), that pair (`least_separated`, "a and b") and its p-values
# along the line and along the data (`p_line`, `p_path`) and, where its
# centres coincide, along the distance from its centre (`p_radius`, which
# is then its p-value; NA for other pairs); NA where a
# column has fewer than two classes or is not `tested` (a consensus
# without groups, which nothing chooses). NULL for data without features
# (a dist). Of more than `nearest` + 1 clusters, each is tested against
# the `nearest` whose centres are nearest its own: a pair far apart
# beside nearer ones is the most separated of all, and the pairs of
# many clusters (a high resolution's) would be many tests of none. The
# tests along the data, which take most of the time, run as tasks on
# `engine` (path_tests()).
cluster_separation <- function(data, classes, distance, tested = rep(TRUE, ncol(classes)),
                               nearest = 5L, most = 20000L, engine = serial_engine(),
                               call = NULL) {
  if (!identical(data$kind, "matrix")) return(NULL)
  classes[, !tested] <- NA
  rows <- separation_rows(distance)
  # The rows as the tests see them, made once where the data are held in
  # memory, not again for every pair's items: each row's is its own
  # (centred and scaled by itself), the same made either way. A stored
  # matrix is read a block at a time, and each block's made as it is read.
  if (is.null(data$packages) && !identical(rows, identity)) {
    data$x <- rows(data$x)
    rows <- identity
    distance <- NULL
  }
  groups <- lapply(seq_len(ncol(classes)), function(j) sort(unique(classes[!is.na(classes[, j]), j])))
  # Every class of every column is one centre (column j's g-th class is
  # centre offsets[j] + g): one pass over the data sums them all.
  offsets <- cumsum(c(0L, lengths(groups)))[seq_along(groups)]
  centre <- vapply(seq_along(groups), function(j) match(classes[, j], groups[[j]]) + offsets[j],
                   integer(nrow(classes)))
  centre <- matrix(centre, nrow(classes))
  found <- class_centres(data, rows, centre, sum(lengths(groups)))
  centres <- found$centres
  # Each column's pairs, each tested on its own items: of more than
  # `most`, that many evenly spaced, so that both clusters keep their
  # shares. The dip test of 20,000 tells a dip of 1%, and a small cluster
  # beside a large one makes a dip of about half its share: sampled from
  # all items at once instead, a pair of 20% and 0.5% of 100,000 cells was
  # tested on 4,100 of them along the line, too few to show the small one
  # apart (p 0.099, 0 now). Along the data the pair is tested on 500 of
  # its items (path_dip_p()), where so small a share cannot be shown
  # apart either way (bench/README.md, "A million cells").
  columns <- lapply(seq_along(groups), function(j) {
    if (length(groups[[j]]) < 2L) return(NULL)
    pairs <- nearest_pairs(centres[offsets[j] + seq_along(groups[[j]]), , drop = FALSE], nearest)
    tests <- lapply(seq_len(ncol(pairs)), function(i) {
      ab <- pairs[, i] + offsets[j]
      items <- evenly_spaced(which(found$complete & centre[, j] %in% ab), most)
      list(centres = ab, items = items, first = centre[items, j] == ab[1L])
    })
    list(pairs = pairs, tests = tests)
  })
  tests <- unlist(lapply(columns, `[[`, "tests"), recursive = FALSE)
  tests <- line_tests(data, rows, tests, centres, found$counts)
  path <- path_tests(tests, data, distance, engine, call)
  ends <- cumsum(vapply(columns, function(column) length(column$tests), 0L))
  out <- lapply(seq_along(groups), function(j) {
    count <- length(columns[[j]]$tests)
    if (!count) return(list(p = NA_real_, pair = NA_character_, line = NA_real_, path = NA_real_,
                            between = NA_real_, radius = NA_real_))
    at <- ends[j] - count + seq_len(count)
    least_separated(columns[[j]]$pairs, tests[at], path[at], groups[[j]])
  })
  value <- function(name) vapply(out, `[[`, 0, name)
  data.frame(p_dip = value("p"), least_separated = vapply(out, `[[`, "", "pair"),
             p_line = value("line"), p_path = value("path"), p_between = value("between"),
             p_radius = value("radius"),
             row.names = colnames(classes), stringsAsFactors = FALSE)
}

# The tests of `tests` that read the features directly: each pair's dip
# test along the line between its centres (`line`) and, where those
# coincide, of its items' distances from its centre (`radius`; NA for
# the others), the centres' items counted in `counts`.
line_tests <- function(data, rows, tests, centres, counts) {
  along <- pair_projections(data, rows, tests, centres, counts)
  nested <- logical(length(tests))
  for (i in seq_along(tests)) {
    first <- tests[[i]]$first
    ends <- centres[tests[[i]]$centres, , drop = FALSE]
    tests[[i]]$line <- dip_p(along[[i]], smaller_share(first))
    tests[[i]]$between <- between_dip_p(along[[i]], first, ends)
    tests[[i]]$radius <- NA_real_
    nested[i] <- centres_coincide(along[[i]], first, ends)
  }
  nested <- which(nested)
  # A second pass over the data, for the few pairs that need it.
  if (length(nested)) {
    radii <- pair_radii(data, rows, tests[nested], centres, counts)
    for (i in seq_along(nested))
      tests[[nested[i]]]$radius <- radius_dip_p(radii[[i]], tests[[nested[i]]]$first)
  }
  tests
}

# Each test's items projected on the line between its two centres (as
# the difference of their projections on each), in the items' order, each
# item on the line from the other cluster's centre to its own cluster's
# centre without it: (n c - x) / (n - 1) for a cluster of n items centred
# at c. An item's own centre leans towards it by (x - c) / n, and in
# many features beside few items that lean is most of the line: the two
# halves of noise (40 items in 5,000 features) projected on the line
# between centres they made pile up at its two ends, p 0 for two modes,
# where each projected on a line it did not make is one mode (p 0.27).
pair_projections <- function(data, rows, tests, centres, counts) {
  test_rows(data, rows, tests, function(y, test, at) {
    y <- as.matrix(y)
    both <- y %*% t(centres[test$centres, , drop = FALSE])
    own <- rowSums(y^2)
    # Of a cluster of one item, the centre without it is nowhere: its
    # item stays on the line of both.
    others <- pmax(counts[test$centres] - 1, 1)
    first <- test$first[at]
    both[, 2L] - both[, 1L] +
      ifelse(first, (own - both[, 1L]) / others[1L], (both[, 2L] - own) / others[2L])
  })
}

# f(y, test, at) of each test's items' rows `y` (realised by `rows()`;
# `at`: their positions among the test's items), in the items' order, in
# one pass over the data (its blocks are runs of consecutive items):
# pair_projections() and pair_radii().
test_rows <- function(data, rows, tests, f) {
  parts <- item_blocks(data, positions = TRUE, function(x, items) {
    x <- rows(x)
    lapply(tests, function(test) {
      at <- which(test$items >= items[1L] & test$items <= items[length(items)])
      if (!length(at)) return(numeric(0))
      f(x[test$items[at] - items[1L] + 1L, , drop = FALSE], test, at)
    })
  })
  lapply(seq_along(tests), function(i) unlist(lapply(parts, `[[`, i)))
}

# The dip test's p-value of the items of a pair projected between its two
# centres alone (`along`, `first` and `ends` as for centres_coincide()):
# 1 where fewer than 10 items, or the items of one cluster only, lie
# there. Two groups that touch are two modes whose densest parts are
# their centres, with less between them; the pieces of a curve or of a
# sphere's surface pile up beyond their centres, at the ends of the
# line, and between the centres they are about as dense everywhere.
between_dip_p <- function(along, first, ends) {
  direction <- ends[2L, ] - ends[1L, ]
  inside <- along >= sum(ends[1L, ] * direction) & along <= sum(ends[2L, ] * direction)
  if (sum(inside) < 10L || all(first[inside]) || !any(first[inside])) return(1)
  dip_p(along[inside], smaller_share(first[inside]), most = path_items)
}

# How much smaller the dip test's p-value between the centres must be
# than the level, where it stands for the path test: min(1, p times this)
# is the pair's p-value along the data when smaller than the path test's.
# It is a second way to pass, taken where the path test fails on groups
# that touch (FCPS's EngyTime as pam cuts it, WingNut's halves as k-means
# does), and the items between the centres of a thick curve's pieces
# still have two modes now and then. Either way passing at level alpha
# along the data is a weighted Bonferroni test of level alpha (1 +
# 1/500): the path at alpha, between the centres at alpha / 500. Chosen
# across four methods, at 500 a k was named on 2 of 100 data sets without
# groups where the path test alone named 1, and on 2 more of 14 labelled
# sets the right one; the same from 50 to 1,000 (bench/README.md, "Groups
# that touch").
between_strictness <- 500

# Whether a pair's two centres nearly coincide: closer than one pooled
# within-cluster standard deviation of its items along the line between
# them (`along`: the items' projections on that line, scaled by the
# distance between the centres, as pair_projections() gives them; `first`:
# which are the first cluster's; `ends`, the two centres, one row each),
# or the same point. Two clusters that are two modes along a line lie
# apart on it by more than their spread: two normal ones of equal spread
# and share, by more than twice it (below, their mixture is one mode).
# Two clusters on either side of a plane through the centres' midpoint
# (k-means', and any pair whose projections do not overlap) each lie on
# their own side of it, their mean half the distance between the centres
# away: a standard deviation larger than that whole distance takes a
# tail longer than an exponential's. Below one, then, the line cannot
# show the pair apart: a core and a shell about it (FCPS's Atom: 0.14),
# or a Gaussian cut into a core and a ring (about 0.2), where the halves
# of a Gaussian lie 2.6 apart.
centres_coincide <- function(along, first, ends) {
  gap <- sum((ends[2L, ] - ends[1L, ])^2)
  if (gap == 0) return(TRUE)
  if (all(first) || !any(first)) return(FALSE)
  # `along` is each projection times the distance between the centres:
  # its spread beside the squared distance is the spread on the line
  # beside the distance.
  gap < pooled_spread(along, first)
}

# The pooled within-cluster standard deviation of `values` (of which
# `first` are the first cluster's).
pooled_spread <- function(values, first) {
  sqrt((sum((values[first] - mean(values[first]))^2) +
          sum((values[!first] - mean(values[!first]))^2)) / max(length(values) - 2L, 1L))
}

# The dip test's p-value of a pair whose centres coincide, along its
# items' distances from its centre (`radii`; `first`: which are the first
# cluster's; Hartigan and Hartigan 1985, as along the line): two modes in
# those are the pair's where one cluster lies inside the other, its mean
# distance less than the other's by more than the pooled spread of the
# distances, as along the line (centres_coincide()). Two clusters
# interleaved about one centre (every other item of a core and its shell)
# are not nested: the core and the shell are two modes, but not these
# two, and the pair cannot be shown apart (1).
radius_dip_p <- function(radii, first) {
  # (A pair none of whose items has every feature has no radii at all.)
  if (all(first) || !any(first)) return(1)
  if (abs(mean(radii[first]) - mean(radii[!first])) < pooled_spread(radii, first)) return(1)
  dip_p(radii, smaller_share(first))
}

# Each test's items' distances from the centre of its pair (the mean of
# both clusters' items, of which `counts` gives each centre's), in the
# items' order, in one pass over the data.
pair_radii <- function(data, rows, tests, centres, counts) {
  tests <- lapply(tests, function(test) {
    weights <- counts[test$centres] / sum(counts[test$centres])
    test$middle <- colSums(centres[test$centres, , drop = FALSE] * weights)
    test
  })
  test_rows(data, rows, tests, function(y, test, at) {
    y <- as.matrix(y)
    sqrt(rowSums((y - rep(test$middle, each = nrow(y)))^2))
  })
}

# The dip test along the data's own path from one cluster to the other:
# the items of both (`items`, of which `first` are the first cluster's; a
# systematic sample of `most` of them where there are more), joined each
# to its `neighbours` nearest and by the minimum spanning tree (so that the
# graph is connected, across a gap by its one shortest edge); every
# item's distance along the graph from each cluster's medoid, and the
# larger of the two dip tests' p-values. Along a curve those distances
# grow evenly on either side of the medoid, where the straight line
# between two halves' centres sees the curve's turns pile up at its ends;
# across a gap they jump. (From one end of the pair instead, the items
# about that end, all a step of noise away from it, pile up too.) The
# items are read in their first principal components (path_components).
path_dip_p <- function(data, rows, items, first, neighbours = 10L, most = path_items) {
  kept <- evenly_spaced(seq_along(items), most)
  items <- items[kept]
  first <- first[kept]
  if (length(items) < 4L || all(first) || !any(first)) return(1)
  apart <- item_distances(principal_scores(rows(item_rows(data, items)), path_components))
  n <- nrow(apart)
  edges <- rbind(nearest_edges(apart, min(neighbours, n - 1L)), spanning_tree(apart))
  # Each edge once, its length given to the search: distances along the
  # graph depend on which items are joined and how far apart they are,
  # not on the order of the edges or an edge given twice (as the nearest
  # of each other are), and an edge attribute and simplify() cost more
  # than the search.
  a <- pmin(edges[, 1L], edges[, 2L])
  b <- pmax(edges[, 1L], edges[, 2L])
  once <- !duplicated(a + (b - 1L) * n)
  edges <- cbind(a[once], b[once])
  graph <- igraph::make_graph(as.vector(t(edges)), n = n, directed = FALSE)
  edge_lengths <- apart[edges]
  medoid <- function(members) {
    within <- apart[members, members, drop = FALSE]
    within[seq(1L, length(within), by = length(members) + 1L)] <- 0
    members[which.min(rowSums(within))]
  }
  from <- igraph::distances(graph, v = c(medoid(which(first)), medoid(which(!first))),
                            weights = edge_lengths)
  share <- smaller_share(first)
  max(dip_p(from[1L, ], share), dip_p(from[2L, ], share))
}

# How many of a pair's items the path test reads (evenly spaced where it
# has more), and as of how many the test between the centres, which
# stands for it, is judged (dip_p_as_of()): what it passes is a dip as
# large as that many items would show, however many there are. The dip
# test's power grows with its items, and a curve's halves are not even
# between their centres, only least dense in the middle by a little:
# half a circle in 30 or 50 features, cut in two by k-means, dipped there
# by 0.011 to 0.027 (p down to 1e-7 at 2,300 items; k = 2 was named on 8
# of 20 such data sets of 2,000 and 5,000 items read at the p-value of
# all the items there, on 2 as of 500), where the groups that touch of
# the labelled sets dip by 0.036 to 0.044 (bench/README.md, "Many
# features").
path_items <- 500L

# How many principal components of a pair's items the path test reads.
# In many features of noise every item's nearest neighbours are about as
# far from it as the rest (Beyer et al. 1999, "When is nearest neighbor
# meaningful?"): a distance along the graph then counts steps of about
# the same length, and the distances from a medoid pile up at one step,
# two steps, three: modes, whatever the shape. In 30 features, the halves
# of half a circle and of one Gaussian (1,000 items) passed the path test
# at p < 0.001, in 10 of their first principal components at 0.1 to 0.9.
# Ten is the number of features of the data sets without groups on which
# the test's level was measured, and where a pair's first ten components
# are all its features (bench/README.md, "Many features").
path_components <- 10L

# The rows of `y` in their first `d` principal components, all of `y`
# where it has no more than `d` columns or `d` + 1 rows (then the
# components are all it has, at the same distances). By the SVD of the
# centred rows where they have fewer columns than rows, else from the
# eigenvectors of their cross-products: either O(n^2 p) at most, what
# their distances cost in all the features.
principal_scores <- function(y, d) {
  y <- as.matrix(y)
  if (ncol(y) <= d || nrow(y) <= d + 1L) return(y)
  centred <- y - rep(colMeans(y), each = nrow(y))
  if (ncol(y) <= nrow(y)) {
    axes <- La.svd(centred, nu = 0L, nv = d)$vt
    return(centred %*% t(axes[seq_len(d), , drop = FALSE]))
  }
  e <- eigen(tcrossprod(centred), symmetric = TRUE)
  e$vectors[, seq_len(d), drop = FALSE] * rep(sqrt(pmax(e$values[seq_len(d)], 0)), each = nrow(y))
}

# The Euclidean distances between the rows of `x` as a matrix, Inf on the
# diagonal; items in the same place are joined by an edge of almost no
# length. dist() computes each pair once; both triangles are filled from
# it by position (as.matrix() finds the positions by comparing row and
# column of every cell).
item_distances <- function(x) {
  d <- stats::dist(x)
  attributes(d) <- NULL
  n <- nrow(x)
  if (!isTRUE(min(d) > 0)) d[d == 0] <- min(d[d > 0], 1) * 1e-9
  apart <- matrix(Inf, n, n)
  column <- seq_len(n - 1L)
  apart[sequence(n - column, from = (column - 1L) * n + column + 1L)] <- d
  apart[sequence(n - column, from = column * n + column, by = n)] <- d
  apart
}

# The least separated pair of a column's `pairs` (as positions among its
# classes `groups`), given their tests along the line, between the
# centres and, where their centres coincide, along the distance from their
# centre (`tests`) and their p-values along the data (`path`): each pair's
# p-value is the larger of the line's and the data's (the path's, or
# between the centres' held to between_strictness, the smaller), or where
# the centres coincide the distance's.
least_separated <- function(pairs, tests, path, groups) {
  line <- vapply(tests, `[[`, 0, "line")
  between <- vapply(tests, `[[`, 0, "between")
  radius <- vapply(tests, `[[`, 0, "radius")
  along_data <- pmin(path, pmin(1, between * between_strictness))
  p <- ifelse(is.na(radius), pmax(line, along_data), radius)
  worst <- which.max(p)
  list(p = p[worst], pair = paste(groups[pairs[, worst]], collapse = " and "),
       line = line[worst], path = path[worst], between = between[worst], radius = radius[worst])
}

# The path test (path_dip_p()) of every pair of `tests`, each its `items`
# and which of them are the first cluster's (`first`), as tasks on the
# engine, which has the data (the rows as the test sees them made there,
# unless `distance` is NULL: made already), each pair once: a pair of one
# column with the same items, split the same way, as a pair of another
# (two resolutions that move no item between or out of these two
# clusters) is one task.
path_tests <- function(tests, data, distance, engine, call) {
  # On a scheduler, a round of jobs for seconds of tests would wait in the
  # queue for longer than the tests take: they run here.
  if (engine$scheduler) engine <- serial_engine()
  keys <- vapply(tests, function(test) paste(ifelse(test$first, test$items, -test$items),
                                             collapse = " "), "")
  once <- which(!duplicated(keys))
  p <- numeric(length(once))
  run_tasks(engine, lapply(tests[once], `[`, c("items", "first")), "path_task",
            list(data = data, distance = if (is.character(distance)) distance),
            function(i, value) p[i] <<- value, call = call)
  p[match(keys, keys[once])]
}

# What a worker does with one pair of path_tests().
path_task <- function(test, shared) {
  path_dip_p(shared$data, separation_rows(shared$distance), test$items, test$first)
}

# Every class's centre (one row per centre, as `centre`, an item x column
# matrix, numbers them: `total` in all) in one pass over the data, which
# items have every feature (`complete`) and how many of those each class
# has (`counts`).
class_centres <- function(data, rows, centre, total) {
  parts <- item_blocks(data, positions = TRUE, function(x, items) {
    x <- rows(x)
    complete <- stats::complete.cases(x)
    sums <- matrix(0, total, ncol(x))
    for (j in seq_len(ncol(centre))) {
      at <- centre[items, j]
      known <- complete & !is.na(at)
      if (!any(known)) next
      part <- rowsum(x[known, , drop = FALSE], at[known])
      here <- as.integer(rownames(part))
      sums[here, ] <- sums[here, ] + part
    }
    list(complete = complete, sums = sums)
  })
  complete <- unlist(lapply(parts, `[[`, "complete"))
  counts <- tabulate(centre[complete & !is.na(centre)], total)
  list(centres = Reduce(`+`, lapply(parts, `[[`, "sums")) / pmax(counts, 1), complete = complete,
       counts = counts)
}

# The pairs of clusters tested, as a 2-row matrix of their positions among
# `centres` (one row each): every pair, or, of more than `nearest` + 1
# clusters, each with the `nearest` others of nearest centre.
nearest_pairs <- function(centres, nearest) {
  g <- nrow(centres)
  if (g <= nearest + 1L) return(utils::combn(g, 2L))
  apart <- as.matrix(stats::dist(centres))
  diag(apart) <- Inf
  pairs <- do.call(cbind, lapply(seq_len(g), function(a) {
    b <- order(apart[a, ])[seq_len(nearest)]
    rbind(pmin(a, b), pmax(a, b))
  }))
  pairs[, !duplicated(t(pairs)), drop = FALSE]
}

# The rows as the test sees them: for a correlation distance, centred and
# scaled (ranked first for Spearman's), so that the Euclidean distance
# between two is a function of their correlation alone.
separation_rows <- function(distance) {
  if (!is.character(distance) || !distance %in% c("pearson", "spearman")) return(identity)
  function(x) {
    if (distance == "spearman") x <- t(apply(x, 1L, rank, na.last = "keep"))
    x <- x - rowMeans(x, na.rm = TRUE)
    x / sqrt(rowSums(x^2, na.rm = TRUE))
  }
}

# The dip test's p-value of one projection of a pair of clusters: 1 (one
# mode) where it has too few items or values to have two, or where its
# dip is larger than the smaller cluster's share of the pair. Two clusters
# as two modes give a dip of at most about half that share (the best
# unimodal fit misses half the smaller mode's mass); a larger one is
# another mode's, within one of the clusters (three groups cut in a pair
# of 92 items and 1), and says nothing of whether the two are apart. Of
# more than `most` items, the dip is judged as of `most` (dip_p_as_of()).
# dip.test() interpolates in tables whose quantiles tie at small n
# (approx() warns of it) and takes the largest n tabled (72,000) for any
# larger (a message): neither is news to a user.
dip_p <- function(along, share = 1, most = Inf) {
  if (length(along) < 4L || length(unique(along)) < 2L) return(1)
  if (length(along) > most) return(dip_p_as_of(diptest::dip(along), share, most))
  test <- suppressMessages(suppressWarnings(diptest::dip.test(along)))
  if (test$statistic > share) 1 else test$p.value
}

# The p-value of a dip `dip` as of a sample of `n` items (one of the
# table's sizes), read as diptest::dip.test() reads it, from the quantiles
# of the dip of n uniform draws (diptest's qDiptab), interpolated in
# sqrt(n) times the dip.
dip_p_as_of <- function(dip, share, n) {
  if (dip > share) return(1)
  table <- dip_quantiles()
  1 - stats::approx(sqrt(n) * table[as.character(n), ], as.numeric(colnames(table)), rule = 2,
                    xout = sqrt(n) * dip)$y
}

dip_quantiles <- local({
  table <- NULL
  function() {
    if (is.null(table)) {
      found <- new.env()
      utils::data("qDiptab", package = "diptest", envir = found)
      table <<- found$qDiptab
    }
    table
  }
})

# The share of a pair's items in its smaller cluster (`first`: which are
# the first cluster's).
smaller_share <- function(first) min(mean(first), 1 - mean(first))

# The p-values of the least separated pairs as print() shows them: two
# digits, and below the dip tables' smallest tail (1e-5) as such.
dip_text <- function(p) {
  vapply(p, function(one) if (is.na(one)) "" else format.pval(one, digits = 2L, eps = 1e-5), "")
}

# Each item's edges to its `k` nearest (a 2-column matrix), nearer first
# and, of equal distances, the first item, from the distances `apart`
# (symmetric, Inf on the diagonal). An item's nearest in each of k groups
# of the others are k items, so the farthest of them is at least as far
# as its k-th nearest: only the distances within that bound are ordered,
# where ordering every row would sort the matrix whole (or k passes of
# max.col() over it find the same, three times slower at 500 items).
nearest_edges <- function(apart, k) {
  n <- nrow(apart)
  bound <- rep(-Inf, n)
  for (columns in split(seq_len(n), rep_len(seq_len(k), n))) {
    block <- apart[, columns, drop = FALSE]
    bound <- pmax(bound, block[cbind(seq_len(n), max.col(-block, "first"))])
  }
  within <- which(apart <= bound)
  item <- (within - 1L) %% n + 1L
  other <- (within - 1L) %/% n + 1L
  by <- order(item, apart[within], other)
  first <- match(seq_len(n), item[by])
  cbind(rep(seq_len(n), each = k), other[by][sequence(rep.int(k, n), from = first)])
}

# The minimum spanning tree of the complete graph whose edge lengths are
# `apart` (symmetric, Inf on the diagonal), as a 2-column matrix of its
# edges: Prim's algorithm on the matrix, n steps of O(n) work, where a
# graph object of every pair would hold n(n - 1)/2 edges before the tree
# is found (ten times slower at 1,000 items). Each step joins the first
# of the items nearest the tree, by its edge to the first joined of the
# tree's items nearest it. An item joined is `gone` (Inf added to its
# place) from the columns read after, contiguous in the matrix where its
# rows are not.
spanning_tree <- function(apart) {
  n <- nrow(apart)
  best <- apart[, 1L]
  gone <- numeric(n)
  gone[1L] <- Inf
  from <- rep(1L, n)
  joined <- integer(n - 1L)
  for (step in seq_len(n - 1L)) {
    item <- which.min(best)
    joined[step] <- item
    gone[item] <- Inf
    best[item] <- Inf
    near <- apart[, item] + gone
    closer <- which(near < best)
    best[closer] <- near[closer]
    from[closer] <- item
  }
  cbind(from[joined], joined, deparse.level = 0L)
}

# "dip test p = 0.41", or "dip test p < 1e-05".
dip_statement <- function(p) {
  shown <- dip_text(p)
  if (startsWith(shown, "<")) paste("dip test p", sub("^<", "< ", shown))
  else paste("dip test p =", shown)
}
