"""The column package as installed: what importing it loads, what it shows, what each extension
exports."""

import importlib.util
import pydoc
import shutil
import subprocess
import sys
import textwrap

import pytest

import corvalen_columns as cc
from surface import FUNCTIONS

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
    assert eval(loaded) == ["corvalen_columns", "corvalen_columns._columns"]


def test_help_lists_the_twelve_functions_from_the_package():
    text = pydoc.plain(pydoc.render_doc(cc))
    listed = text.split("\nFUNCTIONS\n")[1].split("\nDATA\n")[0]
    assert sorted(line.split("(")[0].strip() for line in listed.splitlines()
                  if line.startswith("    ") and not line.startswith("     ")) == sorted(FUNCTIONS)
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
