"""What the engine integrations share: importing the engine with a message that says how to get
it, the functions' run-time description, and the message of a row that fails inside an engine."""

import importlib
import inspect

from corvalen_columns import _columns

# Shown values are cut to this many characters, so that a long invalid text stays readable in an
# engine's message.
SHOWN_CHARACTERS = 100


def require(module, engine, package=None, minimum=None):
    """Imports the engine module `engine` for the integration `module`, or raises ImportError
    naming the package to install. `minimum` is the lowest version the integration supports,
    as a tuple compared with the engine's __version__."""
    package = package or engine
    try:
        imported = importlib.import_module(engine)
    except ImportError as error:
        raise ImportError(f"{module} needs {package}: pip install {package}") from error
    if minimum is not None and version_of(imported.__version__) < minimum:
        wanted = ".".join(map(str, minimum))
        raise ImportError(f"{module} needs {package} {wanted} or later, not "
                          f"{imported.__version__}: pip install '{package}>={wanted}'")
    return imported


def version_of(text):
    """The first three numbers of a version text, as a tuple: "4.1.0.dev1" gives (4, 1, 0)."""
    parts = []
    for part in text.split(".")[:3]:
        digits = ""
        for character in part:
            if not character.isdigit():
                break
            digits += character
        parts.append(int(digits or 0))
    return tuple(parts)


def functions():
    """(name, parameters, docstring, can_fail, column function) for every column function, in
    table order; parameters are (name, kind) pairs, kind one of "text", "int64", "unix_ms"."""
    return [(name, parameters, doc, can_fail, getattr(_columns, name))
            for name, parameters, doc, can_fail in _columns._functions]


def documented(doc, engine):
    """A column function's docstring, as the integration into `engine` behaves."""
    return (doc + f"\n\nIn {engine}, an invalid row raises ValueError naming its token and the "
            "call of the\nper-call function that fails the same way, not a row number.")


def signature(parameters, variadic=True, **keywords):
    """The Python signature of an integration's function: the column parameters, then the
    keyword-only parameters given (name=default), then, if `variadic`, any further keyword for
    the column function."""
    return inspect.Signature(
        [inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD) for name, _ in parameters]
        + [inspect.Parameter(name, inspect.Parameter.KEYWORD_ONLY, default=default)
           for name, default in keywords.items()]
        + [inspect.Parameter("options", inspect.Parameter.VAR_KEYWORD)] * variadic)


def shown(value):
    """A value as a message shows it: its repr, a text cut to SHOWN_CHARACTERS characters."""
    if isinstance(value, str) and len(value) > SHOWN_CHARACTERS:
        return repr(value[:SHOWN_CHARACTERS]) + "…"
    return repr(value)


def value_at(column, row):
    """Row `row` of an argument as a Python value: a number given for every row, an item of a
    Polars Series, or a pyarrow scalar's value."""
    if isinstance(column, (int, float)):
        return column
    value = column[row]
    return value.as_py() if hasattr(value, "as_py") else value


def failing_row(error):
    """The row number of the note "at row N" that a column function adds to the ValueError of an
    invalid row, or None for any other ValueError."""
    for note in getattr(error, "__notes__", ()):
        number = note.removeprefix("at row ")
        if number != note and number.isdigit():
            return int(number)
    return None


def call(name, function, arguments, errors, options):
    """Calls the column function. The row number of an invalid row counts within the engine's
    batch, which tells the user nothing, so its ValueError is raised again as the token and the
    call of the per-call function that fails the same way: `bad-region: krn_org('krn:…')`."""
    try:
        return function(*arguments, errors=errors, **options)
    except ValueError as error:
        row = failing_row(error)
        if row is None or len(error.args) != 1:
            raise
        values = ", ".join(shown(value_at(argument, row)) for argument in arguments)
        raise ValueError(f"{error.args[0]}: {name}({values})") from None
