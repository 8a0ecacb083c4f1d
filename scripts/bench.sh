#!/usr/bin/env bash
# Runs every benchmark: the kernel's Google Benchmark binary, then the Python benchmark on CPython
# 3.12 and 3.13, writing tables and charts under docs/. Installs what it needs itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages g++ libbenchmark-dev

work="$PWD/build/bench"
py312=$(find_python 3.12)
py313=$(find_python 3.13)

make_venv "$py312" "$work/venv-3.12" -r bench/requirements.txt
make_venv "$py313" "$work/venv-3.13" -r bench/requirements.txt

# One abi3 build of the module, the floor extension and the kernel benchmark, loaded by both
# interpreters, exactly as one wheel would be.
echo "== building with $py312"
configure "$work/venv-3.12/bin/cmake" "$work/cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCORVALEN_BUILD_BENCHMARKS=ON -DPython_EXECUTABLE="$py312"
"$work/venv-3.12/bin/cmake" --build "$work/cmake"

mkdir -p docs
echo "== kernel benchmarks"
"$work/cmake/bench/corvalen_kernel_bench" --benchmark_repetitions="${KERNEL_REPETITIONS:-5}" \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/kernel.json" \
  --benchmark_out_format=json
"$work/venv-3.12/bin/python" bench/kernel_report.py "$work/kernel.json" docs/bench-kernel.md

for version in 3.12 3.13; do
  echo "== Python benchmark on $version"
  PYTHONPATH="$work/cmake/python_module:$work/cmake/bench" \
    "$work/venv-$version/bin/python" bench/bench.py "$@"
done

# The column module against the kernel, per-call Python and pandas, on its own million names.
for version in 3.12 3.13; do
  echo "== column benchmark on $version"
  "$work/venv-$version/bin/python" -m pip install -q --disable-pip-version-check \
    -r bench/columns-requirements.txt
  PYTHONPATH="$work/cmake/python_module" "$work/venv-$version/bin/python" bench/columns_bench.py \
    --reference "$work/cmake/bench/corvalen_columns_reference"
done

# The column module's import checks beside its row loop, per Arrow layout, on the same names.
echo "== import checks against the row loop"
PYTHONPATH="$work/cmake/python_module" "$work/venv-3.12/bin/python" bench/columns_checks.py \
  --reference "$work/cmake/bench/corvalen_columns_reference"

# corvalen_columns inside Polars: a million names through map_batches against map_elements with
# the per-call function, then each engine's integration (Polars, pyarrow, DuckDB, Spark) against the
# direct call over the same names (Spark too where Java is found), on 3.12, written to
# docs/bench-engines.md.
echo "== engine benchmark (Polars, pyarrow, DuckDB, Spark) on 3.12"
"$work/venv-3.12/bin/python" -m pip install -q --disable-pip-version-check \
  --only-binary :all: --no-binary pyspark polars pyarrow duckdb "pandas>=2.2" pyspark
PYTHONPATH="$work/cmake/python_module" \
  "$work/venv-3.12/bin/python" bench/engines_bench.py docs/bench-engines.md

# Column calls from one row to every core: thread scaling against a threaded copy, small calls,
# threads=1 against the build before calls were split (BASELINE_REF, built here from git), the
# engines at their default threads, memory. On a machine of more than two CPUs, also pinned to
# two. Written to docs/bench-columns-threads.md and docs/bench-columns-threads-2cpus.md.
baseline_ref=${BASELINE_REF:-ffc587e}  # the last commit before calls were split
baseline=()
if git cat-file -e "$baseline_ref^{commit}" 2>/dev/null; then
  echo "== building the column module of $baseline_ref"
  rm -rf "$work/baseline-src"
  mkdir -p "$work/baseline-src"
  git archive "$baseline_ref" | tar -x -C "$work/baseline-src"
  "$work/venv-3.12/bin/cmake" -S "$work/baseline-src" -B "$work/baseline" -G Ninja \
    -DCMAKE_MAKE_PROGRAM="$work/venv-3.12/bin/ninja" -DCMAKE_BUILD_TYPE=Release \
    -DPython_EXECUTABLE="$py312" >/dev/null
  "$work/venv-3.12/bin/cmake" --build "$work/baseline" --target corvalen_columns
  baseline=(--baseline "$work/baseline/python_module")
else
  echo "no commit $baseline_ref here: the one-thread comparison with it is left out"
fi
echo "== column calls from one row to every core, on 3.12"
pool_bench=(--pool-bench "$work/cmake/bench/corvalen_pool_bench")
PYTHONPATH="$work/cmake/python_module" "$work/venv-3.12/bin/python" bench/columns_threads.py \
  "${baseline[@]}" "${pool_bench[@]}"
if [ "$(nproc)" -gt 2 ]; then
  echo "== the same pinned to two CPUs"
  PYTHONPATH="$work/cmake/python_module" taskset -c 0,1 "$work/venv-3.12/bin/python" \
    bench/columns_threads.py "${baseline[@]}" "${pool_bench[@]}" --suffix 2cpus
fi
