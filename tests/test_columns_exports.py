"""Every export of a column result is released once, on any thread, without the lock, and a
result's memory is freed or kept for reuse once every export of it is gone."""

import contextlib
import ctypes
import mmap
import struct
import subprocess
import sys
import textwrap
import threading

import pytest

import corvalen_columns as cc
import footprint
from corvalen_columns._columns import _kept_mappings_most as KEPT_MAPPINGS
from arrow_ctypes import (GET_NEXT, GET_SCHEMA, ArrowArray, ArrowSchema, Counted, Counter,
                          inline_view, move_out, release, requested_schema, structure_in, view)
from surface import TYPICAL_CANONICAL, TYPICAL_KRN

try:
    import pyarrow as pa
except ImportError:
    pa = None

U = "01234567-89ab-cdef-fedc-ba9876543210"
VALID = [TYPICAL_KRN, None, f"krn:cvl:iam:::project/{U}"]


def int32s(*values):
    return struct.pack(f"<{len(values)}i", *values)


def test_exports_left_in_their_capsules_are_released_by_the_capsules():
    counter = Counter()
    result = Counted(cc.krn_canonicalize(VALID), counter)
    for _ in range(3):
        schema, array = result.__arrow_c_array__()
        stream = result.__arrow_c_stream__()
        del schema, array, stream
    assert counter.all_released_once()
    assert counter.released == {"arrow_schema": 3, "arrow_array": 3, "arrow_array_stream": 3}


def test_moved_exports_outlive_the_result_and_are_released_on_other_threads_without_the_lock():
    result = cc.krn_canonicalize([TYPICAL_KRN] * 1000)
    moved = [move_out(result.__arrow_c_array__()[1], "arrow_array") for _ in range(8)]
    stream = move_out(result.__arrow_c_stream__(), "arrow_array_stream")
    del result
    # Each release runs inside a ctypes call, which gives up the interpreter lock around it.
    threads = [threading.Thread(target=release, args=(array, "arrow_array"))
               for array in moved[1:]]
    for thread in threads:
        thread.start()
    threads.append(threading.Thread(target=release, args=(stream, "arrow_array_stream")))
    threads[-1].start()
    for thread in threads:
        thread.join()
    # The last export still reads the shared bytes.
    buffers = moved[0].buffers
    offsets = (ctypes.c_int64 * 1001).from_address(buffers[1])
    text = ctypes.string_at(buffers[2] + offsets[999], offsets[1000] - offsets[999])
    assert text.decode() == TYPICAL_CANONICAL
    release(moved[0], "arrow_array")
    assert all(not array.release for array in moved)


# A requested format, and the format given: utf8 and utf8_view are met, others declined.
GIVEN = {b"u": b"u", b"vu": b"vu", b"U": b"U", b"i": b"U", b"+s": b"U"}


def read_stream(capsule, look=None):
    """Reads a stream as a consumer does: its schema's format, and every chunk, each released
    after `look` (when given) has seen it."""
    stream = structure_in(capsule, "arrow_array_stream")
    schema = ArrowSchema()
    assert GET_SCHEMA(stream.get_schema)(ctypes.pointer(stream), ctypes.pointer(schema)) == 0
    fmt = schema.format
    release(schema, "arrow_schema")
    chunks = 0
    while True:
        chunk = ArrowArray()
        assert GET_NEXT(stream.get_next)(ctypes.pointer(stream), ctypes.pointer(chunk)) == 0
        if not chunk.release:
            return fmt, chunks
        chunks += 1
        if look is not None:
            look(chunk)
        release(chunk, "arrow_array")


