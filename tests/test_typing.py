"""The installed type stubs: mypy's stubtest against the module, and an example checked strictly
by mypy and pyright."""

import importlib.metadata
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


def test_stubtest_finds_the_stubs_exact():
    pytest.importorskip("mypy")
    run(sys.executable, "-m", "mypy.stubtest", "corvalen_py_bindings")


def test_example_type_checks_under_mypy_strict():
    pytest.importorskip("mypy")
    out = run(sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(EXAMPLE))
    assert out.startswith("Success")


def test_mypy_rejects_wrong_argument_types():
    pytest.importorskip("mypy")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-c",
         "import corvalen_py_bindings as k\nk.krn_org(b'x')\nk.krn_build('a', 'b')\n"
         "n: int = k.sum_as_string(1, 2)\n"],
        capture_output=True, text=True)
    assert result.returncode == 1
    assert 'Argument 1 to "krn_org" has incompatible type "bytes"' in result.stdout
    assert 'Missing positional arguments "org", "resource_type", "resource_id"' in result.stdout
    assert 'Incompatible types in assignment (expression has type "str"' in result.stdout


def test_example_type_checks_under_pyright():
    pyright = shutil.which("pyright", path=str(pathlib.Path(sys.executable).parent))
    if pyright is None:
        pytest.skip("pyright is not installed in this environment")
    out = run(pyright, "--pythonpath", sys.executable, str(EXAMPLE))
    assert "0 errors" in out


# ---- the column module ----

COLUMNS_EXAMPLE = EXAMPLE.parent / "uses_columns.py"


def test_stubtest_finds_the_column_stubs_exact():
    pytest.importorskip("mypy")
    run(sys.executable, "-m", "mypy.stubtest", "corvalen_columns")


def test_column_example_type_checks_under_mypy_strict():
    pytest.importorskip("mypy")
    out = run(sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(COLUMNS_EXAMPLE))
    assert out.startswith("Success")


def test_mypy_rejects_wrong_column_arguments():
    pytest.importorskip("mypy")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "-c",
         "import corvalen_columns as c\nc.krn_org([b'x'])\nc.krn_org(['x'], errors='drop')\n"
         "c.sum_as_string([1], [2], 'null')\nn: str = c.krn_org(['x'])\n"],
        capture_output=True, text=True)
    assert result.returncode == 1
    assert 'List item 0 has incompatible type "bytes"; expected "str | None"' in result.stdout
    assert 'Argument "errors" to "krn_org" has incompatible type' in result.stdout
    assert 'Too many positional arguments for "sum_as_string"' in result.stdout
    assert 'Incompatible types in assignment (expression has type "TextColumn"' in result.stdout


def test_column_example_type_checks_under_pyright():
    pyright = shutil.which("pyright", path=str(pathlib.Path(sys.executable).parent))
    if pyright is None:
        pytest.skip("pyright is not installed in this environment")
    out = run(pyright, "--pythonpath", sys.executable, str(COLUMNS_EXAMPLE))
    assert "0 errors" in out
