"""Hypothesis strategies for KRN fields and names."""

from hypothesis import strategies as st

LOWER = "abcdefghijklmnopqrstuvwxyz"
DIGITS = "0123456789"
HEX_ANY_CASE = "0123456789abcdefABCDEF"

name_segment = st.builds(lambda first, rest: first + rest,
                         st.sampled_from(LOWER), st.text(LOWER + DIGITS, max_size=8))
name_token = st.lists(name_segment, min_size=1, max_size=4).map("-".join)
region_token = st.lists(st.text(LOWER + DIGITS, min_size=1, max_size=6),
                        min_size=1, max_size=4).map("-".join)
uuid_text = st.text(HEX_ANY_CASE, min_size=32, max_size=32).map(
    lambda d: f"{d[:8]}-{d[8:12]}-{d[12:16]}-{d[16:20]}-{d[20:]}")


@st.composite
def krn_fields(draw):
    """The five fields of a valid KRN: service, region, org, resource type, resource id."""
    return (draw(name_token), draw(st.one_of(st.just(""), region_token)),
            draw(st.one_of(st.just(""), uuid_text)), draw(name_token), draw(uuid_text))


def compose(service, region, org, resource_type, resource_id):
    return f"krn:cvl:{service}:{region}:{org}:{resource_type}/{resource_id}"


valid_krn = krn_fields().map(lambda fields: compose(*fields))


@st.composite
def mutated_krn(draw):
    """A valid name with one byte inserted, deleted or replaced: often invalid, sometimes not."""
    text = draw(valid_krn)
    at = draw(st.integers(0, len(text)))
    byte = draw(st.sampled_from([":", "/", "-", "A", "a", "0", "G", " ", "\0", "é", "_", "{"]))
    action = draw(st.sampled_from(["insert", "delete", "replace"]))
    if action == "insert":
        return text[:at] + byte + text[at:]
    if action == "delete":
        return text[:at] + text[at + 1:]
    return text[:at] + byte + text[at + 1:]
