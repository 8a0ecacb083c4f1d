"""Whole columns at once: the functions of corvalen_py_bindings applied to every row of Arrow
arrays, streams or Python lists, without the interpreter lock while rows are computed."""

from collections.abc import Iterator, Sequence
from typing import Any, Literal, Protocol, SupportsIndex, final, type_check_only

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

# What code that loops over the functions reads of each, in the order of __all__:
# (name, ((parameter, kind), ...), docstring, can_fail).
_functions: tuple[
    tuple[str, tuple[tuple[str, Literal["text", "int64", "unix_ms"]], ...], str, bool], ...
]

@type_check_only
class _ArrowArrayExportable(Protocol):
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...

@type_check_only
class _ArrowStreamExportable(Protocol):
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

_Column = _ArrowArrayExportable | _ArrowStreamExportable
_TextColumn = _Column | Sequence[str | None]
_Int64Column = _Column | Sequence[int | None]
_TimestampColumn = _Column | Sequence[float | None] | float
_Threads = SupportsIndex | None
_Errors = Literal["raise", "null"]

@final
class TextColumn:
    """One large_utf8 column, the result of a corvalen_columns function. Its Arrow exports are
    large_utf8, or utf8 or utf8_view when requested_schema asks for one of them."""

    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[str | None]: ...
    def to_pylist(self) -> list[str | None]: ...
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[Any, Any]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> Any: ...

def sum_as_string(
    a: _Int64Column, b: _Int64Column, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_canonicalize(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_error_kind(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_build(
    service: _TextColumn,
    region: _TextColumn,
    org: _TextColumn,
    resource_type: _TextColumn,
    resource_id: _TextColumn,
    *,
    errors: _Errors = "raise",
    threads: _Threads = None,
) -> TextColumn: ...
def krn_service(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_region(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_org(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_resource_type(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_resource_id(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def mint_uuid7(
    unix_ms: _TimestampColumn, rand_hex: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_cedar_entity_type(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
def krn_cedar_entity_id(
    s: _TextColumn, *, errors: _Errors = "raise", threads: _Threads = None
) -> TextColumn: ...
