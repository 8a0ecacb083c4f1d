"""Every result is a new str of exact type str, however it was made: cut from the argument, or
decoded from the kernel's text."""

import pytest

import corvalen_py_bindings as m
from surface import TEXT_FUNCTIONS, TYPICAL_KRN

U = "01234567-89ab-cdef-fedc-ba9876543210"
NAMES = [
    TYPICAL_KRN,
    TYPICAL_KRN.lower(),  # already canonical: the canonical text is the whole argument
    f"krn:cvl:a:::b/{U}",  # empty region and org
    f"krn:cvl:{'s' * 200}:{'r' * 100}:{U.upper()}:{'t' * 128}/{U}",  # 512 bytes
]


class Sliced(str):
    """A str subclass whose Python-level reading methods would give other text."""

    def __getitem__(self, index):
        return "x"

    def __str__(self):
        return "x"

    def __iter__(self):
        return iter("x")


@pytest.mark.parametrize("name", sorted(TEXT_FUNCTIONS))
@pytest.mark.parametrize("text", NAMES, ids=["typical", "canonical", "shortest", "512-bytes"])
def test_result_is_a_new_exact_str_equal_to_the_plain_call(name, text):
    function = getattr(m, name)
    expected = function(text)
    for argument in (text, Sliced(text)):
        result = function(argument)
        assert type(result) is str
        assert result == expected
        assert result is not argument


def test_pieces_match_the_argument_and_the_uuids_are_lowered():
    text = TYPICAL_KRN
    assert text.startswith(f"krn:cvl:{m.krn_service(text)}:{m.krn_region(text)}:")
    assert m.krn_org(text) == text.split(":")[4].lower()
    assert m.krn_resource_type(text) + "/" + m.krn_resource_id(text) == text.split(":")[5].lower()
