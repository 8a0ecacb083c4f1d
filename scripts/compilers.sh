#!/usr/bin/env bash
# Builds the kernel, its tests, the module and the probe with one compiler, warnings as errors,
# and with clang the fuzz targets too, in build/compilers/<compiler>/. Nothing is run: this shows
# that each supported compiler builds the code clean (the tests run in scripts/test.sh).
# Usage: scripts/compilers.sh CXX [CXXFLAGS]   e.g. g++, clang++, clang++-16 -stdlib=libc++
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

cxx=$1 flags=${2:-}
ensure_debian_packages cmake ninja-build libgtest-dev libgmock-dev python3-dev
python=$(find_python 3.12 2>/dev/null || find_python 3.13 2>/dev/null || find_python 3.14)
work=build/compilers/$cxx${flags:+-${flags//[^a-z+]/}}
echo "== $("$cxx" --version | head -n 1) $flags"
/usr/bin/cmake -S . -B "$work/main" -G Ninja -DCMAKE_MAKE_PROGRAM=/usr/bin/ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCORVALEN_BUILD_TESTS=ON \
  -DCORVALEN_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$python" >/dev/null
if [[ $flags == *libc++* ]]; then
  # Debian's GoogleTest is built against libstdc++, so with libc++ the tests are compiled, not linked.
  mapfile -t objects < <(/usr/bin/ninja -C "$work/main" -t targets all |
    sed -n 's/^\(.*corvalen_kernel_tests\.dir\/.*\.o\): .*/\1/p')
  /usr/bin/ninja -C "$work/main" corvalen_py_bindings corvalen_guard_probe "${objects[@]}"
else
  /usr/bin/ninja -C "$work/main"
fi
if [[ $cxx == clang* ]]; then
  /usr/bin/cmake -S . -B "$work/fuzz" -G Ninja -DCMAKE_MAKE_PROGRAM=/usr/bin/ninja \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCORVALEN_BUILD_MODULE=OFF \
    -DCORVALEN_BUILD_FUZZERS=ON -DCORVALEN_SANITIZE=address,undefined \
    -DCORVALEN_WARNINGS_AS_ERRORS=ON >/dev/null
  /usr/bin/ninja -C "$work/fuzz"
fi
echo "$cxx $flags: built clean"
