"""Every road a column call over Arrow input can take, valid or not: its result, or its exception
with the whole message, and every structure it consumed released exactly once. A malformed array
has one case for each way its refusal reaches Python (the array as a whole, a row, a dictionary,
one of its values, a number column, through an array or a stream); the reason the import gives
for each fault, and where it finds it, are held by the C++ table of checks."""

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


BUILD_COLUMNS = columns_of(BUILD_ROWS)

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

    # ---- hand-made arrays: a fault of the array as a whole, of each kind of column, and arrays
    # that only look odd. Which reason each fault gives is the C++ table's to hold. ----
    "negative-length": (lambda c: kinds(one(c, tamper=setting(length=-1))), ValueError,
                        malformed("negative length or offset")),
    "nulls-uncounted-without-bitmap": (lambda c: kinds(one(c, ["", TYPICAL_KRN], tamper=buffers_of(
        None, int32s(0, 0, len(TYPICAL_KRN)), TYPICAL_KRN.encode(), null_count=-1))), None,
        ["empty", ""]),
    "view-buffer-empty-and-absent": (lambda c: kinds(one(c, ["short", None], fmt=b"vu",
                                                         tamper=buffers_of(
        b"\x01", inline_view(b"short") + view(-9, 4, 2**30), None, int64s(0), null_count=1))),
        None, ["wrong-field-count", None]),
    "int64-values-missing": (lambda c: cc.sum_as_string(one(c, [1, 2], fmt=b"l",
                                                            tamper=buffer_left_out(1)), [1, 2]),
                             ValueError, malformed("the values buffer is missing",
                                                   "sum_as_string", "a")),
    "timestamps-negative-offset": (lambda c: cc.mint_uuid7(one(c, [1], fmt=b"l", tamper=setting(
        offset=-3)), ["0" * 20]), ValueError,
        malformed("negative length or offset", "mint_uuid7", "unix_ms")),
    "int64-dictionary": (lambda c: cc.sum_as_string(one(c, [1, 1], fmt=b"l", index_format=b"c"),
                                                    [1, 2]), TypeError,
                         ("sum_as_string() argument 'a' must be an int64 column, not Arrow type "
                          "dictionary<int8, int64>",)),

    # ---- hand-made rows and dictionaries, one case for each way a fault is named ----
    "offsets-decrease-in-a-later-chunk-of-a-stream": (lambda c: kinds(HandMade(
        [VALID, [], ["a", "b"], ["a", "b"]], c, protocol="stream",
        tamper=buffers_of(None, int32s(0, 1, 0), b"ab", at_chunk=3))), ValueError,
        malformed("the offsets decrease at row 6")),
    "dictionary-two-buffers": (lambda c: kinds(one(c, index_format=b"c", tamper=setting(
        dictionary__n_buffers=2))), ValueError,
        malformed("a utf8 array needs 3 buffers in its dictionary")),
    "dictionary-offsets-decrease": (lambda c: kinds(one(c, ["a"], index_format=b"C",
                                                        tamper=buffers_of(
        None, int32s(0, 1, 2, 1), b"abc", dictionary=True, length=3))), ValueError,
        malformed("the offsets decrease at dictionary index 2")),
}

# Arrays built with pyarrow, as a producer's own would be: refused through an array and a stream,
# and odd but valid. Each is shown malformed (or odd but valid) by pyarrow first.
ARROW_ROADS = {
    "offsets-decrease-in-a-later-chunk": (lambda c: kinds(Counted(pa.chunked_array([
        pa.array(VALID, pa.large_string()),
        broken_by_pyarrow(arrow_offsets("large_utf8", [0, 1, 2, 3, 1]))],
        type=pa.large_string()), c, protocols=("stream",))), ValueError,
        malformed("the offsets decrease at row 6")),
    "unused-dictionary-value-broken": (lambda c: kinds(Counted(broken_by_pyarrow(arrow_dictionary(
        [0, 0], arrow_offsets("utf8", [0, 2, 1]), pa.int16())), c)), ValueError,
        malformed("the offsets decrease at dictionary index 1")),
    "uint16-indices-above-32767": (lambda c: kinds(Counted(odd_but_valid(arrow_dictionary(
        [40000, 0], pa.array([""] * 40000 + [TYPICAL_KRN]), pa.uint16())), c)), None,
        ["", "empty"]),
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
