"""Pytest plugin for the sanitizer run: resident memory is left unjudged under AddressSanitizer,
and tests that fork while other threads allocate are told they run under it."""

# ASan keeps freed blocks in quarantine and grows its shadow memory and its records of allocation
# stacks as calls go on, so the resident size of the process measures the sanitizer's allocator,
# not the module. The footprint checks still judge references and traced memory here; the
# ordinary test run judges resident memory.

import importlib
import os


def pytest_sessionstart(session):
    # AddressSanitizer's allocator, unlike the C library's, may be left locked in a child forked
    # while another thread allocates, and the child then waits forever.
    os.environ["CORVALEN_SANITIZED"] = "address"
    # By now pytest has put the tests' directory on sys.path for their conftest.py.
    try:
        footprint = importlib.import_module("footprint")
    except ImportError:
        return
    footprint.PAGES_JUDGED = False
