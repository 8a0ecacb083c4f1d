"""The guard around every entry and registration, shown through the test-only probe extension,
which is built from the same binding code as the module."""

import types

import pytest


@pytest.mark.parametrize("function, text", [
    ("broken_invariant", "broken invariant: the probe always fails"),
    ("unknown_exception", "unknown C++ exception"),
    ("undecodable_result",
     "could not create the result str: 'utf-8' codec can't decode byte 0xff in position 0: "
     "invalid start byte"),
])
def test_internal_failure_becomes_the_internal_failure_exception(probe, function, text):
    internal = probe.internal_failure_type()
    with pytest.raises(BaseException) as caught:
        getattr(probe, function)("x")
    assert type(caught.value) is internal
    assert caught.value.args == (text,)


def test_internal_failure_escapes_except_exception_and_is_one_class(probe):
    internal = probe.internal_failure_type()
    assert internal.__bases__ == (BaseException,)
    assert internal.__qualname__ == "InternalFailure"
    assert internal.__module__ == "corvalen_py_bindings"
    assert probe.internal_failure_type() is internal
    with pytest.raises(internal):
        try:
            probe.broken_invariant("x")
        except Exception:  # noqa: BLE001 - the point is that this does not catch it
            pytest.fail("an Exception handler caught the internal failure")
    # The interpreter stays usable afterwards.
    import corvalen_py_bindings

    assert corvalen_py_bindings.sum_as_string(1, 1) == "2"


def test_out_of_memory_in_cxx_becomes_memory_error(probe):
    with pytest.raises(MemoryError):
        probe.out_of_memory("x")


def test_guarded_entries_still_bind_and_convert_first(probe):
    with pytest.raises(TypeError) as caught:
        probe.broken_invariant()
    assert caught.value.args == ("broken_invariant() missing 1 required positional argument: 's'",)
    with pytest.raises(TypeError) as caught:
        probe.broken_invariant(1)
    assert caught.value.__notes__ == ["while processing 's'"]


def test_add_function_creates_all_then_appends(probe):
    module = types.ModuleType("target")
    probe.add_function_to(module)
    assert module.__all__ == ["echo"]
    assert module.echo("hi") == "hi"
    assert module.echo.__module__ == "target"
    module.__all__ = ListSubclass(["first"])
    probe.add_function_to(module)
    assert module.__all__ == ["first", "echo"]


class ListSubclass(list):
    pass


class AllRaises(types.ModuleType):
    def __getattribute__(self, name):
        if name == "__all__":
            raise KeyError("looked up")
        return super().__getattribute__(name)


class AllMissingViaSubclass(types.ModuleType):
    def __getattribute__(self, name):
        if name == "__all__":
            raise NotFound("no __all__ here")
        return super().__getattribute__(name)


class NotFound(AttributeError):
    pass


class AllCannotBeSet(types.ModuleType):
    def __setattr__(self, name, value):
        if name == "__all__":
            raise PermissionError("read-only __all__")
        super().__setattr__(name, value)


def test_add_function_refuses_an_all_that_is_not_a_list(probe):
    module = types.ModuleType("target")
    module.__all__ = ("x",)
    with pytest.raises(TypeError) as caught:
        probe.add_function_to(module)
    assert caught.value.args == ("'tuple' object is not an instance of 'list'",)
    module.__all__ = None
    with pytest.raises(TypeError) as caught:
        probe.add_function_to(module)
    assert caught.value.args == ("'None' is not an instance of 'list'",)


@pytest.mark.parametrize("module_type, raised", [(AllRaises, KeyError),
                                                 (AllCannotBeSet, PermissionError)])
def test_add_function_passes_interpreter_exceptions_through(probe, module_type, raised):
    with pytest.raises(raised):
        probe.add_function_to(module_type("target"))


def test_an_attribute_error_subclass_counts_as_missing_all(probe):
    module = AllMissingViaSubclass("target")
    probe.add_function_to(module)
    assert vars(module)["__all__"] == ["echo"]


def test_add_function_on_a_nameless_module_fails_with_the_lookup_error(probe):
    module = types.ModuleType("target")
    del module.__name__
    with pytest.raises(SystemError):
        probe.add_function_to(module)