@pytest.mark.parametrize("fmt", GIVEN, ids=[f.decode() for f in GIVEN])
def test_exports_made_on_request_are_released_once_and_the_request_stays_the_callers(fmt):
    counter = Counter()
    request = requested_schema(fmt, counter)
    result = Counted(cc.krn_canonicalize(VALID * 5), counter)
    for _ in range(3):
        schema, array = result.__arrow_c_array__(request)
        assert structure_in(schema, "arrow_schema").format == GIVEN[fmt]
        assert read_stream(result.__arrow_c_stream__(request)) == (GIVEN[fmt], 1)
        del schema, array
    # The request was read, never moved or released: it is still whole, and still the caller's.
    assert structure_in(request, "arrow_schema").format == fmt
    assert counter.outstanding == {("arrow_schema", 1)}
    assert counter.released == {"arrow_schema": 3, "arrow_array": 6, "arrow_array_stream": 3}
    del request
    assert counter.all_released_once()


# A valid name of 512 bytes, the longest a name may be.
LONGEST = "krn:cvl:" + "s" * 463 + ":::p/" + U


@pytest.mark.skipif(pa is None, reason="pyarrow has no wheel for this interpreter")
def test_a_utf8_request_over_2_gib_is_declined_by_an_array_and_met_in_chunks_by_a_stream():
    # Just past what one utf8 array holds, from a dictionary of one value: each row is a copy.
    rows = 2**31 // len(LONGEST) + 1
    indices = pa.Array.from_buffers(pa.int8(), rows, [None, pa.py_buffer(bytes(rows))])
    result = cc.krn_canonicalize(pa.DictionaryArray.from_arrays(indices, pa.array([LONGEST])))
    request = requested_schema(b"u", Counter())
    schema, array = result.__arrow_c_array__(request)
    exported = structure_in(array, "arrow_array")
    given = structure_in(schema, "arrow_schema").format
    text = ctypes.c_int64.from_address(exported.buffers[1] + 8 * rows).value
    del schema, array
    chunks = []

    def look(chunk):
        offsets = (ctypes.c_int32 * (chunk.offset + chunk.length + 1)).from_address(
            chunk.buffers[1])
        chunks.append((chunk.length, offsets[chunk.offset], offsets[chunk.offset + chunk.length]))

    streamed = read_stream(result.__arrow_c_stream__(request), look)
    # Its 2 GiB go before anything is judged, so that a failure here keeps them from later tests.
    del result
    # The array's schema says what it is: large_utf8, its 64-bit offsets past int32's reach.
    assert (given, text) == (b"U", rows * len(LONGEST))
    # Each utf8 chunk holds whole rows within 2 GiB - 1, its offsets counted from 0.
    first = (2**31 - 1) // len(LONGEST)
    assert streamed == (b"u", 2)
    assert chunks == [(first, 0, first * len(LONGEST)),
                      (rows - first, 0, (rows - first) * len(LONGEST))]


def test_a_request_already_released_is_refused():
    request = requested_schema(b"u", Counter())
    release(move_out(request, "arrow_schema"), "arrow_schema")
    result = cc.krn_service([TYPICAL_KRN])
    for method in ("__arrow_c_array__", "__arrow_c_stream__"):
        with pytest.raises(ValueError) as caught:
            getattr(result, method)(request)
        assert caught.value.args == (
            f"{method}() argument 'requested_schema' holds an ArrowSchema already released",)


def text_at(array, fmt, row):
    """One row's bytes of a utf8 or utf8_view export, read through ctypes."""
    buffers = array.buffers
    if fmt == b"u":
        offsets = (ctypes.c_int32 * 2).from_address(buffers[1] + 4 * row)
        return ctypes.string_at(buffers[2] + offsets[0], offsets[1] - offsets[0])
    length, _, index, offset = (ctypes.c_int32 * 4).from_address(buffers[1] + 16 * row)
    if length <= 12:
        return ctypes.string_at(buffers[1] + 16 * row + 4, length)
    return ctypes.string_at(buffers[2 + index] + offset, length)


