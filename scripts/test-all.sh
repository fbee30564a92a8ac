#!/usr/bin/env bash
# Every test: the native kernel tests, plain, under AddressSanitizer and
# UBSan, and built for AArch64 under qemu (the NEON variant), the layers of
# R/ (scripts/layers.R), then R CMD check --as-cran of the built tarball, which runs the testthat suite
# against the installed package, then the tests that compare numbers under
# each other BLAS installed, then the scheduler path on a real one-node
# Slurm where one can start here. Ends with one summary line.
set -u
cd "$(dirname "$0")/.."
mkdir -p build
passed=0
failed=0
status=0

native_tests() {  # name, then CMake options
  local name=$1 dir=build/native-$1 log=build/ctest-$1.log
  shift
  echo "== native tests ($name)"
  if ! { cmake -S native -B "$dir" "$@" >/dev/null &&
         cmake --build "$dir" -j "$(nproc)" >"$dir.build.log" 2>&1; }; then
    cat "$dir.build.log"
    echo "native build ($name) failed"
    failed=$((failed + 1)); status=1; return
  fi
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" 2>&1 | tee "$log"
  local line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1)); status=1; return
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
}

r_check() {
  local dir=build/check
  echo "== R CMD build and R CMD check --as-cran"
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && R CMD build --no-manual ../.. ) || { failed=$((failed + 1)); status=1; return; }
  (cd "$dir" &&
    _R_CHECK_CRAN_INCOMING_=false _R_CHECK_CRAN_INCOMING_REMOTE_=false \
    _R_CHECK_SYSTEM_CLOCK_=FALSE R_C_BOUNDS_CHECK=yes NOT_CRAN=true \
    R CMD check --as-cran --no-manual Quillmar_*.tar.gz)
  local rcheck=$dir/Quillmar.Rcheck out counts
  out=$(ls "$rcheck"/tests/testthat.Rout* 2>/dev/null | head -n 1)
  counts=$( [ -n "$out" ] && grep -E '^\[ FAIL [0-9]+ \| WARN [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$out" | tail -n 1)
  if [ -n "$counts" ]; then
    passed=$((passed + $(sed -E 's/.*PASS ([0-9]+).*/\1/' <<<"$counts")))
    failed=$((failed + $(sed -E 's/.*FAIL ([0-9]+).*/\1/' <<<"$counts")))
  else
    [ -n "$out" ] && tail -n 40 "$out"
    failed=$((failed + 1))
  fi
  if ! grep -qx 'Status: OK' "$rcheck/00check.log" 2>/dev/null; then
    echo "R CMD check did not end in Status: OK"
    status=1
  fi
}

# R's %*% sums item consensus in the BLAS's order of additions, so the tests
# that compare numbers run once more, against the package R CMD check
# installed, under each BLAS the system has besides the one R loads by
# default (R CMD check ran under that one): the reference BLAS and OpenBLAS
# (libopenblas0-pthread) both, whichever Debian's alternatives chose. R
# puts the system's library directory ahead of LD_LIBRARY_PATH, so the
# other BLAS's directory (and its LAPACK's) goes ahead of it in
# R_LD_LIBRARY_PATH; R then says from /proc/self/maps which BLAS it loaded,
# and stops if it is not that one.
blas_test_files='^(golden|api-cluster|landmarks|choose_k|api-stability|graph|checkpoint)$'
blas_probe='
loaded <- function() {
  invisible(La.svd(diag(2)))  # loads R'\''s LAPACK module
  files <- unique(sub("^[^/]*", "", readLines("/proc/self/maps")))
  files <- grep("(blas|lapack)[^/]*$", files, value = TRUE)
  files[!startsWith(files, R.home())]
}
files <- loaded()
cat("BLAS and LAPACK loaded:", files, sep = "\n  ")
cat("\n")
want <- normalizePath(strsplit(Sys.getenv("QM_BLAS_DIRS"), ":", fixed = TRUE)[[1]])
if (length(want) && !(length(files) && all(dirname(files) %in% want)))
  stop("R did not load the BLAS of ", want[1], ": is ", R.home("etc"), "/ldpaths changed?")'
blas_run='
results <- as.data.frame(testthat::test_dir(Sys.getenv("QM_TESTS"), filter = Sys.getenv("QM_FILTER"),
                                            package = "Quillmar", load_package = "installed",
                                            reporter = "summary", stop_on_failure = FALSE))
cat(sprintf("[ FAIL %d | SKIP %d | PASS %d ] in %d files\n", sum(results$failed) + sum(results$error),
            sum(results$skipped), sum(results$passed), length(unique(results$file))))'

