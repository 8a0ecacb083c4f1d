"""Calls that reach every outcome of every function, and a plain record of what a call did."""

from typing import NamedTuple

from surface import FUNCTIONS, TEXT_FUNCTIONS, TYPICAL_KRN

ZEROS = "0" * 20
LONE_SURROGATE = "krn\udc80"


class Call(NamedTuple):
    id: str
    name: str
    args: tuple
    kwargs: dict
    expected: type | None  # the exception the call raises, None for a str result
    note: str | None  # the parameter that the conversion note names


# Only built-in values, so that a call can be pickled for a worker process or rebuilt inside
# another interpreter.
VALID_ARGS = {
    "sum_as_string": (2**40 + 1, -(2**41) - 3),
    "krn_build": ("object-store", "eu-west-1", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "bucket",
                  "01234567-89aB-CdEf-FeDc-bA9876543210"),
    "mint_uuid7": (1700000000000.0, "0123456789abcdef0123"),
    **{name: (TYPICAL_KRN,) for name in TEXT_FUNCTIONS},
}

# Content that the kernel refuses; krn_error_kind returns the token instead of raising.
INVALID_CONTENT = {
    "krn_build": [("iam", "", "", "project", "x" * 36)],
    "mint_uuid7": [(0.0, "0123456789ABCDEF0123"), (-1.5, ZEROS)],
    **{name: [("krn:cvl:iam:::project",), ("é" * 300,)] for name in TEXT_FUNCTIONS},
}

# Per conversion: values that fail it, each with the exception it raises.
FAILING_VALUES = {
    "text": [(None, TypeError), (12345678901, TypeError), (b"krn", TypeError),
             (LONE_SURROGATE, UnicodeEncodeError)],
    "int64": [(1.5, TypeError), ("7", TypeError), (2**64 + 7, OverflowError)],
    "double": [("7", TypeError), (None, TypeError), (10**400, OverflowError)],
}
CONVERSION = {"a": "int64", "b": "int64", "unix_ms": "double"}


def _calls_of(name):
    parameters = FUNCTIONS[name][0]
    valid = VALID_ARGS[name]
    yield Call("result", name, valid, {}, None, None)
    yield Call("by-keyword", name, (), dict(zip(parameters, valid)), None, None)
    for number, args in enumerate(INVALID_CONTENT.get(name, [])):
        expected = None if name == "krn_error_kind" else ValueError
        yield Call(f"invalid-{number}", name, args, {}, expected, None)
    yield Call("too-many", name, valid + valid[:1], {}, TypeError, None)
    yield Call("missing-all", name, (), {}, TypeError, None)
    if len(parameters) > 1:
        yield Call("missing-last", name, valid[:-1], {}, TypeError, None)
    yield Call("unexpected-keyword", name, valid, {"unknown_parameter": valid[0]}, TypeError, None)
    yield Call("multiple-values", name, valid, {parameters[0]: valid[0]}, TypeError, None)
    for index, parameter in enumerate(parameters):
        for value, raised in FAILING_VALUES[CONVERSION.get(parameter, "text")]:
            args = valid[:index] + (value,) + valid[index + 1:]
            yield Call(f"{parameter}-{type(value).__name__}-{raised.__name__}", name, args, {},
                       raised, parameter)


CALLS = [call for name in FUNCTIONS for call in _calls_of(name)]


def outcome(function, args, kwargs):
    """What a call did, as plain data: its result, or its exception's class, arguments and notes."""
    try:
        return ("returned", function(*args, **kwargs))
    except BaseException as error:  # noqa: BLE001 - the internal failure derives from BaseException
        return raised(error)


def raised(error):
    kind = type(error)
    return ("raised", f"{kind.__module__}.{kind.__qualname__}", error.args,
            getattr(error, "__notes__", None))


def outcomes(module, calls=CALLS):
    return [outcome(getattr(module, call.name), call.args, call.kwargs) for call in calls]
