"""The column functions in Spark SQL: `register(spark)` creates each as an Arrow UDF of the
session, and a `try_` form of each one that can fail on content, and gives them back for
`select`.

    import corvalen_columns.spark
    udfs = corvalen_columns.spark.register(spark)
    spark.sql("SELECT krn_service(name) AS service, count(*) FROM names GROUP BY service")
    frame.select(udfs["try_krn_org"]("name"))

Needs PySpark 4.1 or later, the first with Arrow UDFs, on the driver and, with the wheel, wherever
Spark runs Python workers. An invalid row fails the task with a PythonException whose message
names its token and the failing call; in the try_ form it gives null."""

from corvalen_columns import _engine

_engine.require(__name__, "pyspark", minimum=(4, 1))
functions = _engine.require(__name__, "pyspark.sql.functions", package="pyspark")
pa = _engine.require(__name__, "pyarrow")
if not hasattr(functions, "arrow_udf"):
    raise ImportError(f"{__name__} needs pyspark 4.1 or later, the first with Arrow UDFs: "
                      "pip install 'pyspark>=4.1'")

__all__ = ["register"]

# Spark resolves a built-in function before a temporary one of the same name, so a name of
# Spark's own would call Spark's function. Every name here starts with krn_, try_krn_, mint_,
# try_mint_ or sum_as_: none of Spark's built-ins does, and register() checks that it stays so.
_BUILTIN_CLASSES = "org.apache.spark.sql.catalyst."


def _widened(column, kind):
    """An int column (Spark's int for a literal like 3) as the int64 a number parameter takes; an
    Arrow UDF declares no parameter types, so Spark casts nothing itself."""
    if kind != "text" and pa.types.is_integer(column.type) and column.type != pa.int64():
        return column.cast(pa.int64())
    return column


def _udf_function(name, parameters, function, errors):
    kinds = [kind for _, kind in parameters]

    def udf_function(*columns):
        columns = [_widened(column, kind) for column, kind in zip(columns, kinds)]
        return pa.array(_engine.call(name, function, columns, errors, {}))

    # Spark reads an Arrow UDF's kind from its signature and type hints: arrays in, an array out.
    udf_function.__name__ = udf_function.__qualname__ = name if errors == "raise" else "try_" + name
    signature = _engine.signature(parameters, variadic=False)
    udf_function.__signature__ = signature.replace(
        parameters=[p.replace(annotation=pa.Array) for p in signature.parameters.values()],
        return_annotation=pa.Array)
    udf_function.__annotations__ = {p: pa.Array for p, _ in parameters} | {"return": pa.Array}
    return udf_function


def _is_builtin(spark, name):
    try:
        found = spark.catalog.getFunction(name)
    except Exception:  # AnalysisException: no function of that name
        return False
    # A built-in names its expression class; a function registered from Python names the
    # registration's own lambda instead.
    return (found.className or "").startswith(_BUILTIN_CLASSES)


def register(spark):
    """Registers every column function, and the try_ form of each one that can fail on content,
    as an Arrow UDF of the session `spark`, for SQL and for DataFrame.select. Gives a dict from
    each name to its UDF.

    Text parameters take string columns; sum_as_string bigint ones, and mint_uuid7's unix_ms a
    bigint or double. Each gives a string. Null rows give null rows; an invalid row fails the
    job, or gives null in the try_ form. Registering again replaces the session's functions of
    these names. Raises ValueError if Spark has a built-in of one of these names."""
    made = {}
    for name, parameters, _, can_fail, function in _engine.functions():
        forms = [(name, "raise")] + [("try_" + name, "null")] * can_fail
        for registered, errors in forms:
            if _is_builtin(spark, registered):
                raise ValueError(f"Spark has a built-in function named {registered!r}, which SQL "
                                 "would call instead")
            udf = functions.arrow_udf(_udf_function(name, parameters, function, errors), "string")
            made[registered] = spark.udf.register(registered, udf)
    return made
