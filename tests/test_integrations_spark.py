"""corvalen_columns.spark in local mode: the SQL functions and their try_ forms row for row as
the per-call functions give them, GROUP BY over a result, the messages of a failing job, and
register() again."""

import subprocess
import sys
import textwrap

import pytest

from engine_rows import engine
from integration_rows import (ALL_FUNCTIONS, CAN_FAIL, KINDS, columns_and_expected,
                              failure_messages)

engine("pyarrow")
engine("pyspark.sql")
spark_functions = engine("pyspark.sql.functions")
if not hasattr(spark_functions, "arrow_udf"):
    pytest.skip("this PySpark has no Arrow UDFs (4.1 and later have them)", allow_module_level=True)

import corvalen_columns.spark as ks  # noqa: E402
from test_engines_spark import spark  # noqa: E402, F401 - the local session on loopback

pytestmark = pytest.mark.filterwarnings("ignore:PySpark does not yet fully support pandas")

SQL_TYPES = {"text": "string", "int64": "bigint", "unix_ms": "double"}


@pytest.fixture(scope="module")
def udfs(spark):  # noqa: F811
    return ks.register(spark)


def view_of(spark, name, columns, view):  # noqa: F811
    """A temporary view of the columns, numbered by `id`, in two partitions; gives the SQL list
    of the argument columns."""
    schema = ", ".join(["id long"] + [f"c{i} {SQL_TYPES[kind]}"
                                      for i, kind in enumerate(KINDS[name])])
    rows = [(n, *(float(v) if kind == "unix_ms" and v is not None else v
                  for v, kind in zip(row, KINDS[name]))) for n, row in enumerate(zip(*columns))]
    spark.createDataFrame(rows, schema).repartition(2).createOrReplaceTempView(view)
    return ", ".join(f"c{i}" for i in range(len(KINDS[name])))


def test_register_gives_every_name_and_its_try_form(udfs):
    assert list(udfs) == [form for name in ALL_FUNCTIONS
                          for form in [name] + ["try_" + name] * (name in CAN_FAIL)]


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_every_function_row_for_row(spark, udfs, name):  # noqa: F811
    columns, expected = columns_and_expected(name)
    arguments = view_of(spark, name, [column * 10 for column in columns], "rows")
    sql_name = "try_" + name if name in CAN_FAIL else name
    got = spark.sql(f"SELECT {sql_name}({arguments}) AS out FROM rows ORDER BY id").collect()
    assert [row["out"] for row in got] == expected * 10


def test_group_by_over_a_result_and_select_through_the_udf(spark, udfs):  # noqa: F811
    (names,), expected = columns_and_expected("krn_service")
    frame = spark.createDataFrame([(n,) for n in names * 7], "name string").repartition(3)
    frame.createOrReplaceTempView("names")
    counts = spark.sql("SELECT try_krn_service(name) AS s, count(*) AS c FROM names GROUP BY s")
    assert sorted(((r["s"], r["c"]) for r in counts.collect()), key=repr) == sorted(
        ((value, 7 * expected.count(value)) for value in set(expected)), key=repr)
    selected = frame.select(udfs["try_krn_service"]("name").alias("s")).collect()
    assert sorted((r["s"] for r in selected), key=repr) == sorted(expected * 7, key=repr)


@pytest.mark.parametrize("name", ["krn_service", "krn_build"])
def test_an_invalid_row_fails_the_job_naming_its_token_and_value(spark, udfs, name):  # noqa: F811
    columns, _ = columns_and_expected(name)
    arguments = view_of(spark, name, columns, "failing")
    with pytest.raises(Exception) as caught:
        spark.sql(f"SELECT {name}({arguments}) FROM failing").collect()
    raised = [line.removeprefix("ValueError: ") for line in str(caught.value).splitlines()
              if line.startswith("ValueError: ")]
    assert raised and raised[-1] in failure_messages(name, float)
    assert "at row" not in str(caught.value)


def test_a_wrong_argument_type_names_the_function_and_the_parameter(spark, udfs):  # noqa: F811
    with pytest.raises(Exception) as caught:
        spark.sql("SELECT krn_org(id) FROM range(3)").collect()
    assert ("TypeError: krn_org() argument 's' must be a utf8, large_utf8, utf8_view or "
            "dictionary-encoded string column, not Arrow type int64") in str(caught.value)


def test_numbers_of_narrower_types_are_widened(spark, udfs):  # noqa: F811
    assert spark.sql("SELECT sum_as_string(2, 3)").collect()[0][0] == "5"


def test_register_again_replaces_the_functions(spark):  # noqa: F811
    spark.udf.register("krn_region", lambda s: "not ours", "string")
    again = ks.register(spark)
    assert set(again) == set(ks.register(spark))
    got = spark.sql("SELECT krn_region('krn:cvl:a:eu::b/00000000-0000-0000-0000-000000000000')")
    assert got.collect()[0][0] == "eu"


def test_a_name_of_a_spark_built_in_is_refused(spark, monkeypatch):  # noqa: F811
    import corvalen_columns as cc

    monkeypatch.setattr(ks._engine, "functions",
                        lambda: [("upper", (("s", "text"),), "", False, cc.krn_org)])
    with pytest.raises(ValueError) as caught:
        ks.register(spark)
    assert caught.value.args == (
        "Spark has a built-in function named 'upper', which SQL would call instead",)


def test_a_pyspark_without_arrow_udfs_says_which_version_is_needed():
    # A stand-in PySpark of version 4.0.1, before Arrow UDFs.
    result = subprocess.run([sys.executable, "-c", textwrap.dedent("""
        import sys, types
        sys.modules["pyspark"] = types.SimpleNamespace(__version__="4.0.1")
        try:
            import corvalen_columns.spark
        except ImportError as error:
            print(error)
    """)], capture_output=True, text=True, check=True)
    assert result.stdout == ("corvalen_columns.spark needs pyspark 4.1 or later, not 4.0.1: "
                             "pip install 'pyspark>=4.1'\n")
