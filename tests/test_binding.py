"""Binding of positional and keyword arguments, and the fixed TypeError messages."""

import pytest

import corvalen_py_bindings as m
from surface import FUNCTIONS, TYPICAL_CANONICAL, TYPICAL_KRN

BUILD_FIELDS = ("object-store", "eu-west-1", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "bucket",
                "01234567-89ab-cdef-fedc-ba9876543210")
BUILD_KEYWORDS = dict(zip(("service", "region", "org", "resource_type", "resource_id"), BUILD_FIELDS))

WRONG_CALLS = [
    # missing
    ("krn_org", (), {}, "krn_org() missing 1 required positional argument: 's'"),
    ("sum_as_string", (), {}, "sum_as_string() missing 2 required positional arguments: 'a' and 'b'"),
    ("sum_as_string", (1,), {}, "sum_as_string() missing 1 required positional argument: 'b'"),
    ("sum_as_string", (), {"b": 2}, "sum_as_string() missing 1 required positional argument: 'a'"),
    ("krn_build", ("x",), {},
     "krn_build() missing 4 required positional arguments: "
     "'region', 'org', 'resource_type', and 'resource_id'"),
    ("krn_build", (), {},
     "krn_build() missing 5 required positional arguments: "
     "'service', 'region', 'org', 'resource_type', and 'resource_id'"),
    ("krn_build", ("x", "y"), {"resource_type": "t"},
     "krn_build() missing 2 required positional arguments: 'org' and 'resource_id'"),
    ("krn_build", (), {"org": "o", "service": "s"},
     "krn_build() missing 3 required positional arguments: 'region', 'resource_type', and 'resource_id'"),
    # keywords in their own places that fill only the first ones
    ("krn_build", (), {"service": "iam", "region": ""},
     "krn_build() missing 3 required positional arguments: 'org', 'resource_type', and 'resource_id'"),
    ("sum_as_string", (), {"a": 1}, "sum_as_string() missing 1 required positional argument: 'b'"),
    # too many, tested before any keyword
    ("krn_org", ("a", "b"), {}, "krn_org() takes 1 positional arguments but 2 were given"),
    ("krn_org", ("a", "b"), {"x": 1}, "krn_org() takes 1 positional arguments but 2 were given"),
    ("krn_org", ("a", "b"), {"s": 1}, "krn_org() takes 1 positional arguments but 2 were given"),
    ("krn_build", BUILD_FIELDS + ("extra",), {},
     "krn_build() takes 5 positional arguments but 6 were given"),
    ("sum_as_string", (1, 2, 3, 4), {}, "sum_as_string() takes 2 positional arguments but 4 were given"),
    # unexpected keyword, compared byte for byte
    ("krn_org", (), {"x": "a"}, "krn_org() got an unexpected keyword argument 'x'"),
    ("krn_org", (), {"S": "a"}, "krn_org() got an unexpected keyword argument 'S'"),
    ("krn_org", (), {"s": "a", "x": "b"}, "krn_org() got an unexpected keyword argument 'x'"),
    ("krn_org", (), {"s\0": "a"}, "krn_org() got an unexpected keyword argument 's\0'"),
    ("krn_org", (), {"ś": "a"}, "krn_org() got an unexpected keyword argument 'ś'"),
    ("krn_org", (), {"\udc80": "a"}, "krn_org() got an unexpected keyword argument '\udc80'"),
    ("mint_uuid7", (), {"unix_ms": 0, "randhex": "0" * 20},
     "mint_uuid7() got an unexpected keyword argument 'randhex'"),
    # a parameter of another function, some at the place it has there
    ("krn_canonicalize", (TYPICAL_KRN,), {"a": 1},
     "krn_canonicalize() got an unexpected keyword argument 'a'"),
    ("krn_org", (), {"service": "x"}, "krn_org() got an unexpected keyword argument 'service'"),
    ("sum_as_string", (1,), {"rand_hex": 2},
     "sum_as_string() got an unexpected keyword argument 'rand_hex'"),
    ("mint_uuid7", (0,), {"b": "0" * 20}, "mint_uuid7() got an unexpected keyword argument 'b'"),
    ("krn_build", BUILD_FIELDS[:4], {"s": "x"}, "krn_build() got an unexpected keyword argument 's'"),
    # a parameter given twice
    ("krn_org", ("a",), {"s": "b"}, "krn_org() got multiple values for argument 's'"),
    ("sum_as_string", (1,), {"a": 2}, "sum_as_string() got multiple values for argument 'a'"),
    ("krn_build", BUILD_FIELDS[:3], {"org": "x", "resource_type": "y"},
     "krn_build() got multiple values for argument 'org'"),
    # the first failing keyword decides; nothing after it is looked at
    ("sum_as_string", (1,), {"a": 2, "zz": 3}, "sum_as_string() got multiple values for argument 'a'"),
    ("sum_as_string", (1,), {"zz": 3, "a": 2}, "sum_as_string() got an unexpected keyword argument 'zz'"),
    # binding fails before any conversion is tried
    ("sum_as_string", ("not an int",), {"c": 1}, "sum_as_string() got an unexpected keyword argument 'c'"),
    ("krn_org", (None, None), {}, "krn_org() takes 1 positional arguments but 2 were given"),
]


