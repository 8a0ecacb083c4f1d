#!/usr/bin/env bash
# Runs the column library's C++ tests (the row loop in ranges, the pool, the result buffers) under
# ThreadSanitizer. Any report fails the run. Installs what it needs itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages g++ cmake ninja-build libgtest-dev libgmock-dev

work="$PWD/build/tsan"
echo "== $(date -u +%T) building the column tests with ThreadSanitizer"
cmake -S . -B "$work" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DCORVALEN_BUILD_MODULE=OFF -DCORVALEN_BUILD_TESTS=ON \
  -DCORVALEN_SANITIZE=thread >/dev/null
cmake --build "$work" --target corvalen_columns_tests
echo "== $(date -u +%T) the column tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  "$work/columns/corvalen_columns_tests"
echo "== $(date -u +%T) ThreadSanitizer run done"
