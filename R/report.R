# consensus_report(): one HTML page of a result that a browser opens with
# nothing else: the decision first, then the table of every k or
# resolution, every plot with a line on how to read it, how clusters split
# from one k to the next, how methods agree, and what repeats the run (the
# call, seed, settings, engine, time taken, versions). Images are PNG
# embedded as base64, so the page needs no other file and no network, and
# the plots are the package's own, which draw no more items than a device
# has pixels: a page of 10^5 items is as quick to write as one of 100.

consensus_report <- function(x, file = "quillmar-report.html", open = interactive(),
                             title = NULL) {
  call <- sys.call()
  if (missing(x) || !inherits(x, c("consensus_cluster", "consensus_methods", "cluster_stability")))
    fail(call, "`x` must be a result of consensus_cluster(), consensus_from_labels() or cluster_stability()")
  if (inherits(x, "consensus_cluster")) check_result(x, call)
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    fail(call, "`file` must be one file name, such as \"quillmar-report.html\"")
  if (!dir.exists(dirname(file)))
    fail(call, "`file` is to go in a folder that does not exist: %s", dirname(file))
  check_flag(open, "open", call)
  if (!is.null(title) && (!is.character(title) || length(title) != 1L || is.na(title) ||
                          !nzchar(trimws(title))))
    fail(call, "`title` must be NULL or one string that is not empty")
  if (dir.exists(file))
    fail(call, "`file` is a folder: give the name of the HTML file to write, such as \"%s\"",
         file.path(file, "quillmar-report.html"))
  if (file.access(dirname(file), 2L) != 0L || (file.exists(file) && file.access(file, 2L) != 0L))
    fail(call, "`file` cannot be written here: %s", file)
  need_package("base64enc", "consensus_report()", call)
  if (!isTRUE(capabilities("png")))
    fail(call, "this R cannot draw PNG images (capabilities(\"png\") is FALSE), which the report embeds")
  if (is.null(title)) title <- report_title(x)
  sections <- if (inherits(x, "consensus_methods")) methods_sections(x)
              else if (inherits(x, "cluster_stability")) stability_sections(x)
              else run_sections(x, level = 2L)
  page <- report_page(title, c(sections, list(repeat_section(x))))
  con <- file(file, "w", encoding = "UTF-8")
  on.exit(close(con))
  writeLines(page, con)
  path <- normalizePath(file)
  if (open) utils::browseURL(path)
  invisible(path)
}

report_title <- function(x) {
  if (inherits(x, "cluster_stability")) return("Stability of given clusters")
  if (inherits(x, "consensus_methods"))
    return(sprintf("Consensus clustering by %s", paste(names(x$methods), collapse = ", ")))
  sprintf("Consensus clustering (%s)", if (is.null(x$settings$cluster)) "labels given"
                                       else x$settings$cluster)
}

# ---- a run of one method ----------------------------------------------------------

# The sections of one method's run: its decision, its table, its plots and
# how its clusters split. `level`, the level of their headings (3 within a
# run of several methods); `id`, what their anchors start with.
run_sections <- function(x, level, id = "") {
  grid <- grid_of(x)
  at <- chosen_position(x)
  table <- summary_table(x$summary, x$failures, 4L, x$separation)
  list(
    html_section(paste0(id, "decision"), "Decision", level, c(
      html_paragraph(chosen_text(x), "decision"),
      html_paragraph(run_text(x)),
      if (identical(x$path, "landmarks")) html_paragraph(landmarks_text(x)))),
    html_section(paste0(id, "table"), sprintf("Every %s", grid$name), level, c(
      html_table(table, if (!is.na(at)) at),
      html_paragraph(sprintf("PAC: the share of item pairs whose consensus lies between %s and %s, clustered together in some resamplings and apart in others (Senbabaoglu et al. 2014); lower is more stable.%s%s",
                             format(x$pac_bounds[1L]), format(x$pac_bounds[2L]),
                             if (!is.null(x$summary$rcsi)) " RCSI: how far the PAC lies below that of reference data without groups, on the log scale, with its p-value adjusted by Holm's method over every row (John et al. 2020)." else "",
                             if (!is.null(x$separation)) " dip p: whether the clusters of the row are two modes along the line between each two of them and along the data's own paths (Hartigan's dip test); the largest over pairs of clusters." else ""),
                     "note"))),
    html_section(paste0(id, "plots"), "Plots", level, run_plots(x)),
    html_section(paste0(id, "splits"), sprintf("How clusters split from one %s to the next", grid$name),
                 level, splits_html(x)),
    if (!is.null(x$strata))
      html_section(paste0(id, "strata"), "Strata", level, strata_html(x)))
}

