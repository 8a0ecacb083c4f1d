"""The column functions in Polars: the `krn` namespace of expressions and Series, and every
function as a function of expressions or column names, for lazy, eager and streaming queries.

    import corvalen_columns.polars as kp
    frame.with_columns(pl.col("name").krn.service(errors="null").alias("service"),
                       kp.krn_build("service", "region", "org", "type", "id").alias("name"))

Needs Polars 1.30 or later. Each call declares itself elementwise, so Polars may split a column
and call it once per part, and gets back a utf8_view column, the layout Polars keeps its strings
in, so that nothing is converted. An invalid row raises ValueError naming its token and the
call that fails, `bad-region: krn_service('krn:cvl:iam:EU::…')`."""

import inspect

from corvalen_columns import _engine
from corvalen_columns._view import ViewStream

pl = _engine.require(__name__, "polars", minimum=(1, 30))

__all__ = []


def _expression(column):
    if isinstance(column, str):
        return pl.col(column)
    if isinstance(column, pl.Expr):
        return column
    raise TypeError(f"a column must be a polars expression or a column name, not "
                    f"'{type(column).__name__}'")


# pl.map_batches over several expressions declares itself elementwise from Polars 2 on (not in
# 1.x); Expr.map_batches could long before, so several columns go in as one struct there.
_SEVERAL_ELEMENTWISE = "is_elementwise" in inspect.signature(pl.map_batches).parameters


def _map_batches(expressions, batch):
    """An elementwise expression computing `batch(series)` from the expressions' Series; its
    output is named after the first expression, as Polars names its own functions' outputs."""
    if len(expressions) == 1:
        return expressions[0].map_batches(lambda series: batch([series]), return_dtype=pl.String,
                                          is_elementwise=True)
    if _SEVERAL_ELEMENTWISE:
        return pl.map_batches(expressions, batch, return_dtype=pl.String, is_elementwise=True)
    fields = [f"_{i}" for i in range(len(expressions))]
    merged = pl.struct([e.alias(f) for e, f in zip(expressions, fields)]).map_batches(
        lambda parts: batch([parts.struct.field(f) for f in fields]), return_dtype=pl.String,
        is_elementwise=True)
    try:
        return merged.alias(expressions[0].meta.output_name())
    except Exception:  # an expression whose name Polars only knows once it runs
        return merged


def _result(name, function, arguments, errors, options):
    return pl.Series(ViewStream(_engine.call(name, function, arguments, errors, options)))


def _expression_function(name, parameters, doc, function):
    signature = _engine.signature(parameters, errors="raise")

    def expression_function(*args, **kwargs):
        bound = signature.bind(*args, **kwargs)
        bound.apply_defaults()
        errors, options = bound.arguments["errors"], bound.arguments["options"]
        columns = [bound.arguments[parameter] for parameter, _ in parameters]
        # A number for unix_ms serves every row, as the column function takes it, rather than a
        # literal column that Polars would have to broadcast.
        constant = [kind == "unix_ms" and isinstance(column, (int, float))
                    and not isinstance(column, bool)
                    for column, (_, kind) in zip(columns, parameters)]

        def batch(series):
            given = iter(series)
            arguments = [column if fixed else next(given)
                         for column, fixed in zip(columns, constant)]
            return _result(name, function, arguments, errors, options)

        expressions = [_expression(column) for column, fixed in zip(columns, constant)
                       if not fixed]
        return _map_batches(expressions, batch)

    expression_function.__name__ = expression_function.__qualname__ = name
    expression_function.__module__ = __name__
    expression_function.__doc__ = doc
    expression_function.__signature__ = signature
    return expression_function


def _expression_method(name, function, doc):
    def method(self, *, errors="raise", **options):
        return self._expression.map_batches(
            lambda series: _result(name, function, [series], errors, options),
            return_dtype=pl.String, is_elementwise=True)

    method.__doc__ = doc
    return method


def _series_method(name, function, doc):
    def method(self, *, errors="raise", **options):
        return _result(name, function, [self._series], errors, options).alias(self._series.name)

    method.__doc__ = doc
    return method


class KrnExpressions:
    """`pl.col(...).krn`: the column functions of one text column, named without `krn_`."""

    def __init__(self, expression):
        self._expression = expression


class KrnSeries:
    """`series.krn`: the column functions of one text column, named without `krn_`."""

    def __init__(self, series):
        self._series = series


for _name, _parameters, _doc, _can_fail, _function in _engine.functions():
    _doc = _engine.documented(_doc, "Polars")
    globals()[_name] = _expression_function(_name, _parameters, _doc, _function)
    __all__.append(_name)
    # The namespace holds the functions of one text column; the others take several columns,
    # which a method of one expression cannot name.
    if [kind for _, kind in _parameters] == ["text"]:
        _method = _name.removeprefix("krn_")
        for _class, _make in ((KrnExpressions, _expression_method), (KrnSeries, _series_method)):
            _made = _make(_name, _function, _doc)
            _made.__name__ = _method
            _made.__qualname__ = f"{_class.__name__}.{_method}"
            setattr(_class, _method, _made)
del _name, _parameters, _doc, _can_fail, _function, _method, _class, _make, _made

pl.api.register_expr_namespace("krn")(KrnExpressions)
pl.api.register_series_namespace("krn")(KrnSeries)
