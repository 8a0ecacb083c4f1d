"""The column functions in DuckDB SQL: `register(connection)` creates each as a SQL function over
Arrow vectors, and a `try_` form of each one that can fail on content.

    import corvalen_columns.duckdb
    corvalen_columns.duckdb.register()
    duckdb.sql("SELECT krn_service(name) AS service, count(*) FROM names GROUP BY service")

Needs DuckDB 1.4 or later."""

from corvalen_columns import _engine

duckdb = _engine.require(__name__, "duckdb", minimum=(1, 4))

__all__ = ["register", "names"]

# DuckDB's SQL types by parameter kind. A DOUBLE timestamp needs CAST(... AS BIGINT).
_SQL_TYPES = {"text": "VARCHAR", "int64": "BIGINT", "unix_ms": "BIGINT"}


def _sql_type(kind):
    # duckdb.sqltypes is DuckDB 1.5's name for what 1.4 calls duckdb.typing.
    types = getattr(duckdb, "sqltypes", None) or duckdb.typing
    return getattr(types, _SQL_TYPES[kind])


def _sql_function(name, parameters, function, errors):
    def sql_function(*columns):
        return _engine.call(name, function, columns, errors, {})

    # DuckDB counts the parameters of the function it is given.
    sql_function.__signature__ = _engine.signature(parameters, variadic=False)
    return sql_function


def _definitions():
    """(SQL name, Python function, parameter types) of every function and its try_ form."""
    for name, parameters, _, can_fail, function in _engine.functions():
        types = [_sql_type(kind) for _, kind in parameters]
        yield name, _sql_function(name, parameters, function, "raise"), types
        if can_fail:
            yield "try_" + name, _sql_function(name, parameters, function, "null"), types


def names():
    """The SQL names `register` creates, in table order, each followed by its try_ form."""
    return [name for name, _, _ in _definitions()]


def register(connection=None):
    """Creates every column function as a SQL function on `connection` (DuckDB's default
    connection when None), with the function's own name and parameters, and a try_ form of each
    one that can fail on content.

    Each takes VARCHAR columns, BIGINT for sum_as_string and for mint_uuid7's unix_ms (cast a
    DOUBLE timestamp), and gives VARCHAR. Null rows give null rows. An invalid row fails the
    query with an error naming its token and the failing call; in the try_ form it gives null,
    as try_cast does.

    Calling it again on the same connection replaces the functions it made, and it replaces any
    other Python function of the same name there. Returns the connection."""
    if connection is None:
        connection = duckdb.default_connection()
    varchar = _sql_type("text")
    for name, function, types in _definitions():
        try:
            connection.remove_function(name)
        except duckdb.InvalidInputException:
            pass  # no function of that name yet
        connection.create_function(name, function, types, varchar, type="arrow",
                                   null_handling="special")
    return connection
