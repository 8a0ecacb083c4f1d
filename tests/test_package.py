"""The column package as installed: what importing it loads, what it shows, what each extension
exports, and the message of an integration whose engine is missing."""

import importlib.util
import pydoc
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

import corvalen_columns as cc
from surface import FUNCTIONS

ENGINES = {"polars": "polars", "duckdb": "duckdb", "pyarrow": "pyarrow", "spark": "pyspark"}

def run_python(code):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_importing_the_package_imports_no_engine():
    loaded = run_python("""
        import sys
        before = set(sys.modules)
        import corvalen_columns
        print(sorted(set(sys.modules) - before))
    """)
    loaded = eval(loaded)
    # The per-call module comes too: both share one internal-failure class.
    assert [name for name in loaded if name.startswith("corvalen")] == [
        "corvalen_columns", "corvalen_columns._columns", "corvalen_py_bindings"]
    # Nothing of an engine, nor what the integrations use (ctypes for Polars' result), and of the
    # interpreter's own modules only what importing an extension may load on an interpreter.
    assert not [name for name in loaded if not name.startswith("corvalen")
                and name.partition(".")[0] not in sys.stdlib_module_names]
    assert "ctypes" not in loaded


def test_help_lists_the_twelve_functions_from_the_package():
    text = pydoc.plain(pydoc.render_doc(cc))
    listed = text.split("\nFUNCTIONS\n")[1].split("\nDATA\n")[0]
    # A signature too long for a line is wrapped, its ")" alone on a line of its own.
    named = [re.match(r"    (\w+)\(", line) for line in listed.splitlines()]
    assert sorted(match.group(1) for match in named if match) == sorted(FUNCTIONS)
    assert all(getattr(cc, name).__module__ == "corvalen_columns" for name in FUNCTIONS)


@pytest.mark.parametrize("module", ["corvalen_py_bindings", "corvalen_columns._columns"])
def test_each_extension_exports_only_its_init_function(module):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("needs nm (binutils)")
    path = importlib.util.find_spec(module).origin
    symbols = subprocess.run([nm, "-D", "--defined-only", path], capture_output=True, text=True,
                             check=True).stdout.split()
    assert [s for s in symbols[2::3]] == ["PyInit_" + module.rpartition(".")[2]]


@pytest.mark.parametrize("integration", ENGINES)
def test_an_integration_without_its_engine_says_what_to_install(integration):
    package = ENGINES[integration]
    # A finder placed first refuses the engine, as an environment without it would.
    said = run_python(f"""
        import sys
        class Missing:
            def find_spec(self, name, path=None, target=None):
                if name.partition(".")[0] == {package!r}:
                    raise ModuleNotFoundError(f"No module named {{name!r}}", name=name)
        sys.meta_path.insert(0, Missing())
        try:
            import corvalen_columns.{integration}
        except ImportError as error:
            print(error)
    """)
    assert said == (f"corvalen_columns.{integration} needs {package}: pip install {package}\n")
