"""The Python benchmark: every function against the call floor and against the alternatives."""

from __future__ import annotations

import argparse
import gc
import os
import platform
import random
import statistics
import sys
import time
import uuid
from dataclasses import dataclass, field
from itertools import repeat
from pathlib import Path

import corvalen_bench_floor as floor
import corvalen_py_bindings as krn

import alternatives

TYPICAL = ("krn:cvl:object-store:eu-west-1:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0:"
           "bucket/01234567-89aB-CdEf-FeDc-bA9876543210")
# The same name broken at its very last byte, so that every rule before the last is judged.
TYPICAL_LATE = TYPICAL[:-1] + "g"
FIELDS = ("object-store", "eu-west-1", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "bucket",
          "01234567-89aB-CdEf-FeDc-bA9876543210")
FIELDS_LATE = FIELDS[:4] + (FIELDS[4][:-1] + "g",)
FIELD_NAMES = ("service", "region", "org", "resource_type", "resource_id")
RESOURCE_ID = FIELDS[4]
UNIX_MS = 1700000000000
RAND_HEX = "0123456789abcdef0123"
BAD_RAND_HEX = "0123456789abcdef012G"
SUM_ARGS = (2, 3)
# Results of 1, 11 and 19 digits: a one-digit str is the interpreter's cached object.
SUM_CASES = (("", SUM_ARGS), (" 11 digits", (1234567890, 9876543210)),
             (" 19 digits", (4000000000000000000, 1234567890123456789)))
MEDIUM = "k" * 600
HUGE_SIZE = 100 * 1024 * 1024

TEXT_FUNCTIONS = ("krn_canonicalize", "krn_error_kind", "krn_service", "krn_region", "krn_org",
                  "krn_resource_type", "krn_resource_id", "krn_cedar_entity_type",
                  "krn_cedar_entity_id")


@dataclass
class Case:
    key: str
    group: str
    function: object
    call: str                 # the timed expression, over `fn` and the arguments a0 .. a4
    args: tuple
    raises: bool = False
    reference: str | None = None   # the case this one is measured against
    plain_reference: str | None = None  # the floor that binds no keyword, for information
    target: str | None = None      # "<= 1.3": ratio to reference; ">= 15": reference / this
    samples: list = field(default_factory=list)
    n: int = 0


def timer_for(case: Case):
    """A loop of `n` calls with everything in fast locals, compiled once per case."""
    body = case.call if not case.raises else (
        f"try:\n            {case.call}\n        except ValueError:\n            pass")
    source = (
        "def timer(n, fn, a0=None, a1=None, a2=None, a3=None, a4=None, "
        "_clock=perf_counter_ns, _repeat=repeat):\n"
        "    start = _clock()\n"
        "    for _ in _repeat(None, n):\n"
        f"        {body}\n"
        "    return _clock() - start\n")
    # The thread's CPU time, not the wall clock: on a busy machine the process is descheduled
    # now and then, and that time belongs to no call.
    namespace = {"perf_counter_ns": time.thread_time_ns, "repeat": repeat}
    exec(compile(source, f"<timer {case.key}>", "exec"), namespace)
    return namespace["timer"]


def keyword_call(names):
    return "fn(" + ", ".join(f"{name}=a{i}" for i, name in enumerate(names)) + ")"


def positional_call(count):
    return "fn(" + ", ".join(f"a{i}" for i in range(count)) + ")"


