"""The extension module. Its name is provisional — it will be reconciled with the
`corvalen-kernel-py` wrapper when the wheel-integration issue lands."""

from typing import SupportsFloat, SupportsIndex

__all__ = [
    "sum_as_string",
    "krn_canonicalize",
    "krn_error_kind",
    "krn_build",
    "krn_service",
    "krn_region",
    "krn_org",
    "krn_resource_type",
    "krn_resource_id",
    "mint_uuid7",
    "krn_cedar_entity_type",
    "krn_cedar_entity_id",
]

def sum_as_string(a: SupportsIndex, b: SupportsIndex) -> str:
    """Python-callable wrapper over [`corvalen_kernel::sum`], returning the result as a string
    (the canonical first binding of the binding layer: a real value crossing the foreign-function boundary)."""

def krn_canonicalize(s: str) -> str:
    """Parse `s` and return its canonical form, or raise `ValueError(kind)` on an invalid KRN."""

def krn_error_kind(s: str) -> str:
    """Return the stable `KrnError::kind()` token for an invalid KRN, or `""` if `s` parses."""

def krn_build(service: str, region: str, org: str, resource_type: str, resource_id: str) -> str:
    """Build a KRN from typed fields and return its canonical form, or raise `ValueError(kind)`."""

def krn_service(s: str) -> str:
    """Parse `s` and return its service field, or raise `ValueError(kind)`."""

def krn_region(s: str) -> str:
    """Parse `s` and return its region field, or raise `ValueError(kind)`."""

def krn_org(s: str) -> str:
    """Parse `s` and return its org field (hyphenated UUID, or `""` if absent), or raise `ValueError(kind)`."""

def krn_resource_type(s: str) -> str:
    """Parse `s` and return its resource-type field, or raise `ValueError(kind)`."""

def krn_resource_id(s: str) -> str:
    """Parse `s` and return its resource-id field (hyphenated UUID), or raise `ValueError(kind)`."""

def mint_uuid7(unix_ms: SupportsFloat | SupportsIndex, rand_hex: str) -> str:
    """Mint a UUIDv7 from an injected millisecond timestamp and a 20-char lowercase hex string of
    entropy (raises `ValueError("bad-rand-hex")` if `rand_hex` is malformed, or
    `ValueError("bad-unix-ms")` if `unix_ms` is not finite/non-negative/integral)."""

def krn_cedar_entity_type(s: str) -> str:
    """Parse `s` and return its Cedar entity type (e.g. `Cvl::Iam::Project`), or raise `ValueError(kind)`."""

def krn_cedar_entity_id(s: str) -> str:
    """Parse `s` and return its Cedar entity id, or raise `ValueError(kind)`."""
