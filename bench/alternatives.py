"""What a Python user would write instead: regex canonicalisation and minting with uuid.UUID."""

import re
import uuid

_NAME = r"[a-z][a-z0-9]*(?:-[a-z][a-z0-9]*)*"
_REGION = r"[a-z0-9]+(?:-[a-z0-9]+)*"
_UUID = r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"

# One pattern for the whole valid name, so the common case is a single match. re.ASCII keeps the
# classes to ASCII; every class is written out anyway, so no Unicode digit or letter can slip in.
_KRN = re.compile(
    rf"krn:cvl:({_NAME}):((?:{_REGION})?):((?:{_UUID})?):({_NAME})/({_UUID})", re.ASCII)
_NAME_TOKEN = re.compile(_NAME, re.ASCII)
_REGION_TOKEN = re.compile(_REGION, re.ASCII)
_UUID_TEXT = re.compile(_UUID, re.ASCII)
_RAND_HEX = re.compile(r"[0-9a-f]{20}", re.ASCII)


def _first_broken_rule(s: str) -> str:
    """The kind of the first rule an unmatched text breaks, judged in the parser's order."""
    if not s:
        return "empty"
    if len(s.encode("utf-8", "surrogatepass")) > 512:
        return "too-long"
    pieces = s.split(":")
    if len(pieces) != 6:
        return "wrong-field-count"
    scheme, partition, service, region, org, path = pieces
    if scheme != "krn":
        return "bad-scheme"
    if partition != "cvl":
        return "bad-partition"
    if not _NAME_TOKEN.fullmatch(service):
        return "bad-service"
    if region and not _REGION_TOKEN.fullmatch(region):
        return "bad-region"
    if org and not _UUID_TEXT.fullmatch(org):
        return "bad-org"
    if path.count("/") != 1:
        return "bad-resource-path"
    resource_type, resource_id = path.split("/")
    if not _NAME_TOKEN.fullmatch(resource_type):
        return "bad-resource-type"
    if not _UUID_TEXT.fullmatch(resource_id):
        return "bad-resource-id"
    raise AssertionError(f"{s!r} matches every rule but not the pattern")


def regex_canonicalize(s: str) -> str:
    """The canonical text of a KRN, or ValueError with the kind of its first broken rule."""
    # A match is ASCII, so its length in characters is its length in bytes.
    if _KRN.fullmatch(s) is None or len(s) > 512:
        raise ValueError(_first_broken_rule(s))
    # In a valid name only the UUIDs' hex digits can be upper case, so lowering the whole text
    # gives the canonical form; it is about a third faster than lowering the two UUID groups.
    return s.lower()


def stdlib_mint_uuid7(unix_ms: int, rand_hex: str) -> str:
    """A UUIDv7 laid out from the same timestamp and entropy, through uuid.UUID(int=...)."""
    if _RAND_HEX.fullmatch(rand_hex) is None:
        raise ValueError("bad-rand-hex")
    if not isinstance(unix_ms, int) or unix_ms < 0:
        raise ValueError("bad-unix-ms")
    entropy = int(rand_hex, 16)
    rand_a = (entropy >> 64) & 0xFFF          # h1 .. h3: the low 12 bits of e0 and e1
    rand_b = entropy & ((1 << 62) - 1)        # h4's low two bits .. h19
    timestamp = unix_ms & ((1 << 48) - 1)
    value = (timestamp << 80) | (0x7 << 76) | (rand_a << 64) | (0b10 << 62) | rand_b
    return str(uuid.UUID(int=value))