@pytest.mark.parametrize("fmt", [b"u", b"vu"], ids=["utf8", "utf8_view"])
def test_converted_exports_outlive_the_result_and_are_released_on_other_threads(fmt):
    result = cc.krn_canonicalize([TYPICAL_KRN] * 1000)
    request = requested_schema(fmt, Counter())
    moved = [move_out(result.__arrow_c_array__(request)[1], "arrow_array") for _ in range(8)]
    stream = move_out(result.__arrow_c_stream__(request), "arrow_array_stream")
    del result
    threads = [threading.Thread(target=release, args=(array, "arrow_array"))
               for array in moved[1:]]
    threads.append(threading.Thread(target=release, args=(stream, "arrow_array_stream")))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # The last export still reads its own offsets or views, and the shared text.
    assert {text_at(moved[0], fmt, row).decode() for row in (0, 500, 999)} == {TYPICAL_CANONICAL}
    release(moved[0], "arrow_array")
    assert all(not array.release for array in moved)


@pytest.mark.parametrize("fmt", [None, b"u", b"vu"], ids=["large_utf8", "utf8", "utf8_view"])
def test_exports_released_while_the_interpreter_shuts_down(tmp_path, fmt):
    # Threads outside Python release moved exports while the main thread finalizes the
    # interpreter; the releases touch no Python object, so the process ends cleanly. Converted
    # exports free their own offsets or views there too.
    script = textwrap.dedent(f"""
        import ctypes, sys
        sys.path[:0] = {sys.path[:3]!r}
        import corvalen_columns as cc
        from arrow_ctypes import Counter, move_out, requested_schema
        fmt = {fmt!r}
        request = None if fmt is None else requested_schema(fmt, Counter())
        libc = ctypes.CDLL(None)
        libc.malloc.restype = ctypes.c_void_p
        libc.pthread_create.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                        ctypes.c_void_p]
        result = cc.krn_canonicalize(["{TYPICAL_KRN}"] * 100000)
        for _ in range(16):
            moved = move_out(result.__arrow_c_array__(request)[1], "arrow_array")
            # A copy the interpreter never frees, handed to a new thread as its argument.
            kept = libc.malloc(ctypes.sizeof(moved))
            ctypes.memmove(kept, ctypes.addressof(moved), ctypes.sizeof(moved))
            thread = ctypes.c_ulong()
            assert libc.pthread_create(ctypes.addressof(thread), None, moved.release, kept) == 0
            libc.pthread_detach(thread)
        del result
        print("exiting")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert (done.returncode, done.stdout, done.stderr) == (0, "exiting\n", "")


# ---- the memory of results ----
# A result's buffers are pages mapped for it. When its last holder lets go, a mapping of 1 MiB or
# more is kept for reuse (four at most, 256 MiB in all, beside those larger than 256 MiB, freed
# lazily, 2 GiB in all) and a smaller one is unmapped. What the
# tests see: the address of a result's data, and which addresses stay mapped.

MiB = 1 << 20
PAGE = mmap.PAGESIZE


def buffer_addresses(result):
    """The addresses of a result's bitmap, offsets and data, read through an export."""
    schema, array = result.__arrow_c_array__()
    buffers = structure_in(array, "arrow_array").buffers
    return buffers[0], buffers[1], buffers[2]


def data_address(result):
    return buffer_addresses(result)[2]


def is_mapped(address):
    with open("/proc/self/maps") as maps:
        spans = [line.split(None, 1)[0].split("-") for line in maps]
    return any(int(start, 16) <= address < int(end, 16) for start, end in spans)


def canonical_names(size):
    """A result whose data is `size` bytes of canonical names, every byte written."""
    return cc.krn_canonicalize([TYPICAL_KRN] * (size // len(TYPICAL_KRN) + 1))


class HugeRow:
    """One text row of `size` bytes in untouched pages: address space, nothing resident."""

    def __init__(self, size):
        self.size = size
        self.pages = mmap.mmap(-1, size)
        self.data = pa.py_buffer(self.pages)

    def utf8(self):
        return pa.Array.from_buffers(pa.string(), 1, [None, pa.py_buffer(int32s(0, self.size)),
                                                      self.data])

    def utf8_view(self):
        return pa.Array.from_buffers(pa.string_view(), 2, [None, pa.py_buffer(
            view(self.size, 0, 0) + inline_view(b"short")), self.data])

    def dictionary(self):
        return pa.DictionaryArray.from_arrays(pa.array([0, None, 0], pa.int32()), self.utf8())


# A result's text read from one place starts half a page from it, in a page more of its own.
PLACING = 4096


def mapped_for(size):
    """A result whose data mapping holds `size` bytes, none of them written: the guess of a utf8
    column's output is its input's bytes, its text is placed apart from them, and its one huge
    row is invalid."""
    return cc.krn_canonicalize(HugeRow(size - PLACING).utf8(), errors="null")


def free_in_order(results):
    """Lets go of the results first to last (a list's own end frees them last to first)."""
    while results:
        del results[0]


@contextlib.contextmanager
def emptied_pool():
    """Holds results that took every kept mapping, so that the pool starts empty."""
    holders = [canonical_names(MiB // 2 + 16 * PAGE) for _ in range(KEPT_MAPPINGS)]
    try:
        yield
    finally:
        del holders


def test_a_results_memory_is_freed_once_every_export_is_released_and_the_column_is_gone():
    with emptied_pool():
        result = canonical_names(3 * MiB)
        address = data_address(result)
        array = move_out(result.__arrow_c_array__()[1], "arrow_array")
        stream = move_out(result.__arrow_c_stream__(), "arrow_array_stream")
        del result
        release(array, "arrow_array")
        # The stream export still holds the data: a new result cannot get its pages.
        held = canonical_names(3 * MiB)
        assert data_address(held) != address and is_mapped(address)
        release(stream, "arrow_array_stream")
        # Now the mapping is free, kept for reuse, and the next result of its size takes it.
        reused = canonical_names(3 * MiB)
        assert data_address(reused) == address
        assert reused.to_pylist()[-1] == TYPICAL_CANONICAL
        del held, reused


def test_a_bitmap_in_reused_memory_keeps_its_null_rows_null():
    tail = [TYPICAL_KRN, None, TYPICAL_KRN, None, None]
    rows = 8 * MiB + 8 + len(tail)  # a bitmap of 1 MiB and 2 bytes, the last one partly used
    bitmap = rows // 8 + 1
    with emptied_pool():
        dirty = canonical_names(bitmap)
        address = data_address(dirty)
        del dirty
        result = cc.krn_canonicalize([None] * (rows - len(tail)) + tail)
        bits, _, _ = buffer_addresses(result)
        # The bitmap was laid over the names' pages; otherwise this test shows nothing.
        assert bits == address
        assert ctypes.string_at(bits, bitmap) == bytes(bitmap - 1) + b"\x05"
        assert repr(result) == f"<TextColumn large_utf8, {rows} rows, {rows - 2} null>"
        del result


@pytest.mark.skipif(pa is None, reason="pyarrow has no wheel for this interpreter")
def test_freed_results_are_kept_as_many_as_there_are_places_the_largest_within_their_bounds():
    with emptied_pool():
        sizes = [MiB // 2] + [MiB // 2 + (16 + k) * PAGE for k in range(KEPT_MAPPINGS + 1)]
        results = [mapped_for(size) for size in sizes]
        addresses = [data_address(result) for result in results]
        free_in_order(results)
        # 512 KiB is a block, kept among the blocks; of the mappings, one more than are kept, the
        # last takes the smallest one's place.
        kept = [is_mapped(address) for address in addresses]
        assert kept == [True, False] + [True] * KEPT_MAPPINGS
        # Each is then reused by a result that fits it best.
        again = [mapped_for(size) for size in reversed(sizes[2:])]
        assert [data_address(result) for result in again] == list(reversed(addresses[2:]))
        free_in_order(again)
    with emptied_pool():
        # 128 MiB and 128 MiB are kept, at the bound of mappings kept as they are; a page more
        # passes it, and is kept freed lazily.
        results = [mapped_for(128 * MiB), mapped_for(128 * MiB), mapped_for(128 * MiB + 4096)]
        addresses = [data_address(result) for result in results]
        free_in_order(results)
        assert [is_mapped(address) for address in addresses] == [True, True, True]
        # A larger one is kept beside them, freed lazily, and reused.
        alone = mapped_for(256 * MiB + 4096)
        address = data_address(alone)
        del alone
        assert is_mapped(address)
        again = mapped_for(256 * MiB + 4096)
        assert data_address(again) == address
        del again


@pytest.mark.skipif(pa is None, reason="pyarrow has no wheel for this interpreter")
@pytest.mark.parametrize("layout", ["utf8_view", "dictionary"])
def test_a_huge_invalid_row_gets_no_room_in_the_result(layout):
    column = getattr(HugeRow(512 * MiB), layout)()
    before = footprint.mapped_bytes()
    result = cc.krn_canonicalize(column, errors="null")
    grown = footprint.mapped_bytes() - before
    assert result.to_pylist() == ([None, None, None] if layout == "dictionary" else [None, None])
    assert grown < 16 * MiB


def test_results_of_varied_sizes_reuse_kept_mappings_at_their_true_sizes():
    sizes = [3 * MiB, MiB + 4096, 7 * MiB, 2 * MiB, 9 * MiB, MiB + MiB // 4, 5 * MiB, 4 * MiB]
    mapped = []
    for _ in range(4):
        for size in sizes:
            result = canonical_names(size)
            _, offsets, data = buffer_addresses(result)
            rows = len(result)
            end = ctypes.c_int64.from_address(offsets + 8 * rows).value
            assert end == rows * len(TYPICAL_CANONICAL)
            assert ctypes.string_at(data, 111) == ctypes.string_at(data + end - 111, 111) == \
                TYPICAL_CANONICAL.encode()
            del result
        mapped.append(footprint.mapped_bytes())
    # A mapping handed out or kept at any size but its own would leave pages behind each round.
    assert not footprint.PAGES_JUDGED or mapped[-1] - mapped[1] < 8 * MiB


def first_text_address(column):
    """Where the text of a column's first row starts, read from its buffers."""
    buffers = column.buffers()
    if pa.types.is_string_view(column.type):
        return buffers[2].address + struct.unpack_from("<i", buffers[1], 16 * column.offset + 12)[0]
    width = "<q" if pa.types.is_large_string(column.type) else "<i"
    start = struct.unpack_from(width, buffers[1], struct.calcsize(width) * column.offset)[0]
    return buffers[2].address + start


@pytest.mark.skipif(pa is None, reason="pyarrow has no wheel for this interpreter")
@pytest.mark.parametrize("rows", [2_000, 20_000], ids=["block", "mapping"])
@pytest.mark.parametrize("shift", [0, 96, 4000])
@pytest.mark.parametrize("layout", [pa.string(), pa.large_string(), pa.string_view()] if pa else [],
                         ids=str)
def test_a_large_results_text_starts_half_a_page_from_its_inputs(layout, shift, rows):
    """A result written at the pace its input is read starts 2 KiB from it in the page: at the
    same place, or just after it, every row's loads would wait on the stores before them."""
    column = pa.array(["x" * shift] + [TYPICAL_KRN] * rows, pa.string())[1:].cast(layout)
    result = cc.krn_canonicalize(column)
    assert (data_address(result) - first_text_address(column)) % 4096 in range(2048 - 63, 2049)
    assert result.to_pylist() == [TYPICAL_CANONICAL] * rows
