"""What repeated calls leave behind: traced Python memory, C heap, resident memory, references."""

import ctypes
import gc
import mmap
import os
import sys
import tracemalloc

PAGE = os.sysconf("SC_PAGE_SIZE")

# Immortal objects (3.12+) report a fixed, huge count that no leak can move.
IMMORTAL = 2**29

# Every heap leak costs at least one 32-byte malloc chunk per call: 64 KiB over the measured
# calls, and a leaked Python object at least 16 traced bytes per call. A steady loop without a
# leak shows a page or two of resident memory and a few dozen traced bytes.
CALLS = 2000
TRACED_CALLS = 500
PAGES_SLACK = 48 * 1024
# More runs of the same calls judged when pages grow past their slack in the first.
PAGES_RUNS = 3
HEAP_SLACK = 8 * 1024
TRACED_SLACK = 4 * 1024


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
        "fordblks", "keepcost")]


def _heap_reader():
    # C++ allocations are invisible to tracemalloc, and a leak can hide in heap memory that is
    # already resident; glibc's own count of bytes in use sees it either way.
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return lambda: 0
    mallinfo2.restype = _MallInfo2

    def heap_bytes():
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    return heap_bytes


heap_bytes = _heap_reader()

# The interpreter's attribute cache keeps up to 4096 looked-up names alive, one per address it
# has seen; emptying it leaves only what the calls themselves kept.
_clear_caches = getattr(sys, "_clear_internal_caches", None) or sys._clear_type_cache


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def mapped_bytes():
    """The size of every mapping of the process, as /proc/self/maps lists them."""
    total = 0
    with open("/proc/self/maps") as maps:
        for line in maps:
            start, end = line.split(None, 1)[0].split("-")
            total += int(end, 16) - int(start, 16)
    return total


def map_and_unmap_pages():
    """Maps two pages, writes to both, and unmaps them: nothing is left."""
    pages = mmap.mmap(-1, 2 * PAGE)
    pages[0] = pages[PAGE] = 1
    pages.close()


def _resident_reading_is_the_emulators():
    # Under a user-mode emulator (qemu-user), /proc/self/statm describes the emulator, whose own
    # bookkeeping grows by tens of bytes with every mapping the program makes and removes, so a
    # clean loop of such calls seems to grow without end. /proc/self/maps is the program's own
    # there. A native kernel shows no growth at all for this loop.
    map_and_unmap_pages()
    before = resident_bytes()
    for _ in range(1024):
        map_and_unmap_pages()
    return resident_bytes() - before > 4 * PAGE


# The first reading of each kind maps code and sets up what later readings reuse.
heap_bytes()
resident_bytes()

# What the loop's growth of pages is measured by: resident memory natively, where it also sees a
# leak of pages that were mapped and written; the program's own mappings under an emulator, where
# such a leak still shows as a mapping that stays.
if _resident_reading_is_the_emulators():
    PAGES_KIND, page_bytes = "mapped memory", mapped_bytes
else:
    PAGES_KIND, page_bytes = "resident memory", resident_bytes

# False where a run's pages measure something other than the module (the sanitizer run's plugin
# sets it): the growth of pages is then left unjudged.
PAGES_JUDGED = True


def fresh(value):
    """An equal object made now, so that its reference count belongs to the caller alone."""
    if type(value) is str:
        return value.encode("utf-8", "surrogatepass").decode("utf-8", "surrogatepass")
    if type(value) is bytes:
        return bytes(bytearray(value))
    if type(value) is int:
        return -(-value)
    if type(value) is float:
        return float.fromhex(value.hex())
    return value


def mortal(objects):
    return [thing for thing in objects if sys.getrefcount(thing) < IMMORTAL]


def reference_counts(objects):
    """The reference count of each object, read the same way every time. Before and after must
    come from this one code path: from 3.14 on, the compiler may borrow the loop variable in one
    place and take a reference in another, so two differently written reads can differ by one."""
    return [sys.getrefcount(thing) for thing in objects]


def _repeat(once, calls):
    for _ in range(calls):
        once()


def _warm_up(once, calls):
    """Fills free lists, pools and caches first, so that the measured loop only reuses them: a
    fifth of the calls, and at least one whatever the count."""
    _repeat(once, max(1, calls // 5))


def _untraced_growth(once, calls):
    _warm_up(once, calls)
    heap = heap_bytes()
    pages = page_bytes()
    _repeat(once, calls)
    pages = page_bytes() - pages
    return pages, heap_bytes() - heap


def _page_growth(once, calls):
    pages = page_bytes()
    _repeat(once, calls)
    return page_bytes() - pages


def _traced_growth(once, calls):
    started = not tracemalloc.is_tracing()
    if started:
        tracemalloc.start()
    try:
        _warm_up(once, calls)
        _clear_caches()
        before, _ = tracemalloc.get_traced_memory()
        _repeat(once, calls)
        _clear_caches()
        after, _ = tracemalloc.get_traced_memory()
    finally:
        if started:
            tracemalloc.stop()
    return after - before


def assert_leaves_nothing(once, objects, calls=CALLS, traced_calls=TRACED_CALLS):
    """Calls `once` many times; memory and the references to `objects` must stay where they were.
    Fewer calls suit a `once` that makes many calls itself."""
    watched = mortal(objects)
    counts = reference_counts(watched)
    # With the collector off, neither a collection of older garbage can hide growth nor can a
    # cycle made by the calls be cleaned up unseen.
    enabled = gc.isenabled()
    gc.disable()
    try:
        traced = _traced_growth(once, traced_calls)
        pages, heap = _untraced_growth(once, calls)
        # Resident memory can step up with nothing leaked: a region of the process backed by a
        # huge page, or freed heap blocks left resident where the allocator put a block it had
        # mapped on its own before. A step has also been seen in two runs in a row, with the C
        # heap and traced memory flat (a per-call TypeError loop in the full suite on 3.13). A
        # leak grows again over the same calls in every run; a step does not, so a few more
        # runs are judged, and the least growth counts.
        for _ in range(PAGES_RUNS):
            if not PAGES_JUDGED or pages < PAGES_SLACK:
                break
            pages = min(pages, _page_growth(once, calls))
    finally:
        if enabled:
            gc.enable()
    assert reference_counts(watched) == counts, "argument references leaked"
    assert traced < TRACED_SLACK, f"traced memory grew by {traced} bytes in {traced_calls} calls"
    assert heap < HEAP_SLACK, f"the C heap grew by {heap} bytes in {calls} calls"
    assert not PAGES_JUDGED or pages < PAGES_SLACK, \
        f"{PAGES_KIND} grew by {pages} bytes in {calls} calls"
