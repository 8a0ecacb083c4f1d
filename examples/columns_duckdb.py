"""Uses corvalen_columns with DuckDB: on the Arrow column of a query's result, and as SQL
functions over Arrow vectors (corvalen_columns.duckdb), then prints a few rows."""

import duckdb

import corvalen_columns as cc
import corvalen_columns.duckdb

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


# Every function as a SQL function of the same name, and a try_ form of each one that can fail on
# content, which gives null for an invalid name as try_cast does.
corvalen_columns.duckdb.register(connection)

for row in connection.sql("""
        SELECT id, try_krn_canonicalize(name) AS canonical, krn_error_kind(name) AS error
        FROM names ORDER BY id""").fetchall():
    print(row)
