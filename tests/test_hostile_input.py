"""Hostile input, from huge and invisible texts to numbers that lie about themselves, ends in the
documented outcome and leaves nothing behind."""

import math
import pathlib
import re
import warnings

import pytest

import corvalen_py_bindings as m
from calls import outcome
import footprint
from footprint import assert_leaves_nothing, fresh, resident_bytes
from interpreter_says import raised, warned
from strategies import compose
from surface import FUNCTIONS, TEXT_FUNCTIONS, TYPICAL_KRN

U = "01234567-89ab-cdef-fedc-ba9876543210"
ORG = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"
ZEROS = "0" * 20
KINDS = {"empty", "too-long", "bad-scheme", "bad-partition", "wrong-field-count", "bad-service",
         "bad-region", "bad-org", "bad-resource-path", "bad-resource-type", "bad-resource-id"}
PARSING = [name for name in TEXT_FUNCTIONS if name != "krn_error_kind"]
FIELDS = {"service": "iam", "region": "eu", "org": ORG, "resource_type": "project", "resource_id": U}
VALID_ARGS = {"sum_as_string": (1, 2), "krn_build": tuple(FIELDS.values()), "mint_uuid7": (0, ZEROS),
              **{name: (TYPICAL_KRN,) for name in TEXT_FUNCTIONS}}
TEXT_PARAMETERS = [(name, parameter) for name, (parameters, _) in FUNCTIONS.items()
                   for parameter in parameters if parameter not in ("a", "b", "unix_ms")]


def returned(text):
    return ("returned", text)


def failure(kind, *args, note=None):
    return ("raised", f"{kind.__module__}.{kind.__qualname__}", args,
            None if note is None else [f"while processing '{note}'"])


def with_argument(name, parameter, value):
    """The function's valid arguments, with `value` in place of `parameter`."""
    args = list(VALID_ARGS[name])
    args[FUNCTIONS[name][0].index(parameter)] = value
    return tuple(args)


def refusal(name, kind):
    """What a text that breaks a rule gives: krn_error_kind names the kind, the rest raise it."""
    if name == "krn_error_kind":
        return returned(kind)
    if name == "mint_uuid7":
        return failure(ValueError, "bad-rand-hex")
    return failure(ValueError, kind)


HUGE = {"ascii": "k", "two-byte": "é", "three-byte": "€", "four-byte": "\U0001f600"}


