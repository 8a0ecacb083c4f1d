#!/usr/bin/env bash
# Builds the kernel, the column library, their tests, both modules and the probe with one compiler,
# warnings as errors, and with clang the fuzz targets too, in build/compilers/<compiler>/. Nothing
# is run: this shows that each supported compiler builds the code clean (scripts/test.sh runs the
# tests).
# Usage: scripts/compilers.sh CXX [CXXFLAGS]   e.g. g++, clang++, clang++-16 -stdlib=libc++
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

cxx=$1 flags=${2:-}
ensure_debian_packages libgtest-dev libgmock-dev python3-dev python3-venv
python=$(find_python 3.12 2>/dev/null || find_python 3.13 2>/dev/null || find_python 3.14)
# CMake from PyPI: the stable-ABI module lookup needs CMake 3.26, newer than Debian 12's.
make_venv "$python" build/compilers/venv cmake ninja
cmake=$PWD/build/compilers/venv/bin/cmake ninja=$PWD/build/compilers/venv/bin/ninja
work=build/compilers/$cxx${flags:+-${flags//[^a-z+]/}}
echo "== $("$cxx" --version | head -n 1) $flags"
configure "$cmake" "$work/main" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCORVALEN_BUILD_TESTS=ON \
  -DCORVALEN_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$python"
if [[ $flags == *libc++* ]]; then
  # Debian's GoogleTest is built against libstdc++, so with libc++ the tests are compiled, not linked.
  mapfile -t objects < <("$ninja" -C "$work/main" -t targets all |
    sed -n 's/^\(.*corvalen_\(kernel\|columns\)_tests\.dir\/.*\.o\): .*/\1/p')
  "$ninja" -C "$work/main" corvalen_py_bindings corvalen_columns corvalen_guard_probe \
    "${objects[@]}"
else
  "$ninja" -C "$work/main"
fi
if [[ $cxx == clang* ]]; then
  configure "$cmake" "$work/fuzz" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCORVALEN_BUILD_MODULE=OFF \
    -DCORVALEN_BUILD_FUZZERS=ON -DCORVALEN_SANITIZE=address,undefined \
    -DCORVALEN_WARNINGS_AS_ERRORS=ON
  "$ninja" -C "$work/fuzz"
fi
echo "$cxx $flags: built clean"
