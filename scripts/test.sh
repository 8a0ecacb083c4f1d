#!/usr/bin/env bash
# Runs every test: the kernel's C++ tests under ctest, then the Python tests against one abi3 wheel
# built once, on CPython 3.12 and 3.13 from this machine and on 3.14 and 3.15 in a Debian testing
# chroot (which also builds and runs the kernel tests with its newer GCC). Installs what it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

# Debian's own python3 (3.13 from Debian 13 on) with its venv and headers, for where pyenv has none.
ensure_debian_packages g++ libgtest-dev libgmock-dev python3-dev python3-venv

work="$PWD/build/test"
# A version missing here is reported; under CI it fails the run.
host_pythons=$(find_pythons 3.12 3.13)
[ -n "$host_pythons" ] || { echo "no CPython 3.12 or 3.13 here to build with"; exit 1; }
mapfile -t host_pythons <<<"$host_pythons"
builder=${host_pythons[0]}
build_venv="$work/venv-$(python_version "$builder")"

echo "== $(date -u +%T) building the sdist, and the abi3 wheel from it, with $builder"
make_venv "$builder" "$build_venv" -r tests/requirements.txt
make_venv "$builder" "$work/venv-tools" -r tests/packaging-requirements.txt
rm -rf "$work/dist" "$work/dist-tree"
# Warnings are errors here, so CI refuses code that warns.
"$work/venv-tools/bin/python" -m build -q -o "$work/dist" \
  -C cmake.define.CORVALEN_WARNINGS_AS_ERRORS=ON . >/dev/null 2>&1 ||
  "$work/venv-tools/bin/python" -m build -o "$work/dist" -C cmake.define.CORVALEN_WARNINGS_AS_ERRORS=ON .
wheel=$(ls "$work"/dist/corvalen_py_bindings-*-cp312-abi3-*.whl)
sdist=$(ls "$work"/dist/corvalen_py_bindings-*.tar.gz)
echo "built $(basename "$sdist") and $(basename "$wheel")"

echo "== $(date -u +%T) checking the wheel"
# The wheel built straight from the tree must hold the same files as the one built from the sdist.
"$work/venv-tools/bin/python" -m build -q --wheel -o "$work/dist-tree" . >/dev/null 2>&1 ||
  "$work/venv-tools/bin/python" -m build --wheel -o "$work/dist-tree" .
"$work/venv-tools/bin/python" scripts/compare_wheels.py "$wheel" "$work"/dist-tree/*.whl
"$work/venv-tools/bin/abi3audit" --strict --report "$wheel"
# W009 (several top-level entries) is by design: the module and its stub-only package.
"$work/venv-tools/bin/check-wheel-contents" --ignore W009 "$wheel"
"$work/venv-tools/bin/auditwheel" show "$wheel"
# The wheel users get carries the manylinux tag that auditwheel finds it consistent with.
rm -rf "$work/wheelhouse"
PATH="$work/venv-tools/bin:$PATH" "$work/venv-tools/bin/auditwheel" repair -w "$work/wheelhouse" "$wheel" 2>&1 | tail -n 1
wheel=$(ls "$work"/wheelhouse/corvalen_py_bindings-*-cp312-abi3-*manylinux*.whl)
"$work/venv-tools/bin/abi3audit" --strict "$wheel"

echo "== $(date -u +%T) kernel tests and the test-only probe extension"
configure "$build_venv/bin/cmake" "$work/cmake" \
  -DCORVALEN_BUILD_TESTS=ON -DCORVALEN_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$builder"
"$build_venv/bin/cmake" --build "$work/cmake"
"$build_venv/bin/ctest" --test-dir "$work/cmake" --output-on-failure

for python in "${host_pythons[@]}"; do
  version=$(python_version "$python")
  # The data engines that corvalen_columns is tested in (Polars, DuckDB, pandas, Spark), on the
  # interpreters of this machine only; elsewhere their tests skip and say why.
  make_venv "$python" "$work/venv-$version"
  bash scripts/engines.sh "$work/venv-$version"
  run_python_suite "$python" "$work/venv-$version" "$wheel" "$work/cmake/python_module"
done

echo "== $(date -u +%T) the Spark tests on the lowest PySpark corvalen_columns.spark supports"
bash scripts/spark_lowest.sh "$work" "$builder" "$wheel"

echo "== $(date -u +%T) Debian testing (forky): its GCC, CPython 3.14 and 3.15"
testing="$PWD/build/chroots/forky-amd64"
make_chroot "$testing" forky amd64 g++ cmake ninja-build libgtest-dev libgmock-dev \
  python3.14 python3.14-venv python3.14-dev python3.15 python3.15-venv python3.15-dev
in_chroot "$testing" bash scripts/chroot_suite.sh build/test/forky "${wheel#"$PWD"/}" python3.14 python3.15

echo "== $(date -u +%T) the wheel built by CPython 3.15 imports in CPython 3.12"
if py312=$(find_python 3.12 2>/dev/null); then
  CHROOT_BINDS=$("$py312" -c 'import sys; print(sys.base_prefix)') \
    in_chroot "$testing" bash scripts/check_abi3_name.sh build/test/abi3-name python3.15 "$py312"
else
  echo "skipped: no CPython 3.12 here"
fi

echo "== $(date -u +%T) the kernel's fuzz targets, 20 s each, under ASan and UBSan"
bash scripts/fuzz.sh 20
echo "== $(date -u +%T) the kernel tests and the Python tests under ASan and UBSan"
bash scripts/sanitize.sh
echo "== $(date -u +%T) the column library's C++ tests under ThreadSanitizer"
bash scripts/tsan.sh
