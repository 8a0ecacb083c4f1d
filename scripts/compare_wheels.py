"""Fails unless two wheels hold the same file names (their build paths and timestamps may differ)."""

import sys
import zipfile


def names(path):
    with zipfile.ZipFile(path) as wheel:
        return sorted(name for name in wheel.namelist() if not name.endswith("/RECORD"))


first, second = sys.argv[1:3]
if names(first) != names(second):
    print(f"{first} and {second} differ:\n  {names(first)}\n  {names(second)}")
    sys.exit(1)
print(f"the wheel from the sdist and the wheel from the tree hold the same {len(names(first))} files")
