"""Every Arrow structure the column functions consume is released exactly once, whatever road a
call takes; every export of a result is released once, on any thread, without the lock."""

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
from arrow_ctypes import (GET_NEXT, GET_SCHEMA, NAMES, ArrowArray, ArrowSchema, Counted, Counter,
                          HandMade, _new_capsule, inline_view, move_out, release, requested_schema,
                          set_buffers, structure_in, view)
from columns_cases import BUILD_ROWS, columns_of, per_call
from surface import TYPICAL_CANONICAL, TYPICAL_KRN

try:
    import pyarrow as pa
except ImportError:
    pa = None

U = "01234567-89ab-cdef-fedc-ba9876543210"
VALID = [TYPICAL_KRN, None, f"krn:cvl:iam:::project/{U}"]


def made(counter, rows=VALID, **options):
    return HandMade([rows[:1], [], rows[1:]], counter, **options)


def one(counter, rows=VALID, **options):
    """A hand-made array of `rows` in one chunk."""
    return HandMade([list(rows)], counter, **options)


def kinds(made_column):
    return cc.krn_error_kind(made_column)


def setting(**fields):
    """Breaks an array's fields (`dictionary__n_buffers` reaches into its dictionary)."""
    def tamper(array, keep, chunk):
        for name, value in fields.items():
            target = array
            if name.startswith("dictionary__"):
                target, name = array.dictionary.contents, name.removeprefix("dictionary__")
            setattr(target, name, value)
    return tamper


def buffer_left_out(index, dictionary=False):
    """Makes one buffer pointer null, as a producer that forgot it would."""
    def tamper(array, keep, chunk):
        target = array.dictionary.contents if dictionary else array
        target.buffers[index] = None
    return tamper


def buffers_of(*buffers, dictionary=False, at_chunk=None, **fields):
    """Replaces an array's buffers (and maybe fields) with these bytes; only in chunk `at_chunk`
    when given."""
    def tamper(array, keep, chunk):
        if at_chunk is not None and chunk != at_chunk:
            return
        target = array.dictionary.contents if dictionary else array
        set_buffers(target, keep, *buffers)
        for name, value in fields.items():
            setattr(target, name, value)
    return tamper


def buffers_without_bitmap():
    """A buffer list for a utf8 array of no rows whose bitmap is left out."""
    return BUFFERS_WITHOUT_BITMAP


def int32s(*values):
    return struct.pack(f"<{len(values)}i", *values)


def int64s(*values):
    return struct.pack(f"<{len(values)}q", *values)


def malformed(reason, function="krn_error_kind", parameter="s"):
    return (f"{function}() argument '{parameter}' is a malformed Arrow array: {reason}",)


def per_call_rows(name, rows):
    """What the per-call function gives for each row, with None where it raises."""
    return [None if isinstance(e, tuple) else e for e in (per_call(name, (r,)) for r in rows)]


class Returning:
    """A producer whose __arrow_c_array__ (or __arrow_c_stream__) hands over what `shape` makes of
    a well-made pair (or stream capsule). It keeps no reference to them: the capsules' destructors
    run when the consumer lets go of them."""

    def __init__(self, source, shape):
        self.source, self.shape = source, shape

    def __getattr__(self, name):
        exported = getattr(self.source, name)
        return lambda *args: self.shape(exported())


def renamed(capsule, kind, name, keep):
    """The structure moved out of `capsule` into a capsule of another name, whose destructor
    releases it."""
    moved = move_out(capsule, kind)
    destructor = keep(ctypes.CFUNCTYPE(None, ctypes.c_void_p)(
        lambda _: release(moved, kind) if moved.release else None))
    keep(moved)
    return _new_capsule(ctypes.addressof(moved), NAMES[name],
                        ctypes.cast(destructor, ctypes.c_void_p))


def released_first(capsule, kind):
    release(structure_in(capsule, kind), kind)
    return capsule


# Three buffer pointers, the first null; the offsets point at one zero offset and the data at
# nothing.
_ZERO = ctypes.c_int64(0)
BUFFERS_WITHOUT_BITMAP = ctypes.cast((ctypes.c_void_p * 3)(None, ctypes.addressof(_ZERO),
                                                           ctypes.addressof(_ZERO)),
                                     ctypes.POINTER(ctypes.c_void_p))
BUILD_COLUMNS = columns_of(BUILD_ROWS)

