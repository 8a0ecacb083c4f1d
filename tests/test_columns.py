"""The column functions over Python lists: every row as the per-call function gives it, nulls,
both error modes, and the errors of a wrong call."""

import ctypes

import pytest

import corvalen_columns as cc
from arrow_ctypes import Counter, HandMade
from columns_cases import ALL_FUNCTIONS, U, columns_of, per_call, rows_of
from surface import FUNCTIONS, TYPICAL_CANONICAL, TYPICAL_KRN


def test_the_module_lists_the_twelve_functions_and_the_result_type():
    assert cc.__all__ == list(FUNCTIONS)
    assert cc.TextColumn.__module__ == "corvalen_columns"
    for name in FUNCTIONS:
        assert getattr(cc, name).__module__ == "corvalen_columns"


KINDS = {"a": "int64", "b": "int64", "unix_ms": "unix_ms"}


def test_the_functions_description_is_what_the_integrations_need():
    # The engine integrations loop over this; it must agree with the functions themselves.
    import inspect

    described = cc._functions
    assert [entry[0] for entry in described] == cc.__all__
    for name, parameters, doc, can_fail in described:
        function = getattr(cc, name)
        positional = [p for p in inspect.signature(function).parameters.values()
                      if p.kind is p.POSITIONAL_OR_KEYWORD]
        assert parameters == tuple((p.name, KINDS.get(p.name, "text")) for p in positional)
        assert doc == function.__doc__
        assert can_fail is (name not in ("krn_error_kind", "sum_as_string"))


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_every_row_is_what_the_per_call_function_gives(name):
    rows = rows_of(name)
    expected = [per_call(name, row) for row in rows]
    result = getattr(cc, name)(*columns_of(rows), errors="null")
    assert result.to_pylist() == [None if isinstance(e, tuple) else e for e in expected]
    assert list(result) == result.to_pylist()
    assert len(result) == len(rows)


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_the_first_invalid_row_raises_its_token_with_its_row(name):
    rows = rows_of(name)
    expected = [per_call(name, row) for row in rows]
    invalid = [(row, e[0]) for row, e in enumerate(expected) if isinstance(e, tuple)]
    function = getattr(cc, name)
    if not invalid:
        assert function(*columns_of(rows)).to_pylist() == expected
        return
    row, token = invalid[0]
    with pytest.raises(ValueError) as caught:
        function(*columns_of(rows))
    assert caught.value.args == (token,)
    assert caught.value.__notes__ == [f"at row {row}"]


def test_error_kind_over_the_same_rows_says_why_a_row_became_null():
    rows = [TYPICAL_KRN, "", None, "krn:cvl:iam:::project", f"krn:cvl:iam:::Project/{U}"]
    canonical = cc.krn_canonicalize(rows, errors="null").to_pylist()
    kinds = cc.krn_error_kind(rows).to_pylist()
    assert canonical == [TYPICAL_CANONICAL, None, None, None, None]
    assert kinds == ["", "empty", None, "bad-resource-path", "bad-resource-type"]


def test_a_tuple_and_an_empty_list_are_columns_too():
    assert cc.krn_service((TYPICAL_KRN, None)).to_pylist() == ["object-store", None]
    empty = cc.krn_canonicalize([])
    assert (len(empty), empty.to_pylist()) == (0, [])


def test_a_timestamp_may_be_one_number_for_every_row():
    result = cc.mint_uuid7(1700000000000, ["0123456789abcdef0123", None, "f" * 20])
    assert result.to_pylist() == ["018bcfe5-6800-7123-8567-89abcdef0123", None,
                                  "018bcfe5-6800-7fff-bfff-ffffffffffff"]


class Str(str):
    pass


def interpreter_message(convert, value):
    """What the running interpreter says when `convert` refuses `value`."""
    try:
        convert(value)
    except Exception as error:  # noqa: BLE001
        return type(error), error.args
    raise AssertionError("the conversion accepted the value")


class Unconvertible(int):
    """An int whose conversion to a C double fails."""

    def __float__(self):
        raise TypeError("no double here")


def as_double(value):
    function = ctypes.pythonapi.PyFloat_AsDouble
    function.argtypes, function.restype = [ctypes.py_object], ctypes.c_double
    return function(value)