@pytest.mark.parametrize("character", HUGE.values(), ids=list(HUGE))
def test_a_100_mb_text_is_refused_in_every_text_parameter_and_freed_after(character):
    before = resident_bytes()
    huge = character * (100_000_000 // len(character.encode()))
    seen = {(name, parameter): outcome(getattr(m, name), with_argument(name, parameter, huge), {})
            for name, parameter in TEXT_PARAMETERS}
    del huge
    assert seen == {(name, parameter): refusal(name, "too-long")
                    for name, parameter in TEXT_PARAMETERS}
    # Neither the text nor its UTF-8 form (made for a non-ASCII str) nor a copy of either stays.
    assert not footprint.PAGES_JUDGED or resident_bytes() - before < 16_000_000


# Every byte value, and characters that look like, fold into or hide among the grammar's own.
CHARACTERS = [chr(code) for code in range(256)] + [chr(code) for code in (
    0x100, 0x131, 0x17F, 0x301, 0x660, 0x200B, 0x200D, 0x202E, 0x2010, 0x2011, 0x2044, 0x2212,
    0x212A, 0x2215, 0x2236, 0xFEFF, 0xFF0D, 0xFF0F, 0xFF10, 0xFF1A, 0xFF41, 0xFFFD, 0xFFFF,
    0x1D7CE, 0x1F600, 0x10FFFF)]

NAME_TOKEN = re.compile(r"[a-z][a-z0-9]*(?:-[a-z][a-z0-9]*)*")
REGION_TOKEN = re.compile(r"[a-z0-9]+(?:-[a-z0-9]+)*")
RAND_HEX = re.compile(r"[0-9a-f]{20}")
UUID_TEXT = re.compile(r"[0-9a-fA-F]{8}(?:-[0-9a-fA-F]{4}){3}-[0-9a-fA-F]{12}")
# field: (its rule, whether it may be empty, its kind, the kind of a slash inside it)
RULES = {
    "service": (NAME_TOKEN, False, "bad-service", "bad-service"),
    "region": (REGION_TOKEN, True, "bad-region", "bad-region"),
    "org": (UUID_TEXT, True, "bad-org", "bad-org"),
    "resource_type": (NAME_TOKEN, False, "bad-resource-type", "bad-resource-path"),
    "resource_id": (UUID_TEXT, False, "bad-resource-id", "bad-resource-path"),
}


def expected_kind(field, value):
    """The kind a name gets when one field, alone, is not what it should be."""
    rule, may_be_empty, kind, slash_kind = RULES[field]
    if ":" in value:
        return "wrong-field-count"
    if "/" in value:
        return slash_kind
    return "" if (may_be_empty and value == "") or rule.fullmatch(value) else kind


def placements(field, character):
    value = FIELDS[field]
    if field in ("org", "resource_id"):
        return [character + value[1:], value[:8] + character + value[9:], value + character]
    return [character + value, value[:1] + character + value[1:], value + character]


def pascal(token):
    return "".join(segment[:1].upper() + segment[1:] for segment in token.split("-"))


def expected_outcomes(fields, kind):
    if kind:
        return [returned(kind) if name == "krn_error_kind" else failure(ValueError, kind)
                for name in TEXT_FUNCTIONS] + [failure(ValueError, kind)]
    service, region, org, resource_type, resource_id = fields
    canonical = compose(service, region, org.lower(), resource_type, resource_id.lower())
    views = {"krn_canonicalize": canonical, "krn_error_kind": "", "krn_service": service,
             "krn_region": region, "krn_org": org.lower(), "krn_resource_type": resource_type,
             "krn_resource_id": resource_id.lower(),
             "krn_cedar_entity_type": f"Cvl::{pascal(service)}::{pascal(resource_type)}",
             "krn_cedar_entity_id": resource_id.lower()}
    return [returned(views[name]) for name in TEXT_FUNCTIONS] + [returned(canonical)]


@pytest.mark.parametrize("field", FIELDS)
def test_every_character_in_every_field_of_every_text_function_and_the_builder(field):
    mismatches, valid = [], 0
    for character in CHARACTERS:
        for value in placements(field, character):
            fields = tuple(dict(FIELDS, **{field: value}).values())
            kind = expected_kind(field, value)
            text = compose(*fields)
            seen = [outcome(getattr(m, name), (text,), {}) for name in TEXT_FUNCTIONS]
            seen.append(outcome(m.krn_build, fields, {}))
            if seen != expected_outcomes(fields, kind):
                mismatches.append((value, kind, seen))
            valid += not kind
    assert mismatches[:5] == []  # a few are enough to show the fault
    assert valid > 0


def test_every_character_in_rand_hex():
    minted = {}
    for character in CHARACTERS:
        for at in (0, 10, 19):
            rand_hex = ZEROS[:at] + character + ZEROS[at + 1:]
            seen = outcome(m.mint_uuid7, (0, rand_hex), {})
            if seen[0] == "returned":
                minted.setdefault(character, set()).add(seen[1])
            else:
                assert seen == failure(ValueError, "bad-rand-hex"), repr(rand_hex)
    assert set(minted) == set("0123456789abcdef")
    # h0 is dropped; every other place shows in the UUID.
    assert all(len(uuids) == (1 if character == "0" else 3) for character, uuids in minted.items())


LONE_SURROGATES = [
    ("\ud800", "character '\\ud800' in position 0"),
    ("krn\udfff", "character '\\udfff' in position 3"),
    ("é\udc80:", "character '\\udc80' in position 1"),
    # Two halves of a pair, each alone in the str, are not the character they would make together.
    ("\ud83d\ude00", "characters in position 0-1"),
]


class Text(str):
    pass


@pytest.mark.parametrize("name, parameter", TEXT_PARAMETERS)
def test_a_lone_surrogate_in_any_text_fails_its_encoding_with_the_note(name, parameter):
    for value, _ in LONE_SURROGATES:
        for argument in (value, Text(value)):
            with pytest.raises(UnicodeEncodeError) as caught:
                getattr(m, name)(*with_argument(name, parameter, argument))
            assert (type(caught.value), str(caught.value)) == raised("utf8", value)
            assert caught.value.__notes__ == [f"while processing '{parameter}'"]


def test_only_the_first_failing_conversion_is_reported():
    with pytest.raises(TypeError) as caught:
        m.krn_build("iam", None, "\ud800", 5, "\udfff")
    assert caught.value.args == ("'None' is not an instance of 'str'",)
    assert caught.value.__notes__ == ["while processing 'region'"]


KEYWORDS_WITH_SURROGATES = ["\ud800", "s\udc80", "\udfffs", "\ud83d\ude00", "a\udc80"]


@pytest.mark.parametrize("name", FUNCTIONS)
def test_a_keyword_name_with_a_lone_surrogate_is_unexpected(name):
    def once():
        for keyword in KEYWORDS_WITH_SURROGATES:
            for args in (VALID_ARGS[name], ()):
                try:
                    getattr(m, name)(*args, **{keyword: 1})
                except TypeError as error:
                    assert error.args == (
                        f"{name}() got an unexpected keyword argument '{keyword}'",)
                else:
                    raise AssertionError(f"{keyword!r} was accepted")

    once()
    assert_leaves_nothing(once, [], calls=200, traced_calls=50)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_a_flood_of_arguments_fails_at_the_first_wrong_one(name):
    flood = [fresh(f"k{number}") for number in range(100_000)]
    with pytest.raises(TypeError) as caught:
        getattr(m, name)(*flood)
    assert caught.value.args == (
        f"{name}() takes {len(FUNCTIONS[name][0])} positional arguments but 100000 were given",)
    with pytest.raises(TypeError) as caught:
        getattr(m, name)(*VALID_ARGS[name], **dict.fromkeys(flood, 1))
    assert caught.value.args == (f"{name}() got an unexpected keyword argument 'k0'",)


class Masquerade(str):
    """Every method a reader might consult lies; only the str value itself is true."""

    def __str__(self):
        return f"krn:cvl:lie:::lie/{U}"

    def __repr__(self):
        return "Masquerade()"

    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False

    def __hash__(self):
        return 0

    def __len__(self):
        return 0

    def __iter__(self):
        return iter(())

    def __getitem__(self, index):
        return ""

    def encode(self, *args, **kwargs):
        return b""


@pytest.mark.parametrize("name, parameter", TEXT_PARAMETERS)
def test_a_str_subclass_is_read_by_its_value_alone(name, parameter):
    for value in (VALID_ARGS[name][FUNCTIONS[name][0].index(parameter)], "", "krn", "é" * 300,
                  TYPICAL_KRN.upper(), "0123456789abcdef0123"):
        function = getattr(m, name)
        assert outcome(function, with_argument(name, parameter, Masquerade(value)), {}) == \
            outcome(function, with_argument(name, parameter, value), {}), repr(value)


def test_a_keyword_name_binds_by_its_text_and_is_shown_by_its_str():
    # Binding compares the name's bytes; its __eq__ and __hash__ play no part.
    assert m.krn_org(**{Masquerade("s"): TYPICAL_KRN}) == m.krn_org(TYPICAL_KRN)
    assert m.mint_uuid7(0, **{Masquerade("rand_hex"): ZEROS}) == m.mint_uuid7(0, ZEROS)
    # The unexpected-keyword message shows str() of the name.
    with pytest.raises(TypeError) as caught:
        m.krn_org(**{Masquerade("x"): TYPICAL_KRN})
    assert caught.value.args == (
        f"krn_org() got an unexpected keyword argument 'krn:cvl:lie:::lie/{U}'",)


class Stop(BaseException):
    pass


class IndexGives:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexRaises:
    """Raises a new exception each time, so that no note or traceback piles up on a shared one."""

    def __init__(self, kind, message):
        self.kind, self.message = kind, message

    def __index__(self):
        raise self.kind(self.message)


class FloatGives:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value


class FloatRaises(IndexGives):
    """Has an __index__ that works, but __float__ comes first."""

    def __float__(self):
        raise ArithmeticError("no float today")


class LyingInt(int):
    def __index__(self):
        return 100

    def __int__(self):
        return 200


class LyingFloat(float):
    def __float__(self):
        return 2.0


class FloatSubclass(float):
    pass


NUMBERS = [
    ("index-raises-value-error", "sum_as_string", (IndexRaises(ValueError, "from __index__"), 1),
     failure(ValueError, "from __index__", note="a")),
    ("index-raises-base-exception", "sum_as_string", (1, IndexRaises(Stop, "stop")),
     failure(Stop, "stop", note="b")),
    ("index-gives-float", "sum_as_string", (IndexGives(2.0), 1),
     failure(*raised("int64", IndexGives(2.0)), note="a")),
    ("index-gives-str", "sum_as_string", (1, IndexGives("2")),
     failure(*raised("int64", IndexGives("2")), note="b")),
    ("index-gives-none", "sum_as_string", (IndexGives(None), 1),
     failure(*raised("int64", IndexGives(None)), note="a")),
    ("index-gives-huge", "sum_as_string", (IndexGives(10**100), 1),
     failure(*raised("int64", IndexGives(10**100)), note="a")),
    ("index-gives-huge-negative", "sum_as_string", (1, IndexGives(-(10**100))),
     failure(*raised("int64", IndexGives(-(10**100))), note="b")),
    ("int-subclass-read-by-value", "sum_as_string", (LyingInt(5), LyingInt(-7)), returned("-2")),
    ("huge-int", "sum_as_string", (10**100000, 0),
     failure(*raised("int64", 10**100000), note="a")),
    ("huge-negative-int", "sum_as_string", (0, -(10**100000)),
     failure(*raised("int64", -(10**100000)), note="b")),
    ("index-for-unix-ms-raises", "mint_uuid7", (IndexRaises(KeyError, "k"), ZEROS),
     failure(KeyError, "k", note="unix_ms")),
    ("index-for-unix-ms-gives-str", "mint_uuid7", (IndexGives("1"), ZEROS),
     failure(*raised("double", IndexGives("1")), note="unix_ms")),
    ("float-raises-before-index", "mint_uuid7", (FloatRaises(1), ZEROS),
     failure(ArithmeticError, "no float today", note="unix_ms")),
    ("float-gives-int", "mint_uuid7", (FloatGives(1), ZEROS),
     failure(*raised("double", FloatGives(1)), note="unix_ms")),
    ("float-gives-str", "mint_uuid7", (FloatGives("1.0"), ZEROS),
     failure(*raised("double", FloatGives("1.0")), note="unix_ms")),
    ("float-gives-none", "mint_uuid7", (FloatGives(None), ZEROS),
     failure(*raised("double", FloatGives(None)), note="unix_ms")),
    ("float-gives-nan", "mint_uuid7", (FloatGives(math.nan), ZEROS),
     failure(ValueError, "bad-unix-ms")),
    ("float-gives-negative-zero", "mint_uuid7", (FloatGives(-0.0), ZEROS),
     returned("00000000-0000-7000-8000-000000000000")),
    ("float-subclass-read-by-value", "mint_uuid7", (LyingFloat(1.0), ZEROS),
     returned("00000000-0001-7000-8000-000000000000")),
    ("huge-negative-int-as-double", "mint_uuid7", (-(10**400), ZEROS),
     failure(*raised("double", -(10**400)), note="unix_ms")),
    ("int-of-2-1023-as-double", "mint_uuid7", (2**1023, ZEROS), failure(ValueError, "bad-unix-ms")),
    ("negative-int-of-2-1023-as-double", "mint_uuid7", (-(2**1023), ZEROS),
     failure(ValueError, "bad-unix-ms")),
    # the nearest doubles: 2^64 - 1 rounds up to 2^64, 2^64 - 1025 down to 2^64 - 2048
    ("int-just-below-2-64-rounds-up", "mint_uuid7", (2**64 - 1, ZEROS),
     failure(ValueError, "bad-unix-ms")),
    ("int-further-below-2-64-rounds-down", "mint_uuid7", (2**64 - 1025, ZEROS),
     returned("ffffffff-f800-7000-8000-000000000000")),
]


@pytest.mark.parametrize("name, args, expected", [case[1:] for case in NUMBERS],
                         ids=[case[0] for case in NUMBERS])
def test_numbers_that_lie_fail_or_pass_as_the_interpreter_converts_them(name, args, expected):
    function = getattr(m, name)
    args = tuple(fresh(arg) for arg in args)
    assert outcome(function, args, {}) == expected
    assert_leaves_nothing(lambda: outcome(function, args, {}), args)


@pytest.mark.parametrize("name, args, message, note, result", [
    ("sum_as_string", (IndexGives(True), 1), warned("int64", IndexGives(True)), "a", "2"),
    ("mint_uuid7", (FloatGives(FloatSubclass(1.0)), ZEROS),
     warned("double", FloatGives(FloatSubclass(1.0))), "unix_ms",
     "00000000-0001-7000-8000-000000000000"),
], ids=["index-gives-bool", "float-gives-float-subclass"])
def test_a_deprecated_conversion_warns_or_raises_with_the_note(name, args, message, note, result):
    function = getattr(m, name)
    with pytest.warns(DeprecationWarning, match=re.escape(message)):
        assert function(*args) == result
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning, match=re.escape(message)) as caught:
            function(*args)
    assert str(caught.value) == message
    assert caught.value.__notes__ == [f"while processing '{note}'"]


