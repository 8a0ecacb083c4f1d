"""Shared fixtures: the test-only probe extension, built beside the kernel tests."""

import importlib
import os
import sys

import hypothesis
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


# Under CPU emulation (scripts/test-sse2-only.sh) every draw is many times slower: that run keeps
# the examples but drops the time limits, with --hypothesis-profile=emulated.
hypothesis.settings.register_profile(
    "emulated", deadline=None, suppress_health_check=[hypothesis.HealthCheck.too_slow])