def as_int64(value):
    function = ctypes.pythonapi.PyLong_AsLongLong
    function.argtypes, function.restype = [ctypes.py_object], ctypes.c_longlong
    return function(value)


@pytest.mark.parametrize("errors", ["raise", "null"])
@pytest.mark.parametrize("call, parameter, row, exception", [
    (lambda e: cc.krn_canonicalize([TYPICAL_KRN, 5], errors=e), "s", 1,
     (TypeError, ("'int' object is not an instance of 'str'",))),
    (lambda e: cc.krn_org([None, b"krn"], errors=e), "s", 1,
     (TypeError, ("'bytes' object is not an instance of 'str'",))),
    (lambda e: cc.krn_build(["a"], [""], [""], ["b"], [3.5], errors=e), "resource_id", 0,
     (TypeError, ("'float' object is not an instance of 'str'",))),
    (lambda e: cc.mint_uuid7([0, "7"], ["0" * 20] * 2, errors=e), "unix_ms", 1,
     interpreter_message(as_double, "7")),
    (lambda e: cc.sum_as_string([1, 2], [3, 1.5], errors=e), "b", 1,
     interpreter_message(as_int64, 1.5)),
    (lambda e: cc.sum_as_string([2**64], [3], errors=e), "a", 0,
     interpreter_message(as_int64, 2**64)),
    # One number for every row has no row to name.
    (lambda e: cc.mint_uuid7(10**400, ["0" * 20], errors=e), "unix_ms", None,
     interpreter_message(as_double, 10**400)),
    (lambda e: cc.mint_uuid7(Unconvertible(), ["0" * 20], errors=e), "unix_ms", None,
     interpreter_message(as_double, Unconvertible())),
])
def test_a_list_item_of_the_wrong_type_names_its_row_whatever_errors_says(
        call, parameter, row, exception, errors):
    with pytest.raises(exception[0]) as caught:
        call(errors)
    assert caught.value.args == exception[1]
    where = "" if row is None else f" at row {row}"
    assert caught.value.__notes__ == [f"while processing '{parameter}'{where}"]


def test_a_lone_surrogate_fails_like_the_interpreter_encoding_it():
    expected = interpreter_message(lambda s: s.encode("utf-8"), "krn\udc80")
    with pytest.raises(UnicodeEncodeError) as caught:
        cc.krn_canonicalize(["ok", Str("krn\udc80")])
    assert (type(caught.value), caught.value.args) == expected
    assert caught.value.__notes__ == ["while processing 's' at row 1"]


@pytest.mark.parametrize("call, exception, message", [
    (lambda: cc.krn_canonicalize(5), TypeError,
     "krn_canonicalize() argument 's' must be a utf8, large_utf8, utf8_view or "
     "dictionary-encoded string column (an object with __arrow_c_array__ or __arrow_c_stream__) "
     "or a list or tuple, not 'int'"),
    (lambda: cc.krn_region(TYPICAL_KRN), TypeError,
     "krn_region() argument 's' must be a utf8, large_utf8, utf8_view or dictionary-encoded "
     "string column (an object with __arrow_c_array__ or __arrow_c_stream__) or a list or tuple, "
     "not 'str'"),
    (lambda: cc.sum_as_string([1], 2), TypeError,
     "sum_as_string() argument 'b' must be an int64 column (an object with __arrow_c_array__ or "
     "__arrow_c_stream__) or a list or tuple, not 'int'"),
    (lambda: cc.mint_uuid7("0", ["0" * 20]), TypeError,
     "mint_uuid7() argument 'unix_ms' must be an int64 or float64 column (an object with "
     "__arrow_c_array__ or __arrow_c_stream__) or a list or tuple, not 'str'"),
    (lambda: cc.krn_build(["a"], ["b", "c"], [""], [""], [""]), ValueError,
     "krn_build() columns differ in length: 'service' has 1 rows, 'region' has 2"),
    (lambda: cc.sum_as_string([1, 2, 3], []), ValueError,
     "sum_as_string() columns differ in length: 'a' has 3 rows, 'b' has 0"),
    (lambda: cc.krn_org([], errors="ignore"), ValueError,
     "errors must be 'raise' or 'null', not 'ignore'"),
    # A mode that only begins with a known one.
    (lambda: cc.krn_org([], errors="nullable"), ValueError,
     "errors must be 'raise' or 'null', not 'nullable'"),
    (lambda: cc.krn_org([], errors=None), TypeError, "'None' is not an instance of 'str'"),
    (lambda: cc.krn_org([], [], errors="null"), TypeError,
     "krn_org() takes 1 positional arguments but 2 were given"),
    (lambda: cc.krn_build([], errors="null"), TypeError,
     "krn_build() missing 4 required positional arguments: 'region', 'org', 'resource_type', "
     "and 'resource_id'"),
    (lambda: cc.krn_org(errors="null", x=[]), TypeError,
     "krn_org() got an unexpected keyword argument 'x'"),
    (lambda: cc.sum_as_string([1], a=[2], errors="raise"), TypeError,
     "sum_as_string() got multiple values for argument 'a'"),
    (lambda: cc.krn_org([]).__arrow_c_array__(None, None), TypeError,
     "__arrow_c_array__() takes 1 positional arguments but 2 were given"),
    (lambda: cc.krn_org([]).__arrow_c_array__(schema=None), TypeError,
     "__arrow_c_array__() got an unexpected keyword argument 'schema'"),
    (lambda: cc.krn_org([]).__arrow_c_stream__(None, requested_schema=None), TypeError,
     "__arrow_c_stream__() got multiple values for argument 'requested_schema'"),
])
def test_a_wrong_call_raises_before_any_row_is_read(call, exception, message):
    with pytest.raises(exception) as caught:
        call()
    assert caught.value.args == (message,)


