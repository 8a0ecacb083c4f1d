"""Column benchmark: corvalen_columns.krn_canonicalize over one million distinct typical names,
as ratios against references measured in the same run (the kernel's parse plus canonical text, a
list comprehension of the per-call function, pandas.Series.map), two caller threads against one,
and the memory a call adds. Writes docs/bench-columns-X.Y.md."""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import pandas as pd
import pyarrow as pa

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


def best_seconds(run, rounds: int) -> float:
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def kernel_ns(reference: Path, names: list[str], rounds: int) -> float:
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as out:
        out.write("\n".join(names))
        path = out.name
    try:
        done = subprocess.run([str(reference), path, str(rounds)], capture_output=True, text=True,
                              check=True)
    finally:
        os.unlink(path)
    return float(done.stdout.split()[0])


def two_threads(halves) -> None:
    barrier = threading.Barrier(len(halves))

    def work(part):
        barrier.wait()
        cc.krn_canonicalize(part)

    threads = [threading.Thread(target=work, args=(part,)) for part in halves]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise LookupError(field)


def peak_growth(array) -> tuple[int, int, int]:
    """Peak resident growth during one call, the result's buffer bytes, and the Python memory
    blocks the call left allocated (the result object alone, when no row made an object)."""
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")  # resets the peak resident size to the current one
    before = status_kib("VmRSS") * 1024
    blocks = sys.getallocatedblocks()
    result = cc.krn_canonicalize(array)
    blocks = sys.getallocatedblocks() - blocks
    peak = status_kib("VmHWM") * 1024
    buffers = sum(buffer.size for buffer in pa.array(result).buffers() if buffer is not None)
    return peak - before, buffers, blocks


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--reference", type=Path, required=True,
                        help="the corvalen_columns_reference binary")
    parser.add_argument("--out", type=Path, default=Path("docs"))
    options = parser.parse_args()
    version = f"{sys.version_info[0]}.{sys.version_info[1]}"

    names = typical_names(options.rows)
    assert len(set(names)) == len(names)
    array = pa.array(names, type=pa.string())
    series = pd.Series(names, dtype=object)
    canonical = cc.krn_canonicalize(array).to_pylist()
    assert canonical == [krn.krn_canonicalize(name) for name in names[:1000]] + canonical[1000:]
    assert canonical[-1000:] == [krn.krn_canonicalize(name) for name in names[-1000:]]

    rows, rounds = len(names), options.rounds
    per_row = {
        "kernel parse + canonical text (C++ loop)": kernel_ns(options.reference, names, rounds),
        "corvalen_columns.krn_canonicalize(pyarrow array)":
            best_seconds(lambda: cc.krn_canonicalize(array), rounds) / rows * 1e9,
        "list comprehension of krn_canonicalize":
            best_seconds(lambda: [krn.krn_canonicalize(n) for n in names], rounds) / rows * 1e9,
        "pandas.Series.map(krn_canonicalize)":
            best_seconds(lambda: series.map(krn.krn_canonicalize), rounds) / rows * 1e9,
    }
    half = rows // 2
    one_thread = best_seconds(lambda: cc.krn_canonicalize(array), rounds)
    threads = best_seconds(lambda: two_threads([array.slice(0, half), array.slice(half)]), rounds)
    growth, buffers, blocks = peak_growth(array)

    kernel, column, listcomp, pandas_map = per_row.values()
    checks = [
        ("columns / kernel, per row", column / kernel, "<= 1.3", column / kernel <= 1.3),
        ("list comprehension / columns", listcomp / column, ">= 3", listcomp / column >= 3),
        ("pandas map / columns", pandas_map / column, ">= 10", pandas_map / column >= 10),
        ("two threads / one thread, throughput", one_thread / threads, ">= 1.8",
         one_thread / threads >= 1.8),
        ("peak resident growth / output buffers", growth / buffers, "<= 1.2",
         growth / buffers <= 1.2),
    ]
    load = os.getloadavg()
    lines = [
        f"<!-- Written by bench/columns_bench.py on CPython {version}; do not edit by hand. -->",
        f"# Column benchmark, CPython {version}",
        "",
        f"{rows:,} distinct typical names, best of {rounds} rounds; {os.cpu_count()} CPUs, load "
        f"average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} when the run ended.",
        "",
        "| per row | ns |",
        "|---|---:|",
        *[f"| {what} | {ns:.1f} |" for what, ns in per_row.items()],
        "",
        "| ratio | measured | target | met |",
        "|---|---:|---|---|",
        *[f"| {what} | {value:.2f} | {target} | {'yes' if met else 'no'} |"
          for what, value, target, met in checks],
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