# Of a run resampled within strata: the strata each cluster of the k of
# the heatmap is found in, and each stratum's share of it.
strata_html <- function(x) {
  shown <- tryCatch(plotted_k(x, "heatmap", NULL, NULL), error = function(e) NA)
  about <- sprintf("Every subsample drew its share of the items of each of %d strata (%s items). ",
                   nlevels(x$strata), paste(sprintf("%s: %d", levels(x$strata),
                                                    tabulate(x$strata, nlevels(x$strata))),
                                            collapse = ", "))
  if (is.na(shown)) return(html_paragraph(paste0(about, "No k has a consensus to read them at.")))
  table <- strata_table(x, shown)
  table[-(1:3)] <- lapply(table[-(1:3)], round, 3L)
  c(html_paragraph(paste0(about, sprintf(
    "At %s: each consensus cluster's size, the strata it is found in (those holding at least half the share of its items that they hold of all items), and each stratum's share of its items. A cluster found in one stratum only may be that sample's or batch's, not a group of the data.",
    setting_title(x, shown)))),
    html_table(table))
}

landmarks_text <- function(x) {
  sprintf("Through landmarks: the consensus is of %d landmarks drawn among the %d items; PAC is read from the landmarks' pairs, with its standard error and a 95%% interval over the draw of landmarks, and every other item joins the cluster of its highest item consensus. The heatmap shows the landmarks.",
          length(x$landmarks), nrow(x$classes))
}

# Every plot of a run, each with how to read it; a plot that cannot be
# drawn (no consensus at any k, say) says why in its place.
run_plots <- function(x) {
  grid <- grid_of(x)
  over_k <- !over_resolutions(grid)
  each <- if (over_k) "k" else "resolution"
  # The k or resolution of the heatmap and item plot, as they choose it.
  shown <- tryCatch(plotted_k(x, "heatmap", NULL, NULL), error = function(e) NA)
  at <- if (!is.na(shown)) setting_title(x, shown) else sprintf("the %s chosen", each)
  draw <- function(type) function() plot.consensus_cluster(x, type = type)
  c(
    report_image(draw("cdf"), "Consensus CDF", sprintf(
      "Each line is one %s's distribution of the consensus of every pair of items: the share of the resamplings drawing both in which they were clustered together. Well-separated clusters put almost every pair at 0 or 1, and the line stays flat between; its rise between %s and %s is the PAC.",
      each, format(x$pac_bounds[1L]), format(x$pac_bounds[2L]))),
    if (is.null(x$reference))
      report_image(draw("pac"), "PAC", sprintf(
        "PAC at each %s: lower is more stable. Data without groups have a lowest PAC too; reference data (`reference` in consensus_cluster()) tell whether it stands out.%s",
        each, if (!is.null(x$summary$pac_low)) " Bars: the 95% interval over the draw of landmarks." else ""))
    else
      report_image(draw("reference"), "PAC against reference data", sprintf(
        "Left: the data's PAC (points) and that of %d data sets without groups made to match the data's covariance (grey: their range; dashed: their mean). Right: RCSI, with each %s's Holm-adjusted p-value above it; filled points stand out from data without groups at 0.05, and the ring marks the %s chosen.",
        nrow(x$reference), each, each), width = 10, height = 4.5),
    if (over_k)
      report_image(draw("delta"), "Delta area",
                   "The relative increase in the area under the CDF from each k to the next (Monti et al. 2003): past the k where it levels off, more clusters add little consensus.")
    else
      report_image(draw("found"), "Clusters found", "How many clusters each resampling's clustering found at each resolution (boxes), and the consensus's k, the number found most often (points). A resolution whose boxes spread wide finds no stable number of clusters."),
    report_image(draw("heatmap"), sprintf("Consensus heatmap, %s", at), sprintf(
      "The consensus of each pair of items at %s (the %s chosen, or else of lowest PAC), items in the order of the consensus tree: dark where two items were always clustered together, white where never, blank where never drawn together. The bars above and left give each item's consensus cluster. Clear clusters are dark squares along the diagonal on white.",
      at, each), width = 7, height = 6.5),
    report_image(draw("items"), sprintf("Item consensus, %s", at),
                 "A bar per item, items grouped by consensus cluster: its item consensus with each cluster (its mean consensus with the cluster's items; Monti et al. 2003), stacked. An item whose bar is its own cluster's colour belongs there firmly; a mixed bar is an item between clusters."),
    report_image(draw("tracking"), "Cluster tracking", sprintf(
      "A column per item, a row per %s: the colour of the item's consensus cluster, each cluster coloured as the cluster it mostly came from. A cluster that splits as the %s grows splits within its block; items that change colour between rows move between clusters.", each, each)),
    report_image(draw("clusters"), "Cluster consensus", sprintf(
      "A bar per consensus cluster, grouped by %s and coloured as in the tracking plot: the mean consensus of the pairs of its items (Monti et al. 2003). A cluster near 1 is found whole in almost every resampling.", each)))
}

