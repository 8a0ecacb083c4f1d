"""Rows for the column functions, and what the per-call function gives for each of them."""

import corvalen_py_bindings as m
from calls import VALID_ARGS
from surface import FUNCTIONS, TEXT_FUNCTIONS, TYPICAL_KRN

U = "01234567-89aB-CdEf-FeDc-bA9876543210"

# One text column per function: valid names, invalid ones of several kinds, nulls, and texts that
# are not ASCII, so that every outcome of every one-text function appears.
TEXT_ROWS = [
    TYPICAL_KRN,
    None,
    "",
    "krn:cvl:iam:::project",
    f"krn:cvl:iam:::project/{U}",
    f"krn:cvl:iam:EU:{U}:project/{U}",
    "é" * 300,
    "x" * 600,
    None,
    f"krn:cvl:object-store:eu-west-1::bucket/{U.upper()}",
    f"krn:cvl:iam:::proj\u00e9/{U}",
]

BUILD_ROWS = [
    VALID_ARGS["krn_build"],
    ("iam", "", "", "project", U),
    ("iam", "", "", "project", "x" * 36),
    ("iam", None, "", "project", U),
    ("IAM", "eu", "", "project", U),
    ("iam", "", "", "pro/ject", U),
    (None, None, None, None, None),
    ("iam", "eu:west", "", "project", U),
]

MINT_ROWS = [
    (1700000000000.0, "0123456789abcdef0123"),
    (0, "0" * 20),
    (None, "0" * 20),
    (1.0, None),
    (-1.5, "0" * 20),
    (0.0, "0123456789ABCDEF0123"),
    (float("nan"), "f" * 20),
    (2**48 + 5, "0" * 20),
    (-1, "é" * 10),
]

SUM_ROWS = [(2, 3), (2**63 - 1, 1), (None, 1), (-(2**63), -1), (0, None), (-7, 2)]

INVALID = object()


def per_call(name, args):
    """The per-call function's result for one row: its str, None for a null row, or the
    ValueError token wrapped in a tuple."""
    if any(value is None for value in args):
        return None
    try:
        return getattr(m, name)(*args)
    except ValueError as error:
        return (error.args[0],)


def rows_of(name):
    """The rows used for `name`, each a tuple of its arguments."""
    if name in TEXT_FUNCTIONS:
        return [(row,) for row in TEXT_ROWS]
    return {"krn_build": BUILD_ROWS, "mint_uuid7": MINT_ROWS, "sum_as_string": SUM_ROWS}[name]


def columns_of(rows):
    """Rows of arguments turned into one list per parameter."""
    return [list(column) for column in zip(*rows)]


ALL_FUNCTIONS = list(FUNCTIONS)
