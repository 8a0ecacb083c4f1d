"""What the running interpreter itself raises or warns when its own C-API conversion is given a value."""

import ctypes
import warnings

# The conversions the module hands its number and text arguments to, called the same way.
_CONVERSIONS = {
    "int64": ("PyLong_AsLongLong", ctypes.c_longlong),
    "double": ("PyFloat_AsDouble", ctypes.c_double),
    "utf8": ("PyUnicode_AsUTF8AndSize", ctypes.c_void_p),
}


def _converter(conversion):
    name, result = _CONVERSIONS[conversion]
    arguments = (ctypes.py_object, ctypes.c_void_p) if conversion == "utf8" else (ctypes.py_object,)
    # A pythonapi function raises whatever exception the C function left set.
    return ctypes.PYFUNCTYPE(result, *arguments)((name, ctypes.pythonapi))


def raised(conversion, value):
    """The exception the interpreter's conversion raises for `value`, as (type, text)."""
    converter = _converter(conversion)
    try:
        converter(value, None) if conversion == "utf8" else converter(value)
    except BaseException as error:  # the conversion may raise anything the value's methods raise
        return type(error), str(error)
    raise AssertionError(f"the {conversion} conversion took {value!r}")


def warned(conversion, value, category=DeprecationWarning):
    """The text of the one warning of `category` the interpreter's conversion gives for `value`."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        _converter(conversion)(value)
    texts = [str(warning.message) for warning in caught if warning.category is category]
    assert len(texts) == 1, f"the {conversion} conversion of {value!r} warned {texts}"
    return texts[0]