LAST_UTF8 = 2**61 - 2   # the largest offset + length whose (offset + length + 1) * 4 fits int64
LAST_LARGE = 2**60 - 2  # the same for 8-byte offsets
LAST_VIEW = 2**59 - 2   # and for 16-byte views
LONG = "krn:cvl:iam:::project/" + "0" * 36  # a row longer than a view's 12 inline bytes


def pyarrow_built(valid):
    """Builds an array with pyarrow; pyarrow's own full validation must agree on whether it is
    valid, or the case shows nothing."""
    def check(array):
        if valid:
            array.validate(full=True)
        else:
            with pytest.raises(pa.ArrowException):
                array.validate(full=True)
        return array
    return check


broken_by_pyarrow = pyarrow_built(valid=False)
odd_but_valid = pyarrow_built(valid=True)


def arrow_buffer(data):
    return pa.py_buffer(data)


def arrow_views(*rows, data=(b"krn:cvl:" + b"x" * 32,)):
    """A utf8_view array of one view per row, over the given variadic buffers."""
    return pa.Array.from_buffers(pa.string_view(), len(rows),
                                 [None, pa.py_buffer(b"".join(rows)), *map(pa.py_buffer, data)])


def arrow_offsets(kind, offsets, data=b"x" * 100, offset=0, length=None):
    width = "i" if kind == "utf8" else "q"
    rows = len(offsets) - 1 - offset if length is None else length
    return pa.Array.from_buffers(
        pa.string() if kind == "utf8" else pa.large_string(), rows,
        [None, pa.py_buffer(struct.pack(f"<{len(offsets)}{width}", *offsets)),
         pa.py_buffer(data)], offset=offset)


def arrow_dictionary(indices, values, index_type):
    return pa.DictionaryArray.from_arrays(pa.array(indices, index_type), values, safe=False)


# Rows spread over three variadic buffers, inline ones between them.
SPREAD = [LONG, "short", LONG.replace("0", "1"), "krn:cvl:iam:::project/" + "2" * 36]


def spread_views():
    data = [row.encode() for row in SPREAD]
    return arrow_views(view(len(data[0]), 2, 5, data[0]), inline_view(data[1]),
                       view(len(data[2]), 0, 0, data[2]), view(len(data[3]), 1, 3, data[3]),
                       data=(data[2], b"..." + data[3], b"....." + data[0]))


