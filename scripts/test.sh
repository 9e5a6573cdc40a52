#!/usr/bin/env bash
# Builds and runs every test: the C++ tests plain and under ASan+UBSan, a
# short fuzz run, then installs the module and runs the Python tests under
# every CPython from 3.11 on that the machine has, and runs them again against
# a module built with ASan+UBSan.
#
# The builds keep every core busy and run one after the other. The test runs
# mostly wait (on servers, child processes, time limits) or use one core each,
# so they run side by side once everything is built, and each one's output is
# shown when it ends, in a fixed order.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The second implementations the tests compare with are installed now, so a
# test must not skip for want of one.
export ORVIK_TEST_DEPENDENCIES=installed
export PIP_DISABLE_PIP_VERSION_CHECK=1

jobs=$(nproc)
logs=build/logs
rm -rf "$logs"
mkdir -p "$logs"

# Each test run also has a limit of its own that needs no interpreter: a
# test stuck in native code that holds Python's lock defeats pytest-timeout,
# and this ends the run instead of stalling it. The limits are far above a
# run's time on a 2-core machine with the other runs beside it.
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

configure_ctest_build() {
  local build_dir=$1
  shift
  cmake -S . -B "$build_dir" -G Ninja -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCH=ON "$@" >/dev/null
  build "$build_dir"
}

# Each heading also says, in seconds since the start, when a build began or
# a run's outcome was in.
heading() {
  echo "== $1 [$SECONDS s]"
}

# start NAME COMMAND...: runs the command in the background, its output in
# the log NAME. finish NAME TITLE [LINES [LINES_ON_FAILURE]]: waits for it and
# shows the log's last LINES (3), or when it failed its last LINES_ON_FAILURE
# (all).
declare -A started
failed=()
start() {
  "${@:2}" >"$logs/$1.log" 2>&1 &
  started[$1]=$!
}
finish() {
  local status=0
  wait "${started[$1]}" || status=$?
  heading "$2"
  if ((status == 0)); then
    tail -n "${3:-3}" "$logs/$1.log"
  else
    tail -n "${4:-+1}" "$logs/$1.log"
    echo "FAILED: $2"
    failed+=("$2")
    return 1
  fi
}

# ---- Other CPython versions ---------------------------------------------------

# The wheel is abi3 for CPython 3.11 and later. Its tests also run under one
# interpreter of each other minor version from 3.11 on that this machine has:
# python3.N on the PATH, or a pyenv version.
python_probe='
import ensurepip, platform, sys, sysconfig, venv
assert platform.python_implementation() == "CPython"
assert "%d.%d" % sys.version_info[:2] == sys.argv[1]
assert not sysconfig.get_config_var("Py_GIL_DISABLED")
print(platform.python_version())'
own_version=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
other_pythons=() # "3.12.1 PATH" each
missing_versions=()
for minor in $(seq 11 20); do
  [[ 3.$minor == "$own_version" ]] && continue
  found=
  while read -r candidate; do
    # A pyenv shim of a version that is not selected fails here, and so do a
    # free-threaded build (no abi3) and one that cannot make a venv.
    if version=$("$candidate" -c "$python_probe" "3.$minor" 2>/dev/null); then
      other_pythons+=("$version $candidate")
      found=1
      break
    fi
  done < <(type -ap "python3.$minor"
    ls -d "${PYENV_ROOT:-$HOME/.pyenv}/versions/3.$minor".*/bin/"python3.$minor" 2>/dev/null | sort -rV)
  [[ $found ]] || missing_versions+=("3.$minor")
done

# version_ranges 3.12 3.14 3.15 3.16: " 3.12, 3.14-3.16", or " -" for none.
version_ranges() {
  local text= first= last= minor
  for minor in "${@#3.}" 99; do
    if [[ $first && $minor == $((last + 1)) ]]; then
      last=$minor
      continue
    fi
    if [[ $first ]]; then
      text+="${text:+,} 3.$first"
      ((last == first)) || text+="-3.$last"
    fi
    first=$minor last=$minor
  done
  echo "${text:- -}"
}

# Each gets a venv of its own under build/ with the test dependencies, made
# while the C++ code builds.
prepare_venv() {
  local version=$1 python=$2 venv=build/venv-${1%.*}
  if [[ $("$venv/bin/python" -c 'import platform; print(platform.python_version())' 2>/dev/null) != "$version" ]]; then
    "$python" -m venv --clear "$venv"
  fi
  "$venv/bin/python" -m pip install -q --upgrade -r scripts/test-requirements.txt
}
for entry in "${other_pythons[@]}"; do
  read -r version python <<<"$entry"
  start "venv-${version%.*}" prepare_venv "$version" "$python"
done

# ---- Builds -------------------------------------------------------------------

heading "Building the C++ tests and the module"
configure_ctest_build build/cpp -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_PYTHON=ON