def build_cases(huge: str, huge_fields: tuple) -> list[Case]:
    cases: list[Case] = []

    def add(*args, **kwargs):
        cases.append(Case(*args, **kwargs))

    # The floors of each shape (floor_module.cpp), with the module's own flags: each binds its
    # parameters by position or by keyword, views its texts, converts its numbers, and returns a
    # str as long as the function's result, or raises the token. Each module function is judged
    # against the floor of its own shape, called the same way with the same arguments.
    add("loop", "floor", None, "None", ())
    for how in ("pos", "kw"):
        text_call = "fn(a0)" if how == "pos" else "fn(s=a0)"
        add(f"text {how}", "floor", floor.text, text_call, (TYPICAL,))
        add(f"text raise {how}", "floor", floor.text_raise, text_call, (TYPICAL_LATE,),
            raises=True)
        build_call = positional_call(5) if how == "pos" else keyword_call(FIELD_NAMES)
        add(f"five texts {how}", "floor", floor.five_texts, build_call, FIELDS)
        add(f"five texts raise {how}", "floor", floor.five_texts_raise, build_call, FIELDS_LATE,
            raises=True)
        mint_call = "fn(a0, a1)" if how == "pos" else "fn(unix_ms=a0, rand_hex=a1)"
        add(f"number and text {how}", "floor", floor.number_and_text, mint_call,
            (UNIX_MS, RAND_HEX))
        add(f"number and text raise {how}", "floor", floor.number_and_text_raise, mint_call,
            (UNIX_MS, BAD_RAND_HEX), raises=True)
        sum_call = "fn(a0, a1)" if how == "pos" else "fn(a=a0, b=a1)"
        for digits, args in SUM_CASES:
            add(f"two ints{digits} {how}", "floor", floor.two_ints, sum_call, args)

    # The floors that bind no keyword (they take one argument under any name, or none), each
    # twice: with the plain flags and with the module's METH_STATIC. For information: the bare
    # price of a call in each shape.
    for suffix, echo, raise_, noop in (
            ("", floor.echo, floor.raise_value_error, floor.noop),
            (" static", floor.echo_static, floor.raise_value_error_static, floor.noop_static)):
        for how, call in (("pos", "fn(a0)"), ("kw", "fn(s=a0)")):
            add(f"echo name {how}{suffix}", "floor", echo, call, (TYPICAL,))
            add(f"echo rand_hex {how}{suffix}", "floor", echo, call, (RAND_HEX,))
            add(f"raise {how}{suffix}", "floor", raise_, call, (TYPICAL_LATE,), raises=True)
        add(f"noop 2 pos{suffix}", "floor", noop, "fn(a0, a1)", SUM_ARGS)
        add(f"noop 2 kw{suffix}", "floor", noop, "fn(a=a0, b=a1)", SUM_ARGS)

    # Each function on typical valid and invalid input, by position and by keyword, against the
    # floor of its shape; the floor that binds no keyword is shown beside it.
    def judged(key, function, call, args, reference, plain, raises=False):
        add(key, "module", function, call, args, raises=raises, reference=reference,
            plain_reference=plain, target="<= 1.3")

    for how in ("pos", "kw"):
        text_call = "fn(a0)" if how == "pos" else "fn(s=a0)"
        for name in TEXT_FUNCTIONS:
            function = getattr(krn, name)
            judged(f"{name} {how}", function, text_call, (TYPICAL,), f"text {how}",
                   f"echo name {how} static")
            if name == "krn_error_kind":
                judged(f"{name} invalid {how}", function, text_call, (TYPICAL_LATE,),
                       f"text {how}", f"echo name {how} static")
            else:
                judged(f"{name} invalid {how}", function, text_call, (TYPICAL_LATE,),
                       f"text raise {how}", f"raise {how} static", raises=True)
        build_call = positional_call(5) if how == "pos" else keyword_call(FIELD_NAMES)
        judged(f"krn_build {how}", krn.krn_build, build_call, FIELDS, f"five texts {how}",
               f"echo name {how} static")
        judged(f"krn_build invalid {how}", krn.krn_build, build_call, FIELDS_LATE,
               f"five texts raise {how}", f"raise {how} static", raises=True)
        mint_call = "fn(a0, a1)" if how == "pos" else "fn(unix_ms=a0, rand_hex=a1)"
        judged(f"mint_uuid7 {how}", krn.mint_uuid7, mint_call, (UNIX_MS, RAND_HEX),
               f"number and text {how}", f"echo rand_hex {how} static")
        judged(f"mint_uuid7 invalid {how}", krn.mint_uuid7, mint_call, (UNIX_MS, BAD_RAND_HEX),
               f"number and text raise {how}", f"raise {how} static", raises=True)
        sum_call = "fn(a0, a1)" if how == "pos" else "fn(a=a0, b=a1)"
        for digits, args in SUM_CASES:
            judged(f"sum_as_string{digits} {how}", krn.sum_as_string, sum_call, args,
                   f"two ints{digits} {how}", f"noop 2 {how} static")

    # A 100 MB text is refused as quickly as a 600-byte one: the length alone decides.
    for name in TEXT_FUNCTIONS:
        function = getattr(krn, name)
        raises = name != "krn_error_kind"
        add(f"{name} 600 B", "size", function, "fn(a0)", (MEDIUM,), raises=raises)
        add(f"{name} 100 MB", "size", function, "fn(a0)", (huge,), raises=raises,
            reference=f"{name} 600 B", target="<= 1.5")
    add("krn_build 600 B", "size", krn.krn_build, positional_call(5), (MEDIUM,) + FIELDS[1:],
        raises=True)
    add("krn_build 100 MB", "size", krn.krn_build, positional_call(5), huge_fields, raises=True,
        reference="krn_build 600 B", target="<= 1.5")

    # What users would otherwise write; the targets compare the alternative's time with ours.
    add("regex canonicalize", "alternative", alternatives.regex_canonicalize, "fn(a0)",
        (TYPICAL,), reference="krn_canonicalize pos", target=">= 15")
    add("str(uuid.UUID(id))", "alternative", uuid.UUID, "str(fn(a0))", (RESOURCE_ID,),
        reference="krn_resource_id pos", target=">= 30")
    try:
        import uuid_utils
        add("str(uuid_utils.UUID(id))", "alternative", uuid_utils.UUID, "str(fn(a0))",
            (RESOURCE_ID,), reference="krn_resource_id pos", target="> 1")
    except ImportError:
        print("uuid-utils is not installed: left out", file=sys.stderr)
    try:
        import fastuuid
        add("str(fastuuid.UUID(id))", "alternative", fastuuid.UUID, "str(fn(a0))",
            (RESOURCE_ID,), reference="krn_resource_id pos", target="> 1")
    except ImportError:
        print("fastuuid is not installed: left out", file=sys.stderr)
    add("stdlib UUID(int=...) mint", "alternative", alternatives.stdlib_mint_uuid7,
        "fn(a0, a1)", (UNIX_MS, RAND_HEX), reference="mint_uuid7 pos")
    try:
        import uuid6
        add("str(uuid6.uuid7())", "alternative", uuid6.uuid7, "str(fn())", (),
            reference="mint_uuid7 pos")
    except ImportError:
        print("uuid6 is not installed: left out", file=sys.stderr)
    return cases


