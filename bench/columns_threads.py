"""Column calls from one row to every core, as ratios measured in one run: thread scaling of four
functions over four layouts against a plain threaded copy of the same bytes, the fixed cost of
small calls against pyarrow.compute, threads=1 against the build before the split (given with
--baseline), two caller threads against one, the engines' own expressions at their default
threads, the DuckDB SQL-function recipe beside a function that returns its input unchanged and
one that passes it through the Arrow C interface (at DuckDB's default threads and on one), and a
call's peak memory. Writes docs/bench-columns-threads[-SUFFIX].md."""

import argparse
import ctypes
import json
import os
import platform
import subprocess
import sys
import threading
import time
from pathlib import Path

import duckdb
import polars as pl
import pyarrow as pa
import pyarrow.compute as pc

import columns_engines as engines
import corvalen_columns as cc
import corvalen_columns.duckdb
import corvalen_columns.polars  # noqa: F401  (the krn namespace)
from columns_bench import typical_names

FUNCTIONS = ["krn_canonicalize", "krn_error_kind", "krn_build", "mint_uuid7"]
# Rounds of the DuckDB queries, more than elsewhere: on many threads their times spread widely.
DUCKDB_ROUNDS = 25
LAYOUTS = ["utf8", "utf8_view", "chunked stream", "dictionary of distinct values"]


def processor() -> str:
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith(("model name", "Model")):
                return line.split(":", 1)[1].strip()
    return platform.machine()


def thread_counts(cores: int) -> list[int]:
    counts, count = [], 1
    while count < cores:
        counts.append(count)
        count *= 2
    return counts + [cores]


def best(run, rounds: int) -> float:
    """Best wall seconds of `rounds` runs."""
    fastest = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest


def in_layout(array: pa.Array, layout: str):
    if layout == "utf8":
        return array
    if layout == "utf8_view":
        return array.cast(pa.string_view())
    if layout == "chunked stream":
        # Chunks of Polars' morsel size, read through the stream protocol.
        size = 100_000
        return pa.chunked_array([array[start:start + size] for start in range(0, len(array), size)])
    indices = pa.array(range(len(array)), pa.int32())
    return pa.DictionaryArray.from_arrays(indices, array)


def arguments(names: pa.Array, layout: str) -> dict:
    """Each function's columns over the names, in `layout`."""
    fields = [pa.array(getattr(cc, f"krn_{field}")(names)) .cast(pa.string())
              for field in ("service", "region", "org", "resource_type", "resource_id")]
    hex_digits = pa.array(cc.krn_resource_id(names)).cast(pa.string())
    rand_hex = pc.utf8_slice_codeunits(pc.replace_substring(hex_digits, "-", ""), 0, 20)
    unix_ms = pa.array(range(1_700_000_000_000, 1_700_000_000_000 + len(names)), pa.int64())
    return {
        "krn_canonicalize": [in_layout(names, layout)],
        "krn_error_kind": [in_layout(names, layout)],
        "krn_build": [in_layout(field, layout) for field in fields],
        "mint_uuid7": [unix_ms, in_layout(rand_hex, layout)],
    }


def text_bytes(columns) -> int:
    """The bytes of the rows' texts (a number column counts its 8 bytes a row): what a call reads
    of them, whatever their layout or how they are sliced."""
    total = 0
    for column in columns:
        if pa.types.is_integer(column.type):
            total += 8 * len(column)
            continue
        if pa.types.is_dictionary(column.type):
            column = column.dictionary
        if pa.types.is_string_view(column.type):
            column = column.cast(pa.string())
        total += pc.sum(pc.binary_length(column)).as_py() or 0
    return total


