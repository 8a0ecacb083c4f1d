"""The engine benchmark: a Polars frame of a million names, map_batches with corvalen_columns
against map_elements with the per-call function, and each engine's integration against the
direct call over the same names (bench/integrations_bench.py), as ratios measured in one run."""

from __future__ import annotations

import argparse
import os
import platform
import random
import statistics
import sys
import time
from pathlib import Path

import polars as pl

import corvalen_columns as cc
import corvalen_py_bindings as krn
import integrations_bench

SHAPES = (
    "krn:cvl:object-store:eu-west-1:{org}:bucket/{id}",
    "krn:cvl:iam:::project/{id}",
    "krn:cvl:key-vault:us-east-2::secret-version/{id}",
)


def uuid_text(draw: random.Random) -> str:
    digits = f"{draw.getrandbits(128):032x}"
    if draw.random() < 0.5:
        digits = digits.upper()
    return f"{digits[:8]}-{digits[8:12]}-{digits[12:16]}-{digits[16:20]}-{digits[20:]}"


def make_names(rows: int, invalid_share: float, seed: int) -> list[str]:
    """Valid names of three shapes with fresh UUIDs; a share of them broken at their last byte,
    so that every rule before the last is judged."""
    draw = random.Random(seed)
    names = []
    for _ in range(rows):
        name = draw.choice(SHAPES).format(org=uuid_text(draw), id=uuid_text(draw))
        if draw.random() < invalid_share:
            name = name[:-1] + "g"
        names.append(name)
    return names


def batches(function):
    return lambda names: pl.Series(function(names, errors="null"))


# Each case: the function, the share of invalid names, and the per-call function that
# map_elements calls. krn_error_kind never raises, so it runs over names that are partly invalid;
# krn_canonicalize would raise on one, so it runs over valid names only.
CASES = {
    "krn_canonicalize, every name valid": ("krn_canonicalize", 0.0),
    "krn_error_kind, a tenth of the names invalid": ("krn_error_kind", 0.1),
}


def queries(frame: pl.DataFrame, function: str) -> dict[str, pl.LazyFrame]:
    per_call = getattr(krn, function)
    column = getattr(cc, function)
    return {
        "map_elements": frame.lazy().select(
            pl.col("name").map_elements(per_call, return_dtype=pl.String)),
        "map_batches": frame.lazy().select(
            pl.col("name").map_batches(batches(column), return_dtype=pl.String,
                                       is_elementwise=True)),
    }


def timed(query: pl.LazyFrame) -> tuple[float, float]:
    """Seconds of the process's CPU time (every thread, Polars' own included) and of the wall
    clock that collecting the query takes."""
    cpu, wall = time.process_time(), time.perf_counter()
    query.collect()
    return time.process_time() - cpu, time.perf_counter() - wall


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("output", type=Path, help="the Markdown file to write")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()

    order = random.Random(7)
    results = {}
    for case, (function, invalid_share) in CASES.items():
        frame = pl.DataFrame({"name": make_names(options.rows, invalid_share, seed=1)})
        runs = queries(frame, function)
        # Both roads give the same column before either is timed.
        outputs = [query.collect().to_series() for query in runs.values()]
        assert outputs[0].to_list() == outputs[1].to_list(), case
        samples: dict[tuple[str, int], list[float]] = {}
        for _ in range(options.rounds):
            roads = list(runs)
            order.shuffle(roads)
            measured = {road: timed(runs[road]) for road in roads}
            for clock in (CPU, WALL):
                for road in roads:
                    samples.setdefault((road, clock), []).append(measured[road][clock])
                samples.setdefault(("ratio", clock), []).append(
                    measured["map_elements"][clock] / measured["map_batches"][clock])
        results[case] = samples
        print(f"{case}: " + "; ".join(
            f"{CLOCKS[clock]}: map_elements {statistics.median(samples['map_elements', clock]):.3f}"
            f" s, map_batches {statistics.median(samples['map_batches', clock]):.3f} s, ratio "
            f"{statistics.median(samples['ratio', clock]):.1f}" for clock in (CPU, WALL)),
            flush=True)

    names = make_names(options.rows, 0.0, seed=1)
    integrations = integrations_bench.measure(names, options.rounds, order)
    write_report(options, results, integrations_bench.report_lines(integrations, options.rows))


CPU, WALL = 0, 1
CLOCKS = {CPU: "process CPU time", WALL: "wall clock"}


def write_report(options, results, integration_lines) -> None:
    load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
    lines = [
        "# Benchmark: corvalen_columns in Polars",
        "",
        f"- Python: {platform.python_implementation()} {platform.python_version()}; "
        f"Polars {pl.__version__}",
        f"- Machine: {platform.processor() or platform.machine()}, {os.cpu_count()} CPUs, "
        f"{platform.system()} {platform.release()}",
        f"- Data: a Polars frame of {options.rows:,} resource names of three shapes with fresh "
        "UUIDs, half of them in upper case.",
        "- Roads: `pl.col(\"name\").map_elements(krn.<function>)`, which calls the per-call "
        "function of corvalen_py_bindings once per row, against "
        "`pl.col(\"name\").map_batches(lambda s: pl.Series(cc.<function>(s, errors=\"null\")))`, "
        "which hands the whole column to corvalen_columns at once. Both give the same column, "
        "checked before timing.",
        f"- Method: {options.rounds} rounds in one process, the two roads in a new random order "
        "in each round; each sample times `collect()` on the lazy query twice over: in the "
        "process's CPU time (time.process_time, every thread, Polars' own included, and none "
        "of the time spent waiting for a core on a busy machine) and on the wall clock "
        "(time.perf_counter). A time is the median over the rounds; a ratio is the median of "
        "the per-round ratios map_elements / map_batches, so both roads of a ratio were "
        "measured side by side. A column call that the module splits over its threads takes a "
        "few ms, and the system adds its other threads' processor time to the process's only "
        "now and then (at a scheduler tick), so in a sample that short the CPU time counts too "
        "little or too much of it: for `map_batches`, only the wall clock says anything.",
        f"- Load average when the run ended: {load} (1, 5, 15 minutes). The machine is shared "
        "with other work running at the same time, so the absolute times, the wall clock's "
        "most, move between runs; the ratios, measured side by side, are what this run shows.",
        "",
        "| case | clock | map_elements, s | map_batches, s | map_elements / map_batches "
        "| range of ratios |",
        "|---|---|---|---|---|---|",
    ]
    for case, samples in results.items():
        for clock in (CPU, WALL):
            ratios = samples["ratio", clock]
            lines.append(
                f"| {case} | {CLOCKS[clock]} | "
                f"{statistics.median(samples['map_elements', clock]):.3f} | "
                f"{statistics.median(samples['map_batches', clock]):.3f} | "
                f"{statistics.median(ratios):.1f}x | {min(ratios):.1f} to {max(ratios):.1f} |")
    lines.append("")
    lines += integration_lines
    options.output.parent.mkdir(parents=True, exist_ok=True)
    options.output.write_text("\n".join(lines), encoding="utf-8")
    print(f"wrote {options.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
