#!/usr/bin/env bash
# Builds the abi3 wheel with one interpreter and imports it in another: the extensions inside must
# be named corvalen_columns/_columns.abi3.so and corvalen_py_bindings.abi3.so whichever interpreter built
# them, or an older CPython that the wheel's cp312-abi3 tag admits would not find it.
# Usage: scripts/check_abi3_name.sh WORK-DIR BUILDING-PYTHON IMPORTING-PYTHON
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

work=$1 builder=$2 user=$3
make_venv "$(command -v "$builder")" "$work/venv-build"
rm -rf "$work/dist"
"$work/venv-build/bin/python" -m pip wheel -q --disable-pip-version-check --no-deps -w "$work/dist" .
wheel=$(ls "$work"/dist/corvalen_py_bindings-*-cp312-abi3-*.whl)
extensions=$("$work/venv-build/bin/python" -c '
import sys, zipfile
print(" ".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if n.endswith(".so"))))' "$wheel")
echo "$(basename "$wheel") built with $("$builder" -V) holds: $extensions"
expected="corvalen_columns/_columns.abi3.so corvalen_py_bindings.abi3.so"
[ "$extensions" = "$expected" ] || { echo "expected: $expected"; exit 1; }
rm -rf "$work/venv-import"
make_venv "$user" "$work/venv-import"
"$work/venv-import/bin/python" -m pip install -q --disable-pip-version-check --no-deps "$wheel"
"$work/venv-import/bin/python" -c '
import platform, corvalen_columns as c, corvalen_py_bindings as m
assert m.sum_as_string(2, 3) == "5"
assert c.sum_as_string([2], [3]).to_pylist() == ["5"]
print("imported and called in CPython", platform.python_version(), "from", m.__file__, "and", c.__file__)'
