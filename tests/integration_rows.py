"""What the tests of the engine integrations share: each column function's rows as the per-call
functions give them, and the message of a row that fails inside an engine."""

import corvalen_columns as cc
from columns_cases import ALL_FUNCTIONS, columns_of, per_call, rows_of

LONG_INVALID = "krn:cvl:" + "s" * 600

# Each function's parameter kinds, from the description the integrations loop over.
KINDS = {name: [kind for _, kind in parameters] for name, parameters, _, _ in cc._functions}
CAN_FAIL = [name for name, _, _, can_fail in cc._functions if can_fail]


def columns_and_expected(name):
    """The function's argument columns (lists) and each row's result with errors="null"."""
    rows = rows_of(name)
    results = [per_call(name, row) for row in rows]
    return columns_of(rows), [None if isinstance(r, tuple) else r for r in results]


def failure_messages(name, timestamps=float):
    """What an integration may raise for the rows of `name`: the message of any invalid row, since
    an engine that splits a column may see a later part fail first. An engine's unix_ms column
    holds `timestamps` (float64 or int64), so the value shows as that type."""
    def as_engine_holds(row):
        return tuple(timestamps(v) if kind == "unix_ms" and v is not None else v
                     for v, kind in zip(row, KINDS[name]))

    # A timestamp that the engine's type cannot hold (NaN in int64) gives no message of its own.
    held = []
    for row in rows_of(name):
        try:
            held.append(as_engine_holds(row))
        except ValueError:
            continue
    return {engine_message(name, row) for row in held if isinstance(per_call(name, row), tuple)}


def engine_message(name, row):
    """What an integration raises for an invalid row: the token, then the call of the per-call
    function with each value, a text cut to 100 characters."""
    shown = ", ".join(repr(v[:100]) + "…" if isinstance(v, str) and len(v) > 100 else repr(v)
                      for v in row)
    return f"{per_call(name, row)[0]}: {name}({shown})"


__all__ = ["ALL_FUNCTIONS", "CAN_FAIL", "KINDS", "LONG_INVALID", "columns_and_expected",
           "engine_message", "failure_messages"]
