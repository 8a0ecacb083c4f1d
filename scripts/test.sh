#!/usr/bin/env bash
# Runs every test: the kernel's C++ tests under ctest, then the Python tests on CPython 3.12 and
# 3.13 against one abi3 wheel built once with 3.12. Installs what it needs itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages g++ libgtest-dev libgmock-dev

work="$PWD/build/test"
py312=$(find_python 3.12)
py313=$(find_python 3.13)

echo "== building the sdist, and the abi3 wheel from it, with $py312"
make_venv "$py312" "$work/venv-3.12" -r tests/requirements.txt
make_venv "$py312" "$work/venv-tools" -r tests/packaging-requirements.txt
rm -rf "$work/dist" "$work/dist-tree"
# Warnings are errors here, so CI refuses code that warns.
"$work/venv-tools/bin/python" -m build -q -o "$work/dist" \
  -C cmake.define.CORVALEN_WARNINGS_AS_ERRORS=ON . >/dev/null 2>&1 ||
  "$work/venv-tools/bin/python" -m build -o "$work/dist" -C cmake.define.CORVALEN_WARNINGS_AS_ERRORS=ON .
wheel=$(ls "$work"/dist/corvalen_py_bindings-*-cp312-abi3-*.whl)
sdist=$(ls "$work"/dist/corvalen_py_bindings-*.tar.gz)
echo "built $(basename "$sdist") and $(basename "$wheel")"

echo "== checking the wheel"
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

echo "== kernel tests and the test-only probe extension"
"$work/venv-3.12/bin/cmake" -S . -B "$work/cmake" -G Ninja -DCMAKE_MAKE_PROGRAM="$work/venv-3.12/bin/ninja" \
  -DCORVALEN_BUILD_TESTS=ON -DCORVALEN_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$py312" >/dev/null
"$work/venv-3.12/bin/cmake" --build "$work/cmake"
"$work/venv-3.12/bin/ctest" --test-dir "$work/cmake" --output-on-failure

for python in "$py312" "$py313"; do
  version=$("$python" -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
  echo "== Python tests on $version ($python)"
  make_venv "$python" "$work/venv-$version" -r tests/requirements.txt
  # The Cedar engine is wanted but optional: without it the Cedar tests skip and say why.
  "$work/venv-$version/bin/python" -m pip install -q --disable-pip-version-check cedarpy ||
    echo "cedarpy could not be installed on $version: the Cedar engine tests will skip"
  # pyarrow likewise: without a wheel for this interpreter the Arrow column tests skip.
  "$work/venv-$version/bin/python" -m pip install -q --disable-pip-version-check --only-binary :all: pyarrow ||
    echo "pyarrow could not be installed on $version: the Arrow column tests will skip"
  # The data engines that corvalen_columns is tested in (pyarrow, Polars, DuckDB, pandas, Spark).
  bash scripts/engines.sh "$work/venv-$version"
  # The tests run against the built wheel, installed like a user would, not the source tree.
  "$work/venv-$version/bin/python" -m pip install -q --disable-pip-version-check \
    --force-reinstall --no-deps "$wheel"
  CORVALEN_PROBE_DIR="$work/cmake/python_module" CORVALEN_REQUIRE_PROBE=1 \
    "$work/venv-$version/bin/python" -m pytest -q -p no:cacheprovider tests
done

echo "== the kernel's fuzz targets, 20 s each, under ASan and UBSan"
bash scripts/fuzz.sh 20
echo "== the kernel tests and the Python tests under ASan and UBSan"
bash scripts/sanitize.sh