@pytest.mark.parametrize("name, args, kwargs, message", WRONG_CALLS,
                         ids=[f"{c[0]}-{c[3][:60]}" for c in WRONG_CALLS])
def test_wrong_call_raises_exact_type_error(name, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        getattr(m, name)(*args, **kwargs)
    assert type(caught.value) is TypeError
    assert caught.value.args == (message,)
    assert not hasattr(caught.value, "__notes__")


def test_duplicate_keyword_name_in_kwnames_reports_multiple_values():
    # Two equal names can only reach the entry through a hand-made vectorcall; a dict cannot
    # hold them, but a str subclass key can compare unequal to itself.
    class Weird(str):
        def __hash__(self):
            return id(self)

        def __eq__(self, other):
            return self is other

    with pytest.raises(TypeError) as caught:
        m.sum_as_string(**{Weird("a"): 1, Weird("a"): 2, "b": 3})
    assert caught.value.args == ("sum_as_string() got multiple values for argument 'a'",)


@pytest.mark.parametrize("mix", ["positional", "keyword", "reversed-keyword", "mixed"])
def test_every_mix_of_positional_and_keyword_binds_the_same(mix):
    names = list(BUILD_KEYWORDS)
    if mix == "positional":
        args, kwargs = BUILD_FIELDS, {}
    elif mix == "keyword":
        args, kwargs = (), BUILD_KEYWORDS
    elif mix == "reversed-keyword":
        args, kwargs = (), {k: BUILD_KEYWORDS[k] for k in reversed(names)}
    else:
        args, kwargs = BUILD_FIELDS[:2], {k: BUILD_KEYWORDS[k] for k in reversed(names[2:])}
    assert m.krn_build(*args, **kwargs) == TYPICAL_CANONICAL


ZEROS = "0" * 20
TWO_PARAMETER_MIXES = [
    ("sum_as_string", (1, 2), {}, "3"),
    ("sum_as_string", (1,), {"b": 2}, "3"),
    ("sum_as_string", (), {"a": 1, "b": 2}, "3"),
    ("sum_as_string", (), {"b": 2, "a": 1}, "3"),
    ("mint_uuid7", (0, ZEROS), {}, "00000000-0000-7000-8000-000000000000"),
    ("mint_uuid7", (0,), {"rand_hex": ZEROS}, "00000000-0000-7000-8000-000000000000"),
    ("mint_uuid7", (), {"rand_hex": ZEROS, "unix_ms": 0}, "00000000-0000-7000-8000-000000000000"),
]


@pytest.mark.parametrize("name, args, kwargs, expected", TWO_PARAMETER_MIXES)
def test_two_parameter_mixes_bind(name, args, kwargs, expected):
    assert getattr(m, name)(*args, **kwargs) == expected


def test_single_text_parameter_by_keyword():
    assert m.krn_canonicalize(s=TYPICAL_KRN) == TYPICAL_CANONICAL


def test_arguments_from_a_splatted_dict_subclass_and_tuple_bind():
    class Fields(dict):
        pass

    assert m.krn_build(*BUILD_FIELDS[:1], **Fields(list(BUILD_KEYWORDS.items())[1:])) == TYPICAL_CANONICAL


def near_misses(name):
    """Every name one byte away from `name`: each byte changed, and one byte more or fewer."""
    for i in range(len(name)):
        for replacement in ("_", "x", chr(ord(name[i]) ^ 0x20), chr(ord(name[i]) + 1)):
            if replacement != name[i]:
                yield name[:i] + replacement + name[i + 1:]
    yield name[:-1]
    yield name + name[-1]
    yield "_" + name


@pytest.mark.parametrize("function", sorted(FUNCTIONS))
def test_keyword_one_byte_off_any_parameter_name_is_unexpected(function):
    params = FUNCTIONS[function][0]
    for position, param in enumerate(params):
        for wrong in near_misses(param):
            if wrong in params:
                continue
            kwargs = {wrong: "x"}
            with pytest.raises(TypeError) as caught:
                getattr(m, function)(*["x"] * position, **kwargs)
            assert str(caught.value) == f"{function}() got an unexpected keyword argument '{wrong}'"
