"""The installed type stubs: mypy's stubtest against the module, and an example checked strictly
by mypy and pyright."""

import importlib.metadata
import importlib.util
import pathlib
import shutil
import subprocess
import sys

import pytest

EXAMPLE = pathlib.Path(__file__).parent / "typing" / "uses_every_function.py"


def installed_stubs():
    try:
        files = importlib.metadata.files("corvalen_py_bindings") or []
    except importlib.metadata.PackageNotFoundError:
        return False
    return any(str(f) == "corvalen_py_bindings-stubs/__init__.pyi" for f in files)


pytestmark = pytest.mark.skipif(not installed_stubs(),
                                reason="needs the installed wheel with its stub package")


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, cwd=EXAMPLE.parent)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


# Per module: its example user, and a snippet of wrong calls with what mypy must say about each.
MODULES = {
    "corvalen_py_bindings": (
        EXAMPLE,
        "import corvalen_py_bindings as k\nk.krn_org(b'x')\nk.krn_build('a', 'b')\n"
        "n: int = k.sum_as_string(1, 2)\n",
        ['Argument 1 to "krn_org" has incompatible type "bytes"',
         'Missing positional arguments "org", "resource_type", "resource_id"',
         'Incompatible types in assignment (expression has type "str"']),
    "corvalen_columns": (
        EXAMPLE.parent / "uses_columns.py",
        "import corvalen_columns as c\nc.krn_org([b'x'])\nc.krn_org(['x'], errors='drop')\n"
        "c.sum_as_string([1], [2], 'null')\nn: str = c.krn_org(['x'])\n",
        ['List item 0 has incompatible type "bytes"; expected "str | None"',
         'Argument "errors" to "krn_org" has incompatible type',
         'Too many positional arguments for "sum_as_string"',
         'Incompatible types in assignment (expression has type "TextColumn"']),
}


# The column package's engine integrations, each with the engine its stubs import.
INTEGRATIONS = {"corvalen_columns.polars": "polars", "corvalen_columns.duckdb": "duckdb",
                "corvalen_columns.pyarrow": "pyarrow", "corvalen_columns.spark": "pyspark"}


@pytest.mark.parametrize("module", MODULES)
def test_stubtest_finds_the_stubs_exact(module, tmp_path):
    pytest.importorskip("mypy")
    # stubtest checks a package's submodules only when named; the integrations are checked on
    # their own below, where their engines are installed.
    allowlist = tmp_path / "allowlist.txt"
    allowlist.write_text("".join(name.replace(".", "\\.") + "\n" for name in INTEGRATIONS
                                 if name.startswith(module + ".")))
    run(sys.executable, "-m", "mypy.stubtest", module, "--allowlist", str(allowlist),
        "--ignore-unused-allowlist")


@pytest.mark.parametrize("module", INTEGRATIONS)
def test_stubtest_finds_an_integrations_stubs_exact(module):
    pytest.importorskip("mypy")
    if importlib.util.find_spec(INTEGRATIONS[module]) is None:
        pytest.skip(f"{INTEGRATIONS[module]} is not installed here")
    run(sys.executable, "-m", "mypy.stubtest", module)


@pytest.mark.parametrize("module", MODULES)
def test_example_type_checks_under_mypy_strict(module):
    pytest.importorskip("mypy")
    out = run(sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(MODULES[module][0]))
    assert out.startswith("Success")


@pytest.mark.parametrize("module", MODULES)
def test_mypy_rejects_wrong_arguments(module):
    pytest.importorskip("mypy")
    _, wrong_calls, complaints = MODULES[module]
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-c", wrong_calls],
        capture_output=True, text=True)
    assert result.returncode == 1
    for complaint in complaints:
        assert complaint in result.stdout


@pytest.mark.parametrize("module", MODULES)
def test_example_type_checks_under_pyright(module):
    pyright = shutil.which("pyright", path=str(pathlib.Path(sys.executable).parent))
    if pyright is None:
        pytest.skip("pyright is not installed in this environment")
    out = run(pyright, "--pythonpath", sys.executable, str(MODULES[module][0]))
    assert "0 errors" in out


# What a type checker sees of each integration, where its engine is installed: a call's type.
REVEALED = {
    "corvalen_columns.polars": (
        "import polars as pl\nimport corvalen_columns.polars as kp\n"
        "reveal_type(kp.krn_build('a', 'b', 'c', 'd', pl.col('e')))\n"
        "kp.krn_org(3)\n",
        ['Revealed type is "polars.expr.expr.Expr"',
         'Argument 1 to "krn_org" has incompatible type "int"']),
    "corvalen_columns.duckdb": (
        "import corvalen_columns.duckdb as kd\nreveal_type(kd.register())\n",
        # The class's module differs between DuckDB versions.
        ['DuckDBPyConnection"']),
}


@pytest.mark.parametrize("module", REVEALED)
def test_mypy_sees_an_integrations_types(module):
    pytest.importorskip("mypy")
    if importlib.util.find_spec(INTEGRATIONS[module]) is None:
        pytest.skip(f"{INTEGRATIONS[module]} is not installed here")
    code, said = REVEALED[module]
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-c", code],
        capture_output=True, text=True)
    for line in said:
        assert line in result.stdout, result.stdout
