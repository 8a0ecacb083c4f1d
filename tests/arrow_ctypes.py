"""The Arrow C structures through ctypes, for tests that need no Arrow library: producers of
hand-made arrays and streams, and a wrapper that counts every release of another producer's
exports. A structure released twice, or never, shows in the counter."""

import ctypes
import struct
from ctypes import POINTER, c_char_p, c_int, c_int32, c_int64, c_void_p


class ArrowSchema(ctypes.Structure):
    pass


ArrowSchema._fields_ = [
    ("format", c_char_p), ("name", c_char_p), ("metadata", c_char_p), ("flags", c_int64),
    ("n_children", c_int64), ("children", c_void_p), ("dictionary", POINTER(ArrowSchema)),
    ("release", c_void_p), ("private_data", c_void_p),
]


class ArrowArray(ctypes.Structure):
    pass


ArrowArray._fields_ = [
    ("length", c_int64), ("null_count", c_int64), ("offset", c_int64), ("n_buffers", c_int64),
    ("n_children", c_int64), ("buffers", POINTER(c_void_p)), ("children", c_void_p),
    ("dictionary", POINTER(ArrowArray)), ("release", c_void_p), ("private_data", c_void_p),
]


class ArrowArrayStream(ctypes.Structure):
    _fields_ = [("get_schema", c_void_p), ("get_next", c_void_p), ("get_last_error", c_void_p),
                ("release", c_void_p), ("private_data", c_void_p)]


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, POINTER(ArrowArray))
STREAM_RELEASE = ctypes.CFUNCTYPE(None, POINTER(ArrowArrayStream))
GET_SCHEMA = ctypes.CFUNCTYPE(c_int, POINTER(ArrowArrayStream), POINTER(ArrowSchema))
GET_NEXT = ctypes.CFUNCTYPE(c_int, POINTER(ArrowArrayStream), POINTER(ArrowArray))
# Returns an address: a callback cannot hand out the bytes of a Python object.
GET_LAST_ERROR = ctypes.CFUNCTYPE(c_void_p, POINTER(ArrowArrayStream))

_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.argtypes, _get_pointer.restype = [ctypes.py_object, c_char_p], c_void_p
_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.argtypes, _new_capsule.restype = [c_void_p, c_char_p, c_void_p], ctypes.py_object

# A capsule keeps the pointer to its name, so the names live as long as the process.
NAMES = {kind: ctypes.create_string_buffer(kind.encode()) for kind in
         ("arrow_schema", "arrow_array", "arrow_array_stream")}
STRUCTURES = {"arrow_schema": ArrowSchema, "arrow_array": ArrowArray,
              "arrow_array_stream": ArrowArrayStream}
RELEASES = {"arrow_schema": SCHEMA_RELEASE, "arrow_array": ARRAY_RELEASE,
            "arrow_array_stream": STREAM_RELEASE}


def structure_in(capsule, kind):
    """The structure a capsule points at, read and written in place."""
    return STRUCTURES[kind].from_address(_get_pointer(capsule, NAMES[kind].value))


class Counter:
    """Counts releases per kind and remembers every structure released twice or not yet."""

    def __init__(self):
        self.released = {"arrow_schema": 0, "arrow_array": 0, "arrow_array_stream": 0}
        self.outstanding = set()
        self.twice = []
        self._keep = []
        self._next_id = 1

    def track(self, kind):
        token = self._next_id
        self._next_id += 1
        self.outstanding.add((kind, token))
        return token

    def count(self, kind, token):
        if (kind, token) in self.outstanding:
            self.outstanding.remove((kind, token))
            self.released[kind] += 1
        else:
            self.twice.append((kind, token))

    def keep(self, thing):
        self._keep.append(thing)
        return thing

    def wrap_release(self, structure, kind):
        """Replaces the structure's release with one that counts, then calls the original."""
        original = RELEASES[kind](structure.release)
        token = self.track(kind)

        def release(pointer):
            original(pointer)
            self.count(kind, token)

        structure.release = ctypes.cast(self.keep(RELEASES[kind](release)), c_void_p)

    def all_released_once(self):
        return not self.outstanding and not self.twice


