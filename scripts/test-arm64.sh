#!/usr/bin/env bash
# Builds and tests everything on arm64: in a Debian 13 arm64 chroot run through qemu-user, the
# kernel tests (NEON path held to the scalar one), the abi3 wheel, and the whole Python suite on
# the chroot's CPython. Long: about half an hour of emulation after a 10-minute set-up.
# Usage: scripts/test-arm64.sh [cxx-tests]   (cxx-tests: the kernel and column C++ tests only)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

cxx_packages=(g++ cmake ninja-build libgtest-dev libgmock-dev)
if [ "${1:-}" = cxx-tests ]; then
  # A chroot of its own without CPython, for CI: set up under emulation, the C++ packages alone
  # took 315 s here, against 544 s with python3.13 and its venv and headers.
  root="$PWD/build/chroots/trixie-arm64-cxx"
  make_chroot "$root" trixie arm64 "${cxx_packages[@]}"
  in_chroot "$root" bash -ec '
    source scripts/lib.sh
    echo "== kernel and column C++ tests, built with $(g++ --version | head -n 1) on $(uname -m)"
    configure cmake build/arm64/kernel -DCORVALEN_BUILD_MODULE=OFF -DCORVALEN_BUILD_TESTS=ON \
      -DCORVALEN_WARNINGS_AS_ERRORS=ON
    cmake --build build/arm64/kernel
    ctest --test-dir build/arm64/kernel --output-on-failure'
else
  root="$PWD/build/chroots/trixie-arm64"
  make_chroot "$root" trixie arm64 "${cxx_packages[@]}" python3.13 python3.13-venv python3.13-dev
  in_chroot "$root" bash scripts/chroot_suite.sh build/arm64 build python3.13
fi
