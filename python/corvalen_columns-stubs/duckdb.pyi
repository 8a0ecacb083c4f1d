# Types of the DuckDB integration.
import duckdb  # type: ignore[import-not-found, import-untyped, unused-ignore]

__all__ = ["register", "names"]

def names() -> list[str]: ...
def register(connection: duckdb.DuckDBPyConnection | None = None) -> duckdb.DuckDBPyConnection: ...
