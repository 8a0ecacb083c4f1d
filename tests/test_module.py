"""The module object: its docstring, its functions in order, __all__, and re-import."""

import importlib
import inspect
import sys

import pytest

import corvalen_py_bindings as module
from surface import FUNCTIONS, MODULE_DOC


def test_module_docstring_is_exact():
    assert module.__doc__ == MODULE_DOC
    assert module.__doc__.encode("utf-8").count("\u2014".encode("utf-8")) == 1


def test_all_lists_every_function_in_registration_order():
    assert module.__all__ == list(FUNCTIONS)
    assert type(module.__all__) is list


def test_module_has_no_public_attribute_but_the_functions():
    public = {name for name in vars(module) if not name.startswith("__")}
    assert public == set(FUNCTIONS)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_identity_docstring_and_signature(name):
    parameters, description = FUNCTIONS[name]
    function = getattr(module, name)
    assert function.__name__ == name
    assert function.__module__ == "corvalen_py_bindings"
    assert function.__doc__ == description
    assert function.__text_signature__ == f"({', '.join(parameters)})"
    signature = inspect.signature(function)
    assert list(signature.parameters) == list(parameters)
    assert all(
        p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD and p.default is inspect.Parameter.empty
        for p in signature.parameters.values()
    )


def test_help_shows_signature_and_description():
    import pydoc

    text = pydoc.render_doc(module.krn_build, renderer=pydoc.plaintext)
    assert "krn_build(service, region, org, resource_type, resource_id)" in text
    assert FUNCTIONS["krn_build"][1] in text


def test_reimport_creates_new_function_objects_and_all():
    first = sys.modules["corvalen_py_bindings"]
    try:
        del sys.modules["corvalen_py_bindings"]
        second = importlib.import_module("corvalen_py_bindings")
        assert second is not first
        assert second.__all__ == first.__all__
        assert second.__all__ is not first.__all__
        for name in FUNCTIONS:
            assert getattr(second, name) is not getattr(first, name)
        assert second.sum_as_string(2, 3) == "5"
        assert first.sum_as_string(2, 3) == "5"
    finally:
        sys.modules["corvalen_py_bindings"] = first
