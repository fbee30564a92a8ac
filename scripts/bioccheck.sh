#!/usr/bin/env bash
# BiocCheck on the built tarball, with the checks that need the network
# (Bioconductor's package lists, its support site, CRAN) left out, so that
# it runs offline. What it reported, and why what remains stays, is in
# bench/README.md ("Bioconductor's checks").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh r-bioc-bioccheck r-cran-xml2
dir=build/bioccheck
rm -rf "$dir" && mkdir -p "$dir"
(cd "$dir" && R CMD build --no-manual ../.. >/dev/null)
cd "$dir"
BIOCONDUCTOR_ONLINE_VERSION_DIAGNOSIS=FALSE Rscript -e '
BiocCheck::BiocCheck(list.files(pattern = "[.]tar[.]gz$"),
  `no-check-bioc-help` = TRUE, `no-check-remotes` = TRUE, `no-check-deprecated` = TRUE,
  `no-check-bioc-views` = TRUE, `no-check-CRAN` = TRUE, `no-check-R-ver` = TRUE,
  `no-check-version-num` = TRUE, `no-check-bbs` = TRUE, `no-check-coding-practices` = TRUE)' 2>&1 |
  grep -v "^Warning in file\|resolve host name"
# The coding-practice checks stop offline at one that reads Bioconductor's
# package list: the others, each on its own.
cd ../..
Rscript -e '
for (check in c("checkSapply", "check1toN", "checkCatInRCode", "checkEqInAssignment",
                "checkPasteInSignaler", "checkSignalerInSignaler", "checkExternalData",
                "checkOnAttachLoadCalls")) {
  found <- get(check, asNamespace("BiocCheck"))("R")
  cat(sprintf("* %s: %s\n", check, if (length(found)) paste(found, collapse = "; ") else "nothing"))
}'