def check_outcomes(cases: list[Case]) -> None:
    """Every timed call does what it is meant to, so that no figure comes from a broken case."""
    expected_kind = "too-long"
    canonical = krn.krn_canonicalize(TYPICAL)
    assert alternatives.regex_canonicalize(TYPICAL) == canonical
    assert alternatives.regex_canonicalize(canonical) == canonical
    for text in (TYPICAL_LATE, "", MEDIUM, "krn", TYPICAL.replace("eu-west-1", "EU"),
                 TYPICAL.replace("bucket", "bucket/x"), TYPICAL.upper()):
        try:
            alternatives.regex_canonicalize(text)
        except ValueError as error:
            assert error.args == (krn.krn_error_kind(text),), (text, error)
        else:
            raise AssertionError(text)
    assert alternatives.stdlib_mint_uuid7(UNIX_MS, RAND_HEX) == krn.mint_uuid7(UNIX_MS, RAND_HEX)
    resource_id = krn.krn_resource_id(TYPICAL)
    for case in cases:
        if case.function is None:
            continue
        scope = {"fn": case.function, **{f"a{i}": value for i, value in enumerate(case.args)}}
        try:
            result = eval(case.call, scope)
        except ValueError as error:
            assert case.raises, (case.key, error)
            if case.group == "size":
                assert error.args == (expected_kind,), (case.key, error.args)
            continue
        assert not case.raises, case.key
        if case.group == "size":
            assert result == expected_kind, case.key
        if case.key.startswith("str(") and "UUID(id)" in case.key:
            assert result == resource_id, (case.key, result)

    # A floor of a shape stands for its functions' results: as long as theirs, or the same
    # token raised. The one-text floor echoes the name, the longest of its functions' results.
    by_key = {case.key: case for case in cases}
    for case in cases:
        if case.group != "module" or case.reference not in by_key:
            continue
        results = []
        for one in (case, by_key[case.reference]):
            scope = {"fn": one.function, **{f"a{i}": value for i, value in enumerate(one.args)}}
            try:
                results.append(eval(one.call, scope))
            except ValueError as error:
                results.append(error.args)
        ours, floors = results
        if case.raises or case.reference.startswith("text "):
            assert (ours == floors if case.raises else len(ours) <= len(floors)), (case.key, ours,
                                                                                   floors)
        else:
            assert len(ours) == len(floors), (case.key, ours, floors)


