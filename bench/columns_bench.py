"""Column benchmark: corvalen_columns.krn_canonicalize over one million distinct typical names,
as ratios against references measured in the same run (the kernel's parse plus canonical text, a
list comprehension of the per-call function, pandas.Series.map over an object Series and over
pandas' default one), two caller threads against one,
and the memory a call adds; krn_error_kind against krn_canonicalize over the same names; and both
against the engines' own expressions of a valid name (Polars, DuckDB, pyarrow.compute; see
columns_engines.py), each checked row for row first. Writes docs/bench-columns-X.Y.md."""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import duckdb
import pandas as pd
import polars as pl
import pyarrow as pa

import columns_engines as engines
import corvalen_columns as cc
import corvalen_py_bindings as krn

SERVICES = ["object-store", "iam", "compute", "kms", "queue", "audit-log", "dns", "billing"]
REGIONS = ["eu-west-1", "us-east-2", "ap-south-1", "", "eu-central-1"]
TYPES = ["bucket", "project", "instance", "key", "topic", "zone", "account", "role-binding"]


def uuid_text(rng: random.Random) -> str:
    digits = f"{rng.getrandbits(128):032x}"
    return f"{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-{digits[20:]}"


def typical_names(count: int, seed: int = 14) -> list[str]:
    """Distinct valid names shaped like the per-call benchmark's typical one: an upper-case org
    and a mixed-case resource id, so canonicalising changes both."""
    rng = random.Random(seed)
    names = []
    for _ in range(count):
        resource_id = uuid_text(rng)
        names.append(f"krn:cvl:{rng.choice(SERVICES)}:{rng.choice(REGIONS)}:"
                     f"{uuid_text(rng).upper()}:{rng.choice(TYPES)}/"
                     f"{resource_id[:18].upper()}{resource_id[18:]}")
    return names


def best_alternating(runs, rounds: int) -> list[tuple[float, float]]:
    """Best processor time and best wall time of each run, in seconds, the runs taken in turn
    round after round, so that a busy spell of a shared machine falls on all of them alike rather
    than on one. Processor time leaves out the waits for a shared machine; wall time does not."""
    best = [(float("inf"), float("inf")) for _ in runs]
    for _ in range(rounds):
        for index, run in enumerate(runs):
            cpu_start, wall_start = time.process_time(), time.perf_counter()
            run()
            wall_spent, cpu_spent = time.perf_counter() - wall_start, time.process_time() - cpu_start
            best[index] = (min(best[index][0], cpu_spent), min(best[index][1], wall_spent))
    return best


def kernel_ns(reference: Path, names: list[str], rounds: int) -> tuple[float, ...]:
    """The kernel's C++ loop: processor and wall nanoseconds per name; the throughput of two
    threads on half the names each against one on all; the same for a plain copy of the names'
    bytes."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as out:
        out.write("\n".join(names))
        path = out.name
    try:
        done = subprocess.run([str(reference), path, str(rounds)], capture_output=True, text=True,
                              check=True)
    finally:
        os.unlink(path)
    return tuple(float(figure) for figure in done.stdout.split()[:4])


def calls_on_threads(parts) -> float:
    """Wall seconds for started threads, released together, each to make the column call on its
    part: from their release to the last call's return. As in the C++ reference, starting and
    joining the threads is left out: that is the caller's, whatever work the threads are given."""
    release = threading.Barrier(len(parts) + 1)
    ends = [0.0] * len(parts)

    def work(index, part):
        release.wait()
        cc.krn_canonicalize(part)
        ends[index] = time.perf_counter()

    threads = [threading.Thread(target=work, args=(index, part))
               for index, part in enumerate(parts)]
    for thread in threads:
        thread.start()
    start = time.perf_counter()
    release.wait()
    for thread in threads:
        thread.join()
    return max(ends) - start


def thread_scaling(whole, halves, rounds: int) -> float:
    """Throughput of two threads, each on half of the array, against one thread on all of it:
    the best of each, the two taken in turn round after round. On two cores a busy spell of the
    shared machine takes a core from two threads but not from one, so both get three times the
    rounds of the other cases, to outlast short spells rather than average them."""
    one = two = float("inf")
    for _ in range(rounds):
        one = min(one, calls_on_threads([whole]))
        two = min(two, calls_on_threads(halves))
    return one / two


