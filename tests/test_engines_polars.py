"""corvalen_columns with Polars: Series in and out, and map_batches inside lazy queries, row for
row as the per-call functions give them."""

import pytest

from engine_rows import TEXT_FUNCTIONS, assert_raised_at, engine, expected, first_error, names

pl = engine("polars")

import corvalen_columns as cc  # noqa: E402

ROWS = names(400, seed=2)


def _series_layouts():
    whole = pl.Series("name", ROWS)
    # Polars keeps a Series in chunks until it is rechunked, and a slice as an offset.
    chunks = pl.concat([pl.Series("name", ROWS[:150]), pl.Series("name", ROWS[150:])],
                       rechunk=False)
    sliced = pl.Series("name", ["head"] * 9 + ROWS + ["tail"]).slice(9, len(ROWS))
    categorical = whole.cast(pl.Categorical)
    return {"whole": whole, "chunks": chunks, "slice": sliced, "categorical": categorical}


SERIES = _series_layouts()


@pytest.mark.parametrize("layout", SERIES)
@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
def test_series_in_series_out(function, layout):
    series = SERIES[layout]
    out = pl.Series(getattr(cc, function)(series, errors="null")).alias(function)
    assert out.dtype == pl.String and out.name == function
    assert out.to_list() == expected(function, ROWS)


def test_chunked_series_is_one_input():
    assert SERIES["chunks"].n_chunks() == 2
    row, token = first_error("krn_service", ROWS)
    with pytest.raises(ValueError) as caught:
        cc.krn_service(SERIES["chunks"])
    assert_raised_at(caught.value, row, token)


def _batch(function):
    return lambda series: pl.Series(getattr(cc, function)(series, errors="null"))


def test_map_batches_in_a_lazy_query():
    frame = pl.DataFrame({"id": range(len(ROWS)), "name": ROWS})
    query = (
        frame.lazy()
        .filter(pl.col("id") % 5 != 0)
        .with_columns(
            pl.col("name").map_batches(_batch(function), return_dtype=pl.String,
                                       is_elementwise=True).alias(function)
            for function in ("krn_canonicalize", "krn_error_kind", "krn_service",
                             "krn_cedar_entity_type"))
        .filter(pl.col("krn_error_kind") != "bad-region")  # drops null kinds too, as in SQL
    )
    result = query.collect()
    kept = [name for number, name in enumerate(ROWS) if number % 5 != 0]
    kinds = expected("krn_error_kind", kept)
    kept = [name for name, kind in zip(kept, kinds) if kind is not None and kind != "bad-region"]
    assert result["name"].to_list() == kept
    for function in ("krn_canonicalize", "krn_error_kind", "krn_service", "krn_cedar_entity_type"):
        assert result[function].to_list() == expected(function, kept), function


def test_map_batches_over_a_struct_builds_names():
    parts = ("service", "region", "org", "resource_type", "resource_id")
    frame = pl.DataFrame({
        "service": ["iam", "object-store", None, "iam", "Bad"],
        "region": ["", "eu-west-1", "", "", ""],
        "org": ["", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "", "", ""],
        "resource_type": ["project", "bucket", "project", "project", "project"],
        "resource_id": ["9B2C7C1E-5A43-4E5F-8F0A-3C1D2B4E6F70",
                        "01234567-89aB-CdEf-FeDc-bA9876543210", "x", "short",
                        "9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"],
    })
    built = frame.lazy().select(
        pl.struct(parts).map_batches(
            lambda fields: pl.Series(cc.krn_build(*(fields.struct.field(part) for part in parts),
                                                  errors="null")),
            return_dtype=pl.String).alias("krn")).collect()
    assert built["krn"].to_list() == expected("krn_build", *(frame[p].to_list() for p in parts))


def test_an_invalid_row_stops_the_query_with_its_token():
    # Polars may re-raise the exception of a Python function with the expression appended to its
    # message and without its notes, so only the start of the message is the module's.
    frame = pl.DataFrame({"name": ROWS})
    _, token = first_error("krn_region", ROWS)
    query = frame.lazy().select(pl.col("name").map_batches(
        lambda series: pl.Series(cc.krn_region(series)), return_dtype=pl.String))
    with pytest.raises(ValueError) as caught:
        query.collect()
    assert str(caught.value).split("\n")[0] == token
