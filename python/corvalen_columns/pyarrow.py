"""The column functions as pyarrow compute functions: `register()` adds each, and a `try_` form of
each one that can fail on content, to pyarrow's function registry, and the functions of this
module build their expressions, for a dataset scan's filter or projection.

    import corvalen_columns.pyarrow as kpa
    kpa.register()
    dataset.to_table(filter=kpa.krn_error_kind(pc.field("name")) == "")
    pc.call_function("krn_org", [names])

Needs pyarrow 18 or later, the first that casts utf8_view to utf8. pyarrow gives a name one kernel and cannot take one back, so each
function is registered for utf8 text and int64 numbers; the expression functions cast other text
layouts (large_utf8, utf8_view, dictionaries) to utf8."""

from corvalen_columns import _engine

pa = _engine.require(__name__, "pyarrow", minimum=(18,))
pc = _engine.require(__name__, "pyarrow.compute", package="pyarrow")

__all__ = ["register"]

_IN_TYPES = {"text": pa.string(), "int64": pa.int64(), "unix_ms": pa.int64()}
# Ends the description of every function this module registers, so that a later register() in the
# same process, even from a fresh import of this module, knows them for its own.
_MARK = "Registered by corvalen_columns.pyarrow."


def _kernel(name, function, errors):
    def kernel(context, *arguments):
        # A call of scalars alone is answered as the one-row column they make, as a scalar.
        if all(isinstance(argument, pa.Scalar) for argument in arguments):
            columns = [pa.array([argument.as_py()], argument.type) for argument in arguments]
            result = _engine.call(name, function, columns, errors, {})
            return pa.array(result, type=pa.string())[0]
        # pyarrow broadcasts a scalar beside arrays to the batch's length, as the function needs.
        columns = [pa.array([argument.as_py()] * context.batch_length, argument.type)
                   if isinstance(argument, pa.Scalar) else argument for argument in arguments]
        return pa.array(_engine.call(name, function, columns, errors, {}), type=pa.string())

    return kernel


def _definitions():
    """(registry name, column function name, kernel, doc, parameters) of every function and its
    try_ form."""
    for name, parameters, doc, can_fail, function in _engine.functions():
        forms = [(name, "raise")] + [("try_" + name, "null")] * can_fail
        for registered, errors in forms:
            summary, _, description = _engine.documented(doc, "pyarrow").partition("\n")
            if errors == "null":
                description += "\n\nThis try_ form gives null for an invalid row."
            yield registered, name, _kernel(name, function, errors), {
                "summary": summary, "description": f"{description.strip()}\n\n{_MARK}"}, parameters


def _is_ours(registered):
    try:
        existing = pc.get_function(registered)
    except pa.ArrowKeyError:
        return None
    return getattr(existing, "_doc", None) is not None and existing._doc.description.endswith(_MARK)


def register():
    """Adds every column function, and the try_ form of each one that can fail on content
    (try_krn_org gives null for an invalid row), to pyarrow's global function registry, with its
    docstring, for pc.call_function and for expressions.

    Harmless when repeated in one process. Raises ValueError, registering nothing, when a
    function of one of these names exists that this module did not make."""
    definitions = list(_definitions())
    taken = [registered for registered, *_ in definitions if _is_ours(registered) is False]
    if taken:
        raise ValueError(f"pyarrow already has a function named {taken[0]!r} that "
                         "corvalen_columns.pyarrow did not register")
    for registered, _, kernel, doc, parameters in definitions:
        if _is_ours(registered):
            continue
        pc.register_scalar_function(kernel, registered, doc,
                                    {p: _IN_TYPES[kind] for p, kind in parameters}, pa.string())


def _argument(value, kind):
    """An argument of an expression or a direct call, text cast to the utf8 the kernel takes."""
    wanted = _IN_TYPES[kind]
    if isinstance(value, pc.Expression):
        return value.cast(wanted) if kind == "text" else value
    if isinstance(value, (pa.Array, pa.ChunkedArray)):
        return value.cast(wanted) if value.type != wanted else value
    return pa.scalar(value, wanted)


def _expression_function(registered, parameters, doc):
    signature = _engine.signature(parameters, variadic=False)

    def expression_function(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        arguments = [_argument(bound.arguments[p], kind) for p, kind in parameters]
        if not any(isinstance(argument, pc.Expression) for argument in arguments):
            return pc.call_function(registered, arguments)
        # An expression takes other arguments as literals. pyarrow's own compute wrappers build
        # their expressions with Expression._call, which user code then need not name.
        arguments = [a if isinstance(a, pc.Expression) else pc.scalar(a) for a in arguments]
        return pc.Expression._call(registered, arguments)

    expression_function.__name__ = expression_function.__qualname__ = registered
    expression_function.__module__ = __name__
    expression_function.__doc__ = (doc + "\n\nGiven expressions, builds the expression of the "
                                   "call, for a dataset's filter or\nprojection; given arrays, "
                                   "calls it. Needs register() first.")
    expression_function.__signature__ = signature
    return expression_function


for _registered, _name, _kernel_function, _doc, _parameters in _definitions():
    _text = _doc["summary"] + "\n\n" + _doc["description"].removesuffix(_MARK).strip()
    globals()[_registered] = _expression_function(_registered, _parameters, _text)
    __all__.append(_registered)
del _registered, _name, _kernel_function, _doc, _parameters, _text
