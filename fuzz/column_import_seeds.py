"""Writes the seed corpus of the column_import fuzz target, one file per case, encoded as
fuzz/column_description.hpp decodes them: a case for each fault the import names, and valid
columns sliced, with nulls, over several chunks and with every index type.

    python fuzz/column_import_seeds.py                 # (re)writes fuzz/corpus/column_import/
    python fuzz/column_import_seeds.py --check BINARY  # and runs each through the built target

With --check, each seed must get the verdict it was written for (the target prints it when
COLUMN_IMPORT_PRINT is set) and the target must find no fault with the import.
"""

import argparse
import os
import pathlib
import struct
import subprocess
import sys

INT64_MAX = 2**63 - 1
INT64_MIN = -(2**63)
INT32_MAX = 2**31 - 1

# The awkward values decode_count picks with one byte.
WILD_COUNTS = {
    -1: 0xF0, INT64_MIN: 0xF1, INT64_MAX: 0xF2,
    INT64_MAX // 4 - 1: 0xF3, INT64_MAX // 4: 0xF4, INT64_MAX // 8 - 1: 0xF5,
    INT64_MAX // 8: 0xF6, INT64_MAX // 16 - 1: 0xF7, INT64_MAX // 16: 0xF8,
    INT64_MAX // 2 - 1: 0xF9, INT64_MAX // 2: 0xFA, 2**31: 0xFB, 2**32: 0xFC, 2**62: 0xFE,
}
LAYOUTS = {"utf8": 0, "large_utf8": 1, "utf8_view": 2}
INDEX_TYPES = ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"]
NUMBER_KINDS = {"int64": 0, "int64_as_double": 1, "float64": 2, "float64_not_allowed": 3,
                "dictionary_int64": 4}


def le(value, size):
    return (value % (1 << (8 * size))).to_bytes(size, "little")


def count(value):
    if 0 <= value < 0xE0:
        return bytes([value])
    if 0 <= value < 4096:
        return bytes([0xE0 + (value >> 8), value & 0xFF])
    if value in WILD_COUNTS:
        return bytes([WILD_COUNTS[value]])
    return bytes([0xFD]) + le(value, 8)


def null_count(value, length):
    if value == 0:
        return b"\x00"
    if value == -1:
        return b"\x40"
    if 1 <= value <= length:
        for b in range(0x80, 0xF0):
            if 1 + b % length == value:
                return bytes([b])
    if value == length + 1:
        return b"\xf0"
    if value == -2:
        return b"\xf1"
    return b"\xff" + count(value)


