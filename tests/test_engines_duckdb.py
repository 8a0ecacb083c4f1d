"""corvalen_columns with DuckDB: a query's result column passed straight in, and a Python function
over Arrow columns called from SQL, row for row as the per-call functions give them."""

import pytest

from engine_rows import TEXT_FUNCTIONS, engine, expected, names

duckdb = engine("duckdb")
pa = engine("pyarrow")

import corvalen_columns as cc  # noqa: E402

ROWS = names(3000, seed=3)


@pytest.fixture
def connection():
    with duckdb.connect() as connection:
        rows = pa.table({"id": pa.array(range(len(ROWS)), pa.int32()), "name": ROWS})
        connection.register("rows", rows)
        connection.execute("CREATE TABLE names AS SELECT * FROM rows")
        connection.unregister("rows")
        yield connection


# DuckDB hands strings over as utf8 by default, as utf8_view when asked to, and as large_utf8
# with large buffers.
EXPORTS = {
    "utf8": [],
    "utf8_view": ["SET arrow_output_version = '1.5'", "SET produce_arrow_string_view = true"],
    "large_utf8": ["SET arrow_large_buffer_size = true"],
}
ARROW_TYPES = {"utf8": pa.utf8(), "utf8_view": pa.string_view(), "large_utf8": pa.large_utf8()}


@pytest.mark.parametrize("export", EXPORTS)
def test_query_result_passed_straight_in(connection, export):
    for setting in EXPORTS[export]:
        connection.execute(setting)
    column = connection.sql("SELECT name FROM names ORDER BY id").to_arrow_table().column("name")
    assert column.type == ARROW_TYPES[export]
    for function in TEXT_FUNCTIONS:
        assert getattr(cc, function)(column, errors="null").to_pylist() == expected(function, ROWS)


def _register(connection, function, errors):
    # "special" null handling hands null rows to the function and takes the null rows it
    # returns; the default would drop null rows on the way in and refuse null rows coming out.
    batch = getattr(cc, function)
    connection.create_function(function, lambda column: batch(column, errors=errors),
                               [duckdb.sqltypes.VARCHAR], duckdb.sqltypes.VARCHAR, type="arrow",
                               null_handling="special")


def test_python_function_over_arrow_columns_inside_sql(connection):
    for function in TEXT_FUNCTIONS:
        _register(connection, function, "null")
    calls = ", ".join(f"{function}(name)" for function in TEXT_FUNCTIONS)
    # DuckDB calls the function once per vector of rows; the query is filtered and sorted around it.
    result = connection.sql(
        f"SELECT id, {calls} FROM names WHERE id % 7 <> 3 ORDER BY id DESC").fetchall()
    ids = [number for number in range(len(ROWS)) if number % 7 != 3][::-1]
    assert [row[0] for row in result] == ids
    for position, function in enumerate(TEXT_FUNCTIONS, start=1):
        want = expected(function, [ROWS[number] for number in ids])
        assert [row[position] for row in result] == want, function


def test_aggregate_over_a_derived_column(connection):
    _register(connection, "krn_error_kind", "null")
    counts = dict(connection.sql(
        "SELECT krn_error_kind(name) AS kind, count(*) FROM names GROUP BY kind").fetchall())
    kinds = expected("krn_error_kind", ROWS)
    assert counts == {kind: kinds.count(kind) for kind in set(kinds)}


def test_an_invalid_row_fails_the_query_with_its_token(connection):
    _register(connection, "krn_resource_id", "raise")
    # The rows up to the first invalid one hold no other invalid row, whatever order DuckDB
    # takes them in.
    first, token = next((number, kind) for number, kind in
                        enumerate(expected("krn_error_kind", ROWS)) if kind)
    with pytest.raises(duckdb.Error) as caught:
        connection.sql(f"SELECT krn_resource_id(name) FROM names WHERE id <= {first}").fetchall()
    assert f"ValueError: {token}" in str(caught.value)
