"""Rows for the engine tests, and what the per-call functions give for each of them."""

import os
import random
import shutil

import pytest

import corvalen_py_bindings as krn
from surface import TEXT_FUNCTIONS

# Valid names of every shape (no org, no region, mixed case, long fields), names that break each
# rule, and texts that are not ASCII; None stands for a null row.
VALID = [
    "krn:cvl:object-store:eu-west-1:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0:"
    "bucket/01234567-89aB-CdEf-FeDc-bA9876543210",
    "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    "krn:cvl:key-vault:us-east-2::secret-version/ABCDEF01-2345-6789-ABCD-EF0123456789",
    "krn:cvl:a:b::c/00000000-0000-0000-0000-000000000000",
]
INVALID = [
    "",
    "krn:cvl:iam:EU::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    "krn:cvl:iam:::project",
    "krn:aws:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    "krn:cvl:iam::not-a-uuid:project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f7",
    "krn:cvl:iam:::pröject/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    "é" * 300,
    "krn:cvl:" + "s" * 600,
]


def names(count, seed=0, null_share=0.1, invalid_share=0.25):
    """`count` rows drawn from the lists above, with fresh UUIDs so that rows differ."""
    draw = random.Random(seed)
    rows = []
    for _ in range(count):
        roll = draw.random()
        if roll < null_share:
            rows.append(None)
        elif roll < null_share + invalid_share:
            rows.append(draw.choice(INVALID))
        else:
            stem = draw.choice(VALID)[:-36]
            digits = f"{draw.getrandbits(128):032x}"
            if draw.random() < 0.5:
                digits = digits.upper()
            rows.append(f"{stem}{digits[:8]}-{digits[8:12]}-{digits[12:16]}-"
                        f"{digits[16:20]}-{digits[20:]}")
    return rows


def per_call(function_name, *columns):
    """Each row as the per-call function gives it: its text, None for a null row (any argument
    None), or the ValueError it raises. A column that is not a list is a scalar for every row."""
    function = getattr(krn, function_name)
    length = max(len(column) for column in columns if isinstance(column, list))
    rows = []
    for row in range(length):
        args = [column[row] if isinstance(column, list) else column for column in columns]
        if any(arg is None for arg in args):
            rows.append(None)
            continue
        try:
            rows.append(function(*args))
        except ValueError as error:
            rows.append(error)
    return rows


def expected(function_name, *columns):
    """What the batch function gives with errors="null": an invalid row becomes None."""
    return [None if isinstance(row, ValueError) else row
            for row in per_call(function_name, *columns)]


def first_error(function_name, *columns):
    """The row and token of the first invalid row, which errors="raise" must report."""
    for number, row in enumerate(per_call(function_name, *columns)):
        if isinstance(row, ValueError):
            return number, row.args[0]
    return None


def assert_raised_at(error, row, token):
    """The batch function's error: the per-call token as the only argument, the row as a note."""
    assert type(error) is ValueError
    assert error.args == (token,)
    assert getattr(error, "__notes__", None) == [f"at row {row}"]


def engine(module):
    """Imports an engine's module, or skips the test where that engine is not installed."""
    package = module.split(".")[0]
    return pytest.importorskip(
        module, reason=f"{package} is not installed here (scripts/engines.sh installs it where it "
        "has a wheel)")


def java_missing():
    """Whether Spark would find no Java runtime, by JAVA_HOME or on PATH."""
    java_home = os.environ.get("JAVA_HOME")
    if java_home and os.access(os.path.join(java_home, "bin", "java"), os.X_OK):
        return False
    return shutil.which("java") is None


__all__ = ["TEXT_FUNCTIONS", "VALID", "INVALID", "names", "per_call", "expected", "first_error",
           "assert_raised_at", "engine", "java_missing"]