class Counted:
    """Another producer's exports, with every release counted: the schema, the array, the stream
    and each array the stream hands out. A requested schema is passed on to the producer."""

    def __init__(self, source, counter, protocols=("array", "stream")):
        self.source, self.counter = source, counter
        if "array" not in protocols:
            self.__arrow_c_array__ = None
        if "stream" not in protocols:
            self.__arrow_c_stream__ = None

    def __getattribute__(self, name):
        value = object.__getattribute__(self, name)
        if value is None and name.startswith("__arrow_c_"):
            raise AttributeError(name)
        return value

    def __arrow_c_array__(self, requested_schema=None):
        schema, array = self.source.__arrow_c_array__(requested_schema)
        self.counter.wrap_release(structure_in(schema, "arrow_schema"), "arrow_schema")
        self.counter.wrap_release(structure_in(array, "arrow_array"), "arrow_array")
        return schema, array

    def __arrow_c_stream__(self, requested_schema=None):
        capsule = self.source.__arrow_c_stream__(requested_schema)
        stream = structure_in(capsule, "arrow_array_stream")
        counter = self.counter
        original_next = GET_NEXT(stream.get_next)

        def get_next(pointer, out):
            code = original_next(pointer, out)
            if code == 0 and out.contents.release:
                counter.wrap_release(out.contents, "arrow_array")
            return code

        stream.get_next = ctypes.cast(counter.keep(GET_NEXT(get_next)), c_void_p)
        counter.wrap_release(stream, "arrow_array_stream")
        return capsule


# The struct formats of the fixed-width values a hand-made array may hold.
WIDTHS = {b"c": "b", b"C": "B", b"s": "h", b"S": "H", b"i": "i", b"I": "I", b"l": "q", b"L": "Q"}


def _released_inside(pointer):
    # A dictionary or its schema: its memory belongs to the structure that holds it.
    pointer.contents.release = None


def set_buffers(array, keep, *buffers):
    """Gives `array` these buffers, each bytes or None (a null pointer), kept alive by `keep`."""
    made = [None if buffer is None else ctypes.create_string_buffer(bytes(buffer), len(buffer) + 1)
            for buffer in buffers]
    pointers = (c_void_p * max(1, len(made)))(
        *[None if buffer is None else ctypes.addressof(buffer) for buffer in made])
    keep(made)
    keep(pointers)
    array.n_buffers = len(made)
    array.buffers = ctypes.cast(pointers, POINTER(c_void_p))


def view(length, buffer=0, start=0, prefix=b""):
    """One utf8_view view of a row kept in a variadic buffer."""
    return struct.pack("<i4sii", length, prefix[:4].ljust(4, b"\0"), buffer, start)


def inline_view(text):
    return struct.pack("<i", len(text)) + text.ljust(12, b"\0")


