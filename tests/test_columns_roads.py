"""Every road a column call over Arrow input can take, valid or not: its result, or its exception
with the whole message (for a malformed array, the import's reason and where it is, as the C++
table of checks holds them), and every structure it consumed released exactly once."""

import ctypes
import struct

import pytest

import corvalen_columns as cc
from arrow_ctypes import (NAMES, Counted, Counter, HandMade, _new_capsule, inline_view, move_out,
                          release, set_buffers, structure_in, view)
from columns_cases import BUILD_ROWS, columns_of, per_call
from surface import TYPICAL_KRN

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
    "utf8-four-buffers": (lambda c: kinds(one(c, tamper=buffers_of(None, int32s(0), b"", b""))),
                          ValueError, malformed("a utf8 array needs 3 buffers")),
    "offsets-missing": (lambda c: kinds(one(c, tamper=buffer_left_out(1))), ValueError,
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
    "nulls-uncounted-without-bitmap": (lambda c: kinds(one(c, ["", TYPICAL_KRN], tamper=buffers_of(
        None, int32s(0, 0, len(TYPICAL_KRN)), TYPICAL_KRN.encode(), null_count=-1))), None,
        ["empty", ""]),
    "view-buffer-empty-and-absent": (lambda c: kinds(one(c, ["short", None], fmt=b"vu",
                                                         tamper=buffers_of(
        b"\x01", inline_view(b"short") + view(-9, 4, 2**30), None, int64s(0), null_count=1))),
        None, ["wrong-field-count", None]),
    "view-beyond-its-stated-size": (lambda c: kinds(one(c, [LONG], fmt=b"vu", tamper=buffers_of(
        None, view(len(LONG)), LONG.encode(), int64s(len(LONG) - 1)))), ValueError,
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
    "large-first-offset-negative": (lambda c: kinds(one(c, ["x"], fmt=b"U", tamper=buffers_of(
        None, int64s(-2**40, 0), b"xxxx"))), ValueError,
        malformed("an offset is negative at row 0")),
    "last-offset-below-first": (lambda c: kinds(one(c, ["x"], tamper=buffers_of(
        None, int32s(10, 12, 2), b"x" * 12, length=2))), ValueError,
        malformed("the offsets decrease at row 1")),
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
