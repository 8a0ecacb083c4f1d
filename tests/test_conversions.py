"""Conversion of bound arguments: wrong types and ranges raise their own exception plus a note."""

import sys

import pytest

import corvalen_py_bindings as m
from calls import outcome
from interpreter_says import raised
from surface import TEXT_FUNCTIONS, TYPICAL_CANONICAL, TYPICAL_KRN


class Outer:
    class Inner:
        pass


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class BadIndex:
    def __index__(self):
        raise LookupError("no index today")


class Floaty:
    def __float__(self):
        return 2.0


class WrongFloat:
    def __float__(self):
        return "2.0"


class LoudStr(str):
    def __str__(self):
        raise AssertionError("__str__ must not be called")


ZEROS = "0" * 20
BIG = 2**63

FAILURES = [
    # text: the type-mismatch TypeError
    ("krn_org", (5,), TypeError, "'int' object is not an instance of 'str'", "s"),
    ("krn_org", (None,), TypeError, "'None' is not an instance of 'str'", "s"),
    ("krn_org", (b"krn",), TypeError, "'bytes' object is not an instance of 'str'", "s"),
    ("krn_org", (Outer.Inner(),), TypeError, "'Outer.Inner' object is not an instance of 'str'", "s"),
    ("krn_org", (["a"],), TypeError, "'list' object is not an instance of 'str'", "s"),
    ("krn_org", ("\udc80",), *raised("utf8", "\udc80"), "s"),
    ("krn_build", (None, "r", "", "t", "x"), TypeError, "'None' is not an instance of 'str'", "service"),
    ("krn_build", ("s", "r", None, "t", "x"), TypeError, "'None' is not an instance of 'str'", "org"),
    ("krn_build", (1, 2, "", "t", "x"), TypeError, "'int' object is not an instance of 'str'", "service"),
    ("krn_build", ("s", "r", "", "t", "\ud800"), *raised("utf8", "\ud800"), "resource_id"),
    # int64: the interpreter's own conversion
    ("sum_as_string", (1.5, 2), *raised("int64", 1.5), "a"),
    ("sum_as_string", (1, "2"), *raised("int64", "2"), "b"),
    ("sum_as_string", (1, BIG), *raised("int64", BIG), "b"),
    ("sum_as_string", (-BIG - 1, 0), *raised("int64", -BIG - 1), "a"),
    ("sum_as_string", (None, None), *raised("int64", None), "a"),
    ("sum_as_string", (BadIndex(), 1), LookupError, "no index today", "a"),
    # double: the interpreter's own conversion, no range check
    ("mint_uuid7", ("0", ZEROS), *raised("double", "0"), "unix_ms"),
    ("mint_uuid7", (10**400, ZEROS), *raised("double", 10**400), "unix_ms"),
    ("mint_uuid7", (WrongFloat(), ZEROS), *raised("double", WrongFloat()), "unix_ms"),
    ("mint_uuid7", (0, None), TypeError, "'None' is not an instance of 'str'", "rand_hex"),
    ("mint_uuid7", (None, None), *raised("double", None), "unix_ms"),
]


@pytest.mark.parametrize("name, args, kind, message, parameter", FAILURES,
                         ids=[f"{f[0]}-{f[4]}-{f[3][:40]}" for f in FAILURES])
def test_conversion_failure_keeps_its_exception_and_names_the_parameter(name, args, kind, message,
                                                                        parameter):
    with pytest.raises(BaseException) as caught:
        getattr(m, name)(*args)
    assert type(caught.value) is kind
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_note_follows_the_keyword_binding_too():
    with pytest.raises(TypeError) as caught:
        m.krn_build(resource_id="x", resource_type="t", org=None, region="r", service="s")
    assert caught.value.__notes__ == ["while processing 'org'"]


def test_note_is_shown_in_traceback():
    import traceback

    try:
        m.krn_org(5)
    except TypeError as error:
        text = "".join(traceback.format_exception(error))
    assert text.endswith("TypeError: 'int' object is not an instance of 'str'\nwhile processing 's'\n")


