"""What a data engineer would write instead of the column functions: the engines' own expressions
of a valid name (one anchored full-match pattern, and the 512-byte rule as a length test), each
held row for row to the per-call function before the column benchmark times it."""

import random

import duckdb
import polars as pl
import pyarrow as pa
import pyarrow.compute as pc

import corvalen_py_bindings as krn

NAME_TOKEN = r"[a-z][a-z0-9]*(?:-[a-z][a-z0-9]*)*"
REGION_TOKEN = r"[a-z0-9]+(?:-[a-z0-9]+)*"
UUID_TEXT = r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"
# A valid name of at most 512 bytes, whole. The groups are the pieces the canonical text is made
# of: the two UUIDs, which it lower-cases, and what stands between them as it is. Every engine
# here reads `$` without the multi-line flag as the end of the text, never before a last newline.
KRN_PATTERN = (rf"^(?P<head>krn:cvl:{NAME_TOKEN}:(?:{REGION_TOKEN})?:)(?P<org>(?:{UUID_TEXT})?)"
               rf"(?P<path>:{NAME_TOKEN}/)(?P<id>{UUID_TEXT})$")
MAX_NAME_BYTES = 512

U = "01234567-89aB-CdEf-FeDc-bA9876543210"


def name(service="iam", region="", org="", resource_type="project", resource_id=U) -> str:
    return f"krn:cvl:{service}:{region}:{org}:{resource_type}/{resource_id}"


def edge_names() -> list[str]:
    """Names at every rule's edge, valid and not, where a pattern is most likely to disagree with
    the parser: the length limits, each token's hyphens and first byte, each UUID's form, and
    texts that a looser anchor would accept."""
    longest = name("s" * 200, "r" * 100, U, "t" * 128)
    assert len(longest) == MAX_NAME_BYTES
    valid = [
        name(resource_type="b", service="a"),
        longest,
        name("i-am", "1-2", U.upper(), "my-project", "00000000-0000-0000-0000-000000000000"),
        name("iam1", "eu-west-1", U.lower()),
        name("i-a1", "1eu"),
    ]
    invalid = [
        "", "krn", "é" * 257, "x" * 600,
        name("s" * 201, "r" * 100, U, "t" * 128),  # matches the pattern, one byte too long
        ":" + name(), name() + ":", "KRN" + name()[3:], " " + name(), "krn:CVL" + name()[7:],
        name("i\0am"), name() + "\n", name() + " ", "\n" + name(),
        *(name(service=s) for s in ["Iam", "1am", "iam-", "-iam", "i--am", "i-1a", "i_am", "iäm",
                                    ""]),
        *(name(region=r) for r in ["EU", "-eu", "eu-", "eu--west", "eu:west"]),
        *(name(org=o) for o in [U.replace("-", ""), "{" + U + "}", "abc", U.replace("-", "_", 1),
                                U[:-1], U + "0"]),
        name(resource_type="project", resource_id="")[:-1],
        f"krn:cvl:iam:::project{U}", name(resource_type="project/x"), name(resource_type=""),
        *(name(resource_type=t) for t in ["Project", "project-", "1project"]),
        *(name(resource_id=i) for i in ["", U.replace("-", ""), "{" + U + "}", U[:-1] + "g",
                                        U.replace("-", ":", 1)]),
    ]
    return valid + invalid


def broken_names(names: list[str], count: int, seed: int = 5) -> list[str]:
    """`count` of the names, each with one byte replaced, dropped or doubled at a random place:
    texts that break each rule near where it is judged."""
    rng = random.Random(seed)
    bytes_that_matter = [":", "/", "-", "a", "G", "A", "0", " ", "é"]
    broken = []
    for text in rng.sample(names, count):
        at = rng.randrange(len(text))
        change = rng.randrange(3)
        if change == 0:
            text = text[:at] + rng.choice(bytes_that_matter) + text[at + 1:]
        elif change == 1:
            text = text[:at] + text[at + 1:]
        else:
            text = text[:at] + text[at] + text[at:]
        broken.append(text)
    return broken


class Inputs:
    """The names in each engine's own form, made before any timing: a Polars frame, a DuckDB
    table in its own storage, and the pyarrow array itself."""

    def __init__(self, array: pa.Array):
        self.array = array
        self.frame = pl.DataFrame({"name": pl.from_arrow(array)})
        self.duckdb = duckdb.connect()
        self.duckdb.register("arrow_names", pa.table({"name": array}))
        self.duckdb.execute("CREATE TABLE names AS SELECT name FROM arrow_names")
        self.duckdb.unregister("arrow_names")


def within_limit() -> pl.Expr:
    return pl.col("name").str.len_bytes() <= MAX_NAME_BYTES


def polars_canonical(inputs: Inputs) -> pl.DataFrame:
    parts = pl.col("name").str.extract_groups(KRN_PATTERN)
    canonical = pl.concat_str([
        parts.struct.field("head"), parts.struct.field("org").str.to_lowercase(),
        parts.struct.field("path"), parts.struct.field("id").str.to_lowercase()])
    return inputs.frame.lazy().select(pl.when(within_limit()).then(canonical)).collect()


def polars_contains(inputs: Inputs) -> pl.DataFrame:
    return inputs.frame.lazy().select(
        within_limit() & pl.col("name").str.contains(KRN_PATTERN)).collect()


DUCKDB_QUERY = (f"SELECT strlen(name) <= {MAX_NAME_BYTES} "
                f"AND regexp_full_match(name, '{KRN_PATTERN}') FROM names")


def duckdb_full_match(inputs: Inputs) -> pa.Table:
    return inputs.duckdb.sql(DUCKDB_QUERY).to_arrow_table()


def pyarrow_match(inputs: Inputs) -> pa.Array:
    return pc.and_(pc.less_equal(pc.binary_length(inputs.array), MAX_NAME_BYTES),
                   pc.match_substring_regex(inputs.array, KRN_PATTERN))


# Each engine's expression of one function: what the column benchmark times against it.
CANONICALIZERS = {
    "Polars str.extract_groups, concat_str with to_lowercase of the UUIDs": polars_canonical,
}
MATCHERS = {
    "Polars str.contains": polars_contains,
    "DuckDB regexp_full_match": duckdb_full_match,
    "pyarrow.compute.match_substring_regex": pyarrow_match,
}


def as_list(result) -> list:
    if isinstance(result, pl.DataFrame):
        return result.to_series().to_list()
    if isinstance(result, pa.Table):
        return result.column(0).to_pylist()
    return result.to_pylist()


def canonical_or_none(text: str) -> str | None:
    try:
        return krn.krn_canonicalize(text)
    except ValueError:
        return None


def check_row_for_row(names: list[str]) -> int:
    """Holds every expression to the per-call function on the names, the edge names, a
    thousand of the names broken and a null: a canonicaliser gives the canonical text or null,
    a matcher true exactly where krn_error_kind gives "". Returns the number of rows checked."""
    rows = [*names, *edge_names(), *broken_names(names, 1000), None]
    canonical = [None if text is None else canonical_or_none(text) for text in rows]
    valid = [None if text is None else krn.krn_error_kind(text) == "" for text in rows]
    assert any(valid) and not all(valid)
    inputs = Inputs(pa.array(rows, type=pa.string()))
    for expected, expressions in [(canonical, CANONICALIZERS), (valid, MATCHERS)]:
        for what, expression in expressions.items():
            got = as_list(expression(inputs))
            wrong = [(row, rows[row], want, have)
                     for row, (want, have) in enumerate(zip(expected, got)) if want != have]
            assert len(got) == len(rows) and not wrong, (what, wrong[:5])
    return len(rows)
