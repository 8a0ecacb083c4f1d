"""The column functions on several threads at once: every row of every result as one thread
alone gets it, and other threads run while rows are computed."""

import sys
import threading

import pytest

import corvalen_columns as cc
from calls import outcome
from columns_cases import ALL_FUNCTIONS, columns_of, rows_of
from surface import TYPICAL_KRN

THREADS = 6
ROUNDS = 15

try:
    import pyarrow as pa
except ImportError:
    pa = None


def as_result(function, args, kwargs):
    """A call's outcome as plain data, with a result as its rows."""
    done = outcome(function, args, kwargs)
    return ("rows", done[1].to_pylist()) if done[0] == "returned" else done


def on_every_thread(worker):
    """Runs worker(0) .. worker(THREADS - 1) on threads of their own, and waits for them all."""
    threads = [threading.Thread(target=worker, args=(n,)) for n in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def shared_calls():
    """Calls over inputs that every thread reads at once: lists, results used as Arrow input
    through both protocols, and pyarrow arrays where there is pyarrow."""
    calls = []
    for name in ALL_FUNCTIONS:
        columns = columns_of(rows_of(name))
        function = getattr(cc, name)
        calls.append((function, columns, {"errors": "null"}))
        calls.append((function, columns, {}))
        if pa is not None:
            arrow = [pa.array(column) for column in columns]
            calls.append((function, arrow, {"errors": "null"}))
            calls.append((function, [pa.chunked_array([a[:2], a[2:]]) for a in arrow], {}))
    texts = cc.krn_canonicalize([TYPICAL_KRN, None, "bad"] * 50, errors="null")
    kinds = cc.krn_error_kind([TYPICAL_KRN, None, "bad"] * 50)
    calls += [(cc.krn_service, [texts], {}), (cc.krn_org, [kinds], {"errors": "null"}),
              (cc.krn_canonicalize, [kinds], {}), (cc.krn_region, [[TYPICAL_KRN, 5]], {})]
    return calls


def test_threads_sharing_inputs_get_exactly_the_results_of_one():
    calls = shared_calls()
    expected = [as_result(*call) for call in calls]
    barrier = threading.Barrier(THREADS)
    results = [None] * THREADS

    def worker(thread):
        start = len(calls) * thread // THREADS
        order = list(range(start, len(calls))) + list(range(start))
        barrier.wait()
        seen = {}
        for _ in range(ROUNDS):
            for index in order:
                seen.setdefault(index, []).append(as_result(*calls[index]))
        results[thread] = seen

    on_every_thread(worker)
    for thread, seen in enumerate(results):
        for index, outcomes in seen.items():
            assert outcomes == [expected[index]] * ROUNDS, (thread, index)


def test_threads_on_separate_inputs_each_get_their_own_rows():
    def rows(thread):
        return [f"krn:cvl:s{thread}x{n}:r{n}::t/{n:08x}-0000-0000-0000-{thread:012x}"
                for n in range(2000)]

    results = [None] * THREADS

    def worker(thread):
        results[thread] = [cc.krn_service(rows(thread)).to_pylist() for _ in range(ROUNDS)]

    on_every_thread(worker)
    for thread, seen in enumerate(results):
        assert seen == [[f"s{thread}x{n}" for n in range(2000)]] * ROUNDS


@pytest.fixture
def long_switch_interval():
    # With a long interval the calling thread never gives up the lock on its own between
    # bytecodes; another thread runs during the call only if the call releases it.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.5)
    yield
    sys.setswitchinterval(interval)


# DuckDB's calls are of 2,048 rows; a call of 1,024 is the smallest that lets the lock go, and
# its rows take some 20 µs, so it takes more tries for the spinner to wake within one.
@pytest.mark.parametrize("rows, tries", [(1024, 2000), (200_000, 20)])
def test_other_threads_run_while_the_rows_are_computed(long_switch_interval, rows, tries):
    column = cc.krn_canonicalize([TYPICAL_KRN] * rows)
    state = {"in_call": False, "stop": False, "during": 0}
    started = threading.Event()

    def spin():
        started.set()
        while not state["stop"]:
            if state["in_call"]:
                state["during"] += 1

    spinner = threading.Thread(target=spin)
    spinner.start()
    started.wait()
    for _ in range(tries):
        state["in_call"] = True
        cc.krn_service(column)
        state["in_call"] = False
        if state["during"]:
            break
    state["stop"] = True
    spinner.join()
    assert state["during"] > 0
