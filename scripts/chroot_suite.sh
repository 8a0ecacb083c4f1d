#!/usr/bin/env bash
# Runs inside a Debian chroot made by scripts/lib.sh: builds the kernel tests and the test-only
# probe with the chroot's own compiler (warnings are errors), runs them, then the whole Python
# suite with each interpreter given, against one abi3 wheel (built here with the first
# interpreter when WHEEL is "build").
# Usage: scripts/chroot_suite.sh WORK-DIR WHEEL|build PYTHON...
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

work=$1 wheel=$2
shift 2
pythons=("$@")

echo "== kernel tests and the probe, built with $(g++ --version | head -n 1) on $(uname -m)"
configure cmake "$work/cmake" -DCORVALEN_BUILD_TESTS=ON -DCORVALEN_WARNINGS_AS_ERRORS=ON \
  -DPython_EXECUTABLE="$(command -v "${pythons[0]}")"
cmake --build "$work/cmake"
ctest --test-dir "$work/cmake" --output-on-failure

if [ "$wheel" = build ]; then
  echo "== building the abi3 wheel with ${pythons[0]}"
  make_venv "${pythons[0]}" "$work/venv-build"
  rm -rf "$work/dist"
  "$work/venv-build/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps \
    -w "$work/dist" -C cmake.define.CORVALEN_WARNINGS_AS_ERRORS=ON .
  wheel=$(ls "$work"/dist/corvalen_py_bindings-*-cp312-abi3-*.whl)
fi

for python in "${pythons[@]}"; do
  run_python_suite "$(command -v "$python")" "$work/venv-$python" "$wheel" "$work/cmake/python_module"
done
