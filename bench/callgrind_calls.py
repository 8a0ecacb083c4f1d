"""Instructions per call, counted by callgrind, for every floor and module case of bench.py, and
for every column function of corvalen_columns on the caller's thread alone (threads=1).

Instruction counts do not move with the machine's load, so they judge a floor (a function below
0.95x the floor of its shape means the floor does work it should not) and a change to the module
(before against after) where timings on a busy machine cannot. Each case runs its loop of n calls
and then of 2n calls, callgrind's counters dumped after each; the difference over n is the cost
of one call with everything outside the loop taken out, and the empty loop's own cost per turn is
subtracted from each.

    PYTHONPATH=<build>/python_module:<build>/bench python bench/callgrind_calls.py [--only TEXT]

A column case calls the function over columns of COLUMN_ROWS rows, as lists and, where pyarrow
is installed, as pyarrow arrays, each row the typical value of its parameter, every row valid.

runs itself under valgrind and prints a Markdown table. The markers are a three-line C library
compiled here with the system C compiler against valgrind's callgrind.h.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

MARKER_SOURCE = """
#include <valgrind/callgrind.h>
void corvalen_mark(const char* name) { CALLGRIND_DUMP_STATS_AT(name); }
"""


COLUMN_ROWS = 64


def column_cases(bench) -> list:
    """Each column function over lists, and over pyarrow arrays where pyarrow is installed, of
    COLUMN_ROWS typical rows, with threads=1. Its parameters' values come from the function's own
    description, so a new function needs nothing here."""
    import corvalen_columns as columns
    try:
        import pyarrow
    except ImportError:
        pyarrow = None
    typical = {"s": bench.TYPICAL, "rand_hex": bench.RAND_HEX, "unix_ms": bench.UNIX_MS,
               "a": bench.SUM_ARGS[0], "b": bench.SUM_ARGS[1],
               **dict(zip(bench.FIELD_NAMES, bench.FIELDS))}
    makers = [("list", list)]
    if pyarrow is not None:
        makers.append(("arrow", pyarrow.array))
    cases = []
    for name, parameters, _, _ in columns._functions:
        function = getattr(columns, name)
        arguments = ", ".join(f"a{i}" for i in range(len(parameters)))
        for shape, make in makers:
            args = tuple(make([typical[parameter]] * COLUMN_ROWS) for parameter, _ in parameters)
            # Every row is what the per-call function gives for it, so that no figure comes from
            # a broken case.
            row = getattr(bench.krn, name)(*(typical[parameter] for parameter, _ in parameters))
            assert function(*args, threads=1).to_pylist() == [row] * COLUMN_ROWS, name
            cases.append(bench.Case(f"columns {name} {shape} threads=1", "columns", function,
                                    f"fn({arguments}, threads=1)", args))
    return cases


def inner(directory: Path, calls: int, only: str | None) -> None:
    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import bench

    marker = ctypes.CDLL(str(directory / "marker.so")).corvalen_mark
    marker.argtypes = [ctypes.c_char_p]
    cases = [case for case in bench.build_cases(bench.MEDIUM, (bench.MEDIUM,) + bench.FIELDS[1:])
             if case.group in ("floor", "module")]
    bench.check_outcomes(cases)
    cases += column_cases(bench)
    if only:
        keep = {case.key for case in cases if only in case.key}
        keep |= {case.reference for case in cases if case.key in keep and case.reference}
        keep |= {case.plain_reference for case in cases
                 if case.key in keep and case.plain_reference}
        cases = [case for case in cases if case.key in keep or case.key == "loop"]
    for index, case in enumerate(cases):
        timer = bench.timer_for(case)
        timer(calls, case.function, *case.args)  # warm: specialised, caches filled
        marker(f"{index} start".encode())
        timer(calls, case.function, *case.args)
        marker(f"{index} once".encode())
        timer(2 * calls, case.function, *case.args)
        marker(f"{index} twice".encode())
    (directory / "cases.txt").write_text(
        "\n".join(f"{case.key}\t{case.reference or ''}\t{case.plain_reference or ''}"
                  for case in cases))


def totals(directory: Path) -> dict[str, int]:
    counts = {}
    for dump in directory.glob("callgrind.out.*"):
        text = dump.read_text(errors="replace")
        trigger = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
        total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
        if trigger and total:
            counts[trigger.group(1)] = int(total.group(1))
    return counts


def outer(calls: int, only: str | None) -> int:
    with tempfile.TemporaryDirectory() as name:
        directory = Path(name)
        source = directory / "marker.c"
        source.write_text(MARKER_SOURCE)
        subprocess.run([os.environ.get("CC", "cc"), "-O2", "-shared", "-fPIC", "-o",
                        str(directory / "marker.so"), str(source)], check=True)
        command = ["valgrind", "--tool=callgrind", "--dump-instr=no", "--dump-line=no",
                   f"--callgrind-out-file={directory}/callgrind.out.%p",
                   sys.executable, __file__, "--inner", str(directory), "--calls", str(calls)]
        if only:
            command += ["--only", only]
        # A fixed hash seed: string hashes steer the interpreter's dictionaries, and with them a
        # few instructions of every call, differently in every process.
        subprocess.run(command, check=True, stderr=subprocess.DEVNULL,
                       env={**os.environ, "PYTHONHASHSEED": "0"})
        counts = totals(directory)
        rows = [line.split("\t") for line in (directory / "cases.txt").read_text().splitlines()]

    per_call = {}
    for index, (key, _, _) in enumerate(rows):
        once, twice = counts[f"{index} once"], counts[f"{index} twice"]
        per_call[key] = (twice - once) / calls
    loop = per_call["loop"]
    print(f"# Instructions per call: CPython {sys.version.split()[0]}\n")
    print(f"The empty loop's {loop:.0f} instructions per turn are taken out of every figure.\n")
    print("| case | instructions | reference | ratio | ratio to the floor that binds no keyword |")
    print("|---|---:|---|---:|---:|")
    for key, reference, plain in rows:
        if key == "loop":
            continue
        own = per_call[key] - loop
        ratio = f"{own / (per_call[reference] - loop):.2f}" if reference in per_call else ""
        plain_ratio = f"{own / (per_call[plain] - loop):.2f}" if plain in per_call else ""
        print(f"| {key} | {own:,.0f} | {reference} | {ratio} | {plain_ratio} |")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--only", help="only the cases whose key contains this text")
    parser.add_argument("--inner", type=Path, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.inner:
        inner(options.inner, options.calls, options.only)
        return 0
    return outer(options.calls, options.only)


if __name__ == "__main__":
    sys.exit(main())