# How the clusters of each k or resolution share items with the next's
# (cluster_splits()).
splits_html <- function(x, most = 200L) {
  splits <- splits_table(x)
  if (nrow(splits) == 0L) return(html_paragraph("Fewer than two rows have a consensus: nothing to compare."))
  shown <- utils::head(splits, most)
  shown$share_of_from <- round(shown$share_of_from, 3L)
  shown$share_of_to <- round(shown$share_of_to, 3L)
  c(html_paragraph(sprintf("A row per two clusters sharing items, from one %s (\"from\") to the next (\"to\"): how many items they share, and what share of each that is. A cluster whose items go mostly to one cluster persists; one spread over several splits.%s",
                           grid_of(x)$name,
                           if (nrow(splits) > most) sprintf(" The first %d of %d rows; cluster_splits() gives all.", most, nrow(splits)) else "")),
    html_details("the table", html_table(shown)))
}

# ---- several methods ---------------------------------------------------------------

methods_sections <- function(x) {
  at <- chosen_across(x)
  first <- x$methods[[1L]]
  # Anchors by position: two methods' names may read alike as anchors.
  methods <- lapply(seq_along(x$methods), function(m) {
    html_section(sprintf("method-%d", m), sprintf("Method: %s", names(x$methods)[m]), 2L,
                 unlist(run_sections(x$methods[[m]], level = 3L, id = sprintf("method-%d-", m))))
  })
  c(list(
    html_section("decision", "Decision", 2L, c(
      html_paragraph(across_text(x, at), "decision"),
      html_paragraph(sprintf("Consensus clustering of %d items by %d methods (%s) on the same %d resamplings; each method's own result follows below.",
                             nrow(first$classes), length(x$methods),
                             paste(names(x$methods), collapse = ", "), x$settings$reps)))),
    html_section("table", "Every method, k and resolution", 2L, c(
      html_table(across_table(x, at, 4L), if (!is.na(at)) at),
      report_image(function() plot.consensus_methods(x), "PAC of every method",
                   "Each method's PAC at each of its k or resolutions (dashed: its reference data's, where the run has them), filled where the clusters are separated and open where not; without references, the dotted line is the largest PAC the choice across methods calls clear (0.1); the ring marks the row chosen across methods.",
                   width = 9, height = 5))),
    html_section("agreement", "How the methods agree", 2L, c(
      html_paragraph(agreement_text(x, at)),
      html_table(data.frame(method = rownames(x$agreement), round(x$agreement, 3L),
                            check.names = FALSE)),
      html_paragraph("The adjusted Rand index (Hubert and Arabie 1985) of each two methods' consensus classes: 1 where they agree on every item, about 0 where they agree no more than chance.",
                     "note")))),
    methods)
}

# ---- given clusters ----------------------------------------------------------------