def resident_bytes() -> int:
    # smaps_rollup counts the pages mapped now; the faster statm may lag behind on recent
    # kernels, which count resident pages per processor and sum them lazily.
    with open("/proc/self/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith("Rss:"):
                return int(line.split()[1]) * 1024
    raise LookupError("Rss")


def peak_growth(array) -> tuple[int, int, int]:
    """Peak resident growth during one call, the result's buffer bytes, and the Python memory
    blocks the call left allocated (the result object alone, when no row made an object). The
    call releases the lock, so a thread samples the resident size while it runs."""
    before = resident_bytes()
    peak = [before]
    running = threading.Event()
    running.set()

    def sample():
        while running.is_set():
            peak[0] = max(peak[0], resident_bytes())
            time.sleep(0.0005)

    sampler = threading.Thread(target=sample)
    sampler.start()
    result = cc.krn_canonicalize(array)
    running.clear()
    sampler.join()
    peak = max(peak[0], resident_bytes())
    buffers = sum(buffer.size for buffer in pa.array(result).buffers() if buffer is not None)
    del result
    blocks = sys.getallocatedblocks()
    result = cc.krn_canonicalize(array)
    blocks = sys.getallocatedblocks() - blocks
    return peak - before, buffers, blocks


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--reference", type=Path, required=True,
                        help="the corvalen_columns_reference binary")
    parser.add_argument("--out", type=Path, default=Path("docs"))
    options = parser.parse_args()
    version = f"{sys.version_info[0]}.{sys.version_info[1]}"

    names = typical_names(options.rows)
    assert len(set(names)) == len(names)
    # Built in the system allocator: pyarrow's default one hands freed memory back to the system
    # from a thread of its own, which would blur the resident size measured next.
    array = pa.array(names, type=pa.string(), memory_pool=pa.system_memory_pool())
    # Measured first: later calls find memory that earlier results left behind.
    growth, buffers, blocks = peak_growth(array)
    series = pd.Series(names, dtype=object)
    # What pd.Series(names) gives by itself: from pandas 3 on, its own string dtype, kept in Arrow,
    # so map() makes a str of every row before calling the function.
    default_series = pd.Series(names)
    canonical = cc.krn_canonicalize(array).to_pylist()
    assert canonical[:1000] == [krn.krn_canonicalize(name) for name in names[:1000]]
    assert canonical[-1000:] == [krn.krn_canonicalize(name) for name in names[-1000:]]
    assert cc.krn_error_kind(array).to_pylist() == [""] * len(names)
    checked = engines.check_row_for_row(names)
    inputs = engines.Inputs(array)

    rows, rounds = len(names), options.rounds

    *kernel_times, kernel_scaling, copy_scaling = kernel_ns(options.reference, names, rounds)
    half = rows // 2
    engine_runs = {**engines.CANONICALIZERS, **engines.MATCHERS}
    column, listcomp, pandas_map, default_map, error_kind_column, *engine_times = best_alternating([
        lambda: cc.krn_canonicalize(array),
        lambda: [krn.krn_canonicalize(n) for n in names],
        lambda: series.map(krn.krn_canonicalize),
        lambda: default_series.map(krn.krn_canonicalize),
        lambda: cc.krn_error_kind(array),
        *(lambda run=run: run(inputs) for run in engine_runs.values()),
    ], rounds)
    scaling = thread_scaling(array, [array.slice(0, half), array.slice(half)], 3 * rounds)
    per_row_ns = {
        "kernel parse + canonical text (C++ loop)": tuple(kernel_times),
        **{what: tuple(seconds / rows * 1e9 for seconds in figures) for what, figures in [
            ("corvalen_columns.krn_canonicalize(pyarrow array)", column),
            ("list comprehension of krn_canonicalize", listcomp),
            ("pandas.Series.map(krn_canonicalize), object Series", pandas_map),
            (f"the same, Series of pandas' default dtype ({default_series.dtype})", default_map),
            ("corvalen_columns.krn_error_kind(pyarrow array)", error_kind_column),
            *zip(engine_runs, engine_times)]},
    }

    ((kernel, kernel_wall), (column, column_wall), (listcomp, listcomp_wall),
     (pandas_map, pandas_wall), (default_map, default_wall), (kind, kind_wall),
     *engine_ns) = per_row_ns.values()
    # Each engine's expression against the column function it stands for, on wall time: the
    # engines run at their default number of threads, the column call on the caller's one.
    engine_checks = []
    for what, (cpu, wall) in zip(engine_runs, engine_ns):
        function, function_cpu, function_wall = (
            ("krn_canonicalize", column, column_wall) if what in engines.CANONICALIZERS
            else ("krn_error_kind", kind, kind_wall))
        engine_checks.append((f"{what} / columns {function}", cpu / function_cpu,
                              wall / function_wall, ">= 4", wall / function_wall >= 4))
    checks = [
        ("columns / kernel, per row", column / kernel, column_wall / kernel_wall, "<= 1.3",
         column / kernel <= 1.3),
        ("list comprehension / columns", listcomp / column, listcomp_wall / column_wall, ">= 3",
         listcomp / column >= 3),
        ("pandas map / columns, object Series", pandas_map / column, pandas_wall / column_wall,
         ">= 10", pandas_map / column >= 10),
        ("pandas map / columns, default Series", default_map / column,
         default_wall / column_wall, ">= 10", default_map / column >= 10),
        ("two threads / one thread, throughput", None, scaling, ">= 1.8", scaling >= 1.8),
        ("the same for the kernel's C++ loop, no interpreter", None, kernel_scaling,
         "for reference", None),
        ("the same for a plain copy of the names' bytes (this machine's memory)", None,
         copy_scaling, "for reference", None),
        ("peak resident growth / output buffers", None, growth / buffers, "<= 1.2",
         growth / buffers <= 1.2),
        ("columns krn_error_kind / krn_canonicalize, per row", kind / column,
         kind_wall / column_wall, "<= 1", kind / column <= 1),
        *engine_checks,
    ]
    threads = inputs.duckdb.execute("SELECT current_setting('threads')").fetchall()[0][0]
    load = os.getloadavg()
    lines = [
        f"<!-- Written by bench/columns_bench.py on CPython {version}; do not edit by hand. -->",
        f"# Column benchmark, CPython {version}",
        "",
        f"{rows:,} distinct typical names, best of {rounds} rounds; {os.cpu_count()} CPUs, load "
        f"average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} when the run ended.",
        "",
        f"Engines: Polars {pl.__version__} ({pl.thread_pool_size()} threads), DuckDB "
        f"{duckdb.__version__} ({threads} threads), pyarrow {pa.__version__}, each at its "
        f"default; every expression agreed with the per-call function on {checked:,} rows "
        "(these names, names at every rule's edge, a thousand of them broken, a null) before "
        "timing. Processor time counts every thread of the process.",
        "",
        "| per row | processor ns | wall ns |",
        "|---|---:|---:|",
        *[f"| {what} | {cpu:.1f} | {wall:.1f} |" for what, (cpu, wall) in per_row_ns.items()],
        "",
        "Ratios are judged on processor time where the work is one thread's, on wall time where "
        "it is about threads or memory, and on wall time against the engines, which use their "
        "own threads.",
        "",
        "| ratio | processor time | wall time | target | met |",
        "|---|---:|---:|---|---|",
        *[f"| {what} | {'' if cpu is None else f'{cpu:.2f}'} | {wall:.2f} | {target} | "
          f"{'' if met is None else 'yes' if met else 'no'} |" for what, cpu, wall, target, met in checks],
        "",
        f"One call: peak resident growth {growth / 2**20:.1f} MiB for {buffers / 2**20:.1f} MiB of "
        f"output buffers; {blocks} Python memory blocks left allocated (the result object), so no "
        "row made a Python object.",
        "",
    ]
    options.out.mkdir(exist_ok=True)
    target = options.out / f"bench-columns-{version}.md"
    target.write_text("\n".join(lines))
    print("\n".join(lines))
    print(f"wrote {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
