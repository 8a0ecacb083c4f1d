"""Every Arrow structure the column functions consume is released exactly once, whatever road a
call takes; every export of a result is released once, on any thread, without the lock."""

import ctypes
import subprocess
import sys
import textwrap
import threading

import pytest

import corvalen_columns as cc
from arrow_ctypes import (GET_NEXT, GET_SCHEMA, ArrowArray, ArrowSchema, Counted, Counter,
                          HandMade, move_out, release, requested_schema, structure_in)
from surface import TYPICAL_CANONICAL, TYPICAL_KRN

U = "01234567-89ab-cdef-fedc-ba9876543210"
VALID = [TYPICAL_KRN, None, f"krn:cvl:iam:::project/{U}"]


def made(counter, rows=VALID, **options):
    return HandMade([rows[:1], [], rows[1:]], counter, **options)


# Each road: a call given a counter, and the exception it ends in (None for a result).
ROADS = {
    "array": (lambda c: cc.krn_canonicalize(made(c)), None),
    "stream": (lambda c: cc.krn_canonicalize(made(c, protocol="stream")), None),
    "row-error-array": (lambda c: cc.krn_canonicalize(made(c, rows=["bad"] + VALID)), ValueError),
    "row-error-stream": (lambda c: cc.krn_canonicalize(made(c, rows=VALID + ["x"],
                                                            protocol="stream")), ValueError),
    "null-mode": (lambda c: cc.krn_org(made(c, rows=["bad"] + VALID), errors="null"), None),
    "wrong-type-array": (lambda c: cc.krn_org(made(c, fmt=b"z")), TypeError),
    "wrong-type-stream": (lambda c: cc.krn_org(made(c, fmt=b"+s", protocol="stream")), TypeError),
    "get-next-fails": (lambda c: cc.krn_org(made(c, protocol="stream", fail_at=1)), OSError),
    "get-schema-fails": (lambda c: cc.krn_org(made(c, protocol="stream", schema_fails=True)),
                         OSError),
    "unequal-lengths": (lambda c: cc.krn_build(made(c), made(c), made(c, protocol="stream"),
                                               made(c), ["x"]), ValueError),
    "later-argument-refused": (lambda c: cc.krn_build(made(c), made(c, protocol="stream"),
                                                      made(c), made(c), 5), TypeError),
    "later-item-refused": (lambda c: cc.sum_as_string(Counted(cc.sum_as_string([1], [2]), c),
                                                      [None, "x"]), TypeError),
    "bad-errors-value": (lambda c: cc.krn_org(made(c), errors="never"), ValueError),
    "mint-scalar": (lambda c: cc.mint_uuid7(0, made(c, rows=["0" * 20, None, "a" * 20],
                                                    protocol="stream")), None),
    "build-five": (lambda c: cc.krn_build(*(made(c, rows=[f], protocol=p) for f, p in zip(
        ["iam", "", "", "project", U], ["array", "stream"] * 3))), None),
    "result-as-input": (lambda c: cc.krn_service(Counted(cc.krn_canonicalize(VALID), c)), None),
    "result-as-stream": (lambda c: cc.krn_service(
        Counted(cc.krn_canonicalize(VALID), c, protocols=("stream",))), None),
}


@pytest.mark.parametrize("road", ROADS)
def test_every_consumed_structure_is_released_exactly_once(road):
    call, raised = ROADS[road]
    counter = Counter()
    if raised is None:
        call(counter)
    else:
        with pytest.raises(raised):
            call(counter)
    assert counter.twice == []
    assert counter.outstanding == set()


def test_a_stream_failure_reports_the_producers_code_and_message():
    with pytest.raises(OSError) as caught:
        cc.krn_org(made(Counter(), protocol="stream", fail_at=1))
    assert caught.value.args == (5, "krn_org() argument 's': reading its Arrow stream failed: "
                                    "the producer failed at chunk 1")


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


def read_stream(capsule):
    """Reads a stream as a consumer does: its schema's format, and every chunk, each released."""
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
