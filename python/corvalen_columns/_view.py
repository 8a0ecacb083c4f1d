"""A column function's result handed on as utf8_view, the layout Polars keeps its strings in, so
that Polars takes it without converting a row, and without pyarrow to ask for it."""

import ctypes


class _ArrowSchema(ctypes.Structure):
    pass


_release_type = ctypes.CFUNCTYPE(None, ctypes.POINTER(_ArrowSchema))
_ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64),
    ("children", ctypes.c_void_p), ("dictionary", ctypes.c_void_p),
    ("release", _release_type), ("private_data", ctypes.c_void_p),
]

# One schema for the whole process, asking for a nullable utf8_view column ("vu"). A consumer
# only reads a requested schema, so it is never released; its release callback does nothing and
# is set only because a null one would mark the schema as released.
_FORMAT, _NAME, _CAPSULE_NAME = b"vu", b"", b"arrow_schema"
_keep_release = _release_type(lambda schema: None)
_schema = _ArrowSchema(_FORMAT, _NAME, None, 2, 0, None, None, _keep_release, None)

_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.restype = ctypes.py_object
_new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
UTF8_VIEW = _new_capsule(ctypes.addressof(_schema), _CAPSULE_NAME, None)


class ViewStream:
    """Exports the result as one utf8_view stream, whatever schema its consumer asks for."""

    __slots__ = ("_stream",)

    def __init__(self, column):
        self._stream = column.__arrow_c_stream__(UTF8_VIEW)

    def __arrow_c_stream__(self, requested_schema=None):
        stream, self._stream = self._stream, None
        return stream
