"""The module's public surface as its users see it: names, parameters and docstrings."""

MODULE_DOC = (
    "The extension module. Its name is provisional \u2014 it will be reconciled with the\n"
    "`corvalen-kernel-py` wrapper when the wheel-integration issue lands."
)

# name -> (parameter names, description shown as __doc__), in registration order.
FUNCTIONS = {
    "sum_as_string": (
        ("a", "b"),
        "Python-callable wrapper over [`corvalen_kernel::sum`], returning the result as a string\n"
        "(the canonical first binding of the binding layer: a real value crossing the "
        "foreign-function boundary).",
    ),
    "krn_canonicalize": (
        ("s",),
        "Parse `s` and return its canonical form, or raise `ValueError(kind)` on an invalid KRN.",
    ),
    "krn_error_kind": (
        ("s",),
        'Return the stable `KrnError::kind()` token for an invalid KRN, or `""` if `s` parses.',
    ),
    "krn_build": (
        ("service", "region", "org", "resource_type", "resource_id"),
        "Build a KRN from typed fields and return its canonical form, or raise `ValueError(kind)`.",
    ),
    "krn_service": (("s",), "Parse `s` and return its service field, or raise `ValueError(kind)`."),
    "krn_region": (("s",), "Parse `s` and return its region field, or raise `ValueError(kind)`."),
    "krn_org": (
        ("s",),
        'Parse `s` and return its org field (hyphenated UUID, or `""` if absent), or raise '
        "`ValueError(kind)`.",
    ),
    "krn_resource_type": (
        ("s",),
        "Parse `s` and return its resource-type field, or raise `ValueError(kind)`.",
    ),
    "krn_resource_id": (
        ("s",),
        "Parse `s` and return its resource-id field (hyphenated UUID), or raise `ValueError(kind)`.",
    ),
    "mint_uuid7": (
        ("unix_ms", "rand_hex"),
        "Mint a UUIDv7 from an injected millisecond timestamp and a 20-char lowercase hex string of\n"
        'entropy (raises `ValueError("bad-rand-hex")` if `rand_hex` is malformed, or\n'
        '`ValueError("bad-unix-ms")` if `unix_ms` is not finite/non-negative/integral).',
    ),
    "krn_cedar_entity_type": (
        ("s",),
        "Parse `s` and return its Cedar entity type (e.g. `Cvl::Iam::Project`), or raise "
        "`ValueError(kind)`.",
    ),
    "krn_cedar_entity_id": (
        ("s",),
        "Parse `s` and return its Cedar entity id, or raise `ValueError(kind)`.",
    ),
}

# The column module's functions: name -> description shown as __doc__, in registration order.
# Their parameters are the per-call function's, then the keyword-only errors='raise' and
# threads=None.
_ROWS_NOTE = (
    "\n\nNull rows stay null. An invalid row raises ValueError(token) with the note \"at row N\",\n"
    'or becomes a null row with errors="null".'
)
_COLUMN_DESCRIPTIONS = {
    "sum_as_string": "The decimal text of a + b for every row of two int64 columns, wrapping on "
                     "overflow.\n\nNull rows stay null.",
    "krn_canonicalize": "The canonical form of every KRN in the column `s`." + _ROWS_NOTE,
    "krn_error_kind": 'For every row of `s`: the `KrnError::kind()` token of an invalid KRN, or "" '
                      "if it parses.\n\nNull rows stay null; no row is invalid.",
    "krn_build": "Build a KRN from the typed fields of every row of five columns and give its "
                 "canonical form.\nA null in any of the five columns gives a null row. An invalid "
                 'row raises\nValueError(token) with the note "at row N", or becomes a null row '
                 'with errors="null".',
    "krn_service": "The service field of every KRN in the column `s`." + _ROWS_NOTE,
    "krn_region": "The region field of every KRN in the column `s`." + _ROWS_NOTE,
    "krn_org": 'The org field (hyphenated UUID, or "" if absent) of every KRN in the column `s`.'
               + _ROWS_NOTE,
    "krn_resource_type": "The resource-type field of every KRN in the column `s`." + _ROWS_NOTE,
    "krn_resource_id": "The resource-id field (hyphenated UUID) of every KRN in the column `s`."
                       + _ROWS_NOTE,
    "mint_uuid7": "A UUIDv7 for every row, from a millisecond timestamp column (int64 or float64, "
                  "or one\nnumber for every row) and a column of 20-char lowercase hex entropy."
                  + _ROWS_NOTE,
    "krn_cedar_entity_type": "The Cedar entity type (e.g. `Cvl::Iam::Project`) of every KRN in the "
                             "column `s`." + _ROWS_NOTE,
    "krn_cedar_entity_id": "The Cedar entity id of every KRN in the column `s`." + _ROWS_NOTE,
}
# Every column docstring ends with what `threads` does.
THREADS_NOTE = ("\n\nLarge inputs are split over threads; threads=N uses at most N, threads=1 only "
                "the\ncaller's.")
COLUMN_FUNCTIONS = {name: text + THREADS_NOTE for name, text in _COLUMN_DESCRIPTIONS.items()}

# The functions whose single parameter is the text `s`.
TEXT_FUNCTIONS = [name for name, (params, _) in FUNCTIONS.items() if params == ("s",)]

# A valid name with mixed-case UUIDs, and its canonical form.
TYPICAL_KRN = (
    "krn:cvl:object-store:eu-west-1:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0:"
    "bucket/01234567-89aB-CdEf-FeDc-bA9876543210"
)
TYPICAL_CANONICAL = (
    "krn:cvl:object-store:eu-west-1:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0:"
    "bucket/01234567-89ab-cdef-fedc-ba9876543210"
)