def read_naughty_strings():
    path = pathlib.Path(__file__).parent / "data" / "naughty_strings.txt"
    strings = []
    with open(path, encoding="utf-8", newline="") as lines:
        for line in lines.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            if line.startswith("\\ "):
                line = line[2:].encode("ascii", "backslashreplace").decode("unicode_escape")
            strings.append(line)
    return strings


# The empty text cannot be a line of its own.
NAUGHTY = [""] + read_naughty_strings()
# The few lines of the list that are valid names.
VALID_NAUGHTY = [
    f"krn:cvl:iam:::project/{U}", f"krn:cvl:iam:::project/{U.upper()}", f"krn:cvl:a:::b/{U}",
    f"krn:cvl:object-store:eu-west-1:{ORG}:bucket/{U}", f"krn:cvl:iam:1-2::my-project/{U.upper()}",
    f"krn:cvl:{'s' * 200}:{'r' * 100}:{ORG}:{'t' * 128}/{U}",
]


def test_the_naughty_list_holds_what_its_escapes_promise():
    assert len(NAUGHTY) > 300
    joined = "".join(NAUGHTY)
    for character in "\x00\r\n\t\x1b\x7f\x85\u00a0\u200b\u200d\u202e\u2028\ufeff\U0001f600":
        assert character in joined, repr(character)
    assert "\ufeffkrn:cvl:iam:::project/" + U in NAUGHTY  # the literal, unescaped one
    assert not any("\ud800" <= character <= "\udfff" for character in joined)


