"""KRN validation, canonical text and field views through the Python functions."""

import uuid

import pytest

import corvalen_py_bindings as m
from surface import TYPICAL_CANONICAL, TYPICAL_KRN

U = "01234567-89ab-cdef-fedc-ba9876543210"
V = U.upper()
ORG = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"

# The functions that parse their text and raise ValueError(kind) for an invalid one.
PARSING = ["krn_canonicalize", "krn_service", "krn_region", "krn_org", "krn_resource_type",
           "krn_resource_id", "krn_cedar_entity_type", "krn_cedar_entity_id"]

INVALID = [
    ("", "empty"),
    ("x" * 513, "too-long"),
    ("krn:cvl:" + "a" * 505, "too-long"),
    ("é" * 257, "too-long"),  # 514 bytes, 257 characters
    ("Xrn:cvl:" + "a" * 600, "too-long"),
    ("krn", "wrong-field-count"),
    (f":krn:cvl:iam:::project/{U}", "wrong-field-count"),
    (f"krn:cvl:iam:::project/{U}:", "wrong-field-count"),
    (f"KRN:cvl:IAM::::project/{U}", "wrong-field-count"),
    ("x:y:z:w:v:u", "bad-scheme"),
    (f"KRN:cvl:IAM:::project/{U}", "bad-scheme"),
    (f" krn:cvl:iam:::project/{U}", "bad-scheme"),
    (f"krn:CVL:iam:::project/{U}", "bad-partition"),
    (f"krn:cvl:Iam:::project/{U}", "bad-service"),
    (f"krn:cvl::::project/{U}", "bad-service"),
    (f"krn:cvl:i\0am:::project/{U}", "bad-service"),
    (f"krn:cvl:iäm:::project/{U}", "bad-service"),
    (f"krn:cvl:iam:EU::project/{U}", "bad-region"),
    (f"krn:cvl:iam:eu--west:abc:project/x/{U}", "bad-region"),
    (f"krn:cvl:iam::abc:project/x/{U}", "bad-org"),
    (f"krn:cvl:iam::{U.replace('-', '')}:project/{U}", "bad-org"),
    (f"krn:cvl:iam::{{{U}}}:project/{U}", "bad-org"),
    (f"krn:cvl:iam::{U[:8]}+{U[9:]}:project/{U}", "bad-org"),
    (f"krn:cvl:iam:::project{U}", "bad-resource-path"),
    (f"krn:cvl:iam:::project/x/{U}", "bad-resource-path"),
    (f"krn:cvl:iam:::/{U}", "bad-resource-type"),
    (f"krn:cvl:iam:::Project/{U}", "bad-resource-type"),
    ("krn:cvl:iam:::project/", "bad-resource-id"),
    (f"krn:cvl:iam:::project/{U} ", "bad-resource-id"),
    (f"krn:cvl:iam:::project/{U[:-1]}g", "bad-resource-id"),
    (f"krn:cvl:iam:::project/{U[:-2]}é", "bad-resource-id"),
]


@pytest.mark.parametrize("text, kind", INVALID, ids=[k + "-" + repr(t[:30]) for t, k in INVALID])
def test_invalid_text_gives_the_same_kind_everywhere(text, kind):
    assert m.krn_error_kind(text) == kind
    for name in PARSING:
        with pytest.raises(ValueError) as caught:
            getattr(m, name)(text)
        assert type(caught.value) is ValueError
        assert caught.value.args == (kind,)
        assert str(caught.value) == kind
        assert not hasattr(caught.value, "__notes__")


VALID = [
    # text, service, region, org, resource type, resource id, canonical
    (TYPICAL_KRN, "object-store", "eu-west-1", ORG, "bucket", U, TYPICAL_CANONICAL),
    (f"krn:cvl:a:::b/{U}", "a", "", "", "b", U, f"krn:cvl:a:::b/{U}"),
    (f"krn:cvl:iam:1-2::my-project/{V}", "iam", "1-2", "", "my-project", U,
     f"krn:cvl:iam:1-2::my-project/{U}"),
    (f"krn:cvl:s3::{'0' * 8}-0000-0000-0000-{'0' * 12}:x/{V}", "s3", "",
     "00000000-0000-0000-0000-000000000000", "x", U,
     f"krn:cvl:s3::00000000-0000-0000-0000-000000000000:x/{U}"),
]


@pytest.mark.parametrize("text, service, region, org, resource_type, resource_id, canonical", VALID)
def test_views_of_a_valid_name(text, service, region, org, resource_type, resource_id, canonical):
    assert m.krn_error_kind(text) == ""
    assert m.krn_service(text) == service
    assert m.krn_region(text) == region
    assert m.krn_org(text) == org
    assert m.krn_resource_type(text) == resource_type
    assert m.krn_resource_id(text) == resource_id
    assert m.krn_canonicalize(text) == canonical
    assert m.krn_canonicalize(canonical) == canonical


def test_shortest_and_longest_names():
    shortest = f"krn:cvl:a:::b/{U}"
    assert len(shortest) == 50 and m.krn_error_kind(shortest) == ""
    longest = f"krn:cvl:{'s' * 200}:{'r' * 100}:{ORG}:{'t' * 128}/{U}"
    assert len(longest.encode()) == 512
    assert m.krn_canonicalize(longest) == longest
    assert m.krn_error_kind(longest.replace("s", "ss", 1)) == "too-long"


def test_huge_text_is_refused_by_length():
    huge = "k" * 100_000_000
    assert m.krn_error_kind(huge) == "too-long"
    with pytest.raises(ValueError, match="^too-long$"):
        m.krn_resource_id(huge)


@pytest.mark.parametrize("seed", range(20))
def test_resource_id_agrees_with_the_uuid_module(seed):
    import random

    rng = random.Random(seed)
    digits = "".join(rng.choice("0123456789abcdefABCDEF") for _ in range(32))
    text = f"{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-{digits[20:]}"
    name = f"krn:cvl:iam::{text}:project/{text}"
    assert m.krn_resource_id(name) == str(uuid.UUID(text))
    assert m.krn_org(name) == str(uuid.UUID(text))
    assert m.krn_cedar_entity_id(name) == str(uuid.UUID(text))


@pytest.mark.parametrize("text, entity_type", [
    (f"krn:cvl:iam:::project/{U}", "Cvl::Iam::Project"),
    (f"krn:cvl:object-store::{ORG}:s3-bucket/{U}", "Cvl::ObjectStore::S3Bucket"),
    (f"krn:cvl:a-b-c:eu:{ORG}:log2/{U}", "Cvl::ABC::Log2"),
])
def test_cedar_entity_type(text, entity_type):
    assert m.krn_cedar_entity_type(text) == entity_type
    assert m.krn_cedar_entity_id(text) == U


def test_error_kind_never_raises_value_error():
    for text, kind in INVALID:
        assert m.krn_error_kind(text) == kind


def test_results_are_new_exact_str():
    result = m.krn_canonicalize(TYPICAL_CANONICAL)
    assert type(result) is str and result == TYPICAL_CANONICAL
    assert m.krn_region(f"krn:cvl:a:::b/{U}") == "" and type(m.krn_region(f"krn:cvl:a:::b/{U}")) is str
