"""The column functions over pyarrow arrays and chunked arrays: every string layout, offsets,
chunks, dictionaries and nulls give what the same rows give as a list; results go back to Arrow."""

import pytest

import corvalen_columns as cc
from columns_cases import ALL_FUNCTIONS, TEXT_ROWS, columns_of, rows_of
from surface import TYPICAL_CANONICAL, TYPICAL_KRN

pa = pytest.importorskip("pyarrow", reason="pyarrow has no wheel for this interpreter")

STRING_TYPES = {
    "utf8": pa.string(),
    "large_utf8": pa.large_string(),
    "utf8_view": pa.string_view(),
}


def as_arrow(column, shape, string_type):
    """One list column as an Arrow object of the given shape."""
    if column and all(value is None or isinstance(value, (int, float)) for value in column):
        kind = pa.float64() if any(isinstance(v, float) for v in column) else pa.int64()
        array = pa.array(column, type=kind)
    else:
        array = pa.array(column, type=string_type)
    if shape == "array":
        return array
    if shape == "sliced":
        # The same rows seen through an offset into longer buffers.
        padding = pa.array([None, "pad"] if pa.types.is_string(array.type) or
                           pa.types.is_large_string(array.type) or
                           pa.types.is_string_view(array.type) else [None, 7], type=array.type)
        return pa.concat_arrays([padding, array, padding]).slice(2, len(array))
    if shape == "chunks":
        cut = len(array) // 3
        return pa.chunked_array([array[:cut], array[cut:cut], array[cut:]], type=array.type)
    if shape == "dictionary":
        return array.dictionary_encode() if array.type == string_type else array
    if shape == "dictionary-chunks":
        # Each chunk with a dictionary of its own, nulls among the rows; the last ends sliced.
        # The first chunk is short, so that the first invalid row lies in a later one.
        encode = (lambda a: a.dictionary_encode()) if array.type == string_type else (lambda a: a)
        cut = max(1, len(array) // 5)
        chunks = [encode(array[:cut]), encode(array[cut:cut]),
                  encode(pa.concat_arrays([array[cut:], array[:2]]))[:len(array) - cut]]
        return pa.chunked_array(chunks, type=chunks[0].type)
    raise AssertionError(shape)


# pyarrow cannot dictionary-encode utf8_view, so those pairs are left out.
LAYOUTS = [(string_type, shape) for string_type in STRING_TYPES
           for shape in ("array", "sliced", "chunks", "dictionary", "dictionary-chunks")
           if string_type != "utf8_view" or not shape.startswith("dictionary")]


def outcome(function, columns, **keywords):
    """A call's rows, or the exception it raised with its arguments and notes."""
    try:
        return function(*columns, **keywords).to_pylist()
    except ValueError as error:
        return type(error), error.args, getattr(error, "__notes__", None)


@pytest.mark.parametrize("string_type, shape", LAYOUTS, ids=[f"{t}-{s}" for t, s in LAYOUTS])
@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_every_layout_gives_what_the_list_gives(name, string_type, shape):
    columns = columns_of(rows_of(name))
    function = getattr(cc, name)
    arrow = [as_arrow(column, shape, STRING_TYPES[string_type]) for column in columns]
    assert function(*arrow, errors="null").to_pylist() == \
        function(*columns, errors="null").to_pylist()
    # The first invalid row is named by its row over the whole column, whatever the chunks.
    assert outcome(function, arrow) == outcome(function, columns)


def test_chunked_columns_of_different_layouts_line_up_by_row():
    fields = columns_of(rows_of("krn_build"))
    expected = cc.krn_build(*fields, errors="null").to_pylist()
    mixed = [pa.chunked_array([pa.array(c[:k], pa.string()), pa.array(c[k:], pa.string())])
             for k, c in enumerate(fields)]
    assert cc.krn_build(*mixed, errors="null").to_pylist() == expected


def test_a_row_error_counts_rows_over_all_chunks():
    chunks = pa.chunked_array([[TYPICAL_KRN] * 3, [], [TYPICAL_KRN, "bad", TYPICAL_KRN]])
    with pytest.raises(ValueError) as caught:
        cc.krn_canonicalize(chunks)
    assert (caught.value.args, caught.value.__notes__) == (("wrong-field-count",), ["at row 4"])


def test_a_dictionary_row_error_names_the_row_not_the_dictionary_entry():
    array = pa.DictionaryArray.from_arrays(pa.array([0, 0, None, 1, 0]),
                                           pa.array([TYPICAL_KRN, ""]))
    with pytest.raises(ValueError) as caught:
        cc.krn_canonicalize(array)
    assert (caught.value.args, caught.value.__notes__) == (("empty",), ["at row 3"])
    # An entry that no row points at is never reported.
    unused = pa.DictionaryArray.from_arrays(pa.array([0, None]), pa.array([TYPICAL_KRN, ""]))
    assert cc.krn_canonicalize(unused).to_pylist() == [TYPICAL_CANONICAL, None]


def test_a_null_dictionary_entry_gives_a_null_row():
    array = pa.DictionaryArray.from_arrays(pa.array([1, 0, 1], type=pa.int8()),
                                           pa.array([TYPICAL_KRN, None]))
    assert cc.krn_service(array).to_pylist() == [None, "object-store", None]


@pytest.mark.parametrize("data", [b"\xff", b"krn:cvl:iam:::project/\xc3", b"\xed\xa0\x80",
                                  b"krn:cvl:\x00:::p/" + b"0" * 36])
def test_bytes_that_are_not_utf8_are_an_invalid_name_never_a_crash(data):
    # pyarrow refuses to build such a utf8 array itself, so the bytes come in as binary and are
    # viewed as utf8 without validation.
    array = pa.array([data], type=pa.binary()).view(pa.string())
    kinds = cc.krn_error_kind(array).to_pylist()
    assert kinds[0] in {"wrong-field-count", "bad-resource-path", "bad-service", "bad-resource-id"}
    assert cc.krn_canonicalize(array, errors="null").to_pylist() == [None]


@pytest.mark.parametrize("value, found", [
    (pa.array([b"x"]), "binary"),
    (pa.array([b"x"], type=pa.large_binary()), "large_binary"),
    (pa.array([1], type=pa.int32()), "int32"),
    (pa.array([[1]]), "list"),
    (pa.table({"s": [TYPICAL_KRN]}), "struct"),
    (pa.record_batch({"s": [TYPICAL_KRN]}), "struct"),
    (pa.array([b"x"]).dictionary_encode(), "dictionary<int32, binary>"),
])
def test_a_column_of_another_arrow_type_names_the_parameter_and_the_type(value, found):
    with pytest.raises(TypeError) as caught:
        cc.krn_org(value)
    assert caught.value.args == (
        "krn_org() argument 's' must be a utf8, large_utf8, utf8_view or dictionary-encoded "
        f"string column, not Arrow type {found}",)


@pytest.mark.parametrize("call, message", [
    (lambda: cc.sum_as_string(pa.array([1.5]), [1]),
     "sum_as_string() argument 'a' must be an int64 column, not Arrow type float64"),
    (lambda: cc.sum_as_string([1], pa.array(["1"])),
     "sum_as_string() argument 'b' must be an int64 column, not Arrow type utf8"),
    # Dictionary-encoded numbers are not a number column.
    (lambda: cc.sum_as_string(pa.DictionaryArray.from_arrays(pa.array([0], pa.int64()),
                                                             pa.array([5], pa.int64())), [1]),
     "sum_as_string() argument 'a' must be an int64 column, not Arrow type "
     "dictionary<int64, int64>"),
    (lambda: cc.mint_uuid7(pa.array([1], type=pa.int32()), ["0" * 20]),
     "mint_uuid7() argument 'unix_ms' must be an int64 or float64 column, not Arrow type int32"),
    (lambda: cc.mint_uuid7(0, pa.array([0])),
     "mint_uuid7() argument 'rand_hex' must be a utf8, large_utf8, utf8_view or "
     "dictionary-encoded string column, not Arrow type int64"),
])
def test_a_numeric_parameter_names_the_types_it_takes(call, message):
    with pytest.raises(TypeError) as caught:
        call()
    assert caught.value.args == (message,)


def test_the_result_is_large_utf8_through_both_protocols():
    result = cc.krn_canonicalize(pa.array([TYPICAL_KRN, None, "bad"]), errors="null")
    array = pa.array(result)
    chunked = pa.chunked_array(result)
    assert array.type == pa.large_string() and chunked.type == pa.large_string()
    assert array.to_pylist() == chunked.to_pylist() == [TYPICAL_CANONICAL, None, None]
    assert array.null_count == 2
    array.validate(full=True)


def test_exports_share_the_result_buffers():
    result = cc.krn_canonicalize([TYPICAL_KRN] * 4)
    first, second = pa.array(result), pa.chunked_array(result).chunk(0)
    assert first.buffers()[2].address == second.buffers()[2].address
    del result
    assert first.to_pylist() == second.to_pylist() == [TYPICAL_CANONICAL] * 4


def test_a_result_feeds_another_function():
    services = cc.krn_service(cc.krn_canonicalize(pa.array([TYPICAL_KRN, None])))
    assert services.to_pylist() == ["object-store", None]


# A result whose rows are 1 to 19 bytes long, inline in a view and not, with nulls.
SUMS = [10**k for k in range(19)] + [None, 5, None]
SUM_ROWS = [None if a is None else str(a + 1) for a in SUMS]

# The type requested, and the type given: utf8 and utf8_view are met, anything else declined.
REQUESTS = {
    "utf8": (pa.string(), pa.string()),
    "utf8_view": (pa.string_view(), pa.string_view()),
    "large_utf8": (pa.large_string(), pa.large_string()),
    "binary": (pa.binary(), pa.large_string()),
    "int32": (pa.int32(), pa.large_string()),
    "dictionary": (pa.dictionary(pa.int32(), pa.string()), pa.large_string()),
    "struct": (pa.struct([("s", pa.string())]), pa.large_string()),
}
SLICES = [(0, len(SUM_ROWS)), (1, 9), (3, 3), (8, 17), (19, len(SUM_ROWS))]


def exported(result, protocol, requested):
    schema = requested.__arrow_c_schema__()
    if protocol == "array":
        return pa.Array._import_from_c_capsule(*result.__arrow_c_array__(schema))
    return pa.ChunkedArray._import_from_c_capsule(result.__arrow_c_stream__(schema))


@pytest.mark.parametrize("protocol", ["array", "stream"])
@pytest.mark.parametrize("request_name", REQUESTS)
def test_a_request_is_met_or_declined_and_every_export_validates(request_name, protocol):
    requested, given = REQUESTS[request_name]
    result = cc.sum_as_string(SUMS, [1] * len(SUMS))
    column = exported(result, protocol, requested)
    del result
    assert column.type == given
    assert column.null_count == 2
    column.validate(full=True)
    assert column.to_pylist() == SUM_ROWS
    for start, stop in SLICES:
        part = column.slice(start, stop - start)
        part.validate(full=True)
        assert part.to_pylist() == SUM_ROWS[start:stop]


@pytest.mark.parametrize("arrow_type", [pa.string(), pa.string_view()], ids=["utf8", "utf8_view"])
def test_pyarrow_builds_a_column_of_the_type_it_is_given(arrow_type):
    result = cc.krn_canonicalize(pa.array([TYPICAL_KRN, None, "bad"]), errors="null")
    rows = [TYPICAL_CANONICAL, None, None]
    array = pa.array(result, type=arrow_type)
    chunked = pa.chunked_array(result, type=arrow_type)
    table = pa.table({"canonical": result}, schema=pa.schema([("canonical", arrow_type)]))
    for column in (array, chunked, table.column("canonical")):
        assert column.type == arrow_type
        column.validate(full=True)
        assert column.to_pylist() == rows


@pytest.mark.parametrize("method", ["__arrow_c_array__", "__arrow_c_stream__"])
@pytest.mark.parametrize("value, found", [
    (5, "'int'"),
    ("utf8", "'str'"),
    (pa.string(), "'DataType'"),
    ("array capsule", "a PyCapsule named 'arrow_array'"),
], ids=["int", "str", "DataType", "other-capsule"])
def test_a_request_that_is_not_a_schema_capsule_is_refused(method, value, found):
    result = cc.krn_service([TYPICAL_KRN])
    if value == "array capsule":
        value = result.__arrow_c_array__()[1]
    for call in (lambda: getattr(result, method)(value),
                 lambda: getattr(result, method)(requested_schema=value)):
        with pytest.raises(TypeError) as caught:
            call()
        assert caught.value.args == (
            f"{method}() argument 'requested_schema' must be a PyCapsule named 'arrow_schema' or "
            f"None, not {found}",)
    # None is no request.
    assert pa.array(result).type == pa.large_string()
    assert pa.Array._import_from_c_capsule(*result.__arrow_c_array__(None)).type == \
        pa.large_string()
