"""The import checks of corvalen_columns against its row loop: for each Arrow layout of the column
benchmark's million names, the C++ reference times the checks alone and the row loop that
canonicalises the checked rows, in the same run, and this writes what share of a row's time the
checks take to docs/bench-columns-checks.md."""

import argparse
import platform
import subprocess
import tempfile
from pathlib import Path

from columns_bench import typical_names

# The checks may cost at most this share of the row loop's time per row.
BUDGET = 0.05


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--reference", type=Path, required=True,
                        help="the corvalen_columns_reference binary")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--out", type=Path, default=Path("docs/bench-columns-checks.md"))
    options = parser.parse_args()

    with tempfile.NamedTemporaryFile("w", suffix=".txt") as names:
        names.write("\n".join(typical_names(1_000_000)))
        names.flush()
        done = subprocess.run([str(options.reference), names.name, str(options.rounds), "checks"],
                              capture_output=True, text=True, check=True)
    rows = []
    for line in done.stdout.splitlines():
        layout, *figures = line.split("\t")
        if layout != "checksum":
            rows.append((layout, float(figures[0]), float(figures[1])))

    lines = [
        "# Import checks against the row loop",
        "",
        f"`bash scripts/bench.sh`, {platform.machine()}: one million distinct typical names in each "
        "layout, no nulls (the dictionary of 1,000 values holds the first 1,000 of them, which the "
        "million rows repeat in turn, so that its results are computed once a value); best of "
        f"{options.rounds} rounds of each, in one run of `bench/columns_reference.cpp`. The checks "
        "are the import's whole pass (fields, buffers, and every offset, view or index in use); the "
        "row loop canonicalises the checked rows into a result, as `krn_canonicalize` does.",
        "",
        "| layout | checks, ns a row | row loop, ns a row | checks / row loop | within 5% |",
        "|---|---|---|---|---|",
    ]
    for layout, checks, loop in rows:
        share = checks / loop
        lines.append(f"| {layout} | {checks:.2f} | {loop:.1f} | {100 * share:.1f}% | "
                     f"{'yes' if share <= BUDGET else 'NO'} |")
    options.out.write_text("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
