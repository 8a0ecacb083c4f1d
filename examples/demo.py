"""Calls every function of corvalen_py_bindings on real inputs, valid and invalid, and prints
what comes back; then runs corvalen_columns over a short list of names and over a million, beside
a list comprehension of the per-call function."""

import random
import secrets
import time

import corvalen_columns as cc
import corvalen_py_bindings as krn

NAME = ("krn:cvl:object-store:eu-west-1:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0:"
        "bucket/01234567-89aB-CdEf-FeDc-bA9876543210")
NO_ORG = "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"
BROKEN = "krn:cvl:iam:EU::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70"


def show(label, call):
    try:
        result = repr(call())
    except ValueError as error:
        notes = getattr(error, "__notes__", [])
        result = f"ValueError({error.args[0]!r})" + (f" {notes}" if notes else "")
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


# corvalen_columns: the same functions over whole columns. A list works as a column; so does any
# Arrow array or stream (pyarrow, Polars, pandas, DuckDB), and so does a column a call returned.
ROWS = [NAME, None, BROKEN, NO_ORG]
print("\ncorvalen_columns over ROWS = [NAME, None, BROKEN, NO_ORG]:")
show("cc.krn_canonicalize(ROWS, errors='null')",
     lambda: cc.krn_canonicalize(ROWS, errors="null").to_pylist())
show("cc.krn_canonicalize(ROWS)  (errors='raise')", lambda: cc.krn_canonicalize(ROWS))
show("cc.krn_error_kind(ROWS)", lambda: cc.krn_error_kind(ROWS).to_pylist())
show("cc.krn_service(ROWS, errors='null')", lambda: cc.krn_service(ROWS, errors="null").to_pylist())
show("cc.krn_resource_type(ROWS)  (errors='raise')", lambda: cc.krn_resource_type(ROWS))


def generated_names(count, seed=7):
    """Valid names of the typical shape: the org in upper case and the resource id in mixed
    case, so that canonicalising changes both."""
    rng = random.Random(seed)
    services = ["object-store", "iam", "compute", "kms", "queue", "audit-log"]
    regions = ["eu-west-1", "us-east-2", "ap-south-1", ""]
    types = ["bucket", "project", "instance", "key", "topic", "role-binding"]

    def uuid_text():
        digits = f"{rng.getrandbits(128):032x}"
        return f"{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-{digits[20:]}"

    names = []
    for _ in range(count):
        org, resource_id = uuid_text().upper(), uuid_text()
        names.append(f"krn:cvl:{rng.choice(services)}:{rng.choice(regions)}:{org}:"
                     f"{rng.choice(types)}/{resource_id[:18].upper()}{resource_id[18:]}")
    return names


def best_seconds(call, rounds=3):
    best = float("inf")
    for _ in range(rounds):
        started = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - started)
    return best


names = generated_names(1_000_000)
column = cc.krn_canonicalize(names)
assert column.to_pylist() == [krn.krn_canonicalize(name) for name in names]
# A list's items are read into the module's own memory at the call; an Arrow column is read where
# it lies, which the last line shows with the column the first call returned.
timings = [
    ("[krn.krn_canonicalize(n) for n in names]", lambda: [krn.krn_canonicalize(n) for n in names]),
    ("cc.krn_canonicalize(names)", lambda: cc.krn_canonicalize(names)),
    ("cc.krn_error_kind(names)", lambda: cc.krn_error_kind(names)),
    ("cc.krn_canonicalize(column)  (the Arrow column returned)",
     lambda: cc.krn_canonicalize(column)),
]
print(f"\n{len(names):,} generated names, e.g. {names[0]!r}; best of 3:")
baseline = None
for label, call in timings:
    rate = len(names) / best_seconds(call)
    baseline = baseline or rate
    print(f"{label:<58} {rate / 1e6:6.1f} M rows/s  ({rate / baseline:.1f}x)")
