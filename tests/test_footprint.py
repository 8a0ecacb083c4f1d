"""The leak checker itself, on the running interpreter: a clean loop passes, a kept reference fails."""

import array
import ctypes
import mmap

import pytest

import footprint
from footprint import PAGE, PAGES_KIND, assert_leaves_nothing, fresh, map_and_unmap_pages

_incref = ctypes.pythonapi.Py_IncRef
_incref.argtypes = [ctypes.py_object]
_decref = ctypes.pythonapi.Py_DecRef
_decref.argtypes = [ctypes.py_object]


def test_a_loop_that_touches_its_arguments_leaves_nothing():
    text, number = fresh("some text"), fresh(10**30)
    assert_leaves_nothing(lambda: None, [text, number])
    assert_leaves_nothing(lambda: (len(text), number + 1), [text, number])


@pytest.mark.parametrize("kept", [1, 10**9], ids=["once", "every-call"])
def test_a_reference_kept_by_the_loop_is_caught(kept):
    text = fresh("some text")
    taken = 0

    def once():
        nonlocal taken
        if taken < kept:
            _incref(text)
            taken += 1

    try:
        with pytest.raises(AssertionError, match="argument references leaked"):
            assert_leaves_nothing(once, [text])
    finally:
        for _ in range(taken):
            _decref(text)


def test_a_loop_that_maps_and_unmaps_pages_leaves_nothing():
    # Under qemu-user this loop once seemed to leak: the resident size read there is the
    # emulator's, which grows with every mapping made and removed.
    assert_leaves_nothing(map_and_unmap_pages, [])


_libc = ctypes.CDLL(None, use_errno=True)
_libc.mmap.restype = ctypes.c_void_p
_libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                       ctypes.c_long]
_libc.munmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t]


def test_pages_kept_by_the_loop_are_caught():
    if not footprint.PAGES_JUDGED:
        pytest.skip("this run leaves the growth of pages unjudged")
    # Pages mapped by C code and never unmapped: no Python object and no heap block shows them.
    kept = array.array("Q", bytes(8 * 16384))
    count = 0

    def once():
        nonlocal count
        pages = _libc.mmap(None, 2 * PAGE, mmap.PROT_READ | mmap.PROT_WRITE,
                           mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
        ctypes.memset(pages, 1, 2 * PAGE)
        kept[count] = pages
        count += 1

    try:
        with pytest.raises(AssertionError, match=f"^{PAGES_KIND} grew by"):
            assert_leaves_nothing(once, [])
    finally:
        for pages in kept[:count]:
            _libc.munmap(pages, 2 * PAGE)


@pytest.mark.parametrize("stepping_readings", [(1,), (1, 3)], ids=["one run", "two runs"])
def test_pages_that_step_up_in_some_measured_runs_are_no_leak(monkeypatch, stepping_readings):
    if not footprint.PAGES_JUDGED:
        pytest.skip("this run leaves the growth of pages unjudged")
    # Resident memory that steps up in a run or two of the calls (the allocator or the kernel
    # rearranging what is already in use) must not fail a clean loop; the loop above that keeps
    # pages on every call still fails. Each step is taken inside measured calls: after the first
    # reading of pages, in the first run, and after the third, in the run judged next.
    readings = 0
    read_pages = footprint.page_bytes

    def counted_reading():
        nonlocal readings
        readings += 1
        return read_pages()

    monkeypatch.setattr(footprint, "page_bytes", counted_reading)
    step = 64 * PAGE
    stepped = {}

    def once():
        if readings in stepping_readings and readings not in stepped:
            pages = _libc.mmap(None, step, mmap.PROT_READ | mmap.PROT_WRITE,
                               mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS, -1, 0)
            ctypes.memset(pages, 1, step)
            stepped[readings] = pages

    try:
        assert_leaves_nothing(once, [])
        assert sorted(stepped) == list(stepping_readings), "a step was never taken"
    finally:
        for pages in stepped.values():
            _libc.munmap(pages, step)