def test_keywords_bind_in_any_order_with_errors_among_them():
    fields = columns_of([("iam", "", "", "project", U), ("iam", "", "", "x/y", U)])
    names = ("service", "region", "org", "resource_type", "resource_id")
    by_keyword = cc.krn_build(errors="null", **dict(reversed(list(zip(names, fields)))))
    assert by_keyword.to_pylist() == cc.krn_build(*fields, errors="null").to_pylist()
    assert cc.sum_as_string(b=[1], errors="null", a=[2]).to_pylist() == ["3"]


def test_the_list_is_read_once_so_later_changes_do_not_reach_the_result():
    rows = [TYPICAL_KRN, None]
    result = cc.krn_service(rows)
    rows[0] = "changed"
    assert result.to_pylist() == ["object-store", None]


@pytest.mark.parametrize("rows, text", [
    ([], "<TextColumn large_utf8, 0 rows, 0 null>"),
    ([TYPICAL_KRN], "<TextColumn large_utf8, 1 rows, 0 null>"),
    ([None, TYPICAL_KRN, "bad", None], "<TextColumn large_utf8, 4 rows, 3 null>"),
])
def test_the_repr_counts_rows_and_null_rows(rows, text):
    assert repr(cc.krn_org(rows, errors="null")) == text


def test_the_result_type_cannot_be_made_or_subclassed():
    with pytest.raises(TypeError):
        cc.TextColumn()
    with pytest.raises(TypeError):
        type("Sub", (cc.TextColumn,), {})


def test_iteration_makes_one_row_at_a_time_and_keeps_the_column():
    iterator = iter(cc.krn_service([TYPICAL_KRN, None, "bad"], errors="null"))
    assert iter(iterator) is iterator
    assert next(iterator) == "object-store"
    assert list(iterator) == [None, None]
    with pytest.raises(StopIteration):
        next(iterator)


@pytest.mark.parametrize("data, token", [
    (b"\xff", "wrong-field-count"),
    (b"krn:cvl:iam:::project/\xc3", "bad-resource-id"),
    (b"krn:cvl:\xed\xa0\x80:::p/" + U.encode(), "bad-service"),
    (b"krn:cvl:iam:\xc0\xaf::project/" + U.encode(), "bad-region"),
])
def test_bytes_that_are_not_utf8_in_a_utf8_column_are_an_invalid_name(data, token):
    column = HandMade([[data, None]], Counter())
    assert cc.krn_error_kind(column).to_pylist() == [token, None]
    with pytest.raises(ValueError) as caught:
        cc.krn_canonicalize(HandMade([[None, data]], Counter()))
    assert (caught.value.args, caught.value.__notes__) == ((token,), ["at row 1"])
