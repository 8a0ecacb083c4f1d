"""Eight threads calling every function at once on shared inputs see exactly what one thread sees."""

import sys
import threading
import time

import pytest

import corvalen_py_bindings as m
from calls import CALLS, outcome

THREADS = 8
ROUNDS = 20


class YieldingIndex:
    """Gives up the interpreter lock in the middle of a conversion, so other calls run inside it."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        time.sleep(0)
        return self.value


class YieldingFloat:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        time.sleep(0)
        return self.value


class YieldingName(str):
    """A keyword name that gives up the lock while its unexpected-keyword message is being made."""

    def __str__(self):
        time.sleep(0)
        return "shown-" + str.__str__(self)


class FailingName(str):
    def __str__(self):
        time.sleep(0)
        raise LookupError("no text for this name")


U = "01234567-89aB-CdEf-FeDc-bA9876543210"


def shared_calls(round_number):
    """The calls of one round. Texts made per round are new str objects, so the first thread to
    reach one makes its UTF-8 form while the others may be reading it."""
    service = f"s{round_number}"
    fresh_texts = [
        f"krn:cvl:{service}:eu-{round_number}::project/{U}",
        f"krn:cvl:{service}:é{round_number}::project/{U}",
        f"krn:cvl:{service}:::projé{round_number}/{U}",
        f"krn:cvl:{service}:::project/{U[:-1]}\u0101",
        "\u2603" * (200 + round_number),
    ]
    yielding = [
        ("sum_as_string", (YieldingIndex(round_number), YieldingIndex(2**63 - 1)), {}),
        ("sum_as_string", (YieldingIndex(2**64), 1), {}),
        ("mint_uuid7", (YieldingFloat(round_number * 1000.0), "f" * 20), {}),
        ("mint_uuid7", (YieldingFloat(float("nan")), "0" * 20), {}),
        ("krn_region", (), {YieldingName("region"): fresh_texts[0]}),
        ("krn_org", (), {FailingName("org"): fresh_texts[0]}),
        ("krn_build", (service, f"r{round_number}", "", "project", U), {}),
    ]
    texts = [(name, (text,), {}) for text in fresh_texts
             for name in ("krn_canonicalize", "krn_error_kind", "krn_region", "krn_cedar_entity_type")]
    return [(call.name, call.args, call.kwargs) for call in CALLS] + yielding + texts


def run(calls, start=0):
    # Each thread starts at its own place in the list, so different functions run side by side.
    order = calls[start:] + calls[:start]
    return [(name, outcome(getattr(m, name), args, kwargs)) for name, args, kwargs in order]


@pytest.fixture
def frequent_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_eight_threads_get_exactly_the_results_of_one(frequent_switching):
    rounds = [shared_calls(number) for number in range(ROUNDS)]
    calls = [call for round_calls in rounds for call in round_calls]
    expected = run(calls)
    offsets = [len(calls) * thread // THREADS for thread in range(THREADS)]

    barrier = threading.Barrier(THREADS)
    results = [None] * THREADS

    def worker(thread):
        barrier.wait()
        results[thread] = run(calls, offsets[thread])

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    for thread, offset in enumerate(offsets):
        assert results[thread] == expected[offset:] + expected[:offset], f"thread {thread}"
    # The run covers results, ValueError, binding and conversion errors and the internal failure.
    raised = {result[1] for _, result in expected if result[0] == "raised"}
    assert raised == {"builtins.ValueError", "builtins.TypeError", "builtins.OverflowError",
                      "builtins.UnicodeEncodeError", "corvalen_py_bindings.InternalFailure"}
