"""Runs corvalen_columns inside Spark (local mode, on loopback): each batch of a DataFrame of
resource names goes through mapInArrow in a Python worker process. Prints a few rows."""

import os
import sys

from pyspark.sql import SparkSession

# The workers run this interpreter, which has the module installed; Spark binds to loopback only.
os.environ.setdefault("PYSPARK_PYTHON", sys.executable)
os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")

spark = (SparkSession.builder.master("local[2]").appName("corvalen-columns-example")
         .config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
         .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
         .getOrCreate())
spark.sparkContext.setLogLevel("ERROR")

names = spark.createDataFrame([
    (1, "krn:cvl:object-store:eu-west-1::bucket/01234567-89AB-CDEF-FEDC-BA9876543210"),
    (2, "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"),
    (3, "krn:cvl:iam:EU::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"),
    (4, None),
], "id long, name string")


def derive(batches):
    """Runs in the workers, on pyarrow RecordBatches; invalid names give nulls."""
    import pyarrow as pa

    import corvalen_columns as cc

    for batch in batches:
        names = batch.column("name")
        yield pa.RecordBatch.from_arrays(
            [batch.column("id"), pa.array(cc.krn_canonicalize(names, errors="null")),
             pa.array(cc.krn_cedar_entity_type(names, errors="null")),
             pa.array(cc.krn_error_kind(names, errors="null"))],
            ["id", "canonical", "cedar_type", "error"])


try:
    result = names.mapInArrow(derive, "id long, canonical string, cedar_type string, error string")
    for row in result.orderBy("id").collect():
        print(row)
finally:
    spark.stop()
