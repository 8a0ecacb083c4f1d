"""The leak checker itself, on the running interpreter: a clean loop passes, a kept reference fails."""

import ctypes

import pytest

from footprint import assert_leaves_nothing, fresh

_incref = ctypes.pythonapi.Py_IncRef
_incref.argtypes = [ctypes.py_object]
_decref = ctypes.pythonapi.Py_DecRef
_decref.argtypes = [ctypes.py_object]


def test_a_loop_that_touches_its_arguments_leaves_nothing():
    text, number = fresh("some text"), fresh(10**30)
    assert_leaves_nothing(lambda: None, [text, number])
    assert_leaves_nothing(lambda: (len(text), number + 1), [text, number])


@pytest.mark.parametrize("kept", [1, 10**9], ids=["once", "every-call"])
def test_a_reference_kept_by_the_loop_is_caught(kept):
    text = fresh("some text")
    taken = 0

    def once():
        nonlocal taken
        if taken < kept:
            _incref(text)
            taken += 1

    try:
        with pytest.raises(AssertionError, match="argument references leaked"):
            assert_leaves_nothing(once, [text])
    finally:
        for _ in range(taken):
            _decref(text)