stability_sections <- function(x) {
  s <- x$settings
  clusters <- x$clusters
  stable <- sum(clusters$mean_jaccard > s$recovered, na.rm = TRUE)
  dissolved <- sum(clusters$mean_jaccard <= s$dissolved, na.rm = TRUE)
  decision <- if (s$failures >= s$reps)
    sprintf("No clustering of the %d resamplings succeeded: the stability of the given clusters is unknown.", s$reps)
  else sprintf("Of %d given cluster%s, %d %s stable (mean Jaccard similarity above %s) and %d dissolve%s (at or below %s), as Hennig (2007) reads them.",
               nrow(clusters), if (nrow(clusters) == 1L) "" else "s", stable,
               if (stable == 1L) "is" else "are", format(s$recovered), dissolved,
               if (dissolved == 1L) "s" else "", format(s$dissolved))
  list(
    html_section("decision", "Decision", 2L, c(
      html_paragraph(decision, "decision"),
      if (s$failures > 0L)
        html_paragraph(sprintf("%d of %d clusterings failed and count in no mean.", s$failures,
                               s$reps)),
      html_paragraph(sprintf("%d resamplings of %s%% of the items, each clustered %s (%s); each given cluster compared with its most similar cluster of each resampling.",
                             s$reps, format(100 * s$p_item), stability_setting(s), s$cluster)))),
    html_section("table", "Every cluster", 2L, c(
      html_table(stability_table(x, 3L)),
      html_paragraph("mean Jaccard: the mean, over the resamplings, of the Jaccard similarity between the cluster's drawn items and the most similar cluster found (Hennig 2007), with its standard error; dissolved and recovered: the share of resamplings at or below, or above, those lines; co-clustering: the mean consensus of the cluster's pairs.",
                     "note"))),
    if (!is.null(x$by_stratum))
      html_section("strata", "Strata", 2L, c(
        html_paragraph("Each given cluster's mean Jaccard similarity within each stratum: of the stratum's items alone, with the most similar cluster found among them. A cluster stable in one stratum and not in another is not found alike in every sample; NA where it has none of the stratum's items."),
        html_table(data.frame(cluster = rownames(x$by_stratum), round(x$by_stratum, 3L),
                              check.names = FALSE)))),
    html_section("plots", "Plots", 2L, report_image(
      function() plot.cluster_stability(x), "Cluster stability",
      "Each given cluster's Jaccard similarities with its best match over the resamplings (boxes), their mean (points), and the lines of dissolution and recovery (dashed). A cluster whose box lies above the upper line is found again in almost every resampling.")))
}

# ---- what repeats the run ----------------------------------------------------------