# Each road: a call given a counter; the exception it ends in (None for a result); and, where it
# matters, the exception's whole arguments (no note is added) or the result's rows.
ROADS = {
    "array": (lambda c: cc.krn_canonicalize(made(c)), None, None),
    "stream": (lambda c: cc.krn_canonicalize(made(c, protocol="stream")), None, None),
    "row-error-array": (lambda c: cc.krn_canonicalize(made(c, rows=["bad"] + VALID)), ValueError,
                        None),
    "row-error-stream": (lambda c: cc.krn_canonicalize(made(c, rows=VALID + ["x"],
                                                            protocol="stream")), ValueError, None),
    "null-mode": (lambda c: cc.krn_org(made(c, rows=["bad"] + VALID), errors="null"), None, None),
    "wrong-type-array": (lambda c: cc.krn_org(made(c, fmt=b"z")), TypeError, None),
    "wrong-type-stream": (lambda c: cc.krn_org(made(c, fmt=b"+s", protocol="stream")), TypeError,
                          None),
    "get-next-fails": (lambda c: cc.krn_org(made(c, protocol="stream", fail_at=1)), OSError,
                       (5, "krn_org() argument 's': reading its Arrow stream failed: the producer "
                           "failed at chunk 1")),
    "get-next-fails-at-once": (lambda c: cc.krn_org(made(c, protocol="stream", fail_at=0)),
                               OSError, (5, "krn_org() argument 's': reading its Arrow stream "
                                            "failed: the producer failed at chunk 0")),
    "get-next-fails-after-the-last-chunk": (
        lambda c: cc.krn_org(made(c, protocol="stream", fail_at=3)), OSError,
        (5, "krn_org() argument 's': reading its Arrow stream failed: the producer failed at "
            "chunk 3")),
    "get-schema-fails": (lambda c: cc.krn_org(made(c, protocol="stream", schema_fails=True)),
                         OSError, (5, "krn_org() argument 's': reading its Arrow stream failed: "
                                      "no schema today")),
    "stream-ends-at-once": (lambda c: cc.krn_org(HandMade([], c, protocol="stream")), None, []),
    "unequal-lengths": (lambda c: cc.krn_build(made(c), made(c), made(c, protocol="stream"),
                                               made(c), ["x"]), ValueError, None),
    "later-argument-refused": (lambda c: cc.krn_build(made(c), made(c, protocol="stream"),
                                                      made(c), made(c), 5), TypeError, None),
    "later-item-refused": (lambda c: cc.sum_as_string(Counted(cc.sum_as_string([1], [2]), c),
                                                      [None, "x"]), TypeError, None),
    "bad-errors-value": (lambda c: cc.krn_org(made(c), errors="never"), ValueError, None),
    "errors-beside-a-keyword": (lambda c: cc.krn_org(s=made(c, rows=["bad"] + VALID),
                                                     errors="null"), None,
                                per_call_rows("krn_org", ["bad"] + VALID)),
    "errors-among-scrambled-keywords": (
        lambda c: cc.krn_build(resource_type=BUILD_COLUMNS[3], org=BUILD_COLUMNS[2],
                               errors="null", resource_id=made(c, rows=BUILD_COLUMNS[4]),
                               service=BUILD_COLUMNS[0], region=BUILD_COLUMNS[1]), None,
        [None if isinstance(e, tuple) else e for e in (per_call("krn_build", r)
                                                        for r in BUILD_ROWS)]),
    "mint-scalar": (lambda c: cc.mint_uuid7(0, made(c, rows=["0" * 20, None, "a" * 20],
                                                    protocol="stream")), None, None),
    "build-five": (lambda c: cc.krn_build(*(made(c, rows=[f], protocol=p) for f, p in zip(
        ["iam", "", "", "project", U], ["array", "stream"] * 3))), None, None),
    "result-as-input": (lambda c: cc.krn_service(Counted(cc.krn_canonicalize(VALID), c)), None,
                        None),
    "result-as-stream": (lambda c: cc.krn_service(
        Counted(cc.krn_canonicalize(VALID), c, protocols=("stream",))), None, None),

    # ---- capsules that are not what the protocol asks for ----
    "capsules-swapped": (lambda c: cc.krn_org(Returning(one(c), lambda pair: pair[::-1])),
                         TypeError, ("krn_org() argument 's': __arrow_c_array__ must return an "
                                     "unreleased arrow_schema and arrow_array capsule",)),
    "three-capsules": (lambda c: cc.krn_org(Returning(one(c), lambda pair: (*pair, pair[0]))),
                       TypeError, ("krn_org() argument 's': __arrow_c_array__ must return an "
                                   "unreleased arrow_schema and arrow_array capsule",)),
    "array-capsule-misnamed": (
        lambda c: cc.krn_org(Returning(one(c), lambda pair: (
            pair[0], renamed(pair[1], "arrow_array", "arrow_array_stream", c.keep)))),
        TypeError, ("krn_org() argument 's': __arrow_c_array__ must return an unreleased "
                    "arrow_schema and arrow_array capsule",)),
    "array-already-released": (
        lambda c: cc.krn_org(Returning(one(c), lambda pair: (
            pair[0], released_first(pair[1], "arrow_array")))),
        TypeError, ("krn_org() argument 's': __arrow_c_array__ must return an unreleased "
                    "arrow_schema and arrow_array capsule",)),
    "stream-capsule-misnamed": (
        lambda c: cc.krn_org(Returning(one(c, protocol="stream"), lambda capsule: renamed(
            capsule, "arrow_array_stream", "arrow_array", c.keep))),
        TypeError, ("krn_org() argument 's': __arrow_c_stream__ must return an unreleased "
                    "arrow_array_stream capsule",)),
    "stream-already-released": (
        lambda c: cc.krn_org(Returning(one(c, protocol="stream"), lambda capsule: released_first(
            capsule, "arrow_array_stream"))),
        TypeError, ("krn_org() argument 's': __arrow_c_stream__ must return an unreleased "
                    "arrow_array_stream capsule",)),

    # ---- hand-made arrays broken as a whole ----
    "negative-length": (lambda c: kinds(one(c, tamper=setting(length=-1))), ValueError,
                        malformed("negative length or offset")),
    "negative-offset": (lambda c: kinds(one(c, tamper=setting(offset=-1))), ValueError,
                        malformed("negative length or offset")),
    "utf8-last-position": (lambda c: kinds(one(c, tamper=setting(
        length=LAST_UTF8 - 5, offset=5, n_buffers=2))), ValueError,
        malformed("a utf8 array needs 3 buffers")),
    "utf8-position-overflows": (lambda c: kinds(one(c, tamper=setting(
        length=LAST_UTF8 - 4, offset=5))), ValueError,
        malformed("the length and offset are too large")),
    "large-utf8-last-position": (lambda c: kinds(one(c, fmt=b"U", tamper=setting(
        length=LAST_LARGE, n_buffers=2))), ValueError,
        malformed("a large_utf8 array needs 3 buffers")),
    "large-utf8-position-overflows": (lambda c: kinds(one(c, fmt=b"U", tamper=setting(
        length=LAST_LARGE + 1))), ValueError, malformed("the length and offset are too large")),
    "view-last-position": (lambda c: kinds(one(c, fmt=b"vu", tamper=setting(
        length=1, offset=LAST_VIEW - 1, n_buffers=2))), ValueError,
        malformed("a utf8_view array needs at least 3 buffers")),
    "view-position-overflows": (lambda c: kinds(one(c, fmt=b"vu", tamper=setting(
        length=1, offset=LAST_VIEW))), ValueError,
        malformed("the length and offset are too large")),
    "offset-and-length-at-int64-max": (lambda c: kinds(one(c, tamper=setting(
        offset=2**62, length=2**63 - 1 - 2**62))), ValueError,
        malformed("the length and offset are too large")),
    "index-position-overflows": (lambda c: kinds(one(c, index_format=b"c", tamper=setting(
        length=2**63 - 1))), ValueError, malformed("the length and offset are too large")),
    "number-position-overflows": (lambda c: cc.sum_as_string(one(c, [1], fmt=b"l", tamper=setting(
        length=2**60)), [1]), ValueError,
        malformed("the length and offset are too large", "sum_as_string", "a")),
    "null-count-below-minus-one": (lambda c: kinds(one(c, tamper=setting(null_count=-2))),
                                   ValueError, malformed("the null count is out of range")),
    "null-count-above-length": (lambda c: kinds(one(c, [None, None], tamper=setting(
        null_count=3))), ValueError, malformed("the null count is out of range")),
    "children": (lambda c: kinds(one(c, tamper=setting(n_children=1))), ValueError,
                 malformed("an array of this type has no children")),
    "utf8-two-buffers": (lambda c: kinds(one(c, tamper=setting(n_buffers=2))), ValueError,
                         malformed("a utf8 array needs 3 buffers")),
    "utf8-four-buffers": (lambda c: kinds(one(c, tamper=buffers_of(None, int32s(0), b"", b""))),
                          ValueError, malformed("a utf8 array needs 3 buffers")),
    "large-utf8-two-buffers": (lambda c: kinds(one(c, fmt=b"U", tamper=setting(n_buffers=2))),
                               ValueError, malformed("a large_utf8 array needs 3 buffers")),
    "view-two-buffers": (lambda c: kinds(one(c, fmt=b"vu", tamper=setting(n_buffers=2))),
                         ValueError, malformed("a utf8_view array needs at least 3 buffers")),
    "no-buffers": (lambda c: kinds(one(c, tamper=setting(buffers=None))), ValueError,
                   malformed("the buffers are missing")),
    "offsets-missing": (lambda c: kinds(one(c, tamper=buffer_left_out(1))), ValueError,
                        malformed("the offsets or views buffer is missing")),
    "views-missing": (lambda c: kinds(one(c, fmt=b"vu", tamper=buffer_left_out(1))), ValueError,
                      malformed("the offsets or views buffer is missing")),
    "empty-slice-at-an-offset-without-offsets": (lambda c: kinds(one(c, tamper=buffers_of(
        None, None, None, length=0, offset=2, null_count=0))), ValueError,
        malformed("the offsets or views buffer is missing")),
    "empty-array-without-offsets": (lambda c: kinds(one(c, [], tamper=buffers_of(
        None, None, None))), None, []),
    "data-missing": (lambda c: kinds(one(c, tamper=buffer_left_out(2))), ValueError,
                     malformed("the data buffer is missing")),
    "data-missing-under-empty-rows": (lambda c: kinds(one(c, ["", None, ""], tamper=buffers_of(
        b"\x05", int32s(0, 0, 0, 0), None, null_count=1))), None, ["empty", None, "empty"]),
    "large-data-missing": (lambda c: kinds(one(c, fmt=b"U", tamper=buffer_left_out(2))),
                           ValueError, malformed("the data buffer is missing")),
    "bitmap-missing": (lambda c: kinds(one(c, VALID, tamper=buffer_left_out(0))), ValueError,
                       malformed("the validity bitmap is missing")),
    "nulls-uncounted-without-bitmap": (lambda c: kinds(one(c, ["", TYPICAL_KRN], tamper=buffers_of(
        None, int32s(0, 0, len(TYPICAL_KRN)), TYPICAL_KRN.encode(), null_count=-1))), None,
        ["empty", ""]),
    "view-sizes-missing": (lambda c: kinds(one(c, [LONG], fmt=b"vu", tamper=buffer_left_out(3))),
                           ValueError, malformed("the variadic buffer sizes are missing")),
    "view-size-negative": (lambda c: kinds(one(c, [LONG], fmt=b"vu", tamper=buffers_of(
        None, view(len(LONG)), LONG.encode(), int64s(-1)))), ValueError,
        malformed("a variadic buffer's size is negative")),
    "view-buffer-missing": (lambda c: kinds(one(c, [LONG], fmt=b"vu", tamper=buffer_left_out(2))),
                            ValueError, malformed("a variadic buffer is missing")),
    "view-buffer-empty-and-absent": (lambda c: kinds(one(c, ["short", None], fmt=b"vu",
                                                         tamper=buffers_of(
        b"\x01", inline_view(b"short") + view(-9, 4, 2**30), None, int64s(0), null_count=1))),
        None, ["wrong-field-count", None]),
    "view-beyond-its-stated-size": (lambda c: kinds(one(c, [LONG], fmt=b"vu", tamper=buffers_of(
        None, view(len(LONG)), LONG.encode(), int64s(len(LONG) - 1)))), ValueError,
        malformed("a view reaches outside its variadic buffer at row 0")),
    "view-buffer-index-negative": (lambda c: kinds(one(c, [LONG], fmt=b"vu", tamper=buffers_of(
        None, view(len(LONG), -1), LONG.encode(), int64s(len(LONG))))), ValueError,
        malformed("a view names a variadic buffer that does not exist at row 0")),
    "view-start-negative": (lambda c: kinds(one(c, [LONG], fmt=b"vu", tamper=buffers_of(
        None, view(len(LONG), 0, -1), LONG.encode(), int64s(len(LONG))))), ValueError,
        malformed("a view reaches outside its variadic buffer at row 0")),
    "int64-values-missing": (lambda c: cc.sum_as_string(one(c, [1, 2], fmt=b"l",
                                                            tamper=buffer_left_out(1)), [1, 2]),
                             ValueError, malformed("the values buffer is missing",
                                                   "sum_as_string", "a")),
    "int64-three-buffers": (lambda c: cc.sum_as_string([1], one(c, [1], fmt=b"l", tamper=setting(
        n_buffers=3))), ValueError, malformed("a numeric array needs two buffers",
                                              "sum_as_string", "b")),
    "timestamps-negative-offset": (lambda c: cc.mint_uuid7(one(c, [1], fmt=b"l", tamper=setting(
        offset=-3)), ["0" * 20]), ValueError,
        malformed("negative length or offset", "mint_uuid7", "unix_ms")),
    "int64-dictionary": (lambda c: cc.sum_as_string(one(c, [1, 1], fmt=b"l", index_format=b"c"),
                                                    [1, 2]), TypeError,
                         ("sum_as_string() argument 'a' must be an int64 column, not Arrow type "
                          "dictionary<int8, int64>",)),

    # ---- hand-made rows that break their offsets ----
    "first-offset-negative": (lambda c: kinds(one(c, ["x"], tamper=buffers_of(
        None, int32s(-4, 0), b"xxxx"))), ValueError, malformed("an offset is negative at row 0")),
    "first-offset-of-slice-negative": (lambda c: kinds(one(c, ["x"], tamper=buffers_of(
        None, int32s(0, 2, -1, 3, 4), b"xxxx", offset=2, length=2))), ValueError,
        malformed("an offset is negative at row 0")),
    "large-first-offset-negative": (lambda c: kinds(one(c, ["x"], fmt=b"U", tamper=buffers_of(
        None, int64s(-2**40, 0), b"xxxx"))), ValueError,
        malformed("an offset is negative at row 0")),
    "last-offset-below-first": (lambda c: kinds(one(c, ["x"], tamper=buffers_of(
        None, int32s(10, 12, 2), b"x" * 12, length=2))), ValueError,
        malformed("the offsets decrease at row 1")),
    "offsets-decrease-from-the-slice-start": (lambda c: kinds(one(c, ["x"], tamper=buffers_of(
        None, int32s(9, 0, 1, 2, 1, 3), b"xxxx", offset=1, length=4))), ValueError,
        malformed("the offsets decrease at row 2")),
    "offsets-decrease-in-a-later-chunk": (lambda c: kinds(HandMade(
        [VALID, [], ["a", "b"], ["a", "b"]], c, protocol="stream",
        tamper=buffers_of(None, int32s(0, 1, 0), b"ab", at_chunk=3))), ValueError,
        malformed("the offsets decrease at row 6")),
    "chunk-unlike-its-schema": (lambda c: kinds(HandMade(
        [VALID, ["a", "b"]], c, protocol="stream", tamper=buffers_of(
            None, int64s(0, 1, 2), b"ab", at_chunk=1, n_buffers=2))), ValueError,
        malformed("a utf8 array needs 3 buffers")),
    "large-chunk-with-utf8-offsets": (lambda c: kinds(HandMade(
        [VALID, ["a", "b"]], c, fmt=b"U", protocol="stream", tamper=buffers_of(
            None, int32s(0, 1, 2, 0, 0, 0), b"ab", at_chunk=1))), ValueError,
        malformed("the offsets decrease at row 3")),

    # ---- hand-made dictionaries ----
    "indices-three-buffers": (lambda c: kinds(one(c, index_format=b"i", tamper=setting(
        n_buffers=3))), ValueError, malformed("a dictionary's indices need two buffers")),
    "indices-missing": (lambda c: kinds(one(c, index_format=b"s", tamper=buffer_left_out(1))),
                        ValueError, malformed("the indices buffer is missing")),
    "dictionary-missing": (lambda c: kinds(one(c, index_format=b"c", tamper=setting(
        dictionary=None))), ValueError, malformed("the dictionary is missing")),
    "dictionary-two-buffers": (lambda c: kinds(one(c, index_format=b"c", tamper=setting(
        dictionary__n_buffers=2))), ValueError,
        malformed("a utf8 array needs 3 buffers in its dictionary")),
    "dictionary-negative-offset": (lambda c: kinds(one(c, index_format=b"l", fmt=b"U",
                                                       tamper=setting(dictionary__offset=-1))),
                                   ValueError, malformed("negative length or offset in its "
                                                         "dictionary")),
    "dictionary-data-missing": (lambda c: kinds(one(c, index_format=b"c", tamper=buffer_left_out(
        2, dictionary=True))), ValueError,
        malformed("the data buffer is missing in its dictionary")),
    "dictionary-bitmap-missing": (lambda c: kinds(one(c, index_format=b"c", tamper=setting(
        dictionary__null_count=1, dictionary__buffers=buffers_without_bitmap()))), ValueError,
        malformed("the validity bitmap is missing in its dictionary")),
    "dictionary-offsets-decrease": (lambda c: kinds(one(c, ["a"], index_format=b"C",
                                                        tamper=buffers_of(
        None, int32s(0, 1, 2, 1), b"abc", dictionary=True, length=3))), ValueError,
        malformed("the offsets decrease at dictionary index 2")),
    "dictionary-offsets-decrease-from-its-slice": (lambda c: kinds(one(c, ["a"], index_format=b"C",
                                                                       tamper=buffers_of(
        None, int32s(5, 0, 1, 0), b"abc", dictionary=True, length=2, offset=1))), ValueError,
        malformed("the offsets decrease at dictionary index 1")),
    "dictionary-view-reaches-out": (lambda c: kinds(one(c, ["a"], fmt=b"vu", index_format=b"c",
                                                        tamper=buffers_of(
        None, inline_view(b"a") + view(len(LONG), 0, 1), LONG.encode(), int64s(len(LONG)),
        dictionary=True, length=2))), ValueError,
        malformed("a view reaches outside its variadic buffer at dictionary index 1")),
    "index-out-of-range-in-a-later-chunk": (lambda c: kinds(HandMade(
        [VALID, [TYPICAL_KRN, None, TYPICAL_KRN]], c, protocol="stream", index_format=b"S",
        tamper=buffers_of(b"\x05", struct.pack("<3H", 0, 0, 1), at_chunk=1, null_count=1))),
        ValueError, malformed("a dictionary index is out of range at row 5")),
    "null-index-out-of-range": (lambda c: kinds(one(c, [TYPICAL_KRN, None], index_format=b"c",
                                                    tamper=buffers_of(
        b"\x01", struct.pack("<2b", 0, 99), null_count=1))), None, ["", None]),
    "uint64-index-above-int64": (lambda c: kinds(one(c, [TYPICAL_KRN, TYPICAL_KRN],
                                                     index_format=b"L", tamper=buffers_of(
        None, struct.pack("<2Q", 0, 2**63 + 1)))), ValueError,
        malformed("a dictionary index is out of range at row 1")),
}

