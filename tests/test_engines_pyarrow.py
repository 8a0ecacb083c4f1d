"""corvalen_columns over pyarrow columns of every string layout, row for row as the per-call
functions give them."""

import pytest

from engine_rows import (INVALID, TEXT_FUNCTIONS, assert_raised_at, engine, expected, first_error,
                         names)

pa = engine("pyarrow")
pq = pytest.importorskip("pyarrow.parquet", reason="this pyarrow build has no Parquet support")

import corvalen_columns as cc  # noqa: E402

ROWS = names(300, seed=1)


def _chunked(rows, arrow_type):
    # Uneven chunks, one of them empty, so that row numbers must run across chunk borders.
    cuts = [0, 7, 7, 120, len(rows)]
    return pa.chunked_array([pa.array(rows[a:b], arrow_type) for a, b in zip(cuts, cuts[1:])],
                            arrow_type)


def _sliced(rows, arrow_type):
    # A slice starts at a non-zero offset into its buffers.
    return pa.array([None] * 5 + rows + ["tail"], arrow_type).slice(5, len(rows))


def _sliced_chunks(rows, arrow_type):
    return _chunked(["head"] * 3 + rows, arrow_type).slice(3)


LAYOUTS = {
    "utf8": lambda rows: pa.array(rows, pa.utf8()),
    "large_utf8": lambda rows: pa.array(rows, pa.large_utf8()),
    "utf8_view": lambda rows: pa.array(rows, pa.string_view()),
    "dictionary": lambda rows: pa.array(rows, pa.utf8()).dictionary_encode(),
    "large-dictionary": lambda rows: pa.array(rows, pa.large_utf8()).dictionary_encode(),
    "chunked-utf8": lambda rows: _chunked(rows, pa.utf8()),
    "chunked-utf8_view": lambda rows: _chunked(rows, pa.string_view()),
    "slice-utf8": lambda rows: _sliced(rows, pa.utf8()),
    "slice-large_utf8": lambda rows: _sliced(rows, pa.large_utf8()),
    "slice-utf8_view": lambda rows: _sliced(rows, pa.string_view()),
    "slice-of-chunks": lambda rows: _sliced_chunks(rows, pa.utf8()),
    "slice-dictionary": lambda rows: pa.array(["x"] * 4 + rows, pa.utf8()).dictionary_encode()
    .slice(4),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
def test_every_row_of_every_layout(function, layout):
    column = LAYOUTS[layout](ROWS)
    result = getattr(cc, function)(column, errors="null")
    want = expected(function, ROWS)
    assert result.to_pylist() == want
    array = pa.array(result)
    assert array.type == pa.large_utf8() and array.to_pylist() == want
    assert pa.chunked_array(result).to_pylist() == want


@pytest.mark.parametrize("layout", ["utf8", "chunked-utf8", "slice-utf8", "slice-of-chunks",
                                    "dictionary", "utf8_view"])
def test_first_invalid_row_raises_with_its_row_over_the_whole_input(layout):
    # The first invalid row lies past the first chunk, so its number counts earlier chunks too.
    rows = [None if row in INVALID else row for row in ROWS[:130]] + ROWS[130:]
    row, token = first_error("krn_org", rows)
    assert row >= 130
    with pytest.raises(ValueError) as caught:
        cc.krn_org(LAYOUTS[layout](rows))
    assert_raised_at(caught.value, row, token)


def test_build_from_five_columns_of_different_layouts():
    fields = [["object-store", "iam", None, "iam", "key-vault", "BAD"],
              ["eu-west-1", "", "", "EU", "us-east-2", ""],
              ["0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "", "", "", "", ""],
              ["bucket", "project", "project", "project", "secret", "x"],
              ["01234567-89aB-CdEf-FeDc-bA9876543210", "9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
               "9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70", "9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
               "not-a-uuid", "9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"]]
    columns = [LAYOUTS[layout](field) for layout, field in
               zip(["utf8", "large_utf8", "utf8_view", "dictionary", "chunked-utf8"], fields)]
    assert cc.krn_build(*columns, errors="null").to_pylist() == expected("krn_build", *fields)
    with pytest.raises(ValueError) as caught:
        cc.krn_build(*columns)
    assert_raised_at(caught.value, *first_error("krn_build", *fields))


ENTROPY = ["0123456789abcdef0123", "ffffffffffffffffffff", None, "0123456789ABCDEF0123",
           "00000000000000000000", "0123", "fedcba9876543210fedc"]


@pytest.mark.parametrize("unix_ms", [
    pa.array([1700000000000, 0, 5, 1, 2**48 + 3, None, 2**47], pa.int64()),
    pa.array([1700000000000.0, 0.0, 5.0, 1.5, -1.0, float("nan"), 2.0**47], pa.float64()),
    pa.chunked_array([[1700000000000, 0], [5, None, 7], [], [8, 9]], pa.int64()),
], ids=["int64", "float64", "chunked-int64"])
def test_mint_from_timestamp_columns(unix_ms):
    times = unix_ms.to_pylist()
    assert cc.mint_uuid7(unix_ms, pa.array(ENTROPY), errors="null").to_pylist() == expected(
        "mint_uuid7", times, ENTROPY)
    with pytest.raises(ValueError) as caught:
        cc.mint_uuid7(unix_ms, pa.array(ENTROPY))
    assert_raised_at(caught.value, *first_error("mint_uuid7", times, ENTROPY))


@pytest.mark.parametrize("unix_ms", [1700000000000, 1700000000000.0])
def test_mint_with_one_timestamp_for_every_row(unix_ms):
    result = cc.mint_uuid7(unix_ms, pa.array(ENTROPY, pa.large_utf8()), errors="null")
    assert result.to_pylist() == expected("mint_uuid7", unix_ms, ENTROPY)


def test_sum_of_int64_columns():
    a = [2**63 - 1, -5, None, 0, -(2**63)]
    b = [1, 7, 3, None, -1]
    result = cc.sum_as_string(pa.array(a, pa.int64()), pa.chunked_array([b[:2], b[2:]], pa.int64()))
    assert result.to_pylist() == expected("sum_as_string", a, b)


def test_parquet_file_written_and_read_back(tmp_path):
    # Small row groups make the column read back a chunked array, once plain and once as a
    # dictionary, as Parquet readers commonly hand string columns over.
    path = tmp_path / "names.parquet"
    pq.write_table(pa.table({"name": pa.array(ROWS, pa.utf8())}), path, row_group_size=64)
    for read_dictionary in (None, ["name"]):
        column = pq.read_table(path, read_dictionary=read_dictionary).column("name")
        assert column.num_chunks > 1
        assert pa.types.is_dictionary(column.type) == (read_dictionary is not None)
        for function in ("krn_canonicalize", "krn_error_kind", "krn_cedar_entity_type"):
            assert getattr(cc, function)(column, errors="null").to_pylist() == expected(
                function, ROWS)
    # The results written into a new file read back unchanged.
    out = tmp_path / "canonical.parquet"
    pq.write_table(pa.table({"canonical": cc.krn_canonicalize(column, errors="null")}), out)
    assert pq.read_table(out).column("canonical").to_pylist() == expected("krn_canonicalize", ROWS)


def test_results_take_the_types_of_a_given_schema():
    # A result is built as the type a table's schema names, so that it joins tables of that
    # schema without a cast.
    names = pa.array(ROWS, pa.utf8())
    schema = pa.schema([("name", pa.utf8()), ("service", pa.utf8()), ("org", pa.string_view())])
    table = pa.table({"name": names, "service": cc.krn_service(names, errors="null"),
                      "org": cc.krn_org(names, errors="null")}, schema=schema)
    assert table.schema == schema
    table.validate(full=True)
    assert table.column("service").to_pylist() == expected("krn_service", ROWS)
    assert table.column("org").to_pylist() == expected("krn_org", ROWS)
    both = pa.concat_tables([table, table.slice(7, 50)])
    both.validate(full=True)
    assert both.column("org").to_pylist() == (expected("krn_org", ROWS) +
                                               expected("krn_org", ROWS)[7:57])
