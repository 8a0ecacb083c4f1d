"""A Spark driver program run by tests/test_engines_spark_cluster.py in a process of its own: it
runs corvalen_columns through mapInArrow on a standalone cluster, from an interpreter that does
not have the module, and writes what the executors gave back as JSON.

    python spark_cluster_job.py classic INPUT OUTPUT               (under spark-submit)
    python spark_cluster_job.py connect INPUT OUTPUT URL ARCHIVE   (a Spark Connect client)
    python spark_cluster_job.py register INPUT OUTPUT              (under spark-submit)

INPUT holds {"names": [...], "functions": [...], "partitions": n}. OUTPUT gets {"rows": [[id,
result of each function..., pid, working directory, module file], ...], "error": the message of
the job that must fail}; in register mode, from a driver that has the module, {"groups":
[[service, count], ...]} of a GROUP BY over the SQL function that
corvalen_columns.spark.register made. The task functions are defined here, in the script the driver runs, so
that they are pickled by value: the executors could not import a module of the tests."""

import importlib.util
import json
import sys


def rows_and_error(spark, names, functions, partitions):
    """Runs the mapInArrow job and the job that must fail, and gives their results."""

    def derive(batches):
        # Runs in an executor's Python worker: the module comes from the shipped environment.
        import os

        import pyarrow as pa

        import corvalen_columns as cc

        for batch in batches:
            column = batch.column("name")
            count = batch.num_rows
            columns = [batch.column("id")]
            columns += [pa.array(getattr(cc, function)(column, errors="null"))
                        for function in functions]
            columns += [pa.array([os.getpid()] * count, pa.int64()),
                        pa.array([os.getcwd()] * count), pa.array([cc.__file__] * count)]
            yield pa.RecordBatch.from_arrays(columns, ["id", *functions, "pid", "cwd", "file"])

    def strict(batches):
        import pyarrow as pa

        import corvalen_columns as cc

        for batch in batches:
            yield pa.RecordBatch.from_arrays([pa.array(cc.krn_service(batch.column("name")))],
                                             ["service"])

    frame = spark.createDataFrame(list(enumerate(names)), "id long, name string")
    schema = ", ".join(["id long", *(f"{function} string" for function in functions),
                        "pid long", "cwd string", "file string"])
    result = frame.repartition(partitions).mapInArrow(derive, schema).collect()
    rows = sorted((list(row) for row in result), key=lambda row: row[0])

    # Fifty rows in one partition, so that the failing row's number is its place in the list.
    small = spark.createDataFrame([(name,) for name in names[:50]], "name string").coalesce(1)
    try:
        small.mapInArrow(strict, "service string").collect()
        error = None
    except Exception as caught:  # noqa: BLE001 - the test judges whatever the driver saw
        error = f"{type(caught).__name__}: {caught}"
    return rows, error


def registered_groups(spark, names, partitions):
    """GROUP BY over a SQL function that register() made in the driver; the executors run it
    with the module of their shipped environment."""
    import corvalen_columns.spark

    corvalen_columns.spark.register(spark)
    frame = spark.createDataFrame([(name,) for name in names], "name string")
    frame.repartition(partitions).createOrReplaceTempView("names")
    groups = spark.sql("SELECT try_krn_service(name) AS service, count(*) AS n FROM names "
                       "GROUP BY service").collect()
    return sorted(([row["service"], row["n"]] for row in groups), key=repr)


def main():
    mode, input_path, output_path = sys.argv[1:4]
    # The point of the mapInArrow test: the driver has pyspark but not the module, so only the
    # shipped environment can give it to the executors. register() runs in the driver, which
    # needs the module for it.
    if mode != "register" and importlib.util.find_spec("corvalen_columns") is not None:
        sys.exit("corvalen_columns is importable in the driver; the test would prove nothing")
    with open(input_path) as file:
        given = json.load(file)

    from pyspark.sql import SparkSession

    if mode in ("classic", "register"):
        # spark-submit gives the master, the archive and PYSPARK_PYTHON.
        spark = SparkSession.builder.getOrCreate()
    else:
        url, archive = sys.argv[4:6]
        spark = SparkSession.builder.remote(url).getOrCreate()
        # What a Connect user controls: the archive, unpacked beside the session's Python workers
        # on every executor, and the interpreter those workers run.
        spark.addArtifacts(f"{archive}#environment", archive=True)
        spark.conf.set("spark.sql.execution.pyspark.python", "./environment/bin/python")
    try:
        if mode == "register":
            result = {"groups": registered_groups(spark, given["names"], given["partitions"])}
        else:
            rows, error = rows_and_error(spark, given["names"], given["functions"],
                                         given["partitions"])
            result = {"rows": rows, "error": error}
    finally:
        spark.stop()
    with open(output_path, "w") as file:
        json.dump(result, file)


if __name__ == "__main__":
    main()
