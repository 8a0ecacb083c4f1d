"""Properties that tie the functions together, on generated names and mutations of them."""

from hypothesis import given, settings
from hypothesis import strategies as st

import corvalen_py_bindings as m
from strategies import compose, krn_fields, mutated_krn, valid_krn

VIEWS = ["krn_canonicalize", "krn_service", "krn_region", "krn_org", "krn_resource_type",
         "krn_resource_id", "krn_cedar_entity_type", "krn_cedar_entity_id"]


def lower_uuids(fields):
    service, region, org, resource_type, resource_id = fields
    return service, region, org.lower(), resource_type, resource_id.lower()


@settings(max_examples=400)
@given(krn_fields())
def test_canonicalising_lowers_only_the_uuids_and_is_idempotent(fields):
    text = compose(*fields)
    canonical = m.krn_canonicalize(text)
    assert canonical == compose(*lower_uuids(fields))
    assert m.krn_canonicalize(canonical) == canonical
    assert len(canonical.encode()) == len(text.encode())


@settings(max_examples=400)
@given(valid_krn)
def test_build_of_the_five_views_is_the_canonical_text(text):
    views = (m.krn_service(text), m.krn_region(text), m.krn_org(text), m.krn_resource_type(text),
             m.krn_resource_id(text))
    assert m.krn_build(*views) == m.krn_canonicalize(text)
    assert compose(*views) == m.krn_canonicalize(text)


@settings(max_examples=1000)
@given(st.one_of(mutated_krn(), st.text(max_size=80), st.text("krncvl:/-aA0", max_size=70)))
def test_every_view_fails_with_the_kind_error_kind_reports(text):
    kind = m.krn_error_kind(text)
    for name in VIEWS:
        try:
            getattr(m, name)(text)
        except ValueError as error:
            assert error.args == (kind,), name
        else:
            assert kind == "", name


FIELD_NAMES = ["service", "region", "org", "resource_type", "resource_id"]
SLASH_KIND = {"service": "bad-service", "region": "bad-region", "org": "bad-org",
              "resource_type": "bad-resource-path", "resource_id": "bad-resource-path"}


@settings(max_examples=300)
@given(krn_fields(), st.sampled_from(FIELD_NAMES), st.sampled_from([":", "/"]), st.data())
def test_builder_outcome_for_a_colon_or_slash_in_any_field(fields, field, separator, data):
    values = dict(zip(FIELD_NAMES, fields))
    value = values[field]
    at = data.draw(st.integers(0, len(value)))
    values[field] = value[:at] + separator + value[at:]
    expected = "wrong-field-count" if separator == ":" else SLASH_KIND[field]
    assert m.krn_error_kind(compose(*values.values())) == expected
    try:
        m.krn_build(**values)
    except ValueError as error:
        assert error.args == (expected,)
    else:
        raise AssertionError("a separator inside a field must not build")