other_blas() {
  local rcheck=build/check/Quillmar.Rcheck tests=build/blas-tests
  local name current others alt dir lapack r_paths log counts bad
  echo "== the tests that compare numbers, under each other BLAS"
  echo "R CMD check ran under the system's BLAS:"
  Rscript -e "$blas_probe" || { failed=$((failed + 1)); status=1; return; }
  name=$(update-alternatives --get-selections 2>/dev/null | awk '$1 ~ /^libblas\.so\.3-/ { print $1; exit }')
  current=$( [ -n "$name" ] && update-alternatives --query "$name" | sed -n 's/^Value: //p')
  others=$( [ -n "$name" ] && update-alternatives --list "$name" | grep -vxF "$current")
  if [ -z "$others" ]; then
    echo "no other BLAS is installed (OpenBLAS is libopenblas0-pthread): the numbers were tested under the system's alone"
    return
  fi
  if [ ! -d "$rcheck/Quillmar" ]; then
    echo "R CMD check installed no package to test"
    failed=$((failed + 1)); status=1; return
  fi
  # The tests of the tarball checked, away from the source tree.
  rm -rf "$tests" && cp -r "$rcheck/00_pkg_src/Quillmar/tests/testthat" "$tests"
  # R's own library path, as R sets it when none is given.
  r_paths=$(env -u LD_LIBRARY_PATH -u R_LD_LIBRARY_PATH Rscript -e 'cat(Sys.getenv("LD_LIBRARY_PATH"))')
  for alt in $others; do
    dir=$(dirname "$alt")
    lapack=$dir
    [ -e "$dir/liblapack.so.3" ] || lapack=$(dirname "$dir")/lapack
    log=build/blas-$(basename "$dir").log
    echo "-- under $alt"
    # One thread: OpenBLAS's threads share the machine with nothing to gain
    # on data this small.
    R_LD_LIBRARY_PATH="$dir:$lapack:$r_paths" QM_BLAS_DIRS="$dir:$lapack" OPENBLAS_NUM_THREADS=1 \
      R_LIBS="$PWD/$rcheck${R_LIBS:+:$R_LIBS}" NOT_CRAN=true \
      QM_TESTS="$tests" QM_FILTER="$blas_test_files" \
      Rscript -e "$blas_probe" -e "$blas_run" 2>&1 | tee "$log"
    counts=$(grep -E '^\[ FAIL [0-9]+ \| SKIP [0-9]+ \| PASS [0-9]+ \]' "$log" | tail -n 1)
    if [ -z "$counts" ]; then
      failed=$((failed + 1)); status=1; continue
    fi
    passed=$((passed + $(sed -E 's/.*PASS ([0-9]+).*/\1/' <<<"$counts")))
    bad=$(sed -E 's/.*FAIL ([0-9]+).*/\1/' <<<"$counts")
    failed=$((failed + bad))
    [ "$bad" -eq 0 ] || status=1
  done
}

# The files of R/ call one way, down the layers of ARCHITECTURE.md, and
# nothing calls the exported functions from inside.
layers() {
  echo "== the layers of R/"
  if Rscript scripts/layers.R --check; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); status=1
  fi
}

# The scheduler path on a real one-node Slurm (scripts/slurm.sh), against
# the package R CMD check installed; where Slurm cannot start here, it
# says so and counts as neither.
slurm() {
  local rcheck=build/check/Quillmar.Rcheck log=build/slurm-test.log
  echo "== the scheduler path on a real Slurm"
  if [ ! -d "$rcheck/Quillmar" ]; then
    echo "R CMD check installed no package to test"
    failed=$((failed + 1)); status=1; return
  fi
  R_LIBS="$PWD/$rcheck" bash scripts/slurm.sh test 2>&1 | grep -v '^### \[bt\]' | tee "$log"
  local ok bad
  ok=$(grep -c '^ok: ' "$log")
  bad=$(grep -c '^FAILED: \|^Error' "$log")
  passed=$((passed + ok)); failed=$((failed + bad))
  if [ "$bad" -gt 0 ] || { [ "$ok" -eq 0 ] && ! grep -q '^Slurm not started' "$log"; }; then
    [ "$bad" -gt 0 ] || failed=$((failed + 1))
    status=1
  fi
}

cat >build/aarch64-toolchain.cmake <<'CMAKE'
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/usr/aarch64-linux-gnu)
CMAKE

native_tests plain -DQUILLMAR_SANITIZE=OFF
native_tests sanitized -DQUILLMAR_SANITIZE=ON
if [ "$(uname -m)" = x86_64 ]; then
  native_tests neon-qemu -DCMAKE_TOOLCHAIN_FILE="$PWD/build/aarch64-toolchain.cmake" \
    -DQUILLMAR_GTEST_FROM_SOURCE=ON
fi
layers
r_check
other_blas
slurm
echo "tests: $passed passed, $failed failed"
exit $status
