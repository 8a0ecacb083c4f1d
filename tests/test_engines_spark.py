"""corvalen_columns inside PySpark in local mode: batches of a DataFrame go through mapInArrow and
an Arrow UDF in separate Python worker processes, and the whole result matches the per-call
functions."""

import os
import sys

import pytest

from engine_rows import TEXT_FUNCTIONS, engine, expected, first_error, java_missing, names

pa = engine("pyarrow")
pyspark_sql = engine("pyspark.sql")

import corvalen_columns as cc  # noqa: E402

ROWS = names(2000, seed=5)

# PySpark warns about any pandas 3 it finds, though these tests hand it no pandas data.
pytestmark = pytest.mark.filterwarnings("ignore:PySpark does not yet fully support pandas")


@pytest.fixture(scope="module")
def spark():
    if java_missing():
        pytest.skip("no Java runtime for Spark (scripts/engines.sh installs default-jre-headless)")
    # The workers run this very interpreter, so that they import the same installed module, and
    # Spark binds to loopback only; the JVM takes both from the environment it starts in.
    saved = {name: os.environ.get(name) for name in ("PYSPARK_PYTHON", "SPARK_LOCAL_IP")}
    os.environ.update(PYSPARK_PYTHON=sys.executable, SPARK_LOCAL_IP="127.0.0.1")
    session = None
    try:
        # Loopback only, no web UI, two local cores, few shuffle partitions.
        session = (
            pyspark_sql.SparkSession.builder.master("local[2]")
            .appName("corvalen-columns-tests")
            .config("spark.driver.host", "127.0.0.1")
            .config("spark.driver.bindAddress", "127.0.0.1")
            .config("spark.ui.enabled", "false")
            .config("spark.ui.showConsoleProgress", "false")
            .config("spark.sql.shuffle.partitions", "2")
            .config("spark.sql.execution.arrow.maxRecordsPerBatch", "300")
            .getOrCreate()
        )
        session.sparkContext.setLogLevel("ERROR")
        yield session
    finally:
        if session is not None:
            session.stop()
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


@pytest.fixture(scope="module")
def frame(spark):
    # Four partitions by the hash of the id, each handed to a worker in batches of at most 300 rows.
    return spark.createDataFrame(list(enumerate(ROWS)), "id long, name string").repartition(4, "id")


def test_map_in_arrow_over_every_batch(frame):
    functions = list(TEXT_FUNCTIONS)

    def derive(batches):
        # Runs in a Spark worker process: a separate interpreter that imports the module itself.
        import os

        import pyarrow as pa

        import corvalen_columns as cc

        for batch in batches:
            names = batch.column("name")
            columns = [batch.column("id")]
            columns += [pa.array(getattr(cc, function)(names, errors="null"))
                        for function in functions]
            columns.append(pa.array([os.getpid()] * batch.num_rows, pa.int64()))
            yield pa.RecordBatch.from_arrays(columns, ["id", *functions, "pid"])

    schema = ", ".join(["id long", *(f"{function} string" for function in functions), "pid long"])
    result = sorted(frame.mapInArrow(derive, schema).collect(), key=lambda row: row["id"])
    assert [row["id"] for row in result] == list(range(len(ROWS)))
    for function in functions:
        assert [row[function] for row in result] == expected(function, ROWS), function
    pids = {row["pid"] for row in result}
    assert os.getpid() not in pids


def test_arrow_udf_in_a_select(frame):
    functions = pytest.importorskip("pyspark.sql.functions")
    if not hasattr(functions, "arrow_udf"):
        pytest.skip("this PySpark has no arrow_udf (PySpark 4.1 and later have it)")

    @functions.arrow_udf("string")
    def cedar_type(names: pa.Array) -> pa.Array:
        return pa.array(cc.krn_cedar_entity_type(names, errors="null"))

    result = frame.select("id", cedar_type("name").alias("cedar")).orderBy("id").collect()
    assert [row["cedar"] for row in result] == expected("krn_cedar_entity_type", ROWS)


def test_an_invalid_row_fails_the_job_with_its_token(spark):
    rows = ROWS[:50]
    row, token = first_error("krn_service", rows)

    def strict(batches):
        import pyarrow as pa

        import corvalen_columns as cc

        for batch in batches:
            yield pa.RecordBatch.from_arrays([pa.array(cc.krn_service(batch.column("name")))],
                                             ["service"])

    small = spark.createDataFrame([(name,) for name in rows], "name string").coalesce(1)
    with pytest.raises(Exception) as caught:
        small.mapInArrow(strict, "service string").collect()
    message = str(caught.value)
    assert f"ValueError: {token}" in message and f"at row {row}" in message
