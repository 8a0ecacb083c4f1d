"""corvalen_columns.pyarrow: the registered compute functions and their try_ forms row for row
as the per-call functions give them, the expressions of a dataset filter, and register() again."""

import subprocess
import sys
import textwrap

import pytest

from engine_rows import engine
from integration_rows import (ALL_FUNCTIONS, CAN_FAIL, KINDS, LONG_INVALID, columns_and_expected,
                              failure_messages)

pa = engine("pyarrow")
pc = engine("pyarrow.compute")
ds = engine("pyarrow.dataset")
pq = engine("pyarrow.parquet")

import corvalen_columns.pyarrow as kpa  # noqa: E402

kpa.register()

VALID = "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"


def arrays_for(name):
    """The function's columns as pyarrow holds them (int64 timestamps: the rows of fractional or
    non-finite ones are left out), and the expected rows."""
    columns, expected = columns_and_expected(name)
    keep = [all(kind != "unix_ms" or v is None or float(v).is_integer()
                for v, kind in zip(row, KINDS[name])) for row in zip(*columns)]
    arrays = [pa.array([int(v) if kind == "unix_ms" and v is not None else v
                        for v, k in zip(column, keep) if k],
                       pa.string() if kind == "text" else pa.int64())
              for column, kind in zip(columns, KINDS[name])]
    return arrays, [e for e, k in zip(expected, keep) if k]


@pytest.mark.parametrize("name", ALL_FUNCTIONS)
def test_every_function_and_its_try_form_row_for_row(name):
    arrays, expected = arrays_for(name)
    registered = "try_" + name if name in CAN_FAIL else name
    assert pc.call_function(registered, arrays).to_pylist() == expected
    # Chunked, and sliced, through the module's function of the same name.
    chunked = [pa.chunked_array([a[:3], a[3:]]) for a in arrays]
    assert getattr(kpa, registered)(*chunked).to_pylist() == expected
    sliced = [pa.concat_arrays([a[:2], a]).slice(2) for a in arrays]
    assert getattr(kpa, registered)(*sliced).to_pylist() == expected


@pytest.mark.parametrize("name", CAN_FAIL)
def test_an_invalid_row_names_its_token_and_value(name):
    arrays, _ = arrays_for(name)
    with pytest.raises(ValueError) as caught:
        pc.call_function(name, arrays)
    assert str(caught.value) in failure_messages(name, int)


def test_a_long_invalid_value_is_cut_to_100_characters():
    with pytest.raises(ValueError) as caught:
        kpa.krn_org(pa.array([VALID, LONG_INVALID]))
    assert caught.value.args == ("too-long: krn_org('krn:cvl:" + "s" * 92 + "'…)",)


def test_a_call_of_scalars_is_answered_as_one_row():
    assert pc.call_function("krn_error_kind", [pa.scalar("x")]) == pa.scalar("wrong-field-count")
    assert pc.call_function("try_krn_org", [pa.scalar("x")]) == pa.scalar(None, pa.string())
    uuid = pc.call_function("mint_uuid7", [pa.scalar(1_700_000_000_000),
                                           pa.array(["0123456789abcdef0123", None])])
    assert uuid.to_pylist() == ["018bcfe5-6800-7123-8567-89abcdef0123", None]


@pytest.mark.parametrize("layout", ["large_string", "string_view", "dictionary"])
def test_other_text_layouts_are_cast_to_utf8(layout):
    (names,), expected = arrays_for("krn_service")
    other = (names.dictionary_encode() if layout == "dictionary"
             else names.cast(getattr(pa, layout)()))
    assert kpa.try_krn_service(other).to_pylist() == expected


def test_a_parquet_dataset_is_filtered_on_valid_names(tmp_path):
    (names,), kinds = arrays_for("krn_error_kind")
    pq.write_table(pa.table({"name": names, "n": range(len(names))}), tmp_path / "names.parquet",
                   row_group_size=4)
    for dictionary in ([], ["name"]):
        dataset = ds.dataset(tmp_path, format=ds.ParquetFileFormat(
            read_options={"dictionary_columns": dictionary}))
        table = dataset.to_table(filter=kpa.krn_error_kind(pc.field("name")) == "",
                                 columns={"n": pc.field("n"),
                                          "service": kpa.krn_service(pc.field("name"))})
        valid = [n for n, kind in enumerate(kinds) if kind == ""]
        assert table.column("n").to_pylist() == valid
        assert table.column("service").to_pylist() == [
            s for s, kind in zip(arrays_for("krn_service")[1], kinds) if kind == ""]


def test_the_registry_has_the_docs():
    doc = pc.get_function("try_krn_org")._doc
    assert doc.summary == ('The org field (hyphenated UUID, or "" if absent) of every KRN in the '
                           'column `s`.')
    assert doc.arg_names == ["s"]


def run_python(code):
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_register_again_is_harmless_even_from_a_fresh_import():
    out = run_python("""
        import sys
        import pyarrow as pa, pyarrow.compute as pc
        import corvalen_columns.pyarrow as kpa
        kpa.register()
        kpa.register()
        del sys.modules["corvalen_columns.pyarrow"]
        import corvalen_columns.pyarrow as again
        again.register()
        print(pc.call_function("krn_region", [pa.array(["krn:cvl:a:eu::b/" + "0" * 8
                                                        + "-0000-0000-0000-" + "0" * 12])]))
    """)
    assert out.split() == ["[", '"eu"', "]"]


def test_register_refuses_a_name_it_did_not_make_and_registers_nothing():
    out = run_python("""
        import pyarrow as pa, pyarrow.compute as pc
        pc.register_scalar_function(lambda ctx, s: s, "krn_org",
                                    {"summary": "x", "description": ""}, {"s": pa.string()},
                                    pa.string())
        import corvalen_columns.pyarrow as kpa
        try:
            kpa.register()
        except ValueError as error:
            print(error)
        try:
            pc.get_function("krn_canonicalize")
        except pa.ArrowKeyError:
            print("nothing registered")
    """)
    assert out == ("pyarrow already has a function named 'krn_org' that corvalen_columns.pyarrow "
                   "did not register\nnothing registered\n")
