"""Derives columns from a Polars frame of resource names with corvalen_columns, inside a lazy
query, and prints them."""

import polars as pl

import corvalen_columns as cc

frame = pl.DataFrame({"name": [
    "krn:cvl:object-store:eu-west-1::bucket/01234567-89AB-CDEF-FEDC-BA9876543210",
    "krn:cvl:iam:::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    "krn:cvl:iam:EU::project/9b2c7c1e-5a43-4e5f-8f0a-3c1d2b4e6f70",
    None,
]})


def column(function):
    """map_batches hands over a whole Series at a time; invalid names give nulls."""
    return pl.col("name").map_batches(lambda names: pl.Series(function(names, errors="null")),
                                      return_dtype=pl.String, is_elementwise=True)


result = frame.lazy().select(
    column(cc.krn_canonicalize).alias("canonical"),
    column(cc.krn_cedar_entity_type).alias("cedar_type"),
    column(cc.krn_error_kind).alias("error"),
).collect()

with pl.Config(fmt_str_lengths=80, tbl_width_chars=140):
    print(result)