def calibrate(case: Case, timer, sample_ns: float) -> None:
    n = 1
    while True:
        elapsed = timer(n, case.function, *case.args)
        if elapsed >= sample_ns / 4 or n >= 1 << 24:
            break
        n *= 2
    case.n = max(1, int(n * sample_ns / max(elapsed, 1)))


def measure(cases: list[Case], rounds: int, sample_ms: float) -> None:
    """All cases in one process, interleaved: each round runs every case once in a new order."""
    timers = {case.key: timer_for(case) for case in cases}
    for case in cases:
        calibrate(case, timers[case.key], sample_ms * 1e6)
    order = list(cases)
    shuffle = random.Random(20240601)
    gc.collect()
    gc.disable()
    try:
        for _ in range(rounds):
            shuffle.shuffle(order)
            for case in order:
                elapsed = timers[case.key](case.n, case.function, *case.args)
                case.samples.append(elapsed / case.n)
    finally:
        gc.enable()


def ratio_series(case: Case, reference: Case) -> list[float]:
    """Per-round ratios, this case over its reference: the two ran side by side in each round."""
    return [mine / theirs for mine, theirs in zip(case.samples, reference.samples)]


def judge(case: Case, by_key: dict) -> tuple[float, str, bool | None]:
    if case.reference is None:
        return float("nan"), "", None
    ratio = statistics.median(ratio_series(case, by_key[case.reference]))
    if case.target is None:
        return ratio, "", None
    operator, bound = case.target.split()
    bound = float(bound)
    if operator == "<=":
        return ratio, case.target, ratio <= bound
    # For an alternative the ratio is its time over ours, so it is our speed-up.
    return ratio, case.target, ratio >= bound if operator == ">=" else ratio > bound


def machine() -> str:
    model = platform.processor() or "unknown CPU"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} CPUs, {platform.system()} {platform.release()}"


def python_version() -> str:
    return f"CPython {platform.python_version()} ({platform.python_build()[1]})"


def target_group(case: Case) -> str:
    """The target a case counts towards, for the summary."""
    if case.group == "size":
        return "a 100 MB text refused within 1.5x of a 600-byte one"
    if case.group == "alternative":
        operator, bound = case.target.split()
        claim = f"at least {bound}x faster" if operator == ">=" else "faster"
        return f"{case.key}: ours {claim}"
    how = "by keyword" if case.key.endswith(" kw") else "by position"
    if case.raises:
        return f"ValueError paths <= 1.3x the raising floor of their shape, {how}"
    if case.key.startswith("krn_build"):
        return f"krn_build <= 1.3x the five-text floor, {how}"
    if case.key.startswith("mint_uuid7"):
        return f"mint_uuid7 <= 1.3x the int-or-float-and-text floor, {how}"
    if case.key.startswith("sum_as_string"):
        return f"sum_as_string <= 1.3x the two-int floor, {how}"
    return f"one-text functions <= 1.3x the one-text floor (echo of the name), {how}"


