#!/usr/bin/env bash
# The main job: builds the extension, installs it into a fresh venv and runs the demo, which calls
# every function on real inputs, then runs corvalen_columns over a short list of names and over a
# million, beside a list comprehension of the per-call function. Installs what it needs itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages g++ python3-dev python3-venv
# The oldest supported CPython found here: Debian 13, for one, has 3.13 alone.
python=$(find_python 3.12 2>/dev/null || find_python 3.13 2>/dev/null || find_python 3.14 2>/dev/null ||
  find_python 3.15)
venv=build/demo-venv
rm -rf "$venv"
make_venv "$python" "$venv"
echo "== pip install . (CPython $("$venv/bin/python" -c 'import platform; print(platform.python_version())'))"
"$venv/bin/python" -m pip install -q --disable-pip-version-check .
echo "== examples/demo.py"
"$venv/bin/python" examples/demo.py
