"""Calls every function of corvalen_py_bindings on real inputs, valid and invalid, and prints
what comes back."""

import secrets
import time

import corvalen_py_bindings as krn

NAME = ("krn:cvl:object-store:eu-west-1:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0:"
        "bucket/01234567-89aB-CdEf-FeDc-bA9876543210")
NO_ORG = "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"
BROKEN = "krn:cvl:iam:EU::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"


def show(label, call):
    try:
        result = repr(call())
    except ValueError as error:
        result = f"ValueError({error.args[0]!r})"
    except TypeError as error:
        notes = getattr(error, "__notes__", [])
        result = f"TypeError({str(error)!r}) {notes}"
    print(f"{label:<58} -> {result}")


print(f"module: {krn.__name__}, functions: {', '.join(krn.__all__)}\n")

show("sum_as_string(2, 3)", lambda: krn.sum_as_string(2, 3))
show("sum_as_string(2**63 - 1, 1)  (wraps)", lambda: krn.sum_as_string(2**63 - 1, 1))
show("sum_as_string(1.5, 2)", lambda: krn.sum_as_string(1.5, 2))

for function in (krn.krn_canonicalize, krn.krn_error_kind, krn.krn_service, krn.krn_region,
                 krn.krn_org, krn.krn_resource_type, krn.krn_resource_id,
                 krn.krn_cedar_entity_type, krn.krn_cedar_entity_id):
    for label, text in (("NAME", NAME), ("NO_ORG", NO_ORG), ("BROKEN", BROKEN)):
        show(f"{function.__name__}({label})", lambda: function(text))

show("krn_error_kind('')", lambda: krn.krn_error_kind(""))
show("krn_org(None)", lambda: krn.krn_org(None))
show("krn_build('iam', '', '', 'project', <uuid>)",
     lambda: krn.krn_build("iam", "", "", "project", "9B2C7C1E-5A43-4E5F-8F0A-3C1D2B4E6F70"))
show("krn_build(service='iam', ..., org='not-a-uuid', ...)",
     lambda: krn.krn_build(service="iam", region="eu-west-1", org="not-a-uuid",
                           resource_type="project",
                           resource_id="9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"))

show("mint_uuid7(1700000000000, '0123456789abcdef0123')",
     lambda: krn.mint_uuid7(1700000000000, "0123456789abcdef0123"))
show("mint_uuid7(now, secrets.token_hex(10))",
     lambda: krn.mint_uuid7(time.time_ns() // 1_000_000, secrets.token_hex(10)))
show("mint_uuid7(1700000000000.5, ...)  (fractional)",
     lambda: krn.mint_uuid7(1700000000000.5, secrets.token_hex(10)))
show("mint_uuid7(0, 'ABCDEF0123456789ABCD')", lambda: krn.mint_uuid7(0, "ABCDEF0123456789ABCD"))
