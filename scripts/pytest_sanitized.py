"""Pytest plugin for the sanitizer run: resident memory is left unjudged under AddressSanitizer."""

# ASan keeps freed blocks in quarantine and grows its shadow memory and its records of allocation
# stacks as calls go on, so the resident size of the process measures the sanitizer's allocator,
# not the module. The footprint checks still judge references and traced memory here; the
# ordinary test run judges resident memory.

import importlib


def pytest_sessionstart(session):
    # By now pytest has put the tests' directory on sys.path for their conftest.py.
    try:
        footprint = importlib.import_module("footprint")
    except ImportError:
        return
    footprint.PAGES_JUDGED = False
