"""Shared fixtures: the test-only probe extension, built beside the kernel tests; and, under CI,
the check that every package the test venv's requirements promise is there."""

import importlib
import importlib.util
import os
import pathlib
import re
import sys

import pytest

REQUIREMENTS = pathlib.Path(__file__).resolve().parent / "requirements.txt"


def promised_modules():
    """The import names of tests/requirements.txt, which every test venv installs."""
    names = []
    for line in REQUIREMENTS.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.append(re.split(r"[\[<>=!~ ]", line, maxsplit=1)[0].replace("-", "_"))
    return names


def pytest_sessionstart(session):
    # A test that needs a missing optional package skips and names it. Under CI a package the
    # requirements promise must not be missing: its tests would skip and hide that.
    if not os.environ.get("CI"):
        return
    missing = [name for name in promised_modules() if importlib.util.find_spec(name) is None]
    if missing:
        raise pytest.UsageError(
            f"tests/requirements.txt promises {', '.join(missing)}, which this venv lacks")


@pytest.fixture(scope="session")
def probe():
    """The probe extension, which drives the shared binding code into its failure paths."""
    directory = os.environ.get("CORVALEN_PROBE_DIR")
    if directory and directory not in sys.path:
        sys.path.insert(0, directory)
    try:
        return importlib.import_module("corvalen_guard_probe")
    except ImportError as error:
        if os.environ.get("CORVALEN_REQUIRE_PROBE"):
            raise
        pytest.skip(f"probe extension not built (run scripts/test.sh): {error}")

