#!/usr/bin/env bash
# Runs the kernel's C++ tests and the whole Python test suite, on this machine's CPython 3.12 and
# 3.13, against the extension and the test-only probe built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
# Any sanitizer report fails the run. Installs what it needs itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Debian's own python3 (3.13 from Debian 13 on) with its venv and headers, for where pyenv has none.
ensure_debian_packages g++ libgtest-dev libgmock-dev python3-dev python3-venv

work="$PWD/build/sanitize"
pythons=$(find_pythons 3.12 3.13)
[ -n "$pythons" ] || { echo "no CPython 3.12 or 3.13 here to build with"; exit 1; }
mapfile -t pythons <<<"$pythons"
builder=${pythons[0]}
build_version=$(python_version "$builder")

echo "== $(date -u +%T) building the extension, the probe and the kernel tests with ASan and UBSan"
make_venv "$builder" "$work/venv-$build_version" -r tests/requirements.txt
# Library assertions catch out-of-range element access that the sanitizers would not see.
configure "$work/venv-$build_version/bin/cmake" "$work/cmake" -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS" \
  -DCORVALEN_BUILD_TESTS=ON -DCORVALEN_SANITIZE=address,undefined \
  -DPython_EXECUTABLE="$builder"
"$work/venv-$build_version/bin/cmake" --build "$work/cmake"
module_dir="$work/cmake/python_module"

echo "== $(date -u +%T) kernel tests"
# Debian 13's prebuilt GoogleTest frees with free() memory it took with operator new, inside its
# own test runner, which ASan reports before any test runs; the C++ code under test allocates
# through operator new and delete alone, so that one check is left off for the C++ tests.
ASAN_OPTIONS=${ASAN_OPTIONS:-alloc_dealloc_mismatch=0} \
  "$work/venv-$build_version/bin/ctest" --test-dir "$work/cmake" --output-on-failure

# The interpreter is not built with the sanitizers, so their runtimes are preloaded before it
# starts. PYTHONMALLOC=malloc sends every object through ASan's allocator, so an overrun of a
# Python object is caught too; leaks are not checked, since the interpreter keeps memory at exit.
# ASan writes its reports to files, which also catches those from the tests' child processes.
# UBSan writes to stderr whatever log_path says when ASan is loaded too, so pytest captures at the
# sys level only and leaves file descriptor 2 alone: an abort would otherwise lose the report.
logs="$work/reports"
preload="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
sanitized() {
  LD_PRELOAD="$preload" PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:log_path=$logs/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" "$@"
}

status=0
for python in "${pythons[@]}"; do
  version=$(python_version "$python")
  echo "== $(date -u +%T) Python tests on $version ($python) under ASan and UBSan"
  make_venv "$python" "$work/venv-$version" -r tests/requirements.txt
  install_optional "$work/venv-$version/bin/python"
  rm -rf "$logs"
  mkdir -p "$logs"
  export PYTHONPATH="$module_dir:$PWD/scripts" CORVALEN_PROBE_DIR="$module_dir" \
    CORVALEN_REQUIRE_PROBE=1
  # The run must test the sanitized build, not some installed copy of the module.
  sanitized "$work/venv-$version/bin/python" -c \
    "import corvalen_py_bindings as m, sys; sys.exit(not m.__file__.startswith('$module_dir/'))"
  log="$work/pytest-$version.log"
  # pytest_sanitized leaves resident memory unjudged, since under ASan it measures the sanitizer's
  # allocator; pipefail makes this pytest's own exit status.
  sanitized "$work/venv-$version/bin/python" -m pytest -q -p no:cacheprovider -p pytest_sanitized \
    --capture=sys tests 2>&1 | tee "$log" || status=1
  if grep -qE 'runtime error:|ERROR: AddressSanitizer|SUMMARY: [A-Za-z]+Sanitizer' "$log"; then
    echo "sanitizer report on $version: see above"
    status=1
  fi
  if compgen -G "$logs/*" >/dev/null; then
    echo "sanitizer reports on $version:"
    cat "$logs"/*
    status=1
  fi
  unset PYTHONPATH CORVALEN_PROBE_DIR CORVALEN_REQUIRE_PROBE
done
exit $status