class Array:
    """The fields and faults every array has; `valid` lists every generated row's validity (the
    offset's rows first) and gives the bitmap."""

    def __init__(self, length, offset=0, nulls=0, valid=None, n_buffers=None, n_children=None,
                 buffers_null=False, missing=(), misaligned=False, dictionary_missing=False):
        self.length, self.offset, self.nulls = length, offset, nulls
        self.valid = valid if valid is not None else [True] * max(0, min(offset + length, 1 << 13))
        self.n_buffers, self.n_children = n_buffers, n_children
        self.buffers_null, self.missing = buffers_null, missing
        self.misaligned, self.dictionary_missing = misaligned, dictionary_missing

    def complete(self):
        return self.length >= 0 and self.offset >= 0 and self.offset + self.length <= 1 << 13

    def rows(self):
        return self.offset + self.length if self.complete() else 0

    def header(self, variadic=None):
        faults = ((self.n_buffers is not None) | (self.n_children is not None) << 1
                  | self.buffers_null << 2 | bool(self.missing) << 3 | self.misaligned << 4
                  | self.dictionary_missing << 5)
        out = count(self.length) + count(self.offset) + null_count(self.nulls, self.length)
        out += bytes([faults])
        if variadic is not None:
            out += bytes([variadic])
        if self.n_buffers is not None:
            out += bytes([self.n_buffers + 1])
        if self.n_children is not None:
            out += count(self.n_children)
        if self.missing:
            out += bytes([sum(1 << slot for slot in self.missing)])
        bitmap = bytearray((self.rows() + 7) // 8)
        for row in range(self.rows()):
            if self.valid[row]:
                bitmap[row // 8] |= 1 << (row % 8)
        return out + bytes(bitmap)


def offset_step(previous, value, large):
    delta = value - previous
    if 0 <= delta < 32:
        return bytes([delta])
    if delta >= 32 and (delta - 32) % 16 == 0 and (delta - 32) // 16 < 48:
        return bytes([0xC0 + (delta - 32) // 16])
    if delta == -1:
        return b"\xf0"
    if -257 <= delta < -1:
        return bytes([0xF1, -1 - delta])
    if value == -1:
        return b"\xf2"
    return b"\xf7" + le(value, 8 if large else 4)


class Texts(Array):
    """A utf8 or large_utf8 array: its offsets, and data reaching the largest offset in use."""

    def __init__(self, layout, offsets, data, **fields):
        super().__init__(len(offsets) - 1 - fields.get("offset", 0), **fields)
        self.layout, self.offsets, self.data = layout, offsets, data

    def encode(self):
        large = self.layout == "large_utf8"
        out, previous = self.header(), 0
        for value in self.offsets[:self.rows() + 1]:
            out += offset_step(previous, value, large)
            previous = value
        in_use = self.offsets[self.offset:self.offset + self.length + 1] if self.complete() else []
        end = max([0] + in_use)
        assert len(self.data) >= end, "the data must reach the largest offset in use"
        return out + self.data[:end]


def texts(layout, rows, offset_rows=0, **fields):
    """A utf8 or large_utf8 array of `rows` (None for a null), after `offset_rows` null rows."""
    rows = [None] * offset_rows + rows
    offsets, data = [0], b""
    for row in rows:
        data += row or b""
        offsets.append(len(data))
    valid = [row is not None for row in rows]
    nulls = fields.pop("nulls", valid[offset_rows:].count(False))
    return Texts(layout, offsets, data, offset=offset_rows, nulls=nulls, valid=valid, **fields)


class Views(Array):
    """A utf8_view array. `views` holds (size, buffer, start) or the inline text (bytes); `buffers`
    the variadic buffers' contents, stated at their own sizes unless `sizes` says otherwise."""

    def __init__(self, views, buffers=(), sizes=None, **fields):
        super().__init__(len(views) - fields.get("offset", 0), **fields)
        self.views, self.buffers = views, list(buffers)
        self.sizes = sizes if sizes is not None else [len(b) for b in self.buffers]

    def encode(self):
        out = self.header(variadic=len(self.buffers))
        # The import reads as many variadic buffers as n_buffers leaves room for.
        count = len(self.buffers) if self.n_buffers is None else max(self.n_buffers - 3, 0)
        sizes = (self.sizes + [0] * count)[:count]
        for view in self.views[:self.rows()]:
            if isinstance(view, bytes):
                assert len(view) <= 12
                out += bytes([len(view)]) + view
                continue
            size, buffer, start = view
            if 13 <= size < 269 and 0 <= buffer < 4 and 0 <= start < 128:
                out += bytes([0x80 | buffer, size - 13, start])
            else:
                out += b"\xfb\x00\x00" + le(size, 4) + le(buffer, 4) + le(start, 4)
        for size in sizes:
            out += b"\xf4" + le(size, 8)
        for size, contents in zip(sizes, self.buffers + [b""] * count):
            out += contents[:max(size, 0)].ljust(max(size, 0), b"\x00")
        return out


def views(rows, offset_rows=0, **fields):
    """A utf8_view array of `rows`, those over 12 bytes spread over two variadic buffers in turn."""
    rows = [None] * offset_rows + rows
    buffers, out = [b"", b""], []
    for i, row in enumerate(rows):
        row = row or b""
        if len(row) <= 12:
            out.append(row)
        else:
            out.append((len(row), i % 2, len(buffers[i % 2])))
            buffers[i % 2] += row
    valid = [row is not None for row in rows]
    nulls = fields.pop("nulls", valid[offset_rows:].count(False))
    return Views(out, buffers, offset=offset_rows, nulls=nulls, valid=valid, **fields)


def text_array(layout, rows, **fields):
    return views(rows, **fields) if layout == "utf8_view" else texts(layout, rows, **fields)


class Indices(Array):
    """Indices into `dictionary`; an index given as ("raw", value) is written as those bits."""

    def __init__(self, index_type, indices, dictionary, **fields):
        super().__init__(len(indices) - fields.get("offset", 0), **fields)
        self.index_type, self.indices, self.dictionary = index_type, indices, dictionary
        self.width = 1 << (INDEX_TYPES.index(index_type) // 2)

    def encode(self):
        out = self.header()
        if not self.dictionary_missing:
            out += self.dictionary.encode()
        sized = not self.dictionary_missing and self.dictionary.complete()
        size = self.dictionary.length if sized else 0
        for index in self.indices[:self.rows()]:
            if size == 0 and not isinstance(index, tuple):
                out += b"\x00"  # any index reads as 0; the import refuses before reading it
            elif isinstance(index, tuple):
                out += b"\xf4" + le(index[1], self.width)
            elif 0 <= index < min(size, 0xC0):
                out += bytes([index])
            elif 0 <= index < min(size, 0x4000):
                out += bytes([0xC0 | index >> 8, index & 0xFF])
            else:
                out += b"\xf4" + le(index, self.width)
        return out


class Numbers(Array):
    def __init__(self, values, pack="<q", **fields):
        super().__init__(len(values) - fields.get("offset", 0), **fields)
        self.values, self.pack = values, pack

    def encode(self):
        return self.header() + b"".join(struct.pack(self.pack, v) for v in self.values[:self.rows()])


def column(layout, chunks, index_type=None, wrong_type=False, numbers=None, number_kind="int64"):
    if wrong_type:
        kind = 28 if index_type else 27
    elif index_type:
        kind = 3 + INDEX_TYPES.index(index_type) * 3 + LAYOUTS[layout]
    else:
        kind = LAYOUTS[layout]
    flags = (len(chunks) - 1) << 1 | (numbers is not None) << 3
    flags |= NUMBER_KINDS[number_kind] << 4
    out = bytes([kind, flags])
    if numbers is not None:
        out += bytes([len(numbers) - 1])
    for chunk in chunks:
        out += chunk.encode()
    for chunk in numbers or []:
        out += chunk.encode()
    return out


KRN = b"krn:cvl:iam:eu:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:project/01234567-89ab-cdef-fedc-ba9876543210"
ROWS = [b"krn:cvl:iam:::project/01234567-89ab-cdef-fedc-ba9876543210", b"short", None, b"",
        b"!an invalid row", KRN.upper()]


def dictionary(layout, index_type, indices, values=None, **fields):
    values = values or [b"alpha", KRN, None, b"!bang", b"a text past twelve bytes"]
    return Indices(index_type, indices, text_array(layout, values), **fields)


def seeds():
    """(name, input, expected verdict lines)."""
    out = []

    def seed(name, data, *verdicts):
        out.append((name, data, list(verdicts)))

    def refused(reason):
        return f"text: refused: {reason}"

    # Valid columns.
    for layout in LAYOUTS:
        seed(f"valid-{layout}", column(layout, [text_array(layout, ROWS)]), "text: accepted 6 rows")
        seed(f"sliced-{layout}", column(layout, [text_array(layout, ROWS, offset_rows=3)]),
             "text: accepted 6 rows")
        seed(f"chunks-{layout}",
             column(layout, [text_array(layout, ROWS[:2]), text_array(layout, []),
                             text_array(layout, ROWS[2:], offset_rows=1)]),
             "text: accepted 6 rows")
        seed(f"null-count-unknown-{layout}", column(layout, [text_array(layout, ROWS, nulls=-1)]),
             "text: accepted 6 rows")
        seed(f"null-count-zero-ignores-bitmap-{layout}",
             column(layout, [text_array(layout, ROWS, nulls=0)]), "text: accepted 6 rows")
        seed(f"no-bitmap-{layout}",
             column(layout, [text_array(layout, [b"a", b"b"], nulls=-1, missing=[0])]),
             "text: accepted 2 rows")
        seed(f"misaligned-{layout}", column(layout, [text_array(layout, ROWS, misaligned=True)]),
             "text: accepted 6 rows")
        seed(f"empty-slice-no-offsets-{layout}",
             column(layout, [text_array(layout, [], missing=[1])]), "text: accepted 0 rows")
        for index_type in INDEX_TYPES:
            seed(f"dictionary-{index_type}-{layout}",
                 column(layout, [dictionary(layout, index_type, [0, 1, 2, 3, 4, 1, 0], offset=1,
                                            nulls=1, valid=[True] * 6 + [False])],
                        index_type=index_type),
                 "text: accepted 6 rows")
    seed("slice-offsets-broken-outside",
         column("utf8", [Texts("utf8", [90, 5, 0, 3, 6], b"abcdef", offset=2, valid=[True] * 4)]),
         "text: accepted 2 rows")
    seed("dictionary-uint8-above-127",
         column("utf8", [dictionary("utf8", "uint8", [200, 129, 0],
                                    values=[bytes([65 + i % 26]) for i in range(201)])],
                index_type="uint8"),
         "text: accepted 3 rows")
    seed("dictionary-chunks-with-nulls",
         column("utf8_view", [dictionary("utf8_view", "int16", [1, 2, 3]),
                              dictionary("utf8_view", "int16", [0, 4, 1], nulls=1,
                                         valid=[True, False, True])],
                index_type="int16"),
         "text: accepted 6 rows")
    for kind, values, pack in [("int64", [5, -3, 7], "<q"), ("int64_as_double", [2**53 + 1, 0, -1], "<q"),
                               ("float64", [1.5, float("nan"), -0.0], "<d")]:
        seed(f"numbers-{kind}",
             column("utf8", [text_array("utf8", [b"a", b"b", None])],
                    numbers=[Numbers(values[:1], pack), Numbers(values[1:], pack, nulls=1,
                                                                 valid=[True, False])],
                    number_kind=kind),
             "text: accepted 3 rows", "numbers: accepted 3 rows")

    # The wrong types.
    seed("wrong-type-binary", column("utf8", [text_array("utf8", [b"a"])], wrong_type=True),
         "text: wrong type")
    seed("wrong-type-dictionary-binary",
         column("utf8", [dictionary("utf8", "int32", [0])], index_type="int32", wrong_type=True),
         "text: wrong type")
    for kind in ["float64_not_allowed", "dictionary_int64"]:
        seed(f"wrong-type-{kind}",
             column("utf8", [text_array("utf8", [b"a"])], numbers=[Numbers([1.0], "<d")],
                    number_kind=kind),
             "text: accepted 1 rows", "numbers: wrong type")

    # One fault each, in a plain array of each layout where it applies.
    for layout in LAYOUTS:
        buffers = {"utf8": "a utf8 array needs 3 buffers",
                   "large_utf8": "a large_utf8 array needs 3 buffers",
                   "utf8_view": "a utf8_view array needs at least 3 buffers"}[layout]
        width = {"utf8": 4, "large_utf8": 8, "utf8_view": 16}[layout]
        cases = [
            ("negative-length", Array(-1), "negative length or offset"),
            ("negative-offset", Array(1, offset=-1), "negative length or offset"),
            ("too-large", Array(1, offset=INT64_MAX // width - 1), "the length and offset are too large"),
            ("null-count-above-length", Array(2, nulls=3), "the null count is out of range"),
            ("null-count-below-minus-one", Array(2, nulls=-2), "the null count is out of range"),
            ("children", Array(1, n_children=1), "an array of this type has no children"),
            ("two-buffers", Array(1, n_buffers=2), buffers),
            ("buffers-null", Array(1, buffers_null=True), "the buffers are missing"),
            ("positions-missing", Array(2, missing=[1]), "the offsets or views buffer is missing"),
            ("empty-slice-positions-missing", Array(0, offset=2, missing=[1]),
             "the offsets or views buffer is missing"),
            ("bitmap-missing", Array(2, nulls=1, missing=[0]), "the validity bitmap is missing"),
        ]
        for name, fields, reason in cases:
            array = text_array(layout, [b"a", b"b"])
            array.__dict__.update({k: v for k, v in fields.__dict__.items() if k != "valid"})
            seed(f"{name}-{layout}", column(layout, [array]), refused(reason))
            # The same fault in a dictionary's values, and in the indices themselves.
            values = text_array(layout, [b"a", b"b"])
            values.__dict__.update({k: v for k, v in fields.__dict__.items() if k != "valid"})
            seed(f"{name}-dictionary-{layout}",
                 column(layout, [Indices("int32", [0, 1], values)], index_type="int32"),
                 refused(f"{reason} in its dictionary"))
    index_cases = [
        ("negative-length", Array(-1), "negative length or offset"),
        ("too-large", Array(1, offset=INT64_MAX // 8 - 1), "the length and offset are too large"),
        ("null-count-above-length", Array(2, nulls=3), "the null count is out of range"),
        ("children", Array(1, n_children=1), "an array of this type has no children"),
        ("three-buffers", Array(1, n_buffers=3), "a dictionary's indices need two buffers"),
        ("buffers-null", Array(1, buffers_null=True), "the buffers are missing"),
        ("indices-missing", Array(2, missing=[1]), "the indices buffer is missing"),
        ("bitmap-missing", Array(2, nulls=1, missing=[0]), "the validity bitmap is missing"),
        ("dictionary-missing", Array(2, dictionary_missing=True), "the dictionary is missing"),
    ]
    for name, fields, reason in index_cases:
        array = dictionary("utf8", "int64", [0, 1])
        array.__dict__.update({k: v for k, v in fields.__dict__.items() if k != "valid"})
        seed(f"indices-{name}", column("utf8", [array], index_type="int64"), refused(reason))
    number_cases = [
        ("negative-offset", Array(1, offset=-1), "negative length or offset"),
        ("too-large", Array(1, offset=INT64_MAX // 8 - 1), "the length and offset are too large"),
        ("one-buffer", Array(1, n_buffers=1), "a numeric array needs two buffers"),
        ("values-missing", Array(1, missing=[1]), "the values buffer is missing"),
        ("bitmap-missing", Array(1, nulls=1, missing=[0]), "the validity bitmap is missing"),
    ]
    for name, fields, reason in number_cases:
        array = Numbers([7])
        array.__dict__.update({k: v for k, v in fields.__dict__.items() if k != "valid"})
        seed(f"numbers-{name}", column("utf8", [text_array("utf8", [b"a"])], numbers=[array]),
             "text: accepted 1 rows", f"numbers: refused: {reason}")

    # Offsets: the faults the issue met, and data missing.
    for layout in ["utf8", "large_utf8"]:
        seed(f"offsets-decrease-{layout}",
             column(layout, [Texts(layout, [0, 100, 50], bytes(100))]),
             refused("the offsets decrease at row 1"))
        seed(f"offset-negative-{layout}",
             column(layout, [Texts(layout, [-1, 3], b"abc")]), refused("an offset is negative at row 0"))
        seed(f"data-missing-{layout}",
             column(layout, [Texts(layout, [0, 3], b"abc", missing=[2])]),
             refused("the data buffer is missing"))
        seed(f"offsets-decrease-dictionary-{layout}",
             column(layout, [Indices("int8", [0], Texts(layout, [0, 2, 1, 4], b"abcd"))],
                    index_type="int8"),
             refused("the offsets decrease at dictionary index 1"))
        seed(f"data-missing-dictionary-{layout}",
             column(layout, [Indices("int8", [0], Texts(layout, [0, 3], b"abc", missing=[2]))],
                    index_type="int8"),
             refused("the data buffer is missing in its dictionary"))
    seed("offsets-decrease-third-chunk",
         column("utf8", [text_array("utf8", ROWS), text_array("utf8", [b"x"]),
                         Texts("utf8", [0, 1, 2, 1], b"ab")]),
         refused("the offsets decrease at row 9"))

    # Views: the faults the issue met, and the variadic buffers' own.
    forty = bytes(range(40))
    view_cases = [
        ("view-names-buffer-7", Views([(40, 7, 0)], [forty]),
         "a view names a variadic buffer that does not exist at row 0"),
        ("view-negative-buffer", Views([(40, -1, 0)], [forty]),
         "a view names a variadic buffer that does not exist at row 0"),
        ("view-starts-at-2-30", Views([(40, 0, 1 << 30)], [forty]),
         "a view reaches outside its variadic buffer at row 0"),
        ("view-starts-at-30", Views([(40, 0, 30)], [forty]),
         "a view reaches outside its variadic buffer at row 0"),
        ("view-negative-start", Views([(40, 0, -1)], [forty]),
         "a view reaches outside its variadic buffer at row 0"),
        ("view-length-int32-max", Views([(INT32_MAX, 0, INT32_MAX)], [forty]),
         "a view reaches outside its variadic buffer at row 0"),
        ("view-length-negative", Views([b"ok", (-5, 0, 0)], [forty]),
         "a view's length is negative at row 1"),
        ("view-no-buffers", Views([(13, 0, 0)]),
         "a view names a variadic buffer that does not exist at row 0"),
        ("variadic-sizes-missing", Views([(40, 0, 0)], [forty], missing=[3]),
         "the variadic buffer sizes are missing"),
        ("variadic-size-negative", Views([b"a"], [forty], sizes=[-1]),
         "a variadic buffer's size is negative"),
        ("variadic-buffer-missing", Views([(40, 0, 0)], [forty], missing=[2]),
         "a variadic buffer is missing"),
    ]
    for name, array, reason in view_cases:
        seed(name, column("utf8_view", [array]), refused(reason))
    seed("view-null-row-unchecked",
         column("utf8_view", [Views([(40, 7, 0), b"x"], [forty], nulls=1, valid=[False, True])]),
         "text: accepted 2 rows")
    seed("view-reaches-outside-dictionary",
         column("utf8_view", [Indices("uint16", [0], Views([b"a", (40, 0, 1)], [forty]))],
                index_type="uint16"),
         refused("a view reaches outside its variadic buffer at dictionary index 1"))

    # Dictionary indices out of range, in each width and sign, in a second chunk.
    for index_type in INDEX_TYPES:
        width = 1 << (INDEX_TYPES.index(index_type) // 2)
        for name, raw in [("99", 99), ("all-ones", -1), ("top-bit", 1 << (8 * width - 1))]:
            seed(f"index-{name}-{index_type}",
                 column("utf8", [dictionary("utf8", index_type, [0, 0]),
                                 dictionary("utf8", index_type, [0, ("raw", raw)], values=[b"one"])],
                        index_type=index_type),
                 refused("a dictionary index is out of range at row 3"))
    # No row: the indices buffer may be left out, and is not pointed into.
    seed("indices-empty-and-missing",
         column("utf8", [Indices("int8", [0], text_array("utf8", [b"a"]), offset=1, missing=[1])],
                index_type="int8"),
         "text: accepted 0 rows")
    # Fewer rows than values: each row is computed from its value, not through the memo.
    for layout in LAYOUTS:
        seed(f"dictionary-fewer-rows-than-values-{layout}",
             column(layout, [dictionary(layout, "int16", [4, 3, 0, 2])], index_type="int16"),
             "text: accepted 4 rows")
    seed("index-out-of-range-under-null",
         column("utf8", [dictionary("utf8", "int32", [0, ("raw", 99)], nulls=1, valid=[True, False])],
                index_type="int32"),
         "text: accepted 2 rows")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", metavar="BINARY", help="the built fuzz_column_import")
    arguments = parser.parse_args()
    corpus = pathlib.Path(__file__).resolve().parent / "corpus" / "column_import"
    corpus.mkdir(parents=True, exist_ok=True)
    for old in corpus.iterdir():
        old.unlink()
    cases = seeds()
    for name, data, _ in cases:
        (corpus / name).write_bytes(data)
    print(f"wrote {len(cases)} seeds to {corpus}")
    if not arguments.check:
        return 0
    failed = 0
    environment = dict(os.environ, COLUMN_IMPORT_PRINT="1")
    for name, _, verdicts in cases:
        run = subprocess.run([arguments.check, str(corpus / name)], capture_output=True, text=True,
                             env=environment)
        printed = [line for line in run.stdout.splitlines() if line.startswith(("text:", "numbers:"))]
        # libFuzzer may run an input a second time, to look for a leak.
        if run.returncode != 0 or printed[:len(verdicts)] != verdicts:
            failed += 1
            print(f"{name}: expected {verdicts}, printed {printed}, exit {run.returncode}")
            if run.returncode != 0:
                print(run.stderr[-3000:])
    print(f"{len(cases) - failed} of {len(cases)} seeds as written")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
