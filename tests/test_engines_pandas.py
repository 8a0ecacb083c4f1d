"""corvalen_columns with pandas: Series of Arrow string dtypes in, Series built from the result
out, row for row as the per-call functions give them."""

import pytest

from engine_rows import TEXT_FUNCTIONS, assert_raised_at, engine, expected, first_error, names

pd = engine("pandas")
pa = engine("pyarrow")

import corvalen_columns as cc  # noqa: E402

if not hasattr(pd.Series, "__arrow_c_stream__"):
    pytest.skip(f"pandas {pd.__version__} Series do not export Arrow streams (pandas 3 does)",
                allow_module_level=True)

ROWS = names(500, seed=4)

DTYPES = {
    "string[pyarrow]": "string[pyarrow]",
    "ArrowDtype(string)": pd.ArrowDtype(pa.string()),
    "ArrowDtype(large_string)": pd.ArrowDtype(pa.large_string()),
    "ArrowDtype(string_view)": pd.ArrowDtype(pa.string_view()),
}


def _plain(values):
    """The rows as text or None, whichever missing-value marker the dtype uses."""
    return [None if pd.isna(value) else value for value in values]


@pytest.fixture(params=DTYPES)
def series(request):
    # An index that is neither 0..n-1 nor sorted, which the result must be given back.
    return pd.Series(ROWS, dtype=DTYPES[request.param], index=range(len(ROWS) * 3, 0, -3),
                     name="name")


@pytest.mark.parametrize("function", TEXT_FUNCTIONS)
def test_arrow_backed_series_in_arrow_backed_series_out(series, function):
    result = getattr(cc, function)(series, errors="null")
    out = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(result)), index=series.index,
                    name=function)
    assert out.dtype == pd.ArrowDtype(pa.large_string())
    assert out.index.equals(series.index)
    assert _plain(out.tolist()) == expected(function, ROWS)


def test_series_from_arrow_and_rows_selected_by_a_mask(series):
    # A mask leaves the Arrow data of the selected rows in a new array; an iloc slice keeps an
    # offset into the old one.
    mask = pd.Series([row is not None and row.startswith("krn:cvl:i") for row in ROWS],
                     index=series.index)
    selections = [series.iloc[37:412]]
    # pyarrow has no filter kernel for string_view.
    if series.dtype != pd.ArrowDtype(pa.string_view()):
        selections.append(series[mask])
    for selected in selections:
        rows = _plain(selected.tolist())
        result = cc.krn_cedar_entity_type(selected, errors="null")
        if hasattr(pd.Series, "from_arrow"):
            assert _plain(pd.Series.from_arrow(result).tolist()) == expected(
                "krn_cedar_entity_type", rows)
        assert result.to_pylist() == expected("krn_cedar_entity_type", rows)


def test_new_columns_of_a_frame(series):
    frame = series.to_frame()
    for function in ("krn_service", "krn_org"):
        frame[function] = pd.arrays.ArrowExtensionArray(
            pa.chunked_array(getattr(cc, function)(frame["name"], errors="null")))
    assert _plain(frame["krn_service"].tolist()) == expected("krn_service", ROWS)
    assert _plain(frame["krn_org"].tolist()) == expected("krn_org", ROWS)
    row, token = first_error("krn_org", ROWS)
    with pytest.raises(ValueError) as caught:
        cc.krn_org(frame["name"])
    assert_raised_at(caught.value, row, token)