repeat_section <- function(x) {
  s <- x$settings
  shown <- s[!vapply(s, is.null, NA) & names(s) != "elapsed"]
  values <- vapply(shown, function(v) paste(format(v), collapse = ", "), "")
  call <- if (!is.null(x$call)) paste(deparse(x$call, width.cutoff = 80L, nlines = 20L),
                                      collapse = "\n")
  settings <- data.frame(setting = names(values), value = unname(values), stringsAsFactors = FALSE)
  html_section("repeat", "To repeat the run", 2L, c(
    if (!is.null(call)) c(html_paragraph("The call:"), sprintf("<pre>%s</pre>", html_text(call))),
    html_paragraph(sprintf("Took %s; report written %s.",
                           if (is.null(s$elapsed)) "an unknown time"
                           else sprintf("%s s", format(s$elapsed)),
                           format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z"))),
    html_table(settings),
    html_table(versions_table())))
}

# R, this package and the packages a run may use that are loaded, with the
# BLAS and LAPACK (which order the sums of item consensus) and platform.
versions_table <- function() {
  used <- intersect(c("Quillmar", "diptest", "fastcluster", "igraph", "cluster", "bluster",
                      "BiocNeighbors", "BiocParallel", "future", "Matrix", "DelayedArray",
                      "HDF5Array", "SingleCellExperiment", "SeuratObject"), loadedNamespaces())
  data.frame(software = c("R", used, "BLAS", "LAPACK", "platform"),
             version = c(R.version$version.string,
                         vapply(used, function(p) format(utils::packageVersion(p)), ""),
                         extSoftVersion()[["BLAS"]], La_library(),
                         paste(Sys.info()[c("sysname", "release", "machine")], collapse = " ")),
             stringsAsFactors = FALSE)
}

# ---- HTML --------------------------------------------------------------------------

# One plot drawn by `draw` as a PNG of `width` x `height` inches at 96
# pixels an inch, embedded, with its caption; where it fails, the reason.
report_image <- function(draw, name, caption, width = 7, height = 5) {
  path <- tempfile(fileext = ".png")
  on.exit(unlink(path))
  grDevices::png(path, width = width, height = height, units = "in", res = 96)
  device <- grDevices::dev.cur()
  failed <- tryCatch({
    draw()
    NULL
  }, error = function(e) conditionMessage(e), finally = grDevices::dev.off(device))
  figure <- if (is.null(failed))
    sprintf("<img src=\"data:image/png;base64,%s\" alt=\"%s\">",
            base64enc::base64encode(path), html_text(name))
  else sprintf("<p class=\"missing\">Not drawn: %s</p>", html_text(failed))
  sprintf("<figure><figcaption><b>%s.</b> %s</figcaption>%s</figure>", html_text(name),
          html_text(caption), figure)
}

html_text <- function(text) {
  text <- gsub("&", "&amp;", text, fixed = TRUE)
  text <- gsub("<", "&lt;", text, fixed = TRUE)
  text <- gsub(">", "&gt;", text, fixed = TRUE)
  gsub("\"", "&quot;", text, fixed = TRUE)
}

html_id <- function(name) gsub("[^A-Za-z0-9_-]", "-", name)

html_paragraph <- function(text, class = NULL) {
  sprintf("<p%s>%s</p>", if (is.null(class)) "" else sprintf(" class=\"%s\"", class),
          html_text(text))
}

html_section <- function(id, heading, level, content) {
  paste(c(sprintf("<section id=\"%s\"><h%d>%s</h%d>", id, level, html_text(heading), level),
          content, "</section>"), collapse = "\n")
}

html_details <- function(summary, content) {
  paste(c(sprintf("<details><summary>%s</summary>", html_text(summary)), content, "</details>"),
          collapse = "\n")
}

# A data frame as a table, the row `chosen` marked.
html_table <- function(table, chosen = NULL) {
  cells <- as.matrix(format(table, trim = TRUE))
  cells[is.na(as.matrix(table))] <- "NA"
  rows <- apply(cells, 1L, function(row) paste0("<td>", html_text(row), "</td>", collapse = ""))
  marked <- seq_len(nrow(cells)) %in% chosen
  paste(c("<table>", paste0("<tr>", paste0("<th>", html_text(names(table)), "</th>", collapse = ""),
                            "</tr>"),
          sprintf("<tr%s>%s</tr>", ifelse(marked, " class=\"chosen\"", ""), rows), "</table>"),
        collapse = "\n")
}

report_page <- function(title, sections) {
  c("<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    sprintf("<title>%s</title>", html_text(title)), "<style>", report_style, "</style>", "</head>",
    "<body>", sprintf("<h1>%s</h1>", html_text(title)),
    sprintf("<p class=\"note\">Written by Quillmar %s.</p>", utils::packageVersion("Quillmar")),
    unlist(sections), "</body>", "</html>")
}

report_style <- "
body { font-family: system-ui, sans-serif; max-width: 1000px; margin: 2em auto; padding: 0 1em;
       color: #1a1a1a; line-height: 1.45; }
h1 { font-size: 1.6em; } h2 { border-bottom: 1px solid #ccc; margin-top: 2em; }
p.decision { font-size: 1.15em; background: #eef3fb; border-left: 4px solid #3465a4;
             padding: 0.6em 0.8em; }
p.note, figcaption { color: #444; font-size: 0.92em; }
p.missing { color: #a40000; }
table { border-collapse: collapse; margin: 0.8em 0; font-size: 0.9em; }
th, td { border: 1px solid #ccc; padding: 0.2em 0.6em; text-align: right; }
th { background: #f2f2f2; }
tr.chosen td { background: #fff4c2; font-weight: bold; }
figure { margin: 1.5em 0; }
img { max-width: 100%; height: auto; border: 1px solid #eee; }
pre { background: #f6f6f6; padding: 0.6em; overflow-x: auto; }
"
