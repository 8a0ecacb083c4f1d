"""Repeated calls down every road of every function leave memory and references where they were."""

import pytest

import corvalen_py_bindings as m
from calls import CALLS, outcome
from footprint import assert_leaves_nothing, fresh


def repeatable(function, args, kwargs, expected):
    """One call, with the exception that the road ends in (if any) caught and dropped."""
    if expected is None:
        return lambda: function(*args, **kwargs)

    def once():
        try:
            function(*args, **kwargs)
        except expected:
            pass

    return once


@pytest.mark.parametrize("call", CALLS, ids=[f"{c.name}-{c.id}" for c in CALLS])
def test_every_road_leaves_nothing_behind(call):
    args = tuple(fresh(value) for value in call.args)
    kwargs = {fresh(name): fresh(value) for name, value in call.kwargs.items()}
    function = getattr(m, call.name)
    # The call must take the road the case names, or the loop below measures the wrong one.
    result = outcome(function, args, kwargs)
    if call.expected is None:
        assert result[0] == "returned"
    else:
        assert result[:2] == ("raised", f"builtins.{call.expected.__qualname__}")
        assert result[3] == ([f"while processing '{call.note}'"] if call.note else None)
    assert_leaves_nothing(repeatable(function, args, kwargs, call.expected),
                          [*args, *kwargs, *kwargs.values()])


class RaisingStr(str):
    """A keyword name whose str() fails, so that the unexpected-keyword message cannot be made."""

    def __str__(self):
        raise self.failure()


@pytest.mark.parametrize("failure, message", [
    (lambda: LookupError("no text for this name"),
     "could not create the TypeError message: no text for this name"),
    (lambda: LookupError(), "could not create the TypeError message"),
    (lambda: MemoryError(), None),  # passed on unchanged
], ids=["with-text", "empty-text", "memory-error"])
def test_a_failure_while_making_a_message_is_reported_and_leaves_nothing_behind(failure, message):
    made = []
    name = RaisingStr("unknown")
    name.failure = lambda: made.append(failure()) or made[-1]
    value = fresh("krn:cvl:x")
    with pytest.raises(BaseException) as caught:
        m.krn_org(**{name: value})
    if message is None:
        assert caught.value is made[0]
    else:
        assert type(caught.value).__qualname__ == "InternalFailure"
        assert caught.value.args == (message,)
    raised = type(caught.value)
    # A kept exception would keep the name alive through its traceback.
    del caught
    name.failure = failure
    made.clear()
    assert_leaves_nothing(repeatable(m.krn_org, (), {name: value}, raised), [name, value])


@pytest.mark.parametrize("function", ["broken_invariant", "unknown_exception",
                                      "undecodable_result", "out_of_memory"])
def test_guarded_failures_leave_nothing_behind(probe, function):
    raised = MemoryError if function == "out_of_memory" else probe.internal_failure_type()
    argument = fresh("probe argument")
    with pytest.raises(raised):
        getattr(probe, function)(argument)
    assert_leaves_nothing(repeatable(getattr(probe, function), (argument,), {}, raised), [argument])