# Arrays built with pyarrow: the cases first seen with a pyarrow-built producer, and every check
# pyarrow's own building lets through. Each is shown malformed (or odd but valid) by pyarrow first.
ARROW_ROADS = {
    "view-names-buffer-7": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_views(
        view(40, 7, 0, b"krn:"))), c)), ValueError,
        malformed("a view names a variadic buffer that does not exist at row 0")),
    "view-starts-at-2^30": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_views(
        view(40, 0, 2**30, b"krn:"))), c)), ValueError,
        malformed("a view reaches outside its variadic buffer at row 0")),
    "view-runs-past-its-buffer": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_views(
        view(40, 0, 30, b"xx"))), c)), ValueError,
        malformed("a view reaches outside its variadic buffer at row 0")),
    "view-length-negative": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_views(
        view(-5, 0, 0))), c)), ValueError, malformed("a view's length is negative at row 0")),
    "null-views-are-not-read": (lambda c: kinds(Counted(odd_but_valid(pa.Array.from_buffers(
        pa.string_view(), 2, [pa.py_buffer(b"\x02"), pa.py_buffer(view(-5, 7, 2**30) +
                                                                  inline_view(b""))])), c)),
        None, [None, "empty"]),
    "utf8-offsets-decrease": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_offsets(
        "utf8", [0, 100, 50])), c)), ValueError, malformed("the offsets decrease at row 1")),
    "large-utf8-offsets-decrease": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_offsets(
        "large_utf8", [0, 100, 50])), c)), ValueError, malformed("the offsets decrease at row 1")),
    "sliced-offsets-decrease": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_offsets(
        "utf8", [0, 1, 2, 3, 1, 5]).slice(1, 4)), c)), ValueError,
        malformed("the offsets decrease at row 2")),
    "offsets-decrease-in-a-later-chunk": (lambda c: kinds(Counted(pa.chunked_array([
        pa.array(VALID, pa.large_string()),
        broken_by_pyarrow(arrow_offsets("large_utf8", [0, 1, 2, 3, 1]))],
        type=pa.large_string()), c, protocols=("stream",))), ValueError,
        malformed("the offsets decrease at row 6")),
    "view-dictionary-broken": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_dictionary(
        [0, 1], arrow_views(inline_view(b"ok"), view(40, 7, 0, b"krn:")), pa.int32())), c)),
        ValueError, malformed("a view names a variadic buffer that does not exist at dictionary "
                              "index 1")),
    "unused-dictionary-value-broken": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_dictionary(
        [0, 0], arrow_offsets("utf8", [0, 2, 1]), pa.int16())), c)), ValueError,
        malformed("the offsets decrease at dictionary index 1")),
    "index-99-of-one": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_dictionary(
        [99], pa.array(["a"]), pa.int32())), c)), ValueError,
        malformed("a dictionary index is out of range at row 0")),
    # The index types are named, not made, here: without pyarrow the table is still read, and its
    # cases skip.
    **{f"index-negative-{name}": (lambda c, t=name: kinds(Counted(broken_by_pyarrow(
        arrow_dictionary([0, None, -1], pa.array(["a"]), getattr(pa, t)())), c)), ValueError,
        malformed("a dictionary index is out of range at row 2"))
       for name in ["int8", "int16", "int32", "int64"]},
    **{f"index-one-past-{name}": (lambda c, t=name: kinds(Counted(broken_by_pyarrow(
        arrow_dictionary([1, 2], pa.array(["a", "b"]), getattr(pa, t)())), c)), ValueError,
        malformed("a dictionary index is out of range at row 1"))
       for name in ["uint8", "uint16", "uint32", "uint64"]},
    "index-out-of-range-in-a-later-chunk": (lambda c: kinds(Counted(pa.chunked_array([
        arrow_dictionary([0, None, 0], pa.array([TYPICAL_KRN]), pa.int8()),
        broken_by_pyarrow(arrow_dictionary([None, 0, 1], pa.array([TYPICAL_KRN]), pa.int8()))]),
        c, protocols=("stream",))), ValueError,
        malformed("a dictionary index is out of range at row 5")),
    "uint8-indices-above-127": (lambda c: kinds(Counted(odd_but_valid(arrow_dictionary(
        [0, 150, None, 255], pa.array([TYPICAL_KRN] + ["x"] * 254 + [""]), pa.uint8())), c)),
        None, ["", "wrong-field-count", None, "empty"]),
    "uint16-indices-above-32767": (lambda c: kinds(Counted(odd_but_valid(arrow_dictionary(
        [40000, 0], pa.array([""] * 40000 + [TYPICAL_KRN]), pa.uint16())), c)), None,
        ["", "empty"]),
    "offsets-broken-outside-the-slice": (lambda c: kinds(Counted(odd_but_valid(arrow_offsets(
        "utf8", [0, 500, 0, 111, 222, 5],
        ((TYPICAL_KRN + "bad") * 2 + "x" * 300).encode()).slice(2, 2)),
        c)), None, per_call_rows("krn_error_kind", [TYPICAL_KRN, "bad" + TYPICAL_KRN[:108]])),
    "dictionary-broken-outside-its-slice": (lambda c: kinds(Counted(odd_but_valid(
        arrow_dictionary([1, 0], arrow_offsets("large_utf8", [5, 0, 3, 3, 9],
                                               b"bad" + b"x" * 6).slice(1, 2),
                         pa.int8())), c)), None, ["empty", "wrong-field-count"]),
    "views-over-three-buffers": (lambda c: kinds(Counted(odd_but_valid(spread_views()), c)), None,
                                 per_call_rows("krn_error_kind", SPREAD)),
    "views-over-three-buffers-sliced": (lambda c: cc.krn_canonicalize(Counted(odd_but_valid(
        spread_views().slice(1, 3)), c), errors="null"), None,
        per_call_rows("krn_canonicalize", SPREAD[1:])),
}
ROADS.update(ARROW_ROADS)

