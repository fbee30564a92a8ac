#!/usr/bin/env bash
# make bench: the R-level benchmark against other ways of counting, then the
# kernel variants' throughput. Results go to bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh libopenblas0-pthread libopenblas-dev \
  r-bioc-consensusclusterplus r-bioc-all r-bioc-hsmmsinglecell r-cran-fpc libbenchmark-dev cmake
out=build/bench-r
mkdir -p "$out" bench/results
cp bench/plain_loop.c "$out/"
(cd "$out" && R CMD SHLIB plain_loop.c >/dev/null)
gcc bench/openblas_core.c -o "$out/openblas_core" -lopenblas

# OpenBLAS on one thread (set before R starts: OpenBLAS reads it once, when
# it loads; benchmark.R starts a child R for the all-cores row), and free to
# pick its kernel for this processor (the machine may pin an older one
# through OPENBLAS_CORETYPE).
run=(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1)
{
  echo "date: $(date -u +%Y-%m-%d)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores"
  echo "R: $(R --version | head -n 1)"
  echo "BLAS: $(Rscript -e 'cat(sessionInfo()$BLAS)')"
  echo "OpenBLAS kernel: $("${run[@]}" "$out/openblas_core")"
} | tee bench/results/machine.txt
# Every routine call here allocates and copies its vectors (.Fortran and .C
# copy every argument), and a first touch of fresh memory can cost more than
# the counting: run once as R runs by default, once with glibc backing R's
# large vectors by transparent huge pages.
kernel=$("${run[@]}" "$out/openblas_core" | cut -d' ' -f1)
"${run[@]}" R_LIBS="$PWD/build/rlib" Rscript bench/benchmark.R "$out/plain_loop.so" \
  bench/results/default "$kernel"
"${run[@]}" GLIBC_TUNABLES=glibc.malloc.hugetlb=1 R_LIBS="$PWD/build/rlib" \
  Rscript bench/benchmark.R "$out/plain_loop.so" bench/results/hugepages "$kernel"

cmake -S bench -B build/bench >/dev/null
cmake --build build/bench -j "$(nproc)" >/dev/null
# Each variant the processor has, on every workload: median of five runs.
build/bench/kernel_bench --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_filter='.*' \
  --benchmark_out=bench/results/kernels.csv --benchmark_out_format=csv >/dev/null
grep -v -E '_(mean|stddev|cv)"' bench/results/kernels.csv | sed 's#/real_time_median"#/real_time"#' \
  >build/kernels-median.csv
Rscript bench/kernels_table.R build/kernels-median.csv bench/results/kernels.md
rm -f bench/results/kernels.txt