heading "Building the C++ tests and the module with AddressSanitizer and UndefinedBehaviorSanitizer"
# Line tables (-g1) are all the sanitizers' reports use, and build a tenth
# faster than full debug information.
configure_ctest_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DORVIK_SANITIZE=ON -DORVIK_BUILD_BENCH=OFF -DORVIK_BUILD_PYTHON=ON

heading "Building the node document decoder's fuzz target (libFuzzer, ASan+UBSan)"
mkdir -p build/fuzz/corpus
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DORVIK_FUZZ=ON -DORVIK_BUILD_TESTS=OFF >/dev/null
build build/fuzz --target nodes_fuzz

heading "Making the wheel"
# From the plain build's tree, with the same options and the same CMake (no
# build isolation), so nothing is rebuilt. The one wheel is installed for
# every CPython: the tests run against the installed wheel contents, stub
# files included.
rm -rf build/wheel
python3 -m pip wheel -q --no-deps --no-build-isolation -w build/wheel . -C build-dir=build/cpp \
  -C cmake.define.ORVIK_BUILD_TESTS=ON -C cmake.define.ORVIK_BUILD_BENCH=ON
wheel=$(echo build/wheel/*.whl)
python3 -m pip install -q --force-reinstall --no-deps "$wheel"
ran_versions=()
for entry in "${other_pythons[@]}"; do
  read -r version python <<<"$entry"
  finish "venv-${version%.*}" "A venv for CPython $version" 0 || exit 1
  build/venv-"${version%.*}"/bin/python -m pip install -q --force-reinstall --no-deps "$wheel"
  ran_versions+=("$version")
done

# ---- Tests --------------------------------------------------------------------

run_ctest() {
  stage_limit 900 ctest --test-dir "$1" -j "$jobs" --output-on-failure --timeout 600
}

# Any crash, leak, sanitizer report or timeout ends the fuzz run with a
# failure.
fuzz() {
  build/fuzz/fuzz/nodes_fuzz build/fuzz/corpus fuzz/corpus/nodes -dict=fuzz/nodes.dict \
    -max_total_time=60 -max_len=8192 -timeout=20 -rss_limit_mb=4096 -artifact_prefix=build/fuzz/
}

# The sanitized module is the one built with the sanitized C++ tests, from
# the same objects. The interpreter itself is not sanitized: the runtimes are
# preloaded and its leaks go unreported. Objects come from malloc, not from
# Python's pools, so that a reference dropped too early surfaces as a use
# after free. Reports go to files: pytest captures the standard error of a
# test that dies.
san_dir=$PWD/build/sanitize
rm -f "$san_dir"/sanitizer.*
sanitized=(env "LD_PRELOAD=$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
  "ASAN_OPTIONS=detect_leaks=0:log_path=$san_dir/sanitizer"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$san_dir/sanitizer"
  PYTHONMALLOC=malloc ORVIK_SANITIZED=1 "PYTHONPATH=$san_dir/py_orvik")
sanitized_pytest() {
  # The sanitized module, not the installed one, must be the one imported.
  "${sanitized[@]}" python3 -c 'import sys, _orvik_ext
if not _orvik_ext.__file__.startswith(sys.argv[1]):
    sys.exit(f"imported {_orvik_ext.__file__}, not the sanitized module")' "$san_dir/py_orvik/"
  local status=0
  stage_limit 1800 "${sanitized[@]}" python3 -m pytest -q -p no:cacheprovider tests || status=$?
  if compgen -G "$san_dir/sanitizer.*" >/dev/null; then
    cat "$san_dir"/sanitizer.*
    return 1
  fi
  return "$status"
}

sanitized_ctest() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build/sanitize
}

# The longest runs start first.
start sanitized-pytest sanitized_pytest
start sanitized-ctest sanitized_ctest
start ctest run_ctest build/cpp
start fuzz fuzz
start pytest stage_limit 1200 python3 -m pytest -q tests
for version in "${ran_versions[@]}"; do
  start "pytest-${version%.*}" stage_limit 1200 build/venv-"${version%.*}"/bin/python -m pytest -q \
    -p no:cacheprovider tests
done

# Every run ends and is shown, also after one failed.
set +e
finish ctest "C++ tests"
finish sanitized-ctest "C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
finish fuzz "Fuzzing the node document decoder for 60 seconds" 1 80
finish pytest "Python tests under CPython $(python3 -c 'import platform; print(platform.python_version())')" 1
for version in "${ran_versions[@]}"; do
  finish "pytest-${version%.*}" "Python tests under CPython $version" 1
done
echo "Python tests under other CPython versions: ran ${ran_versions[*]:-none}; found none of$(
  version_ranges "${missing_versions[@]}")"
finish sanitized-pytest "Python tests against a module built with AddressSanitizer and UndefinedBehaviorSanitizer" 1

if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
