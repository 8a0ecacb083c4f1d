"""The module in other interpreters: working where the main lock is shared, refused where an
interpreter has its own, and imported afresh again and again."""

import ast
import gc
import importlib
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import corvalen_py_bindings as m
from calls import outcomes
from surface import FUNCTIONS

MODULE_DIR = os.path.dirname(m.__file__)
TESTS_DIR = os.path.dirname(__file__)
REFUSAL = "ImportError: module corvalen_py_bindings does not support loading in subinterpreters"

# Runs in a fresh process, since a fault in another interpreter could take the test process down.
# The two versions' private modules differ in names and in how they report an exception left
# unhandled in the interpreter: 3.12 raises RunFailedError worded "<class 'E'>: message", 3.13
# returns a description (None when the code ran through). run() gives "E: message" or None for both.
HARNESS = r'''
import os, re, sys
sys.path[:0] = PATHS
if sys.version_info >= (3, 13):
    import _interpreters

    def create(isolated):
        return _interpreters.create("isolated" if isolated else "legacy")

    def _run(interpreter, code):
        failure = _interpreters.exec(interpreter, code)
        return None if failure is None else f"{failure.type.__name__}: {failure.msg}"
else:
    import _xxsubinterpreters as _interpreters

    def create(isolated):
        return _interpreters.create(isolated=isolated)

    def _run(interpreter, code):
        try:
            _interpreters.run_string(interpreter, code)
        except _interpreters.RunFailedError as failure:
            return re.sub(r"^<class '(?:builtins\.)?([^']*)'>", r"\1", str(failure))
        return None

destroy = _interpreters.destroy
REPORT = os.path.join(WORK_DIR, "report")
INSIDE = "import sys\nsys.path[:0] = %r\n" % (PATHS,) + """
def report(value):
    with open(%r, "a", encoding="utf-8") as out:
        out.write(repr(value) + "\\n")
""" % (REPORT,)


def run(interpreter, code):
    """Runs code in the interpreter; gives what it reported and how it ended."""
    open(REPORT, "w").close()
    ended = _run(interpreter, INSIDE + code)
    with open(REPORT, encoding="utf-8") as reported:
        return reported.read().splitlines(), ended


results = {}
'''


