"""mint_uuid7: a version-7 UUID from a caller's timestamp and entropy, checked against RFC 9562
and the standard library's uuid module."""

import random
import uuid

import pytest

import corvalen_py_bindings as m

ZEROS = "0" * 20

EXAMPLES = [
    (0, ZEROS, "00000000-0000-7000-8000-000000000000"),
    (1700000000000, "0123456789abcdef0123", "018bcfe5-6800-7123-8567-89abcdef0123"),
    (2**48 - 1, "f" * 20, "ffffffff-ffff-7fff-bfff-ffffffffffff"),
    (1, ZEROS, "00000000-0001-7000-8000-000000000000"),
    (1.0, ZEROS, "00000000-0001-7000-8000-000000000000"),
    (-0.0, ZEROS, "00000000-0000-7000-8000-000000000000"),
    (2**48 + 5, ZEROS, "00000000-0005-7000-8000-000000000000"),
    (2**48, ZEROS, "00000000-0000-7000-8000-000000000000"),
    (18446744073709549568.0, ZEROS, "ffffffff-f800-7000-8000-000000000000"),
    # ints above 2^53 arrive as the nearest double (ties to even); 2^53 wraps to 0 mod 2^48
    (2**53 + 1, ZEROS, "00000000-0000-7000-8000-000000000000"),
    (2**53 + 3, ZEROS, "00000000-0004-7000-8000-000000000000"),
    # dropped entropy: the first digit and the top two bits of the fifth
    (0, "f0000000000000000000", "00000000-0000-7000-8000-000000000000"),
    (0, "0000c000000000000000", "00000000-0000-7000-8000-000000000000"),
    (0, "00003000000000000000", "00000000-0000-7000-b000-000000000000"),
    (0, "00000000000000000001", "00000000-0000-7000-8000-000000000001"),
]


@pytest.mark.parametrize("unix_ms, rand_hex, expected", EXAMPLES)
def test_worked_examples(unix_ms, rand_hex, expected):
    assert m.mint_uuid7(unix_ms, rand_hex) == expected


def test_rfc_9562_example_value():
    # RFC 9562, appendix A.6: 017F22E2-79B0-7CC3-98C4-DC0C0C07398F at unix_ts_ms 0x017F22E279B0.
    # rand_a = 0xCC3 comes from h1..h3; rand_b's top six bits 0x18 from h4's low bits and h5.
    assert m.mint_uuid7(0x017F22E279B0, "0cc318c4dc0c0c07398f") == \
        "017F22E2-79B0-7CC3-98C4-DC0C0C07398F".lower()


BAD_UNIX_MS = [2**64, 2.0**64, 1e300, 0.5, 1.5, -1, -0.5, 5e-324, -5e-324, float("nan"),
               -float("nan"), float("inf"), -float("inf"), -(2**63)]
BAD_RAND_HEX = ["0" * 19, "0" * 21, "", "0123456789ABCDEF0123", "é" + "0" * 18,
                "0" * 19 + "g", " " + "0" * 19, "0" * 10 + "\0" + "0" * 9]


@pytest.mark.parametrize("unix_ms", BAD_UNIX_MS, ids=repr)
def test_bad_unix_ms(unix_ms):
    with pytest.raises(ValueError) as caught:
        m.mint_uuid7(unix_ms, ZEROS)
    assert caught.value.args == ("bad-unix-ms",)


@pytest.mark.parametrize("rand_hex", BAD_RAND_HEX, ids=repr)
@pytest.mark.parametrize("unix_ms", [0, -1, float("nan")])
def test_bad_rand_hex_is_checked_first(rand_hex, unix_ms):
    with pytest.raises(ValueError) as caught:
        m.mint_uuid7(unix_ms, rand_hex)
    assert caught.value.args == ("bad-rand-hex",)


def test_the_uuid_module_reads_every_minted_value_back():
    rng = random.Random(7)
    for _ in range(3000):
        unix_ms = rng.choice([rng.randrange(2**48), rng.randrange(2**53), 0, 2**48 - 1])
        entropy = "".join(rng.choice("0123456789abcdef") for _ in range(20))
        text = m.mint_uuid7(unix_ms, entropy)
        value = uuid.UUID(text)
        assert str(value) == text
        assert value.version == 7
        assert value.variant == uuid.RFC_4122
        assert value.int >> 80 == int(float(unix_ms)) % 2**48
        # rand_a: the 12 bits after the version; rand_b: the 62 bits after the variant.
        e = bytes.fromhex(entropy)
        assert (value.int >> 64) & 0xFFF == ((e[0] & 0x0F) << 8) | e[1]
        assert value.int & (2**62 - 1) == ((e[2] & 0x3F) << 56) | int.from_bytes(e[3:], "big")


def test_same_arguments_same_uuid():
    assert m.mint_uuid7(123, "abcdef0123456789abcd") == m.mint_uuid7(123.0, "abcdef0123456789abcd")