def threaded_copy(size: int, threads: int, rounds: int) -> float:
    """Best wall seconds for `threads` threads to copy `size` bytes between two resident buffers,
    each thread its own slice: ctypes.memmove runs without the interpreter lock. Past 256 MiB the
    time of 256 MiB is scaled up: well beyond every cache, a copy's rate no longer changes."""
    most = 256 << 20
    if size > most:
        return threaded_copy(most, threads, rounds) * size / most
    source = ctypes.create_string_buffer(size)
    target = ctypes.create_string_buffer(size)
    ctypes.memset(source, 1, size)
    ctypes.memset(target, 2, size)
    base_from, base_to = ctypes.addressof(source), ctypes.addressof(target)
    bounds = [size * part // threads for part in range(threads + 1)]

    def copy(part):
        ctypes.memmove(base_to + bounds[part], base_from + bounds[part],
                       bounds[part + 1] - bounds[part])

    def run():
        workers = [threading.Thread(target=copy, args=(part,)) for part in range(threads)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    return best(run, rounds)


def scaling(names: pa.Array, counts: list[int], rounds: int) -> list[str]:
    rows = len(names)
    lines = [f"### {rows:,} names", "",
             "Rows a second, in millions, at each thread count (`threads=N`); the copy bound is a "
             "plain threaded copy of the function's input text bytes at the same count, as rows "
             "a second. The target is 0.7 × the lesser of N × the one-thread rate and the copy "
             "bound. The last column is the same copy of every byte of the input's buffers "
             "(offsets, views or indices as well as text), at the most threads.", "",
             "| function | layout | " + " | ".join(f"{n} thr" for n in counts)
             + " | at the most threads: share of the target | copy of the input's buffers |",
             "|---|---|" + "---|" * len(counts) + "---|---|"]
    for layout in LAYOUTS:
        columns_of = arguments(names, layout)
        for function in FUNCTIONS:
            columns = columns_of[function]
            call = getattr(cc, function)
            rates = [rows / best(lambda: call(*columns, threads=n), rounds) / 1e6 for n in counts]
            copy_rate = rows / threaded_copy(max(text_bytes(columns), rows * 36), counts[-1], rounds) / 1e6
            # Beside it, a copy of every byte of the input's buffers: the offsets, views or
            # indices that a call reads besides the text.
            buffers = sum(column.nbytes for column in columns)
            buffers_rate = rows / threaded_copy(max(buffers, rows * 36), counts[-1], rounds) / 1e6
            target = 0.7 * min(counts[-1] * rates[0], copy_rate)
            lines.append(f"| {function} | {layout} | " + " | ".join(f"{r:.1f}" for r in rates)
                         + f" | {rates[-1] / target:.2f} (copy bound {copy_rate:.0f}) | {buffers_rate:.0f} |")
    return lines + [""]


def fixed_cost(name: str, million_ns: float, rounds: int) -> list[str]:
    lines = ["| rows | list | Arrow array | pc.utf8_lower | pc.binary_length | limit: 2 µs + 1.25 × n × "
             f"{million_ns:.1f} ns |", "|---|---|---|---|---|---|"]
    for count in (1, 16, 256, 2048, 10_000):
        rows = [name] * count
        array = pa.array(rows)
        timed = [best(lambda: cc.krn_canonicalize(rows), rounds * 200) * 1e6,
                 best(lambda: cc.krn_canonicalize(array), rounds * 200) * 1e6,
                 best(lambda: pc.utf8_lower(array), rounds * 200) * 1e6,
                 best(lambda: pc.binary_length(array), rounds * 200) * 1e6]
        limit = 2 + 1.25 * count * million_ns / 1000
        lines.append(f"| {count:,} | " + " | ".join(f"{t:.2f} µs" for t in timed) + f" | {limit:.1f} µs |")
    return lines + [""]


def baseline_ns(module_dir: str | None, names_file: Path, rounds: int) -> tuple[float, float]:
    """ns a row of krn_canonicalize and krn_error_kind over the names with threads=1 (none for the
    build before the split, which had no such keyword), in a process of their own."""
    code = f"""
import sys, time, pyarrow as pa
import corvalen_columns as cc
names = pa.array(open({str(names_file)!r}).read().split("\\n"))
keyword = {{}} if {module_dir is not None!r} else {{"threads": 1}}
for f in (cc.krn_canonicalize, cc.krn_error_kind):
    fastest = min((lambda s: (f(names, **keyword), time.perf_counter() - s)[1])(time.perf_counter())
                  for _ in range({rounds}))
    print(fastest / len(names) * 1e9)
"""
    env = dict(os.environ)
    if module_dir is not None:
        env["PYTHONPATH"] = module_dir
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          check=True)
    first, second = (float(x) for x in done.stdout.split())
    return first, second


def two_callers(array: pa.Array, rounds: int) -> float:
    """Throughput of two caller threads, each with threads=1 on half the rows, against one. The
    threads are started once and wait at a barrier between rounds, so that a round times the
    calls and not the starting of threads."""
    halves = [array[: len(array) // 2], array[len(array) // 2:]]

    def on_threads(parts):
        # A caller whose call raised never reaches `done`: the wait then fails, not hangs.
        go = threading.Barrier(len(parts) + 1, timeout=300)
        done = threading.Barrier(len(parts) + 1, timeout=300)
        stop = False

        def caller(part):
            while True:
                go.wait()
                if stop:
                    return
                cc.krn_canonicalize(part, threads=1)
                done.wait()

        workers = [threading.Thread(target=caller, args=(part,)) for part in parts]
        for worker in workers:
            worker.start()

        def round_():
            go.wait()
            done.wait()

        # One round first, which leaves the results' memory kept for the next: taken in turn,
        # one and two callers would hand each other mappings of the wrong sizes.
        round_()
        fastest = best(round_, rounds)
        stop = True
        go.wait()
        for worker in workers:
            worker.join()
        return fastest

    return on_threads([array]) / on_threads(halves)


class PassedThrough:
    """Its column's Arrow stream, as any producer other than pyarrow hands one out."""

    def __init__(self, column):
        self.column = column

    def __arrow_c_stream__(self, requested_schema=None):
        return self.column.__arrow_c_stream__(requested_schema)


def polars_lines(array: pa.Array, rounds: int) -> list[str]:
    """The namespace in Polars over the large names: a lazy query, which Polars runs on its
    streaming engine, cutting the column into parts that its threads hand to the module at once,
    beside the eager Series call and a function returning its input on the same road."""
    frame = pl.DataFrame({"name": pl.Series(array)})
    rows = len(array)
    roads = {
        "lazy query, `pl.col(\"name\").krn.canonicalize()`":
            lambda: frame.lazy().select(pl.col("name").krn.canonicalize()).collect(),
        "the Series, `frame[\"name\"].krn.canonicalize()`":
            lambda: frame["name"].krn.canonicalize(),
        "lazy query, a function returning its input (`map_batches`)":
            lambda: frame.lazy().select(pl.col("name").map_batches(
                lambda s: s, return_dtype=pl.String, is_elementwise=True)).collect(),
    }
    lines = ["## Inside Polars", "", f"{rows:,} names, at Polars' default threads; best of "
             f"{rounds}.", "", "| road | ms | ns a row |", "|---|---|---|"]
    for road, run in roads.items():
        run()
        seconds = best(run, rounds)
        lines.append(f"| {road} | {seconds * 1e3:.1f} | {seconds / rows * 1e9:.1f} |")
    return lines + [""]


def engine_lines(array: pa.Array, rounds: int) -> list[str]:
    inputs = engines.Inputs(array)
    rows = len(array)
    module = {"krn_canonicalize": best(lambda: cc.krn_canonicalize(array), rounds),
              "krn_error_kind": best(lambda: cc.krn_error_kind(array), rounds)}
    lines = ["| engine expression (its default threads) | ns a row | the module's | module faster by |",
             "|---|---|---|---|"]
    for what, expression in {**engines.CANONICALIZERS, **engines.MATCHERS}.items():
        against = "krn_canonicalize" if what in engines.CANONICALIZERS else "krn_error_kind"
        seconds = best(lambda: expression(inputs), rounds)
        lines.append(f"| {what} | {seconds / rows * 1e9:.1f} | {against} "
                     f"{module[against] / rows * 1e9:.1f} | {seconds / module[against]:.1f}× |")
    # DuckDB's own path for a Python function over Arrow vectors: the recipe as
    # corvalen_columns.duckdb registers it, and a function that returns its input unchanged, which
    # no module can go below. Two more split the difference: a function that returns a new array
    # of its input's text (what DuckDB takes in for any new result, whoever makes it), and one
    # that computes the module's rows and drops them. The least any function reading and
    # returning Arrow through the C interface costs is a function that passes its input through
    # it: pyarrow lets the interpreter lock go while it exports the input and again while it
    # imports the result, and at many DuckDB threads each time it changes hands costs.
    connection = inputs.duckdb
    varchar = duckdb.sqltype("VARCHAR")
    corvalen_columns.duckdb.register(connection)
    functions = {
        "krn_canonicalize": ("the recipe, `krn_canonicalize(name)`", None),
        "same_text": ("a function returning its input", lambda s: s),
        "new_text": ("a function returning a new array of its input (`combine_chunks`)",
                     lambda s: s.combine_chunks()),
        "rows_dropped": ("the recipe's rows, dropped: the input returned",
                         lambda s: (cc.krn_canonicalize(s), s)[1]),
        "passed_through": ("a function passing its input through the Arrow C interface "
                           "(`pa.chunked_array` of its stream)",
                           lambda s: pa.chunked_array(PassedThrough(s))),
    }
    for name, (_, function) in functions.items():
        if function is not None:
            connection.create_function(name, function, [varchar], varchar, type="arrow",
                                       null_handling="special")

    def per_row():
        # The queries take turns round by round, so that a slow spell of the machine falls on
        # every one of them alike; each gives its best round.
        fastest = dict.fromkeys(functions, float("inf"))
        for round_ in range(DUCKDB_ROUNDS):
            for name in (list(functions) if round_ % 2 else list(functions)[::-1]):
                start = time.perf_counter()
                connection.sql(f"SELECT {name}(name) FROM names").to_arrow_table()
                fastest[name] = min(fastest[name], time.perf_counter() - start)
        return {name: seconds / rows * 1e9 for name, seconds in fastest.items()}

    at_default = per_row()
    # The same on one DuckDB thread: the module's share where no other thread of DuckDB's waits
    # for the interpreter lock between vectors.
    default_threads = connection.execute("SELECT current_setting('threads')").fetchall()[0][0]
    connection.execute("SET threads = 1")
    at_one = per_row()
    connection.execute(f"SET threads = {default_threads}")
    one_thread = best(lambda: cc.krn_canonicalize(array, threads=1), rounds) / rows * 1e9
    lines += ["", f"| DuckDB SQL function over Arrow vectors, ns a row | DuckDB's default "
              f"{default_threads} threads | 1 DuckDB thread |", "|---|---|---|"]
    for name, (what, _) in functions.items():
        lines.append(f"| {what} | {at_default[name]:.1f} | {at_one[name]:.1f} |")

    def share(timed, reference):
        difference = timed["krn_canonicalize"] - timed[reference]
        return f"{difference:.1f}: {difference / one_thread:.2f}×"

    lines += [f"| the module's share (the recipe less the function returning its input), against "
              f"its one-thread million-row cost of {one_thread:.1f} | {share(at_default, 'same_text')} | "
              f"{share(at_one, 'same_text')} |",
              f"| the recipe less the function returning a new array | "
              f"{share(at_default, 'new_text')} | {share(at_one, 'new_text')} |",
              f"| the recipe less the function passing its input through the Arrow C interface | "
              f"{share(at_default, 'passed_through')} | {share(at_one, 'passed_through')} |", ""]
    return lines


MEMORY_RUN = """
import sys
sys.path[:0] = {paths!r}
sys.path[:0] = [p for p in sys.path if p]
import pyarrow as pa
from columns_bench import peak_growth, typical_names
from columns_threads import in_layout
names = pa.array(typical_names(1_000_000), pa.string())
growth, buffers, _ = peak_growth(in_layout(names, {layout!r}))
print(growth, buffers)
"""


def memory_lines() -> list[str]:
    """Each in a fresh process, so that no kept memory of an earlier call hides the growth."""
    lines = ["| input | peak resident growth | result's buffers | ratio |", "|---|---|---|---|"]
    for layout in ("utf8", "dictionary of distinct values"):
        code = MEMORY_RUN.format(paths=sys.path, layout=layout)
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                              check=True)
        growth, buffers = (int(x) for x in done.stdout.split())
        lines.append(f"| {layout} | {growth / 2**20:.1f} MiB | {buffers / 2**20:.1f} MiB | "
                     f"{growth / buffers:.2f} |")
    return lines + [""]


def pool_lines(binary: Path) -> list[str]:
    """The pool's cost per call (bench/pool_bench.cpp) beside the time its tasks take."""
    report = json.loads(subprocess.run([str(binary), "--benchmark_format=json"], check=True,
                                       capture_output=True, text=True).stdout)
    lines = ["## The pool", "",
             "16 tasks of 15 µs each on every allowed CPU, after a pause in which the pool's threads "
             "linger (2 µs), about end their linger (50 µs) or sleep (500 µs); the ideal is the "
             "tasks' own time when every thread starts at once.", "",
             "| pause | µs a call | ideal | ratio |", "|---|---|---|---|"]
    for run in report["benchmarks"]:
        pause = run["name"].split("/")[1]
        lines.append(f"| {pause} µs | {run['real_time']:.1f} | {run['ideal_us']:.0f} | "
                     f"{run['real_time'] / run['ideal_us']:.2f} |")
    return lines + [""]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--large", type=int, default=10_000_000)
    parser.add_argument("--baseline", help="the module directory of the build before the split")
    parser.add_argument("--suffix", default="")
    parser.add_argument("--out", type=Path, default=Path("docs"))
    parser.add_argument("--pool-bench", type=Path, help="the pool's benchmark binary")
    options = parser.parse_args()

    cores = os.cpu_count() or 1
    allowed = len(os.sched_getaffinity(0))
    budget, rule = cc._thread_budget()
    counts = thread_counts(min(allowed, budget))
    names_list = typical_names(1_000_000)
    names = pa.array(names_list, pa.string())
    large = pa.concat_arrays([names] * (options.large // len(names)))
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())

    lines = [f"# Column calls from one row to every core{' (' + options.suffix + ')' if options.suffix else ''}", "",
             f"Written by `scripts/bench.sh` ({started}): CPython {platform.python_version()}, "
             f"pyarrow {pa.__version__}, Polars {pl.__version__}, DuckDB {duckdb.__version__}. "
             f"Machine: {cores} cores (`nproc`), this run allowed {allowed}; {processor()}. "
             f"Budget: {budget} threads, from {rule}.", ""]

    million_ns = best(lambda: cc.krn_canonicalize(names, threads=1), options.rounds) / len(names) * 1e9
    lines += ["## Fixed cost", "",
              "`krn_canonicalize` of n copies of one typical name, best wall time, beside pyarrow's "
              "own kernels over the same Arrow array.", ""]
    lines += fixed_cost(names_list[0], million_ns, options.rounds)

    if options.pool_bench:
        lines += pool_lines(options.pool_bench)
    lines += ["## Thread scaling", ""]
    # Best of more rounds than elsewhere, the copies as the calls: on many threads a round's time
    # spreads by a tenth and more. The 10-million-row calls take ten times as long, so fewer.
    lines += scaling(names, counts, options.rounds * 3)
    lines += scaling(large, counts, options.rounds)
    # Over the large names too: each caller's result then takes mappings of hundreds of MB, which
    # the next round's calls reuse only if all of them were kept.
    # Best of three times the rounds, as for the scaling: a round of one or two callers alone on
    # their CPUs is slowed by whatever else the machine runs at that moment.
    large_ratio = two_callers(large, options.rounds * 3)
    polars = polars_lines(large, options.rounds)
    del large

    ratio = two_callers(names, options.rounds * 3)
    lines += ["## One thread", "", f"Two caller threads with `threads=1`, each on half the names, "
              f"against one on all: {ratio:.2f}× the throughput over {len(names):,} names, "
              f"{large_ratio:.2f}× over {options.large:,}.", ""]
    if options.baseline:
        names_file = options.out / ".names.txt"
        names_file.write_text("\n".join(names_list))
        try:
            rounds = []
            # Processes of the two builds in turn, five of each: on this kind of machine one
            # process's best differs from the next one's by up to 4%.
            for _ in range(5):
                rounds.append((baseline_ns(None, names_file, options.rounds),
                               baseline_ns(options.baseline, names_file, options.rounds)))
        finally:
            names_file.unlink()
        now = [min(r[0][i] for r in rounds) for i in range(2)]
        before = [min(r[1][i] for r in rounds) for i in range(2)]
        lines += ["`threads=1` against the build before calls were split, each in a process of its "
                  "own, taken in turn five times, best of each:", "",
                  "| function | ns a row now | before | ratio |", "|---|---|---|---|"]
        for index, function in enumerate(["krn_canonicalize", "krn_error_kind"]):
            lines.append(f"| {function} | {now[index]:.1f} | {before[index]:.1f} | "
                         f"{now[index] / before[index]:.2f} |")
        lines.append("")

    lines += polars
    lines += ["## Against the engines", "", "A million distinct typical names; the module at its "
              "default threads.", ""]
    lines += engine_lines(names, options.rounds)
    lines += ["## Memory", "", "Peak resident growth of one call at the budget, sampled while it "
              "runs, against the buffers of its result.", ""]
    lines += memory_lines()

    out = options.out / f"bench-columns-threads{'-' + options.suffix if options.suffix else ''}.md"
    out.write_text("\n".join(lines))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
