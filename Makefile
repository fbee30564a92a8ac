# make demo  - set up, install the package into build/rlib, run the demo
# make test  - set up, then every test (native, sanitized, NEON under qemu,
#              R CMD check, the tests that compare numbers under the other BLAS)
# make bench - the benchmark against other ways of counting
# make bioccheck - Bioconductor's BiocCheck, offline

DEBS := r-base-dev r-cran-testthat tidy qpdf cmake g++ make libgtest-dev \
        g++-aarch64-linux-gnu qemu-user r-cran-diptest r-cran-fastcluster r-cran-evaluate \
        r-cran-cluster r-cran-withr r-bioc-biocparallel r-cran-future r-cran-batchtools \
        r-cran-progressr r-cran-matrix r-bioc-singlecellexperiment r-bioc-summarizedexperiment \
        r-bioc-delayedarray r-bioc-hdf5array r-cran-seuratobject r-cran-knitr r-cran-rmarkdown pandoc \
        r-bioc-bluster r-cran-igraph r-bioc-biocneighbors libopenblas0-pthread r-cran-mclust \
        r-cran-base64enc chromium slurm-wlm munge r-cran-future.batchtools
RLIB := $(CURDIR)/build/rlib

.PHONY: demo test bench bioccheck setup install
demo: install
	cd build && R_LIBS=$(RLIB) Rscript -e 'demo("consensus", package = "Quillmar", ask = FALSE, echo = FALSE)'

test: setup
	bash scripts/test-all.sh

bench: install
	bash bench/run.sh

bioccheck: setup
	bash scripts/bioccheck.sh

setup:
	@bash scripts/setup-debian.sh $(DEBS)

install: setup
	mkdir -p $(RLIB)
	R CMD INSTALL --preclean --library=$(RLIB) .
	rm -f src/*.o src/*.so
