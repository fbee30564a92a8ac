# Opens an HTML file in headless Chromium (Debian's chromium) with a probe
# placed ahead of the page's own content: it records every JavaScript
# error and every resource that fails to load and, once the page has
# loaded, counts the images and those that did not decode, and writes what
# it found into the page, which Chromium prints (--dump-dom). With
# `screenshot`, a PNG of the page is saved there too.
browser_check <- function(file, screenshot = NULL) {
  probe <- paste0(
    "<script>window.__errors = [];",
    "window.addEventListener('error', function (e) {",
    " window.__errors.push(e.message || ('failed to load ' + (e.target.src || e.target.tagName)));",
    "}, true);",
    "window.addEventListener('load', function () {",
    " var images = document.images, broken = 0;",
    " for (var i = 0; i < images.length; i++)",
    "  if (!images[i].complete || images[i].naturalWidth === 0) broken++;",
    " var found = document.createElement('div');",
    " found.id = 'browser-check';",
    " found.setAttribute('data-images', images.length);",
    " found.setAttribute('data-broken', broken);",
    " found.setAttribute('data-errors', window.__errors.join(' | '));",
    " document.body.appendChild(found);",
    "});</script>")
  page <- paste(readLines(file, encoding = "UTF-8", warn = FALSE), collapse = "\n")
  if (!grepl("<head>", page, fixed = TRUE)) stop("the page has no <head>")
  probed <- tempfile(fileext = ".html")
  on.exit(unlink(probed))
  writeLines(sub("<head>", paste0("<head>", probe), page, fixed = TRUE), probed, useBytes = TRUE)
  chromium <- function(...) system2("chromium", c("--headless", "--no-sandbox", "--disable-gpu",
                                                  "--hide-scrollbars", ...,
                                                  paste0("file://", normalizePath(probed))),
                                    stdout = TRUE, stderr = FALSE)
  dom <- paste(chromium("--virtual-time-budget=10000", "--dump-dom"), collapse = "\n")
  found <- regmatches(dom, regexpr("<div id=\"browser-check\"[^>]*>", dom))
  if (!length(found)) stop("the probe did not report: the page did not load in Chromium")
  attribute <- function(name) {
    value <- sub(sprintf(".*%s=\"([^\"]*)\".*", name), "\\1", found)
    gsub("&amp;", "&", gsub("&quot;", "\"", value, fixed = TRUE), fixed = TRUE)
  }
  if (!is.null(screenshot))
    chromium("--window-size=1100,6000", paste0("--screenshot=", screenshot))
  errors <- attribute("data-errors")
  list(images = as.integer(attribute("data-images")), broken = as.integer(attribute("data-broken")),
       errors = if (nzchar(errors)) strsplit(errors, " | ", fixed = TRUE)[[1L]] else character())
}
