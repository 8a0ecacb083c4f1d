"""Properties: every function over any column agrees row by row with its per-call twin, invalid
rows included, however the column is chunked."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import corvalen_columns as cc
from columns_cases import per_call
from strategies import krn_fields, uuid_text, valid_krn
from surface import TEXT_FUNCTIONS

try:
    import pyarrow as pa
except ImportError:
    pa = None

HEX = "0123456789abcdef"

# Names that parse, names one edit away from parsing, and any text at all.
near_krn = valid_krn.flatmap(lambda name: st.builds(
    lambda at, byte: name[:at] + byte + name[at + 1:],
    st.integers(0, len(name)), st.sampled_from([":", "/", "A", "-", "é", "", "x"])))
text_row = st.one_of(st.none(), valid_krn, near_krn, st.text(max_size=40))
field = st.one_of(st.none(), st.text(max_size=12), st.sampled_from(["iam", "eu-1", "", "project"]),
                  uuid_text)
build_row = st.one_of(krn_fields(), st.tuples(field, field, field, field, field))
timestamp = st.one_of(st.none(), st.integers(-2, 2**64), st.floats(allow_nan=True),
                      st.sampled_from([0, 1.0, -0.0, 2**48 + 5, 1700000000000]))
entropy = st.one_of(st.none(), st.text(HEX, min_size=20, max_size=20), st.text(max_size=22))
int64 = st.one_of(st.none(), st.integers(-(2**63), 2**63 - 1))

ROWS = {
    **{name: st.lists(text_row.map(lambda row: (row,)), max_size=30) for name in TEXT_FUNCTIONS},
    "krn_build": st.lists(build_row, max_size=20),
    "mint_uuid7": st.lists(st.tuples(timestamp, entropy), max_size=20),
    "sum_as_string": st.lists(st.tuples(int64, int64), max_size=20),
}


def expected_rows(name, rows):
    return [per_call(name, row) for row in rows]


def check(name, rows, columns):
    """The function over `columns` in both modes, against the per-call function over `rows`."""
    function = getattr(cc, name)
    expected = expected_rows(name, rows)
    nulled = [None if isinstance(e, tuple) else e for e in expected]
    assert function(*columns, errors="null").to_pylist() == nulled
    invalid = [(row, e[0]) for row, e in enumerate(expected) if isinstance(e, tuple)]
    if invalid:
        with pytest.raises(ValueError) as caught:
            function(*columns)
        assert (caught.value.args, caught.value.__notes__) == ((invalid[0][1],),
                                                               [f"at row {invalid[0][0]}"])
    else:
        assert function(*columns).to_pylist() == nulled


@pytest.mark.parametrize("name", list(ROWS))
@settings(max_examples=60, deadline=None)
@given(data=st.data())
def test_lists_agree_with_the_per_call_function(name, data):
    rows = data.draw(ROWS[name])
    width = {"krn_build": 5, "mint_uuid7": 2, "sum_as_string": 2}.get(name, 1)
    columns = [[row[i] for row in rows] for i in range(width)]
    check(name, rows, columns)


def arrow_column(values, kind, cuts, encode):
    """A chunked array of `values` of the given type, cut at `cuts`; strings maybe
    dictionary-encoded."""
    array = pa.array(values, type=kind)
    if encode and kind == pa.string():
        array = array.dictionary_encode()
    edges = [0, *sorted(cut % (len(values) + 1) for cut in cuts), len(values)]
    return pa.chunked_array([array[a:b] for a, b in zip(edges, edges[1:])], type=array.type)


def arrow_timestamps(rows):
    """The rows with their timestamps as one Arrow column holds them: all int64, or all float64
    once one of them is a float or outside int64."""
    stamps = [t for t, _ in rows if t is not None]
    if all(isinstance(t, int) and -(2**63) <= t < 2**63 for t in stamps):
        return rows, pa.int64()
    return [(None if t is None else float(t), h) for t, h in rows], pa.float64()


@pytest.mark.skipif(pa is None, reason="pyarrow has no wheel for this interpreter")
@pytest.mark.parametrize("name", ["krn_canonicalize", "krn_error_kind", "krn_cedar_entity_type",
                                  "krn_build", "mint_uuid7", "sum_as_string"])
@settings(max_examples=40, deadline=None)
@given(data=st.data())
def test_chunked_and_dictionary_columns_agree_with_the_per_call_function(name, data):
    rows = data.draw(ROWS[name])
    width = {"krn_build": 5, "mint_uuid7": 2, "sum_as_string": 2}.get(name, 1)
    kinds = [pa.int64()] * 2 if name == "sum_as_string" else [pa.string()] * width
    if name == "mint_uuid7":
        rows, kinds[0] = arrow_timestamps(rows)
    columns = [arrow_column([row[i] for row in rows], kinds[i],
                            data.draw(st.lists(st.integers(0, 40), max_size=3)),
                            data.draw(st.booleans()))
               for i in range(width)]
    check(name, rows, columns)
