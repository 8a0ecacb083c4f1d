"""Whole columns at once: the functions of corvalen_py_bindings applied to every row of Arrow
arrays, streams or Python lists, a large call's rows split among threads, without the
interpreter lock while rows are computed.

The engine integrations are submodules, each imported on its own and importing its engine only
then: corvalen_columns.polars, corvalen_columns.duckdb, corvalen_columns.pyarrow and
corvalen_columns.spark."""

# The functions live in the extension; this package re-exports them and nothing else, so that
# importing it imports no engine.
from corvalen_columns._columns import *  # noqa: F403
from corvalen_columns._columns import TextColumn, __all__, _functions, _thread_budget  # noqa: F401
