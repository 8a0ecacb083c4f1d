"""sum_as_string: 64-bit addition that wraps, written in decimal."""

import random

import pytest

import corvalen_py_bindings as m

MIN, MAX = -(2**63), 2**63 - 1

SUMS = [
    (2, 3, "5"),
    (-7, 2, "-5"),
    (0, 0, "0"),
    (True, True, "2"),
    (MAX, 1, "-9223372036854775808"),
    (MIN, -1, "9223372036854775807"),
    (MIN, 0, "-9223372036854775808"),
    (MAX, MAX, "-2"),
    (MIN, MIN, "0"),
    (-1, 1, "0"),
]


@pytest.mark.parametrize("a, b, expected", SUMS)
def test_sum_as_string(a, b, expected):
    assert m.sum_as_string(a, b) == expected


def test_sum_matches_python_arithmetic_modulo_2_64():
    rng = random.Random(20261215)
    for _ in range(2000):
        a, b = rng.randint(MIN, MAX), rng.randint(MIN, MAX)
        wrapped = (a + b + 2**63) % 2**64 - 2**63
        assert m.sum_as_string(a, b) == str(wrapped)


@pytest.mark.parametrize("a, b, bad", [(2**63, 0, "a"), (0, MIN - 1, "b")])
def test_arguments_beyond_64_bits_fail_conversion_instead_of_wrapping(a, b, bad):
    with pytest.raises(OverflowError) as caught:
        m.sum_as_string(a, b)
    assert caught.value.__notes__ == [f"while processing '{bad}'"]
