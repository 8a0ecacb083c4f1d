"""Column calls split over the process's threads: the `threads` keyword, the budget and its
variables, the same bytes at every thread count over every layout, and the pool across fork,
concurrent callers and an embedding program's restarts."""

import operator
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import corvalen_columns as cc
from calls import outcome
from columns_cases import ALL_FUNCTIONS, U, columns_of, rows_of
from surface import TEXT_FUNCTIONS, TYPICAL_KRN
from test_keywords import embedding_program

try:
    import pyarrow as pa
except ImportError:
    pa = None

# Past the size below which a call stays on the caller's thread, and several ranges of rows long,
# with the cases' invalid rows and nulls falling on every range's edge as the pattern repeats.
SPLIT_ROWS = 45_000


def repeated(rows, count=SPLIT_ROWS):
    return (rows * (count // len(rows) + 1))[:count]


def result_of(function, args, kwargs):
    """A call's outcome as plain data: a result as its rows and null count."""
    done = outcome(function, args, kwargs)
    if done[0] != "returned":
        return done
    return ("rows", done[1].to_pylist(), repr(done[1]))


def layouts(column):
    """A text column as each accepted input: a list, and where there is pyarrow, every Arrow
    layout, a chunked stream, a slice and both roads of a dictionary."""
    yield "list", column
    if pa is None:
        return
    array = pa.array(column, pa.string())
    yield "utf8", array
    yield "large_utf8", array.cast(pa.large_string())
    yield "utf8_view", array.cast(pa.string_view())
    yield "chunked", pa.chunked_array([array[:1000], array[1000:1001], array[1001:]])
    yield "sliced", pa.array([None] * 7 + column, pa.string())[7:]
    yield "dictionary of fewer values", array.dictionary_encode()
    yield "dictionary of one value a row", pa.DictionaryArray.from_arrays(
        pa.array(range(len(column)), pa.int32()), array)


# Functions whose every text takes 36 bytes, or as many as their inputs' texts (krn_canonicalize)
# and 12 more (krn_build), over Arrow columns with no null: under errors="raise" the ranges write
# straight into their places. The second set of each has invalid rows.
VALID_MINT_ROWS = [(1_700_000_000_000, "0123456789abcdef0123"), (0, "0" * 20),
                   (2**48 + 5, "f" * 20)]
MINT_ROWS_WITH_INVALID = [(1.7e12, "0123456789abcdef0123"), (-1.5, "0" * 20),
                          (0.0, "0123456789ABCDEF0123"), (float("nan"), "f" * 20), (1.0, "é" * 10)]
VALID_NAMES = [TYPICAL_KRN, f"krn:cvl:iam:::project/{U}", f"krn:cvl:iam:eu::bucket/{U.upper()}"]
NAMES_WITH_INVALID = [row for row in rows_of("krn_resource_id") if row[0] is not None]
VALID_FIELDS = [("object-store", "eu-west-1", U, "bucket", U.upper()), ("iam", "", "", "project", U),
                ("s3", "us-east-2", U.upper(), "object", U)]
FIELDS_WITH_INVALID = [row for row in rows_of("krn_build") if None not in row]


def calls_of_one_row_size():
    for rows, number_type in ((VALID_MINT_ROWS, pa.int64()),
                              (MINT_ROWS_WITH_INVALID, pa.float64())):
        unix_ms, rand_hex = columns_of(repeated(rows))
        for layout, column in layouts(rand_hex):
            if layout not in ("list", "sliced"):
                yield ("mint_uuid7", f"{number_type} and {layout}",
                       [pa.array(unix_ms, number_type), column])
    for name in ("krn_resource_id", "krn_cedar_entity_id", "krn_canonicalize"):
        for kind, rows in (("valid", [(row,) for row in VALID_NAMES]),
                           ("invalid", NAMES_WITH_INVALID)):
            (names,) = columns_of(repeated(rows))
            for layout, column in layouts(names):
                if layout not in ("list", "sliced"):
                    yield name, f"{kind} {layout}", [column]
    # Five columns, each chunked apart from the others and from the ranges.
    for kind, rows in (("valid", VALID_FIELDS), ("invalid", FIELDS_WITH_INVALID)):
        fields = [pa.array(field, pa.string()) for field in columns_of(repeated(rows))]
        yield "krn_build", f"{kind} utf8", fields
        yield "krn_build", f"{kind} large_utf8", [f.cast(pa.large_string()) for f in fields]
        yield "krn_build", f"{kind} chunked", [
            pa.chunked_array([f[:cut], f[cut:cut + 3], f[cut + 3:]])
            for f, cut in zip(fields, (1000, 1024, 2500, 7, 30_001))]
        yield "krn_build", f"{kind} utf8_view", [f.cast(pa.string_view()) for f in fields]


def calls_to_split():
    for name in ALL_FUNCTIONS:
        columns = columns_of(repeated(rows_of(name)))
        if name in TEXT_FUNCTIONS:
            for layout, column in layouts(columns[0]):
                yield name, layout, [column]
        else:
            yield name, "lists", columns
    if pa is not None:
        yield from calls_of_one_row_size()


@pytest.mark.parametrize("errors", ["null", "raise"])
@pytest.mark.parametrize(("name", "layout", "columns"),
                         [pytest.param(*call, id=f"{call[0]}-{call[1]}") for call in calls_to_split()])
def test_every_thread_count_gives_the_result_of_one(name, layout, columns, errors):
    function = getattr(cc, name)
    alone = result_of(function, columns, {"errors": errors, "threads": 1})
    for threads in (2, 3, 7, None):
        assert result_of(function, columns, {"errors": errors, "threads": threads}) == alone


def test_a_split_call_names_the_lowest_invalid_row_of_the_whole_input():
    rows = [TYPICAL_KRN] * SPLIT_ROWS
    for row in (44_999, 30_000, 8_193, 4_096):
        rows[row] = "krn:cvl:iam:::project"
        with pytest.raises(ValueError) as raised:
            cc.krn_org(rows, threads=7)
        assert raised.value.args == ("bad-resource-path",)
        assert raised.value.__notes__ == [f"at row {row}"]


@pytest.mark.skipif(pa is None, reason="needs pyarrow")
def test_a_split_mint_of_rows_written_in_place_names_the_lowest_invalid_row():
    rand_hex = ["0123456789abcdef0123"] * SPLIT_ROWS
    unix_ms = pa.array(range(SPLIT_ROWS), pa.int64())
    for row in (44_999, 30_000, 8_193, 4_096):
        rand_hex[row] = "0123456789abcdef012g"
        with pytest.raises(ValueError) as raised:
            cc.mint_uuid7(unix_ms, pa.array(rand_hex), threads=7)
        assert raised.value.args == ("bad-rand-hex",)
        assert raised.value.__notes__ == [f"at row {row}"]


@pytest.mark.skipif(pa is None, reason="needs pyarrow")
def test_views_of_more_bytes_than_their_result_is_given_fail_as_on_one_thread():
    # A view past 4,096 bytes counts that much toward the result's room: rows of a MiB, every 640
    # rows, place the ranges after them well past it.
    def with_huge_rows(text):
        rows = [text] * SPLIT_ROWS
        for row in range(3000, SPLIT_ROWS, 640):
            rows[row] = "k" * (1 << 20)
        return pa.array(rows, pa.string_view())

    fields = [pa.array([field] * SPLIT_ROWS, pa.string_view()) for field in VALID_FIELDS[0]]
    for function, columns in ((cc.krn_canonicalize, [with_huge_rows(TYPICAL_KRN)]),
                              (cc.krn_build, [with_huge_rows("iam"), *fields[1:]])):
        alone = result_of(function, columns, {"threads": 1})
        assert alone[0] == "raised" and alone[3] == ["at row 3000"]
        for threads in (2, 7, None):
            assert result_of(function, columns, {"threads": threads}) == alone


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def interpreter_says(call):
    try:
        call()
    except TypeError as error:
        return str(error)
    raise AssertionError("no TypeError")


@pytest.mark.parametrize("threads", [None, 1, 2, 64, 10**30, Index(3)])
def test_threads_takes_none_or_a_count_that_the_budget_caps(threads):
    assert cc.krn_service([TYPICAL_KRN, None], threads=threads).to_pylist() == ["object-store", None]


class Watched:
    """An Arrow stream that notes whether it was read."""

    read = False

    def __arrow_c_stream__(self, requested_schema=None):
        Watched.read = True
        raise AssertionError("read")


@pytest.mark.parametrize(("threads", "exception", "message"), [
    (0, ValueError, "threads must be at least 1 or None, not 0"),
    (-3, ValueError, "threads must be at least 1 or None, not -3"),
    (-(10**30), ValueError, f"threads must be at least 1 or None, not {-(10**30)}"),
    (Index(0), ValueError, "threads must be at least 1 or None, not 0"),
    (True, TypeError, "threads must be an integer or None, not bool"),
    ("2", TypeError, interpreter_says(lambda: operator.index("2"))),
    (2.0, TypeError, interpreter_says(lambda: operator.index(2.0))),
])
def test_other_threads_are_refused_before_any_row_is_read(threads, exception, message):
    Watched.read = False
    with pytest.raises(exception) as raised:
        cc.krn_service(Watched(), threads=threads)
    assert str(raised.value) == message
    assert getattr(raised.value, "__notes__", None) == (
        ["while processing 'threads'"] if exception is TypeError else None)
    assert not Watched.read


def in_process_with(environment, code):
    """Runs `code` in a fresh interpreter whose environment has these variables set (None
    removes one), and gives its output."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("CORVALEN_COLUMNS_THREADS", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT")}
    env.update({k: v for k, v in environment.items() if v is not None})
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(__file__), *sys.path])
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize(("environment", "budget"), [
    ({"CORVALEN_COLUMNS_THREADS": "3", "OMP_NUM_THREADS": "2"}, [3, "CORVALEN_COLUMNS_THREADS=3"]),
    ({"OMP_NUM_THREADS": "2,1"}, [2, "OMP_NUM_THREADS=2,1"]),
    ({"OMP_NUM_THREADS": "5", "OMP_THREAD_LIMIT": "2"},
     [2, "OMP_NUM_THREADS=5, capped by OMP_THREAD_LIMIT=2"]),
])
def test_the_budget_follows_the_variables(environment, budget):
    out = in_process_with(environment, """
        import json, corvalen_columns as cc
        print(json.dumps(cc._thread_budget()))
        print(cc.krn_service(["krn:cvl:iam:::p/" + "0" * 8 + "-0000-0000-0000-" + "0" * 12] * 50_000,
                             threads=16).to_pylist()[-1])
    """)
    assert out.splitlines() == [repr(budget).replace("'", '"'), "iam"]


def test_the_cpus_give_the_budget_when_no_variable_is_set():
    out = in_process_with({}, """
        import os, corvalen_columns as cc
        threads, rule = cc._thread_budget()
        print(threads <= len(os.sched_getaffinity(0)), rule.startswith(("the affinity mask", "the CPU quota")))
    """)
    assert out.split() == ["True", "True"]


def test_an_unusable_module_variable_makes_calls_raise():
    out = in_process_with({"CORVALEN_COLUMNS_THREADS": "abc", "OMP_NUM_THREADS": "2"}, """
        import corvalen_columns as cc
        for threads in (None, 4):
            try:
                cc.krn_service(["x"], threads=threads, errors="null")
            except ValueError as error:
                print(error)
        # A call on the caller's thread alone needs no budget.
        print(cc.krn_service(["x"], threads=1, errors="null").to_pylist())
    """)
    message = "CORVALEN_COLUMNS_THREADS must be a positive integer, not 'abc'"
    assert out.splitlines() == [message, message, "[None]"]


def test_an_unreadable_openmp_variable_is_ignored_with_one_warning():
    out = in_process_with({"OMP_NUM_THREADS": "many"}, """
        import warnings, corvalen_columns as cc
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            for _ in range(3):
                cc.krn_service(["x"], errors="null")
        print([(w.category.__name__, str(w.message)) for w in caught])
        print(cc._thread_budget()[1].startswith(("the affinity mask", "the CPU quota")))
    """)
    assert out.splitlines() == [
        repr([("RuntimeWarning", "OMP_NUM_THREADS='many' does not start with a positive integer; ignored")]),
        "True"]


def threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.skipif(not hasattr(os, "fork"), reason="no fork here")
@pytest.mark.skipif(os.environ.get("CORVALEN_SANITIZED") == "address",
                    reason="AddressSanitizer's allocator may stay locked in a child forked while "
                           "another thread allocates")
@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_a_child_forked_while_another_thread_is_mid_call_has_a_working_pool():
    rows = columns_of(repeated(rows_of("krn_canonicalize"), 200_000))[0]
    expected = result_of(cc.krn_canonicalize, [rows], {"errors": "null", "threads": 1})
    stop = threading.Event()

    def busy():
        while not stop.is_set():
            cc.krn_canonicalize(rows, errors="null", threads=4)

    worker = threading.Thread(target=busy)
    worker.start()
    try:
        for _ in range(5):
            pid = os.fork()
            if pid == 0:
                same = result_of(cc.krn_canonicalize, [rows], {"errors": "null", "threads": 4}) == expected
                os._exit(0 if same else 1)
            _, status = os.waitpid(pid, 0)
            assert os.waitstatus_to_exitcode(status) == 0
    finally:
        stop.set()
        worker.join()


def test_callers_on_four_threads_share_one_pool():
    rows = columns_of(repeated(rows_of("krn_cedar_entity_type")))[0]
    expected = result_of(cc.krn_cedar_entity_type, [rows], {"errors": "null", "threads": 1})
    cc.krn_cedar_entity_type(rows, errors="null")  # the pool has started
    before = threads_of_this_process()
    results = [None] * 4
    barrier = threading.Barrier(4)

    def caller(number):
        barrier.wait()
        results[number] = [result_of(cc.krn_cedar_entity_type, [rows], {"errors": "null"})
                           for _ in range(5)]

    callers = [threading.Thread(target=caller, args=(n,)) for n in range(4)]
    for thread in callers:
        thread.start()
    during = threads_of_this_process()
    for thread in callers:
        thread.join()
    assert results == [[expected] * 5] * 4
    # The four callers, and no pool thread more.
    assert during <= before + 4


def test_the_pool_stops_at_each_finalisation_of_an_embedding_program(tmp_path):
    program = embedding_program(tmp_path)
    code = textwrap.dedent("""
        import os
        import corvalen_columns as cc
        before = len(os.listdir("/proc/self/task"))
        rows = ["krn:cvl:iam:::p/" + "0" * 8 + "-0000-0000-0000-" + "0" * 12] * 50_000
        assert cc.krn_service(rows).to_pylist() == ["iam"] * 50_000
        print(before, len(os.listdir("/proc/self/task")))
    """)
    home = sys.base_prefix
    if sys.base_exec_prefix != sys.base_prefix:
        home += os.pathsep + sys.base_exec_prefix
    environment = {k: v for k, v in os.environ.items() if not k.startswith("OMP_")}
    environment.update(PYTHONHOME=home, PYTHONPATH=os.path.dirname(os.path.dirname(cc.__file__)),
                       CORVALEN_COLUMNS_THREADS="4")
    done = subprocess.run([str(program), code], capture_output=True, text=True, timeout=120,
                          env=environment, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    # Every round starts with the one thread and ends with the three of the pool besides.
    assert done.stdout.splitlines() == ["1 4"] * 3
