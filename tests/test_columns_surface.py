"""The column module's functions as its users and engine integrations see them: names in order,
__doc__, __text_signature__, and the run-time description `_functions`."""

import inspect

import pytest

import corvalen_columns as cc
import corvalen_py_bindings as per_call_module
from surface import COLUMN_FUNCTIONS, FUNCTIONS

# Each parameter's kind, by name: the same name takes the same kind in every function.
KINDS = {"a": "int64", "b": "int64", "unix_ms": "unix_ms"}
# The functions for which no row content is invalid.
CANNOT_FAIL = {"sum_as_string", "krn_error_kind"}


def test_both_modules_list_the_same_functions_in_one_order():
    assert list(COLUMN_FUNCTIONS) == list(FUNCTIONS)
    assert cc.__all__ == list(COLUMN_FUNCTIONS)
    assert per_call_module.__all__ == list(FUNCTIONS)


@pytest.mark.parametrize("name", COLUMN_FUNCTIONS)
def test_docstring_and_signature(name):
    function = getattr(cc, name)
    parameters = FUNCTIONS[name][0]
    assert function.__name__ == name
    assert function.__doc__ == COLUMN_FUNCTIONS[name]
    assert function.__text_signature__ == (
        f"({', '.join(parameters)}, *, errors='raise', threads=None)")
    signature = inspect.signature(function)
    assert list(signature.parameters) == [*parameters, "errors", "threads"]
    assert signature.parameters["errors"].kind is inspect.Parameter.KEYWORD_ONLY
    assert signature.parameters["threads"].kind is inspect.Parameter.KEYWORD_ONLY
    assert signature.parameters["threads"].default is None


def test_functions_describes_every_function_in_order():
    expected = tuple(
        (name, tuple((p, KINDS.get(p, "text")) for p in FUNCTIONS[name][0]),
         COLUMN_FUNCTIONS[name], name not in CANNOT_FAIL)
        for name in COLUMN_FUNCTIONS)
    assert cc._functions == expected
    assert type(cc._functions) is tuple
