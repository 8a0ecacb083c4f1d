"""Uses corvalen_columns with DuckDB: on the Arrow column of a query's result, and as a SQL
function over Arrow vectors, then prints a few rows."""

import duckdb
from duckdb.sqltypes import VARCHAR

import corvalen_columns as cc

connection = duckdb.connect()
connection.execute("""
    CREATE TABLE names AS SELECT * FROM (VALUES
        (1, 'krn:cvl:object-store:eu-west-1::bucket/01234567-89AB-CDEF-FEDC-BA9876543210'),
        (2, 'krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70'),
        (3, 'krn:cvl:iam:EU::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70'),
        (4, NULL)) AS t(id, name)
""")

# A query's result column, handed over as Arrow.
column = connection.sql("SELECT name FROM names ORDER BY id").to_arrow_table().column("name")
print(cc.krn_service(column, errors="null").to_pylist())



def register(function):
    """A SQL function that DuckDB calls with an Arrow vector of rows at a time. "special" null
    handling passes null rows in and lets null rows (the invalid names) come out."""
    connection.create_function(function.__name__, lambda names: function(names, errors="null"),
                               [VARCHAR], VARCHAR, type="arrow", null_handling="special")


register(cc.krn_canonicalize)
register(cc.krn_error_kind)

for row in connection.sql("""
        SELECT id, krn_canonicalize(name) AS canonical, krn_error_kind(name) AS error
        FROM names ORDER BY id""").fetchall():
    print(row)
