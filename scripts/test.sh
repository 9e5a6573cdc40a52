#!/usr/bin/env bash
# Builds and runs every test: the C++ tests plain and under ASan+UBSan, a
# short fuzz run, then installs the module and runs the Python tests, and runs
# them again against a module built with ASan+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The second implementations the tests compare with are installed now, so a
# test must not skip for want of one.
export ORVIK_TEST_DEPENDENCIES=installed

jobs=$(nproc)

# Each test stage also has a limit of its own that needs no interpreter: a
# test stuck in native code that holds Python's lock defeats pytest-timeout,
# and this ends the stage (and the run) instead of stalling it. The limits
# are far above a stage's time on a 2-core machine.
stage_limit() {
  timeout --kill-after=30 "$1" "${@:2}"
}

# build BUILD_DIR [cmake --build options]: quiet unless it fails or warns.
build() {
  local build_dir=$1
  shift
  if ! cmake --build "$build_dir" -j "$jobs" "$@" >"$build_dir/build.log" 2>&1; then
    cat "$build_dir/build.log"
    return 1
  fi
  # Warnings are kept visible: the build is meant to be free of them.
  grep -E "warning:" "$build_dir/build.log" || true
}

run_ctest() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -G Ninja -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCH=ON "$@" >/dev/null
  build "$build_dir"
  if ! stage_limit 900 ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600 \
    >"$build_dir/ctest.log" 2>&1; then
    cat "$build_dir/ctest.log"
    return 1
  fi
  tail -n 3 "$build_dir/ctest.log"
}

echo "== C++ tests"
# The plain build also makes the module, so installing it below only links.
run_ctest build/cpp -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_PYTHON=ON

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build/sanitize -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_BUILD_BENCH=OFF \
  -DORVIK_BUILD_PYTHON=ON

echo "== Fuzzing the node document decoder for 60 seconds (libFuzzer, ASan+UBSan)"
mkdir -p build/fuzz/corpus
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DORVIK_FUZZ=ON -DORVIK_BUILD_TESTS=OFF >/dev/null
build build/fuzz --target nodes_fuzz
# Any crash, leak, sanitizer report or timeout ends the run with a failure.
if ! build/fuzz/fuzz/nodes_fuzz build/fuzz/corpus fuzz/corpus/nodes -dict=fuzz/nodes.dict \
  -max_total_time=60 -max_len=8192 -timeout=20 -rss_limit_mb=4096 -artifact_prefix=build/fuzz/ \
  >build/fuzz/fuzz.log 2>&1; then
  tail -n 80 build/fuzz/fuzz.log
  exit 1
fi
tail -n 1 build/fuzz/fuzz.log

echo "== Python module"
# Installed from the plain build's tree (same options, so nothing is rebuilt):
# the tests run against the installed wheel contents, stub files included.
python3 -m pip install -q . -C build-dir=build/cpp -C cmake.define.ORVIK_BUILD_TESTS=ON \
  -C cmake.define.ORVIK_BUILD_BENCH=ON
stage_limit 1200 python3 -m pytest -q tests

echo "== Python tests against a module built with AddressSanitizer and UndefinedBehaviorSanitizer"
# Built with the sanitized C++ tests above, from the same objects.
san_dir=$PWD/build/sanitize
# The interpreter itself is not sanitized: the runtimes are preloaded and its
# leaks go unreported. Objects come from malloc, not from Python's pools, so
# that a reference dropped too early surfaces as a use after free. Reports go
# to files: pytest captures the standard error of a test that dies.
rm -f "$san_dir"/sanitizer.*
sanitized=(env "LD_PRELOAD=$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
  "ASAN_OPTIONS=detect_leaks=0:log_path=$san_dir/sanitizer"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$san_dir/sanitizer"
  PYTHONMALLOC=malloc ORVIK_SANITIZED=1 "PYTHONPATH=$san_dir/py_orvik")
# The sanitized module, not the installed one, must be the one imported.
"${sanitized[@]}" python3 -c 'import sys, _orvik_ext
if not _orvik_ext.__file__.startswith(sys.argv[1]):
    sys.exit(f"imported {_orvik_ext.__file__}, not the sanitized module")' "$san_dir/py_orvik/"
if ! stage_limit 1800 "${sanitized[@]}" python3 -m pytest -q -p no:cacheprovider tests || compgen -G "$san_dir/sanitizer.*" >/dev/null; then
  cat "$san_dir"/sanitizer.* 2>/dev/null || true
  exit 1
fi