def in_fresh_process(tmp_path, body):
    """Runs the harness and then `body` in a new interpreter process; gives its `results`."""
    script = (f"PATHS = {[MODULE_DIR, TESTS_DIR]!r}\nWORK_DIR = {str(tmp_path)!r}\n" + HARNESS
              + textwrap.dedent(body) + "\nprint(repr(results))\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path)
    assert done.returncode == 0, f"exit status {done.returncode}\n{done.stderr}"
    return ast.literal_eval(done.stdout.splitlines()[-1])


def test_an_interpreter_sharing_the_main_lock_imports_and_gets_the_same_results(tmp_path):
    results = in_fresh_process(tmp_path, """
        interpreter = create(isolated=False)
        results["first"] = run(interpreter, '''
        import corvalen_py_bindings as m
        from calls import outcomes
        report(m.__all__)
        report(outcomes(m))
        ''')
        # Twenty new module objects in that interpreter, each replacing the last.
        results["again"] = run(interpreter, '''
        import importlib
        for _ in range(20):
            del sys.modules["corvalen_py_bindings"]
            fresh = importlib.import_module("corvalen_py_bindings")
            assert fresh is not m and fresh.sum_as_string(2, 3) == "5", fresh
            m = fresh
        report(outcomes(m))
        ''')
        destroy(interpreter)
        import corvalen_py_bindings
        upper = "krn:cvl:a:::b/" + "A" * 8 + "-0000-0000-0000-" + "0" * 12
        results["main"] = corvalen_py_bindings.krn_canonicalize(upper)
    """)
    (all_names, first), ended = results["first"]
    assert ended is None
    assert ast.literal_eval(all_names) == list(FUNCTIONS)
    assert ast.literal_eval(first) == outcomes(m)
    assert results["again"] == ([repr(outcomes(m))], None)
    assert results["main"] == "krn:cvl:a:::b/aaaaaaaa-0000-0000-0000-000000000000"


def test_an_interpreter_with_its_own_lock_refuses_the_import_and_stays_usable(tmp_path):
    results = in_fresh_process(tmp_path, """
        # Refused before the main interpreter has ever loaded the module, and after.
        first = create(isolated=True)
        results["before"] = run(first, "import corvalen_py_bindings")
        import corvalen_py_bindings
        second = create(isolated=True)
        results["after"] = run(second, "import corvalen_py_bindings")
        results["caught"] = run(second, '''
        try:
            import corvalen_py_bindings
        except ImportError as error:
            report((type(error).__name__, str(error), "corvalen_py_bindings" in sys.modules))
        report(sum(range(5)))
        ''')
        for interpreter in (first, second):
            destroy(interpreter)
        results["main"] = corvalen_py_bindings.sum_as_string(2, 3)
    """)
    assert results["before"] == ([], REFUSAL)
    assert results["after"] == ([], REFUSAL)
    assert results["caught"] == ([repr(("ImportError", REFUSAL.split(": ", 1)[1], False)), "10"],
                                 None)
    assert results["main"] == "5"


def test_many_interpreters_come_and_go_and_share_one_internal_failure_class(tmp_path):
    # The internal failure is first raised, and its class made, inside an interpreter that is
    # then destroyed; the class must outlive it and stay the one class of the process.
    results = in_fresh_process(tmp_path, """
        FAIL = '''
        import corvalen_py_bindings as m

        class Unprintable(str):
            def __str__(self):
                raise LookupError("no text")

        try:
            m.krn_org(**{Unprintable("x"): "y"})
        except BaseException as error:
            report((id(type(error)), type(error).__qualname__, error.args))
        report(m.krn_resource_id("krn:cvl:a:::b/" + "F" * 8 + "-0000-0000-0000-" + "0" * 12))
        '''
        results["runs"] = []
        for number in range(12):
            interpreter = create(isolated=number % 3 == 2)
            results["runs"].append(run(interpreter, FAIL))
            destroy(interpreter)
        import gc
        import corvalen_py_bindings as m
        gc.collect()
        try:
            m.krn_org(**{type("Unprintable", (str,), {"__str__": lambda self: 1 / 0})("x"): "y"})
        except BaseException as error:
            results["main"] = (id(type(error)), type(error).__qualname__, error.args)
    """)
    identity, name, args = results["main"]
    assert (name, args) == ("InternalFailure",
                            ("could not create the TypeError message: division by zero",))
    shared = ([repr((identity, "InternalFailure",
                     ("could not create the TypeError message: no text",))),
               repr("ffffffff-0000-0000-0000-000000000000")], None)
    refused = ([], REFUSAL)
    assert results["runs"] == [refused if number % 3 == 2 else shared for number in range(12)]


@pytest.fixture
def restored_module():
    original = sys.modules["corvalen_py_bindings"]
    yield original
    sys.modules["corvalen_py_bindings"] = original


def test_removing_and_importing_again_many_times_leaves_no_module_behind(restored_module):
    expected = outcomes(restored_module)
    previous = []
    for _ in range(50):
        del sys.modules["corvalen_py_bindings"]
        module = importlib.import_module("corvalen_py_bindings")
        assert module is not restored_module
        assert module.__all__ == list(FUNCTIONS)
        assert outcomes(module) == expected
        previous.append(weakref.ref(module))
        del module
    # Each module object, with its functions and __all__, must be freed once nothing holds it.
    del sys.modules["corvalen_py_bindings"]
    gc.collect()
    assert [ref for ref in previous if ref() is not None] == []
    assert outcomes(restored_module) == expected


# ---- the column module ----

COLUMNS_REFUSAL = REFUSAL.replace("corvalen_py_bindings", "corvalen_columns._columns")

COLUMN_CALLS = '''
import corvalen_columns as cc
from columns_cases import ALL_FUNCTIONS, columns_of, rows_of
rows = {name: getattr(cc, name)(*columns_of(rows_of(name)), errors="null").to_pylist()
        for name in ALL_FUNCTIONS}
try:
    cc.krn_canonicalize(["ok", None, "bad"])
except ValueError as error:
    rows["raised"] = (error.args, error.__notes__)
rows["chained"] = cc.krn_service(cc.krn_canonicalize(rows_of("krn_canonicalize")[0],
                                                     errors="null")).to_pylist()
'''


def column_rows():
    namespace = {}
    exec(COLUMN_CALLS, namespace)
    return namespace["rows"]


def test_the_column_module_in_other_interpreters(tmp_path):
    results = in_fresh_process(tmp_path, f"""
        shared = create(isolated=False)
        results["shared"] = run(shared, {COLUMN_CALLS!r} + "report(rows)")
        # A result made in the other interpreter outlives it, and so do its exports.
        results["again"] = run(shared, '''
        import importlib
        for _ in range(20):
            del sys.modules["corvalen_columns"], sys.modules["corvalen_columns._columns"]
            cc = importlib.import_module("corvalen_columns")
        report(cc.krn_org(["krn:cvl:a:::b/" + "0" * 8 + "-0000-0000-0000-" + "0" * 12]).to_pylist())
        ''')
        destroy(shared)
        isolated = create(isolated=True)
        results["isolated"] = run(isolated, "import corvalen_columns")
        destroy(isolated)
        import corvalen_columns
        results["main"] = corvalen_columns.krn_region(["krn:cvl:a:eu::b/" + "0" * 8
                                                        + "-0000-0000-0000-" + "0" * 12]).to_pylist()
    """)
    assert results["shared"] == ([repr(column_rows())], None)
    assert results["again"] == ([repr([""])], None)
    assert results["isolated"] == ([], COLUMNS_REFUSAL)
    assert results["main"] == ["eu"]


def forget_columns():
    """Drops the package and its extension from sys.modules, so that the next import makes both
    anew; gives what was dropped."""
    return {name: sys.modules.pop(name) for name in list(sys.modules)
            if name == "corvalen_columns" or name.startswith("corvalen_columns.")}


@pytest.fixture
def restored_columns():
    """The package's modules as imported now, put back in sys.modules after the test."""
    import corvalen_columns  # noqa: F401
    kept = forget_columns()
    sys.modules.update(kept)
    yield kept
    forget_columns()
    sys.modules.update(kept)


def test_importing_the_column_module_again_many_times_leaves_no_module_behind(restored_columns):
    expected = column_rows()
    previous, kept = [], []
    restored = restored_columns["corvalen_columns"]
    for _ in range(50):
        forget_columns()
        module = importlib.import_module("corvalen_columns")
        assert module is not restored
        assert module.TextColumn is not restored.TextColumn
        kept.append(module.krn_canonicalize(["krn:cvl:a:::b/" + "0" * 8 + "-0000-0000-0000-"
                                             + "0" * 12]))
        # The type keeps its extension alive, not the package that re-exports it.
        previous.append((weakref.ref(sys.modules["corvalen_columns._columns"]),
                         weakref.ref(module.TextColumn)))
        del module
    # A result keeps its type, and the type its module, for as long as the result lives.
    forget_columns()
    gc.collect()
    assert all(module() is not None for module, _ in previous)
    assert [column.to_pylist() for column in kept] == [[kept[0].to_pylist()[0]]] * 50
    del kept
    gc.collect()
    assert [refs for refs in previous if refs[0]() is not None or refs[1]() is not None] == []
    sys.modules.update(restored_columns)
    assert column_rows() == expected
