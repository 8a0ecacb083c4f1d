#!/usr/bin/env bash
# Runs the Spark tests, the integration's and the direct calls', on the lowest PySpark that
# corvalen_columns.spark supports (4.1.0, the first with Arrow UDFs), in a venv of its own.
# Usage: scripts/spark_lowest.sh WORK-DIR PYTHON WHEEL
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

work=$1 python=$2 wheel=$3
make_venv "$python" "$work/venv-spark-lowest" -r tests/requirements.txt \
  --only-binary :all: --no-binary pyspark "pyspark==4.1.0" "pyarrow>=16" "pandas>=2.2"
"$work/venv-spark-lowest/bin/python" -m pip install -q --disable-pip-version-check \
  --force-reinstall --no-deps "$wheel"
echo "== $(date -u +%T) Spark tests on PySpark $("$work/venv-spark-lowest/bin/python" -c \
  'import pyspark; print(pyspark.__version__)')"
"$work/venv-spark-lowest/bin/python" -m pytest -q -p no:cacheprovider \
  tests/test_integrations_spark.py tests/test_engines_spark.py