def summary(cases: list[Case], by_key: dict) -> list[str]:
    groups: dict[str, list[tuple[Case, float, bool]]] = {}
    for case in cases:
        ratio, target, ok = judge(case, by_key)
        if ok is not None:
            groups.setdefault(target_group(case), []).append((case, ratio, ok))
    lines = ["| target | met | range of ratios |", "|---|---|---|"]
    for name, members in groups.items():
        met = sum(ok for _, _, ok in members)
        ratios = [ratio for _, ratio, _ in members]
        if members[0][0].group == "alternative":
            shown = f"ours {ratios[0]:.1f}x faster"
        else:
            shown = f"{min(ratios):.2f} to {max(ratios):.2f}"
        lines.append(f"| {name} | {met} of {len(members)} | {shown} |")
    return lines


def report(cases: list[Case], rounds: int, version: str, out: Path) -> tuple[str, int, int]:
    by_key = {case.key: case for case in cases}
    lines = [
        f"# Benchmark: CPython {version}",
        "",
        f"- Python: {python_version()}",
        f"- Machine: {machine()}",
        f"- Method: {rounds} interleaved rounds in one process, cases in a new random order in "
        f"each round, garbage collector off; each sample times a loop of calls with the function "
        f"and its arguments in local variables, in the thread's CPU time (time.thread_time_ns), "
        f"so time spent descheduled on a busy machine is not counted. ns/call is the median "
        f"over the rounds; a ratio is the median of the per-round ratios to the reference "
        f"measured in the same round.",
        f"- The empty loop costs {statistics.median(by_key['loop'].samples):.1f} ns per turn, "
        f"included in every figure.",
        f"- Load average when the run ended: {' / '.join(f'{x:.2f}' for x in os.getloadavg())} "
        f"(1, 5, 15 minutes); the machine is shared, so absolute figures move between runs and "
        f"only the ratios, measured side by side, are compared with the targets.",
        "",
        "## Targets",
        "",
        *summary(cases, by_key),
        "",
        "## Every case",
        "",
        "Ratio is ns/call over the reference's ns/call; for an alternative, how many times faster "
        "this module's function (the reference) is.",
        "",
        "A module function's reference is the floor of its own shape (bench/floor_module.cpp), "
        "built with the module's own flags (METH_FASTCALL | METH_KEYWORDS | METH_STATIC) and "
        "called the same way with the same arguments: it binds the parameters by position or by "
        "keyword, views each text, converts each number, and returns a str as long as the "
        "function's result (for the one-text functions, the echo of the name) or raises the "
        "token. The last column divides by the floor with the same flags that binds no keyword "
        "(it takes one argument under any name, or none), for information.",
        "",
        "| case | ns/call | reference | ratio | target | met | ratio to the floor that binds "
        "no keyword |",
        "|---|---:|---|---:|---|---|---:|",
    ]
    met = missed = 0
    for case in cases:
        if case.key == "loop":
            continue
        ns = statistics.median(case.samples)
        ratio, target, ok = judge(case, by_key)
        if case.reference is None:
            ratio_text = ""
        elif case.group == "alternative":
            # Here the ratio is the alternative's time over ours.
            ratio_text = (f"ours {ratio:.1f}x faster" if ratio >= 1
                          else f"ours {1 / ratio:.2f}x slower")
        else:
            ratio_text = f"{ratio:.2f}"
        verdict = "" if ok is None else ("yes" if ok else "**no**")
        met += ok is True
        missed += ok is False
        static_text = ""
        if case.plain_reference in by_key:
            static_text = (
                f"{statistics.median(ratio_series(case, by_key[case.plain_reference])):.2f}")
        lines.append(f"| {case.key} | {ns:,.1f} | {case.reference or ''} | {ratio_text} | "
                     f"{target} | {verdict} | {static_text} |")
    lines += ["", f"Targets met: {met} of {met + missed}.", ""]
    text = "\n".join(lines)
    (out / f"bench-{version}.md").write_text(text)
    return text, met, missed


