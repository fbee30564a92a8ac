#!/usr/bin/env bash
# Every test: the native kernel tests, plain, under AddressSanitizer and
# UBSan, and built for AArch64 under qemu (the NEON variant), then
# R CMD check --as-cran of the built tarball, which runs the testthat suite
# against the installed package. Ends with one summary line.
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
r_check
echo "tests: $passed passed, $failed failed"
exit $status
