#!/usr/bin/env bash
# Installs the data engines for the engine tests into the venv given ($1): Java from Debian's
# packages for Spark, and the engines' PyPI packages. An engine that cannot be installed is
# reported and left out, and its tests skip, so this script never fails the test run.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

venv=$1
ensure_debian_packages default-jre-headless ||
  echo "default-jre-headless could not be installed: the Spark tests will skip"
python="$venv/bin/python"
# Wheels only, so that an interpreter that an engine has no wheel for yet does not start a long
# source build; PySpark alone is published as a source archive, of pure Python and jars.
install() {
  "$python" -m pip install -q --disable-pip-version-check \
    --only-binary :all: --no-binary pyspark "$@"
}
if ! install -r tests/engine-requirements.txt; then
  # One engine without a wheel here must not keep the others out.
  grep -vE '^\s*(#|$)' tests/engine-requirements.txt | while read -r requirement; do
    install "$requirement" ||
      echo "$requirement could not be installed in $venv: its tests will skip"
  done
fi
exit 0