def chart(cases: list[Case], version: str, out: Path) -> None:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    by_key = {case.key: case for case in cases}
    rows = [case for case in cases
            if case.group in ("module", "size") and case.reference is not None]
    alternatives_ = [case for case in cases
                     if case.group == "alternative" and case.reference is not None]
    height = 0.2 * len(rows) + 2
    figure, (left, right) = plt.subplots(
        1, 2, figsize=(14, height),
        gridspec_kw={"width_ratios": [3, 2], "wspace": 0.6})

    labels, values, colours, bounds = [], [], [], []
    for case in rows:
        ratio, target, ok = judge(case, by_key)
        labels.append(f"{case.key}  (vs {case.reference})")
        values.append(ratio)
        colours.append("tab:gray" if ok is None else ("tab:green" if ok else "tab:red"))
        bounds.append(float(target.split()[1]) if target else None)
    positions = range(len(rows))
    left.barh(positions, values, color=colours)
    statics = [(y, statistics.median(ratio_series(case, by_key[case.plain_reference])))
               for y, case in zip(positions, rows) if case.plain_reference in by_key]
    if statics:
        left.scatter([x for _, x in statics], [y for y, _ in statics], marker="o", s=10,
                     color="navy", zorder=3, label="vs the floor that binds no keyword")
        left.legend(loc="lower right", fontsize=7)
    for y, bound in zip(positions, bounds):
        if bound is not None:
            left.plot([bound, bound], [y - 0.4, y + 0.4], color="black", linewidth=1)
    left.axvline(1.0, color="black", linewidth=0.5, linestyle=":")
    left.set_yticks(list(positions), labels, fontsize=7)
    left.invert_yaxis()
    left.set_xlabel("time per call / reference (lower is better); black tick = target")
    left.set_title("corvalen_py_bindings against the floor of each call's shape")

    labels, values, colours, bounds = [], [], [], []
    for case in alternatives_:
        ratio, target, ok = judge(case, by_key)
        labels.append(f"{case.key}\n(vs {case.reference.rsplit(' ', 1)[0]})")
        values.append(ratio)
        colours.append("tab:gray" if ok is None else ("tab:green" if ok else "tab:red"))
        bounds.append(float(target.split()[1]) if target else None)
    positions = range(len(alternatives_))
    right.barh(positions, values, color=colours, height=0.6)
    for y, value, bound in zip(positions, values, bounds):
        right.text(value, y, f" {value:.1f}x", va="center", fontsize=7)
        if bound is not None:
            right.plot([bound, bound], [y - 0.35, y + 0.35], color="black", linewidth=1)
    right.set_xlim(0, max(values) * 1.2)
    right.set_yticks(list(positions), labels, fontsize=7)
    right.invert_yaxis()
    right.set_xlabel("alternative's time / ours (higher: ours faster); black tick = target")
    right.set_title("Alternatives, as multiples of our time")
    figure.suptitle(f"{python_version()} on {machine()}", fontsize=9, y=1.0)
    figure.savefig(out / f"bench-{version}.png", dpi=110, bbox_inches="tight")
    plt.close(figure)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=101)
    parser.add_argument("--sample-ms", type=float, default=0.5, help="length of one sample")
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parent.parent / "docs")
    parser.add_argument("--only", help="run only the cases whose key contains this text")
    options = parser.parse_args()

    version = f"{sys.version_info[0]}.{sys.version_info[1]}"
    huge = "k" * HUGE_SIZE
    huge_fields = (huge,) + FIELDS[1:]
    cases = build_cases(huge, huge_fields)
    check_outcomes(cases)
    if options.only:
        keep = {case.key for case in cases if options.only in case.key}
        keep |= {case.reference for case in cases if case.key in keep and case.reference}
        keep |= {case.plain_reference for case in cases
                 if case.key in keep and case.plain_reference}
        cases = [case for case in cases if case.key in keep or case.key == "loop"]
    measure(cases, options.rounds, options.sample_ms)
    options.out.mkdir(parents=True, exist_ok=True)
    text, met, missed = report(cases, options.rounds, version, options.out)
    if not options.only:
        chart(cases, version, options.out)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
