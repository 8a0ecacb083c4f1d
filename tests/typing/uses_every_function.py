"""Calls every function with the types its stubs promise; checked with `mypy --strict`."""

import secrets
import time

import corvalen_py_bindings as krn

NAME = "krn:cvl:iam:eu-west-1::project/01234567-89ab-cdef-fedc-ba9876543210"

total: str = krn.sum_as_string(2, b=3)
canonical: str = krn.krn_canonicalize(NAME)
kind: str = krn.krn_error_kind(s=NAME)
built: str = krn.krn_build("iam", "eu-west-1", "", resource_type="project",
                           resource_id="01234567-89ab-cdef-fedc-ba9876543210")
fields: list[str] = [krn.krn_service(NAME), krn.krn_region(NAME), krn.krn_org(NAME),
                     krn.krn_resource_type(NAME), krn.krn_resource_id(NAME)]
entity: tuple[str, str] = (krn.krn_cedar_entity_type(NAME), krn.krn_cedar_entity_id(NAME))
minted: str = krn.mint_uuid7(time.time_ns() // 1_000_000, rand_hex=secrets.token_hex(10))
from_float: str = krn.mint_uuid7(1700000000000.0, "0123456789abcdef0123")
names: list[str] = krn.__all__
