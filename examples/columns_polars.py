"""Derives columns from a Polars frame of resource names with the krn namespace of
corvalen_columns.polars, inside a lazy query, and prints them."""

import polars as pl

import corvalen_columns.polars  # noqa: F401 - registers the krn namespace

frame = pl.DataFrame({"name": [
    "krn:cvl:object-store:eu-west-1::bucket/01234567-89AB-CDEF-FEDC-BA9876543210",
    "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    "krn:cvl:iam:EU::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    None,
]})


# Invalid names give nulls with errors="null"; krn_error_kind says why.
result = frame.lazy().select(
    pl.col("name").krn.canonicalize(errors="null").alias("canonical"),
    pl.col("name").krn.cedar_entity_type(errors="null").alias("cedar_type"),
    pl.col("name").krn.error_kind().alias("error"),
).collect()

with pl.Config(fmt_str_lengths=80, tbl_width_chars=140):
    print(result)
