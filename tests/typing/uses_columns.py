"""Type-checked use of the column module: every function, both error modes, and the result."""

from collections.abc import Iterator

import corvalen_columns as cc

names: list[str | None] = ["krn:cvl:iam:::project/01234567-89ab-cdef-fedc-ba9876543210", None]
canonical: cc.TextColumn = cc.krn_canonicalize(names)
rows: list[str | None] = canonical.to_pylist()
each: Iterator[str | None] = iter(canonical)
count: int = len(canonical)
schema, array = canonical.__arrow_c_array__()
stream = canonical.__arrow_c_stream__(requested_schema=None)

kinds = cc.krn_error_kind(canonical, errors="null")
fields = [cc.krn_service(names), cc.krn_region(names), cc.krn_org(names),
          cc.krn_resource_type(names), cc.krn_resource_id(names),
          cc.krn_cedar_entity_type(names), cc.krn_cedar_entity_id(("x", None))]
built = cc.krn_build(["iam"], [""], [""], ["project"], [None], errors="raise")
minted = cc.mint_uuid7(1700000000000, ["0123456789abcdef0123"])
minted_each = cc.mint_uuid7([0, 1.5, None], kinds)
sums = cc.sum_as_string([1, None], (2, 3))
