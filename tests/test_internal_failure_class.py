"""One internal-failure class for the whole process: both real modules raise the same class
object, whichever of them is imported first."""

import subprocess
import sys
import textwrap

import pytest

# Each module's krn_org is given a keyword name whose str() fails, so that the unexpected-keyword
# message cannot be made: an internal failure of each module's own call path.
TRIGGER = textwrap.dedent("""
    import importlib

    class Unprintable(str):
        def __str__(self):
            raise LookupError("no text")

    caught = {}
    for name in ORDER:
        module = importlib.import_module(name)
        try:
            module.krn_org(**{Unprintable("x"): "y"})
        except BaseException as error:
            caught[name] = error
    per_call = caught["corvalen_py_bindings"]
    columns = caught["corvalen_columns"]
    kind = type(per_call)
    print(repr((type(columns) is kind, kind.__module__, kind.__qualname__, kind.__bases__,
                per_call.args, columns.args)))
""")


@pytest.mark.parametrize("order", [
    ("corvalen_py_bindings", "corvalen_columns"),
    ("corvalen_columns", "corvalen_py_bindings"),
], ids=["per-call-first", "columns-first"])
def test_both_modules_raise_the_one_internal_failure_class(order):
    # A fresh process, so that the import order is the one given.
    script = f"ORDER = {order!r}\n{TRIGGER}"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True)
    message = "could not create the TypeError message: no text"
    assert result.stdout.strip() == repr(
        (True, "corvalen_py_bindings", "InternalFailure", (BaseException,), (message,),
         (message,)))
