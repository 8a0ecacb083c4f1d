# Types of the Spark integration.
from typing import Any

__all__ = ["register"]

def register(spark: Any) -> dict[str, Any]: ...
