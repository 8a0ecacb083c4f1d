#!/usr/bin/env bash
# Runs the kernel tests and the Python tests on an emulated CPU without AVX2 (qemu-user's Nehalem),
# showing that the kernel then chooses its SSE2 parser and that the suite passes on it.
# Not part of scripts/test.sh: under emulation the Python tests take several minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages g++ libgtest-dev libgmock-dev qemu-user

work="$PWD/build/sse2-only"
py312=$(find_python 3.12)
emulate=(qemu-x86_64 -cpu Nehalem)

make_venv "$py312" "$work/venv-3.12" -r tests/requirements.txt
"$work/venv-3.12/bin/cmake" -S . -B "$work/cmake" -G Ninja \
  -DCMAKE_MAKE_PROGRAM="$work/venv-3.12/bin/ninja" -DCMAKE_BUILD_TYPE=Release \
  -DCORVALEN_BUILD_TESTS=ON -DCORVALEN_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$py312" >/dev/null
"$work/venv-3.12/bin/cmake" --build "$work/cmake"

echo "== kernel tests on an emulated Nehalem: parse_krn must have chosen SSE2"
CORVALEN_EXPECT_KRN_PATH=sse2 "${emulate[@]}" "$work/cmake/kernel/corvalen_kernel_tests" \
  --gtest_brief=1

echo "== Python tests on an emulated Nehalem (CPython 3.12)"
# Child processes that a test starts run on the host CPU: qemu-user follows no exec.
PYTHONPATH="$work/cmake/python_module" CORVALEN_PROBE_DIR="$work/cmake/python_module" \
  CORVALEN_REQUIRE_PROBE=1 "${emulate[@]}" "$work/venv-3.12/bin/python" -m pytest -q \
  -p no:cacheprovider --hypothesis-profile=emulated tests
