"""The integrations part of the engine benchmark: each engine's way to call a column function,
over the same million names as the direct call, timed in the same run and given as ratios."""

from __future__ import annotations

import statistics
import time

import corvalen_columns as cc

FUNCTION = "krn_canonicalize"


def roads(names: list[str]) -> dict[str, dict[str, object]]:
    """Per engine: its roads, each a function of no arguments that computes the whole column.
    The first road of an engine is what its others are divided by."""
    import duckdb
    import polars as pl
    import pyarrow as pa
    import pyarrow.compute as pc

    import corvalen_columns.duckdb as kd
    import corvalen_columns.polars  # noqa: F401 - registers the namespace
    import corvalen_columns.pyarrow as kpa
    from corvalen_columns._view import ViewStream

    direct = getattr(cc, FUNCTION)
    series = pl.Series("name", names)
    frame = series.to_frame()
    array = pa.array(names, pa.string())
    kpa.register()
    connection = duckdb.connect()
    kd.register(connection)
    connection.create_function("echo", lambda s: s, [duckdb.sqltypes.VARCHAR],
                               duckdb.sqltypes.VARCHAR, type="arrow", null_handling="special")
    table = pa.table({"name": array})
    connection.register("names", table)
    measured = {
        "Polars": {
            "direct call + pl.Series of its utf8_view result":
                lambda: pl.Series(ViewStream(direct(series))),
            "Series namespace": lambda: series.krn.canonicalize(),
            "namespace, lazy query (elementwise: Polars splits the column over its threads)":
                lambda: frame.lazy().select(pl.col("name").krn.canonicalize()).collect(),
            "map_batches returning its input (echo), lazy query":
                lambda: frame.lazy().select(pl.col("name").map_batches(
                    lambda s: s, return_dtype=pl.String, is_elementwise=True)).collect(),
        },
        "pyarrow": {
            "direct call": lambda: direct(array),
            "pc.call_function": lambda: pc.call_function(FUNCTION, [array]),
        },
        "DuckDB": {
            "direct call": lambda: direct(array),
            "SQL function returning its input (echo)":
                lambda: connection.sql("SELECT echo(name) FROM names").fetch_arrow_table(),
            "SQL function krn_canonicalize":
                lambda: connection.sql(f"SELECT {FUNCTION}(name) FROM names").fetch_arrow_table(),
        },
    }
    spark = spark_roads(names, direct)
    if spark is not None:
        measured["Spark"] = spark
    return measured


