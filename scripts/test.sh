#!/usr/bin/env bash
# Builds and runs every test: the C++ tests plain and under ASan+UBSan, then
# installs the module and runs the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

run_ctest() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -G Ninja -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCH=ON "$@" >/dev/null
  if ! cmake --build "$build_dir" -j "$jobs" >"$build_dir/build.log" 2>&1; then
    cat "$build_dir/build.log"
    return 1
  fi
  # Warnings are kept visible: the build is meant to be free of them.
  grep -E "warning:" "$build_dir/build.log" || true
  if ! ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600 \
    >"$build_dir/ctest.log" 2>&1; then
    cat "$build_dir/ctest.log"
    return 1
  fi
  tail -n 3 "$build_dir/ctest.log"
}

echo "== C++ tests"
run_ctest build/cpp -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/sanitize -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_BUILD_BENCH=OFF

echo "== Python module"
python3 -m pip install -q .
python3 -m pytest -q tests