@pytest.mark.parametrize("name", TEXT_FUNCTIONS)
def test_every_text_function_refuses_non_str_with_the_note(name):
    with pytest.raises(TypeError) as caught:
        getattr(m, name)(bytearray(b"x"))
    assert caught.value.args == ("'bytearray' object is not an instance of 'str'",)
    assert caught.value.__notes__ == ["while processing 's'"]


def test_str_subclass_is_read_as_its_str_value():
    assert m.krn_canonicalize(LoudStr(TYPICAL_KRN)) == TYPICAL_CANONICAL
    assert type(m.krn_canonicalize(LoudStr(TYPICAL_KRN))) is str


INT64_VALUES = [
    (True, True, "2"),
    (Index(40), Index(2), "42"),
    (Index(2**63 - 1), 1, "-9223372036854775808"),
    (-(2**63), Index(-1), "9223372036854775807"),
]


@pytest.mark.parametrize("a, b, expected", INT64_VALUES)
def test_int64_accepts_bool_and_index_objects(a, b, expected):
    assert m.sum_as_string(a, b) == expected


def test_index_object_out_of_range_overflows_with_note():
    with pytest.raises(OverflowError) as caught:
        m.sum_as_string(Index(2**64), 0)
    assert caught.value.__notes__ == ["while processing 'a'"]


@pytest.mark.parametrize("unix_ms", [1, 1.0, True, Index(1), Floaty()])
def test_double_accepts_int_float_bool_index_and_float_objects(unix_ms):
    expected = "00000000-0002-7000-8000-000000000000" if isinstance(unix_ms, Floaty) else \
        "00000000-0001-7000-8000-000000000000"
    assert m.mint_uuid7(unix_ms, ZEROS) == expected


class IntWithFloat(int):
    def __float__(self):
        return 5.0


# An int beyond 2^53 has no exact double: it must round as float() rounds it (to nearest, ties to
# even), on both sides of the 64-bit range, and an int subclass's own __float__ must be used.
@pytest.mark.parametrize("unix_ms", [
    2**53 + 1, 2**53 + 3, 2**62 + 2**9, 2**63 - 1, 2**63, 2**64 - 1, 2**64 + 2**12, 2**70 + 1,
    -(2**63), -1, 0,
])
def test_double_rounds_large_ints_as_float_does(unix_ms):
    assert outcome(m.mint_uuid7, (unix_ms, ZEROS), {}) == \
        outcome(m.mint_uuid7, (float(unix_ms), ZEROS), {})


def test_double_uses_an_int_subclass_own_float():
    assert m.mint_uuid7(IntWithFloat(1), ZEROS) == "00000000-0005-7000-8000-000000000000"


@pytest.mark.parametrize("unix_ms", [-1, -1.0, float("nan"), float("inf")])
def test_double_conversion_passes_values_the_kernel_then_refuses(unix_ms):
    with pytest.raises(ValueError) as caught:
        m.mint_uuid7(unix_ms, ZEROS)
    assert caught.value.args == ("bad-unix-ms",)
    assert not hasattr(caught.value, "__notes__")


def test_first_failing_conversion_stops_the_rest():
    class Exploding:
        def __index__(self):
            raise AssertionError("second argument must not be converted")

    with pytest.raises(TypeError) as caught:
        m.sum_as_string(1.5, Exploding())
    assert caught.value.__notes__ == ["while processing 'a'"]


def test_note_survives_when_add_note_is_unusable():
    # An exception type whose add_note fails keeps its message and loses only the note.
    class NoNotes(Exception):
        def add_note(self, note):
            raise RuntimeError("refused")

    class Raiser:
        def __index__(self):
            raise NoNotes("kept")

    with pytest.raises(NoNotes) as caught:
        m.sum_as_string(Raiser(), 1)
    assert caught.value.args == ("kept",)
    assert not hasattr(caught.value, "__notes__")
    assert sys.exc_info() == (None, None, None)
