"""corvalen_columns.duckdb: the SQL functions and their try_ forms, row for row as the per-call
functions give them, over several vectors, chunks and slices, and registered again."""

import pytest

from engine_rows import engine
from integration_rows import (ALL_FUNCTIONS, CAN_FAIL, KINDS, columns_and_expected,
                              failure_messages)

duckdb = engine("duckdb")
pa = engine("pyarrow")

import corvalen_columns.duckdb as kd  # noqa: E402

ARROW_TYPES = {"text": pa.string(), "int64": pa.int64(), "unix_ms": pa.int64()}


@pytest.fixture
def connection():
    connection = duckdb.connect()
    kd.register(connection)
    yield connection
    connection.close()


def rows_for_sql(name):
    """The function's columns and expected rows, as DuckDB holds them: a BIGINT timestamp, so
    the rows of fractional or non-finite ones are left out."""
    columns, expected = columns_and_expected(name)
    keep = [all(kind != "unix_ms" or v is None or float(v).is_integer()
                for v, kind in zip(row, KINDS[name])) for row in zip(*columns)]
    columns = [[int(v) if kind == "unix_ms" and v is not None else v
                for v, k in zip(column, keep) if k]
               for column, kind in zip(columns, KINDS[name])]
    return columns, [e for e, k in zip(expected, keep) if k]


def table_of(name, columns, repeat=1, chunks=1):
    table = pa.table({f"c{i}": pa.array(column * repeat, ARROW_TYPES[kind])
                      for i, (column, kind) in enumerate(zip(columns, KINDS[name]))})
    return pa.Table.from_batches(table.to_batches(max_chunksize=-(-len(table) // chunks)))


def call_sql(connection, sql_name, table):
    arguments = ", ".join(table.column_names)
    relation = connection.from_arrow(table)
    return [row[0] for row in
            relation.query("t", f"SELECT {sql_name}({arguments}) FROM t").fetchall()]


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_every_function_and_its_try_form_row_for_row(connection, name):
    columns, expected = rows_for_sql(name)
    # 3000 copies: more than one of DuckDB's 2048-row vectors, in three chunks.
    table = table_of(name, columns, repeat=3000, chunks=3)
    if name in CAN_FAIL:
        assert call_sql(connection, "try_" + name, table) == expected * 3000
    else:
        assert call_sql(connection, name, table) == expected * 3000


@pytest.mark.parametrize("name", CAN_FAIL)
def test_an_invalid_row_fails_the_query_naming_its_token_and_value(connection, name):
    columns, _ = rows_for_sql(name)
    with pytest.raises(duckdb.InvalidInputException) as caught:
        call_sql(connection, name, table_of(name, columns))
    # DuckDB 1.4 adds the Python traceback on lines of its own after the message.
    raised = str(caught.value).partition("ValueError: ")[2].partition("\n")[0]
    assert raised in failure_messages(name, int)
    assert "at row" not in str(caught.value)


def test_a_slice_and_a_group_by_over_a_result(connection):
    columns, expected = rows_for_sql("krn_service")
    names = pa.table({"name": ["head"] * 5 + columns[0]}).slice(5)
    counts = connection.from_arrow(names).query(
        "t", "SELECT try_krn_service(name) AS service, count(*) FROM t GROUP BY service").fetchall()
    assert sorted(counts, key=repr) == sorted(
        ((value, expected.count(value)) for value in set(expected)), key=repr)


def test_a_double_timestamp_is_cast(connection):
    got = connection.sql("SELECT mint_uuid7(CAST(1700000000000.0 AS BIGINT), "
                         "'0123456789abcdef0123')").fetchall()
    assert got == [("018bcfe5-6800-7123-8567-89abcdef0123",)]
    with pytest.raises(duckdb.BinderException):
        connection.sql("SELECT mint_uuid7(1700000000000.5, '0123456789abcdef0123')").fetchall()


def test_register_again_replaces_its_functions_and_others_of_the_same_name():
    connection = duckdb.connect()
    varchar = (getattr(duckdb, "sqltypes", None) or duckdb.typing).VARCHAR
    connection.create_function("krn_org", lambda s: "not ours", [varchar], varchar)
    assert kd.register(connection) is connection
    kd.register(connection)
    assert connection.sql("SELECT krn_org('krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-"
                          "3c1d2b4e6f70'), try_krn_org('x')").fetchall() == [("", None)]
    created = {row[0] for row in connection.sql(
        "SELECT function_name FROM duckdb_functions() WHERE function_type = 'scalar'").fetchall()}
    assert set(kd.names()) <= created


def test_register_without_a_connection_uses_the_default_one():
    kd.register()
    assert duckdb.sql("SELECT krn_region(NULL)").fetchall() == [(None,)]
