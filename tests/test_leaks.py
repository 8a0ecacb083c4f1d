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


# ---- the column module ----

import corvalen_columns as cc  # noqa: E402
from arrow_ctypes import Counter, requested_schema  # noqa: E402
from columns_cases import ALL_FUNCTIONS, columns_of, rows_of  # noqa: E402
from surface import TYPICAL_KRN  # noqa: E402

TEXTS = [TYPICAL_KRN, None, "bad"] * 20
RESULT = cc.krn_canonicalize(TEXTS, errors="null")


class StreamOnly:
    """Offers only the stream protocol of what it wraps."""

    def __init__(self, source):
        self.source = source

    def __arrow_c_stream__(self, requested_schema=None):
        return self.source.__arrow_c_stream__()


def drop_exports(result, requested=None):
    """Takes both exports of a result and drops them unconsumed, so their capsules release them."""
    schema, array = result.__arrow_c_array__(requested)
    stream = result.__arrow_c_stream__(requested)
    del schema, array, stream


# Made once: each request lives as long as the process.
REQUESTS = {fmt: requested_schema(fmt, Counter()) for fmt in (b"u", b"vu", b"i")}


COLUMN_ROADS = {
    **{f"{name}-lists-null": (getattr(cc, name), columns_of(rows_of(name)), {"errors": "null"},
                              None) for name in ALL_FUNCTIONS},
    "row-error": (cc.krn_canonicalize, [TEXTS], {}, ValueError),
    "arrow-array-input": (cc.krn_service, [RESULT], {"errors": "null"}, None),
    "arrow-stream-input": (lambda s, **k: cc.krn_org(StreamOnly(s), **k), [RESULT],
                           {"errors": "null"}, None),
    "arrow-row-error": (cc.krn_region, [cc.krn_error_kind(TEXTS)], {}, ValueError),
    "item-type-error": (cc.krn_canonicalize, [[TYPICAL_KRN, 5]], {}, TypeError),
    "unequal-lengths": (cc.sum_as_string, [[1, 2], [3]], {}, ValueError),
    "not-a-column": (cc.krn_org, [5], {}, TypeError),
    "bad-errors": (cc.krn_org, [TEXTS], {"errors": "ignore"}, ValueError),
    "exports": (lambda result: drop_exports(result), [RESULT], {}, None),
    **{f"exports-requested-{fmt.decode()}": (lambda result, fmt=fmt: drop_exports(
        result, REQUESTS[fmt]), [RESULT], {}, None) for fmt in REQUESTS},
    # Through pyarrow, which reads the stream's chunks too, where it is installed.
    **{f"pyarrow-{name}": (lambda result, name=name: _pyarrow_builds(result, name), [RESULT], {},
                           None) for name in ("utf8", "utf8_view")},
    "request-refused": (lambda result: result.__arrow_c_stream__(5), [RESULT], {}, TypeError),
    "rows-as-objects": (lambda result: (result.to_pylist(), list(result)), [RESULT], {}, None),
}


def _pyarrow_builds(result, name):
    import pyarrow as pa
    arrow_type = {"utf8": pa.string(), "utf8_view": pa.string_view()}[name]
    pa.array(result, type=arrow_type)
    pa.chunked_array(result, type=arrow_type)


@pytest.mark.parametrize("road", COLUMN_ROADS)
def test_every_column_road_leaves_nothing_behind(road):
    if road.startswith("pyarrow-"):
        pytest.importorskip("pyarrow", reason="pyarrow has no wheel for this interpreter")
    function, args, kwargs, expected = COLUMN_ROADS[road]
    once = repeatable(function, args, kwargs, expected)
    # The interpreter's free lists and caches fill during the first calls of the process.
    for _ in range(200):
        once()
    # Fewer calls than for the per-call module: each one handles a whole column.
    assert_leaves_nothing(once, [*args], calls=400, traced_calls=100)
