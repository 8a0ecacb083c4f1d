"""Turns the kernel benchmark's JSON into Markdown: times, allocations and the SIMD speed-ups."""

import json
import sys
from pathlib import Path

INPUT_NAMES = {"0": "short valid (50 B)", "1": "typical valid (111 B)", "2": "512 B valid",
               "3": "short, failing late", "4": "typical, failing late", "5": "512 B, failing late",
               "6": "empty", "7": "600 B, too long", "8": "wrong field count"}

# Operations that must never touch the heap, by benchmark-name prefix.
HEAP_FREE = ("parse_uuid", "hyphenated", "parse_krn", "error_kind", "write_canonical",
             "canonical", "org_text", "views", "cedar_entity", "build", "mint_uuid7")


def label(run_name: str) -> str:
    name, _, argument = run_name.partition("/input:")
    return f"{name} — {INPUT_NAMES[argument]}" if argument else name


def main() -> int:
    source, target = Path(sys.argv[1]), Path(sys.argv[2])
    data = json.loads(source.read_text())
    medians = {}
    for run in data["benchmarks"]:
        if run.get("aggregate_name", "median") != "median":
            continue
        assert run["time_unit"] == "ns", run
        medians[run["run_name"]] = (run["cpu_time"], run.get("allocs/op", float("nan")))

    context = data["context"]
    lines = [
        "# Kernel benchmarks",
        "",
        f"- Machine: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
        f"{context.get('date')}. The kernel is built Release; Google Benchmark itself is the "
        f"distribution's library (it reports itself as a {context.get('library_build_type', '?')} "
        f"build, which only affects its own bookkeeping outside the timed loop).",
        "- Median of the repetitions; `allocs/op` counts every malloc, calloc, realloc and "
        "operator new made inside the timed loop, divided by the iterations.",
        "",
        "| operation | ns/op | allocs/op |",
        "|---|---:|---:|",
    ]
    for name, (ns, allocs) in medians.items():
        lines.append(f"| {label(name)} | {ns:.2f} | {allocs:g} |")

    lines += ["", "| SIMD target | scalar ns | SIMD ns | speed-up | target | met |",
              "|---|---:|---:|---:|---|---|"]
    for operation in ("parse_uuid", "hyphenated"):
        for isa in ("sse2", "neon"):
            if f"{operation}/{isa}" not in medians:
                continue
            scalar = medians[f"{operation}/scalar"][0]
            simd = medians[f"{operation}/{isa}"][0]
            speedup = scalar / simd
            lines.append(f"| {operation} {isa} | {scalar:.2f} | {simd:.2f} | {speedup:.1f}x | "
                         f">= 3x | {'yes' if speedup >= 3 else '**no**'} |")

    allocating = [name for name, (_, allocs) in medians.items()
                  if name.startswith(HEAP_FREE) and allocs != 0]
    lines += ["", "Heap allocations on the heap-free operations: "
              + (", ".join(allocating) if allocating else "none") + ".", ""]
    text = "\n".join(lines)
    target.write_text(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