def _fill(array, rows, fmt, keep):
    """Lays `rows` out in `array` as an array of format `fmt`: the validity bitmap, then the
    offsets and data, the views, one variadic buffer and its size, or the values."""
    validity = bytearray(len(rows) // 8 + 1)
    for index, row in enumerate(rows):
        if row is not None:
            validity[index // 8] |= 1 << (index % 8)
    if fmt in WIDTHS:
        values = struct.pack(f"<{len(rows)}{WIDTHS[fmt]}", *(row or 0 for row in rows))
        buffers = [validity, values]
    else:
        # A row may be bytes, to put bytes that are not UTF-8 into a text array.
        encoded = [row if isinstance(row, bytes) or row is None else row.encode("utf-8")
                   for row in rows]
        data = b"".join(row for row in encoded if row is not None)
        if fmt == b"vu":
            views, position = [], 0
            for row in encoded:
                row = row or b""
                if len(row) <= 12:
                    views.append(inline_view(row))
                else:
                    views.append(view(len(row), 0, position, row))
                    position += len(row)
            long_rows = b"".join(row for row in encoded if row is not None and len(row) > 12)
            buffers = [validity, b"".join(views), long_rows, struct.pack("<q", len(long_rows))]
        else:
            position, offsets = 0, [0]
            for row in encoded:
                position += len(row or b"")
                offsets.append(position)
            width = "i" if fmt == b"u" else "q"
            buffers = [validity, struct.pack(f"<{len(offsets)}{width}", *offsets), data]
    set_buffers(array, keep.append, *buffers)
    array.length = len(rows)
    array.null_count = sum(row is None for row in rows)


class _Owned:
    """Memory of a hand-made structure, freed once its release has run."""

    def __init__(self, producer, kind, structure, buffers):
        self.kind, self.structure, self.buffers = kind, structure, buffers
        self.token = producer.counter.track(kind)


class HandMade:
    """Hand-made arrays of text rows (utf8, large_utf8 or utf8_view, dictionary-encoded with
    `index_format`) or of int64 rows: exported as one array, or as a stream of the given chunks
    whose get_next may fail at a given chunk. `tamper(array, keep, chunk)` may then break any
    field of each array as a producer with a bug would; what it passes to `keep` lives as long as
    the array."""

    def __init__(self, chunks, counter, fmt=b"u", protocol="array", fail_at=None,
                 schema_fails=False, index_format=None, tamper=None):
        self.chunks, self.counter, self.fmt = chunks, counter, fmt
        self.fail_at, self.schema_fails = fail_at, schema_fails
        self.protocol = protocol
        self.index_format, self.tamper = index_format, tamper
        self._live = {}

    def __getattr__(self, name):
        if name == "__arrow_c_array__" and self.protocol == "array":
            return self._export_array
        if name == "__arrow_c_stream__" and self.protocol == "stream":
            return self._export_stream
        raise AttributeError(name)

    # -- making structures --

    def _capsule(self, kind, owned):
        self._live[owned.token] = owned
        address = ctypes.addressof(owned.structure)
        # The capsule is gone when its destructor runs, so the structure is found by address.
        # The destructor holds the structure's memory, which a release that came first (the
        # producer's own, before handing the capsule over) must not free under the capsule.
        destructor = self.counter.keep(ctypes.CFUNCTYPE(None, c_void_p)(
            lambda capsule, structure=owned.structure: self._destroy(address, kind)))
        return _new_capsule(address, NAMES[kind], ctypes.cast(destructor, c_void_p))

    def _destroy(self, address, kind):
        structure = STRUCTURES[kind].from_address(address)
        if structure.release:
            RELEASES[kind](structure.release)(ctypes.pointer(structure))

    def _released(self, kind, pointer):
        token = pointer.contents.private_data
        pointer.contents.release = None
        self.counter.count(kind, token)
        self._live.pop(token, None)

    def _schema_into(self, schema):
        owned = _Owned(self, "arrow_schema", schema, [])
        schema.format = self.fmt if self.index_format is None else self.index_format
        schema.name = b""
        schema.flags = 2
        if self.index_format is not None:
            values = ArrowSchema(format=self.fmt, name=b"", flags=2)
            values.release = ctypes.cast(self.counter.keep(SCHEMA_RELEASE(_released_inside)),
                                         c_void_p)
            owned.buffers.append(values)
            schema.dictionary = ctypes.pointer(values)
        schema.private_data = owned.token
        release = self.counter.keep(SCHEMA_RELEASE(lambda p: self._released("arrow_schema", p)))
        schema.release = ctypes.cast(release, c_void_p)
        return owned

    def _array_into(self, array, rows, chunk=0):
        keep = []
        if self.index_format is None:
            _fill(array, rows, self.fmt, keep)
        else:
            # The distinct rows become the dictionary, each row its index into it.
            values = list(dict.fromkeys(row for row in rows if row is not None))
            indices = [None if row is None else values.index(row) for row in rows]
            _fill(array, indices, self.index_format, keep)
            dictionary = ArrowArray()
            _fill(dictionary, values, self.fmt, keep)
            dictionary.release = ctypes.cast(self.counter.keep(ARRAY_RELEASE(_released_inside)),
                                             c_void_p)
            keep.append(dictionary)
            array.dictionary = ctypes.pointer(dictionary)
        owned = _Owned(self, "arrow_array", array, keep)
        array.private_data = owned.token
        release = self.counter.keep(ARRAY_RELEASE(lambda p: self._released("arrow_array", p)))
        array.release = ctypes.cast(release, c_void_p)
        if self.tamper is not None:
            self.tamper(array, keep.append, chunk)
        return owned

    def _export_array(self, requested_schema=None):
        schema = self._schema_into(ArrowSchema())
        array = self._array_into(ArrowArray(), [row for chunk in self.chunks for row in chunk])
        return self._capsule("arrow_schema", schema), self._capsule("arrow_array", array)

    def _export_stream(self, requested_schema=None):
        stream = ArrowArrayStream()
        owned = _Owned(self, "arrow_array_stream", stream, [])
        state = {"next": 0}
        error = ctypes.create_string_buffer(128)
        keep = self.counter.keep

        def get_schema(pointer, out):
            if self.schema_fails:
                error.value = b"no schema today"
                return 5  # EIO
            owned_schema = self._schema_into(out.contents)
            self._live[owned_schema.token] = owned_schema
            return 0

        def get_next(pointer, out):
            if state["next"] == self.fail_at:
                error.value = b"the producer failed at chunk %d" % state["next"]
                return 5
            if state["next"] == len(self.chunks):
                out.contents.release = None
                return 0
            owned_array = self._array_into(out.contents, self.chunks[state["next"]],
                                           state["next"])
            # The consumer moves the structure; the buffers stay here until it is released.
            self._live[owned_array.token] = owned_array
            state["next"] += 1
            return 0

        stream.get_schema = ctypes.cast(keep(GET_SCHEMA(get_schema)), c_void_p)
        stream.get_next = ctypes.cast(keep(GET_NEXT(get_next)), c_void_p)
        keep(error)
        stream.get_last_error = ctypes.cast(
            keep(GET_LAST_ERROR(lambda p: ctypes.addressof(error))), c_void_p)
        stream.private_data = owned.token
        stream.release = ctypes.cast(
            keep(STREAM_RELEASE(lambda p: self._released("arrow_array_stream", p))), c_void_p)
        return self._capsule("arrow_array_stream", owned)


def move_out(capsule, kind):
    """Moves a structure out of its capsule as a consumer does: a copy that now owns it, and the
    capsule's own marked released."""
    inside = structure_in(capsule, kind)
    moved = STRUCTURES[kind]()
    ctypes.memmove(ctypes.addressof(moved), ctypes.addressof(inside), ctypes.sizeof(moved))
    inside.release = None
    return moved


def release(structure, kind):
    """Calls a structure's release through ctypes, which lets go of the interpreter lock around
    the call: the release runs without it."""
    RELEASES[kind](structure.release)(ctypes.pointer(structure))


# The capsule holds its structure and callbacks by address alone, so what keeps them must
# outlive it, whenever it goes, even after a test released the structure early: these few are
# kept for the process.
_REQUESTS = []


def requested_schema(fmt, counter):
    """A consumer's requested schema of the given format, in a capsule that releases it when it
    goes, the release counted."""
    producer = HandMade([], counter, fmt=fmt)
    schema = ArrowSchema()
    _REQUESTS.append((producer, schema))
    return producer._capsule("arrow_schema", producer._schema_into(schema))
