"""corvalen_columns.polars: the `krn` namespace and the functions of expressions, row for row as
the per-call functions give them, in eager, lazy and streaming queries."""

import pytest

from engine_rows import engine
from integration_rows import (ALL_FUNCTIONS, CAN_FAIL, KINDS, LONG_INVALID, columns_and_expected,
                              failure_messages)

pl = engine("polars")

import corvalen_columns.polars as kp  # noqa: E402

DTYPES = {"text": pl.String, "int64": pl.Int64, "unix_ms": pl.Float64}
VALID_UUID = "01234567-89ab-cdef-fedc-ba9876543210"
ONE_TEXT = [name for name in ALL_FUNCTIONS if KINDS[name] == ["text"]]


def frame_of(name, columns):
    return pl.DataFrame({f"c{i}": pl.Series(column, dtype=DTYPES[kind], strict=False)
                         for i, (column, kind) in enumerate(zip(columns, KINDS[name]))})


def run(query, mode):
    """The query's result in each way Polars runs one."""
    if mode == "eager":
        return query.collect(engine="in-memory", optimizations=pl.QueryOptFlags.none())
    if mode == "lazy":
        return query.collect()
    return query.collect(engine="streaming")


MODES = ["eager", "lazy", "streaming"]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_every_function_row_for_row(name, mode):
    columns, expected = columns_and_expected(name)
    frame = frame_of(name, columns)
    expression = getattr(kp, name)(*frame.columns, errors="null").alias("out")
    result = run(frame.lazy().select(expression), mode)["out"]
    assert result.dtype == pl.String
    assert result.to_list() == expected


@pytest.mark.parametrize("name", ONE_TEXT)
def test_the_namespace_of_expressions_and_of_series(name):
    (column,), expected = columns_and_expected(name)
    method = name.removeprefix("krn_")
    frame = pl.DataFrame({"name": column})
    through_expression = frame.select(getattr(pl.col("name").krn, method)(errors="null"))
    assert through_expression["name"].to_list() == expected
    through_series = getattr(frame["name"].krn, method)(errors="null")
    assert through_series.name == "name" and through_series.to_list() == expected


def test_chunked_sliced_and_categorical_columns():
    (column,), expected = columns_and_expected("krn_canonicalize")
    whole = pl.Series("name", column)
    chunks = pl.concat([whole[:4], whole[4:]], rechunk=False)
    sliced = pl.Series("name", ["head"] * 3 + column + ["tail"]).slice(3, len(column))
    assert chunks.n_chunks() == 2
    for series in (chunks, sliced, whole.cast(pl.Categorical)):
        assert series.krn.canonicalize(errors="null").to_list() == expected
        frame = series.to_frame()
        selected = frame.select(kp.krn_canonicalize("name", errors="null"))
        assert selected["name"].to_list() == expected


def test_a_streaming_query_splits_the_column_and_keeps_every_row():
    (column,), expected = columns_and_expected("krn_service")
    frame = pl.DataFrame({"name": column * 5000})
    calls = []
    query = frame.lazy().select(pl.col("name").map_batches(
        lambda s: calls.append(len(s)) or s, return_dtype=pl.String, is_elementwise=True),
        pl.col("name").krn.service(errors="null").alias("service"))
    result = query.collect(engine="streaming")
    assert result["service"].to_list() == expected * 5000
    assert sum(calls) == len(column) * 5000


def test_a_number_serves_every_row_of_mint_uuid7():
    frame = pl.DataFrame({"rand": ["0123456789abcdef0123", None, "bad"]})
    result = frame.select(kp.mint_uuid7(1_700_000_000_000, "rand", errors="null"))["rand"]
    assert result.to_list() == ["018bcfe5-6800-7123-8567-89abcdef0123", None, None]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", CAN_FAIL)
def test_an_invalid_row_names_its_token_and_value(name, mode):
    columns, _ = columns_and_expected(name)
    frame = frame_of(name, columns)
    with pytest.raises(ValueError) as caught:
        run(frame.lazy().select(getattr(kp, name)(*frame.columns)), mode)
    # Polars adds the expression it was running, on lines of its own, after the message.
    message = str(caught.value)
    assert message.partition("\n")[0] in failure_messages(name)
    assert "at row" not in message


def test_a_long_invalid_value_is_cut_to_100_characters():
    with pytest.raises(ValueError) as caught:
        pl.Series("name", ["krn:cvl:iam:::project/" + VALID_UUID, LONG_INVALID]).krn.org()
    assert str(caught.value) == "too-long: krn_org('krn:cvl:" + "s" * 92 + "'…)"


def test_the_result_reaches_polars_as_utf8_view():
    pa = engine("pyarrow")
    from corvalen_columns._view import ViewStream

    import corvalen_columns as cc
    viewed = pa.chunked_array(ViewStream(cc.krn_service(["krn:cvl:iam:::p/" + VALID_UUID, None])))
    assert viewed.type == pa.string_view()


def test_a_column_must_be_an_expression_or_a_name():
    with pytest.raises(TypeError) as caught:
        kp.krn_org(3)
    assert str(caught.value) == "a column must be a polars expression or a column name, not 'int'"