def spark_roads(names: list[str], direct) -> dict[str, object] | None:
    """Spark's roads in a local session on loopback, or None where PySpark or Java is missing.
    Each query writes to Spark's no-op sink, so that every row is computed and none collected."""
    import os
    import shutil

    try:
        import pyarrow as pa
        from pyspark.sql import SparkSession
        from pyspark.sql.functions import arrow_udf
    except ImportError:
        return None
    if shutil.which("java") is None and not os.environ.get("JAVA_HOME"):
        return None
    import corvalen_columns.spark as ks

    os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    os.environ.setdefault("PYSPARK_PYTHON", __import__("sys").executable)
    spark = (SparkSession.builder.master("local[4]").appName("corvalen-bench")
             .config("spark.driver.host", "127.0.0.1")
             .config("spark.driver.bindAddress", "127.0.0.1")
             .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
             .config("spark.driver.memory", "2g").getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    ks.register(spark)

    def echo(s):
        return s

    # Spark reads an Arrow UDF's kind from its hints, which must be objects, not the strings that
    # this file's postponed annotations would make.
    echo.__annotations__ = {"s": pa.Array, "return": pa.Array}
    spark.udf.register("echo", arrow_udf(echo, "string"))
    array = pa.array(names, pa.string())
    frame = spark.createDataFrame(pa.table({"name": array})).repartition(4).cache()
    frame.count()
    frame.createOrReplaceTempView("names")

    def run(sql_function):
        spark.sql(f"SELECT {sql_function}(name) FROM names").write.format("noop").mode(
            "overwrite").save()

    return {
        "direct call (in the driver, for scale)": lambda: direct(array),
        "Arrow UDF returning its input (echo)": lambda: run("echo"),
        "SQL function krn_canonicalize": lambda: run(FUNCTION),
    }


def timed(road) -> tuple[float, float]:
    cpu, wall = time.process_time(), time.perf_counter()
    road()
    return time.process_time() - cpu, time.perf_counter() - wall


def measure(names: list[str], rounds: int,
            order) -> dict[str, dict[str, list[tuple[float, float]]]]:
    """Per engine and road: the (CPU, wall) seconds of every round; the roads of one engine run
    in a new random order in each round."""
    samples: dict[str, dict[str, list[tuple[float, float]]]] = {}
    for engine, engine_roads in roads(names).items():
        for road in engine_roads.values():
            road()  # warm: registration, first imports, caches
        samples[engine] = {name: [] for name in engine_roads}
        for _ in range(rounds):
            names_in_order = list(engine_roads)
            order.shuffle(names_in_order)
            for name in names_in_order:
                samples[engine][name].append(timed(engine_roads[name]))
        base = next(iter(engine_roads))
        print(f"{engine}: " + "; ".join(
            f"{name} {statistics.median(s[1] for s in samples[engine][name]):.3f} s wall, "
            f"x{ratio(samples[engine], name, base, 1):.2f}" for name in engine_roads), flush=True)
    return samples


def ratio(engine_samples, road, base, clock) -> float:
    """The median over the rounds of road / base, both measured in the same round."""
    return statistics.median(r[clock] / b[clock]
                             for r, b in zip(engine_samples[road], engine_samples[base]))


def pyspark_version() -> str:
    import pyspark

    return pyspark.__version__


def report_lines(samples, rows: int) -> list[str]:
    import duckdb
    import pyarrow

    lines = [
        "",
        "## Each engine's integration against the direct call",
        "",
        f"pyarrow {pyarrow.__version__}, DuckDB {duckdb.__version__}"
        + (f", PySpark {pyspark_version()} in local mode (`local[4]`), each query written to "
           "Spark's no-op sink; Spark's process CPU time leaves out its JVM and Python workers, so "
           "only its wall clock says anything." if "Spark" in samples else
           ". Spark is not measured here (no PySpark or no Java)."),
        "",
        f"`{FUNCTION}` over the same {rows:,} valid names, every road of an engine timed in each "
        "round in a new random order; a ratio is the median of the per-round ratios to the "
        "engine's first road. Polars: the namespace in a lazy query against the direct call on "
        "the Series plus `pl.Series` of a utf8_view result, and beside them a `map_batches` "
        "function that returns its input, the cost of Polars' own road for a Python function. "
        "pyarrow: `pc.call_function` of the "
        "registered function against the direct call on the utf8 array. DuckDB: the SQL function "
        "and a Python Arrow function that returns its input unchanged (echo), which is the cost "
        "of DuckDB's own Python-function road, against the direct call on the same Arrow table. "
        "Spark: the SQL function and an Arrow UDF that returns its input (echo), against the "
        "direct call in the driver. A direct call is split over the module's threads and takes "
        "a few ms, shorter than the system's accounting of its other threads' processor time "
        "(it adds it to the process's at a scheduler tick), so the CPU column counts too little "
        "or too much of such calls: the wall clock is the measure.",
        "",
        "| engine | road | CPU, s | wall, s | CPU ratio | wall ratio |",
        "|---|---|---|---|---|---|",
    ]
    for engine, engine_samples in samples.items():
        base = next(iter(engine_samples))
        for road, measured in engine_samples.items():
            lines.append(
                f"| {engine} | {road} | {statistics.median(m[0] for m in measured):.3f} | "
                f"{statistics.median(m[1] for m in measured):.3f} | "
                f"{ratio(engine_samples, road, base, 0):.2f}x | "
                f"{ratio(engine_samples, road, base, 1):.2f}x |")
    lines.append("")
    return lines