def test_naughty_strings_through_every_text_function():
    valid, minted_from = [], []
    for text in NAUGHTY:
        kind = m.krn_error_kind(text)
        assert type(kind) is str and kind in KINDS | {""}, repr(text)
        for name in PARSING:
            seen = outcome(getattr(m, name), (text,), {})
            if kind:
                assert seen == failure(ValueError, kind), (name, text)
            else:
                assert seen[0] == "returned" and type(seen[1]) is str, (name, text)
        if not kind:
            valid.append(text)
        minted = outcome(m.mint_uuid7, (0, text), {})
        if RAND_HEX.fullmatch(text):
            minted_from.append(text)
        else:
            assert minted == failure(ValueError, "bad-rand-hex"), repr(text)
    assert valid == VALID_NAUGHTY
    assert minted_from == ["18446744073709551615", "18446744073709551616"]


@pytest.mark.parametrize("field", FIELDS)
def test_naughty_strings_in_every_field_build_as_their_composed_text_parses(field):
    for text in NAUGHTY:
        fields = tuple(dict(FIELDS, **{field: text}).values())
        built = outcome(m.krn_build, fields, {})
        assert built == outcome(m.krn_canonicalize, (compose(*fields),), {}), repr(text)
        assert built[0] == "returned" or built[2][0] in KINDS


def test_naughty_strings_in_number_parameters_fail_conversion_with_the_note():
    for text in NAUGHTY:
        assert outcome(m.sum_as_string, (1, text), {}) == \
            failure(*raised("int64", text), note="b")
        assert outcome(m.mint_uuid7, (text, ZEROS), {}) == \
            failure(*raised("double", text), note="unix_ms")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_naughty_keyword_names_appear_verbatim_in_the_message(name):
    # Format directives in a name (%s, %n, {0}) must reach the message as plain text.
    for keyword in NAUGHTY:
        assert outcome(getattr(m, name), (), {keyword: 1}) == \
            failure(TypeError, f"{name}() got an unexpected keyword argument '{keyword}'"), \
            repr(keyword)


def test_naughty_strings_leave_nothing_behind():
    texts = [fresh(text) for text in NAUGHTY]

    def once():
        for text in texts:
            for name in TEXT_FUNCTIONS:
                outcome(getattr(m, name), (text,), {})
            outcome(m.krn_build, (text, text, text, text, text), {})
            outcome(m.krn_build, ("iam", "", "", "project", text), {})
            outcome(m.krn_org, (), {text: 1})

    assert_leaves_nothing(once, texts, calls=10, traced_calls=3)
