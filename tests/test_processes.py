"""The functions pickle by reference and give the same results in worker processes."""

import concurrent.futures
import copy
import multiprocessing
import pickle

import pytest

import corvalen_py_bindings as m
from calls import CALLS, outcome, raised
from surface import FUNCTIONS


@pytest.mark.parametrize("name", FUNCTIONS)
def test_every_function_pickles_by_reference(name):
    function = getattr(m, name)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(function, protocol)
        assert pickle.loads(data) is function, protocol
        assert b"corvalen_py_bindings" in data and name.encode() in data, protocol


def settled(future):
    error = future.exception()
    return ("returned", future.result()) if error is None else raised(error)


@pytest.mark.parametrize("method", [None, "spawn"], ids=["default-start", "spawn"])
def test_worker_processes_give_the_in_process_results(method):
    expected = [outcome(getattr(m, call.name), call.args, call.kwargs) for call in CALLS]
    context = multiprocessing.get_context(method)
    with concurrent.futures.ProcessPoolExecutor(max_workers=2, mp_context=context) as pool:
        # Each function travels to a worker and back, and must arrive as the very same object.
        returned = [pool.submit(copy.copy, getattr(m, name)) for name in FUNCTIONS]
        remote = [pool.submit(getattr(m, call.name), *call.args, **call.kwargs) for call in CALLS]
        assert all(future.result() is getattr(m, name) for future, name in zip(returned, FUNCTIONS))
        assert [settled(future) for future in remote] == expected
