"""Shared fixtures: the test-only probe extension, built beside the kernel tests."""

import importlib
import os
import sys

import pytest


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

