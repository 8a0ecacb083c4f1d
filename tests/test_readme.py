"""The Python examples in README.md run as written, so the documentation cannot drift."""

import pathlib
import re

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


def test_readme_has_examples():
    assert len(BLOCKS) >= 2


# Examples that use a data engine skip where that engine has no wheel.
ENGINES = ("polars", "pyarrow", "duckdb", "pandas", "pyspark")


@pytest.mark.parametrize("index", range(len(BLOCKS)))
def test_readme_example_runs(index):
    for module in re.findall(r"^import (\w+)", BLOCKS[index], re.M):
        if module in ENGINES:
            pytest.importorskip(module, reason=f"{module} is not installed for this interpreter")
    exec(compile(BLOCKS[index], f"README.md example {index + 1}", "exec"), {})
