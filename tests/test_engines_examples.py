"""The engine examples run as written and print the rows they promise; README shows the Polars
one as it stands in examples/."""

import pathlib
import subprocess
import sys

import pytest

from engine_rows import engine, java_missing

ROOT = pathlib.Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"

# Each example, the engines it needs, and lines of what it must print.
CASES = {
    "columns_polars.py": (["polars"], [
        "│ krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70", "┆ bad-region │"]),
    "columns_duckdb.py": (["duckdb", "pyarrow"], [
        "['object-store', 'iam', None, None]",
        "(2, 'krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70', '')",
        "(3, None, 'bad-region')", "(4, None, None)"]),
    "columns_spark.py": (["pyspark", "pyarrow"], [
        "Row(id=1, canonical='krn:cvl:object-store:eu-west-1::bucket/"
        "01234567-89ab-cdef-fedc-ba9876543210', cedar_type='Cvl::ObjectStore::Bucket', error='')",
        "Row(id=3, canonical=None, cedar_type=None, error='bad-region')",
        "Row(id=4, canonical=None, cedar_type=None, error=None)"]),
}


@pytest.mark.parametrize("example", CASES)
def test_example_runs_and_prints_its_rows(example):
    modules, lines = CASES[example]
    for module in modules:
        engine(module)
    if "pyspark" in modules and java_missing():
        pytest.skip("no Java runtime for Spark (scripts/engines.sh installs default-jre-headless)")
    run = subprocess.run([sys.executable, str(EXAMPLES / example)], capture_output=True,
                         text=True, encoding="utf-8", timeout=300, cwd=ROOT)
    assert run.returncode == 0, run.stderr
    printed = run.stdout.splitlines()
    for line in lines:
        assert any(line in printed_line for printed_line in printed), (line, run.stdout)
    if example == "columns_polars.py":
        # README shows what this example prints, word for word.
        assert run.stdout in (ROOT / "README.md").read_text(encoding="utf-8")


def test_readme_shows_the_polars_example():
    code = (EXAMPLES / "columns_polars.py").read_text(encoding="utf-8")
    body = code[code.index('"""', 3) + 3:].strip()
    assert body in (ROOT / "README.md").read_text(encoding="utf-8")