needs_pyarrow = pytest.mark.skipif(pa is None, reason="pyarrow has no wheel for this interpreter")


@pytest.mark.parametrize("road", [pytest.param(road, marks=needs_pyarrow)
                                  if road in ARROW_ROADS else road for road in ROADS])
def test_every_consumed_structure_is_released_exactly_once(road):
    call, raised, expected = ROADS[road]
    counter = Counter()
    if raised is None:
        result = call(counter)
        if expected is not None:
            assert result.to_pylist() == expected
    else:
        with pytest.raises(raised) as caught:
            call(counter)
        if expected is not None:
            assert caught.value.args == expected
            assert getattr(caught.value, "__notes__", None) is None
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


# ---- the memory of results ----
# A result's buffers are pages mapped for it. When its last holder lets go, a mapping of 1 MiB or
# more is kept for reuse (four at most, 256 MiB in all) and a smaller one is unmapped. What the
# tests see: the address of a result's data, and which addresses stay mapped.

MiB = 1 << 20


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


def mapped_for(size):
    """A result whose data mapping holds `size` bytes, none of them written: the guess of a utf8
    column's output is its input's bytes, and its one huge row is invalid."""
    return cc.krn_canonicalize(HugeRow(size).utf8(), errors="null")


def free_in_order(results):
    """Lets go of the results first to last (a list's own end frees them last to first)."""
    while results:
        del results[0]


