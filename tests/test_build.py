"""krn_build: five fields composed byte for byte, then judged by the parser."""

import pytest

import corvalen_py_bindings as m

U = "01234567-89ab-cdef-fedc-ba9876543210"
ORG = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"

OUTCOMES = [
    # service, region, org, resource type, resource id -> result or kind
    (("iam", "eu-west-1", ORG, "project", U), f"krn:cvl:iam:eu-west-1:{ORG}:project/{U}"),
    (("iam", "", "", "project", U.upper()), f"krn:cvl:iam:::project/{U}"),
    (("iam", "eu", ORG.upper(), "project", U), f"krn:cvl:iam:eu:{ORG}:project/{U}"),
    (("", "", "", "", ""), "bad-service"),
    (("IAM", "EU", "bad", "PROJECT", "bad"), "bad-service"),
    (("iam", "eu:x", ORG, "project", U), "wrong-field-count"),
    (("iam", "", f"{ORG}:", "project", U), "wrong-field-count"),
    (("iam", "", "", "project", f"{U}:"), "wrong-field-count"),
    (("i/am", "", "", "project", U), "bad-service"),
    (("iam", "e/u", "", "project", U), "bad-region"),
    (("iam", "", "a/b", "project", U), "bad-org"),
    (("iam", "", "", "pro/ject", U), "bad-resource-path"),
    (("iam", "", "", "project", f"x/{U}"), "bad-resource-path"),
    (("iam", "", U.replace("-", ""), "project", U), "bad-org"),
    (("iam", "", "", "project", f"{{{U}}}"), "bad-resource-id"),
    (("iam", "", "", "project", f"urn:uuid:{U}"), "wrong-field-count"),
    (("iam", "", "", "Project", U), "bad-resource-type"),
    (("iam", "", "", "project", "x" * 36), "bad-resource-id"),
]


@pytest.mark.parametrize("fields, outcome", OUTCOMES, ids=[o for _, o in OUTCOMES])
def test_builder_outcomes(fields, outcome):
    if outcome.startswith("krn:"):
        assert m.krn_build(*fields) == outcome
        assert m.krn_org(outcome) == fields[2].lower()
    else:
        with pytest.raises(ValueError) as caught:
            m.krn_build(*fields)
        assert caught.value.args == (outcome,)


def test_total_length_limit_is_500_bytes_of_fields():
    # 12 fixed bytes and 500 bytes of fields make the longest name, 512 bytes.
    service = "s" * (500 - len("r") - len(ORG) - len("t") - len(U))
    assert len(m.krn_build(service, "r", ORG, "t", U)) == 512
    with pytest.raises(ValueError) as caught:
        m.krn_build(service + "s", "r", ORG, "t", U)
    assert caught.value.args == ("too-long",)


@pytest.mark.parametrize("field", range(5))
def test_a_huge_field_is_too_long_whatever_it_holds(field):
    fields = ["iam", "", "", "project", U]
    fields[field] = ":/\0é" * 25_000_000
    with pytest.raises(ValueError) as caught:
        m.krn_build(*fields)
    assert caught.value.args == ("too-long",)