@contextlib.contextmanager
def emptied_pool():
    """Holds results that took every kept mapping, so that the pool starts empty."""
    holders = [canonical_names(MiB + MiB // 2) for _ in range(4)]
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
def test_four_freed_results_are_kept_the_largest_within_256_mib():
    with emptied_pool():
        sizes = [MiB // 2, 2 * MiB, 3 * MiB, 4 * MiB, 5 * MiB, 6 * MiB]
        results = [mapped_for(size) for size in sizes]
        addresses = [data_address(result) for result in results]
        free_in_order(results)
        # Under 1 MiB is never kept; the fifth of 1 MiB or more takes the smallest one's place.
        assert [is_mapped(address) for address in addresses] == [False, False] + [True] * 4
        # Each is then reused by a result that fits it best.
        again = [mapped_for(size) for size in reversed(sizes[2:])]
        assert [data_address(result) for result in again] == list(reversed(addresses[2:]))
        free_in_order(again)
    with emptied_pool():
        # 128 MiB and 128 MiB are kept, at the bound; a page more would pass it.
        results = [mapped_for(128 * MiB), mapped_for(128 * MiB), mapped_for(128 * MiB + 4096)]
        addresses = [data_address(result) for result in results]
        free_in_order(results)
        assert [is_mapped(address) for address in addresses] == [True, True, False]
        alone = mapped_for(256 * MiB + 4096)
        address = data_address(alone)
        del alone
        assert not is_mapped(address)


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
