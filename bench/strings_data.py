"""String columns of the real tables, as files the string benchmark reads.

Writes one file per column (and pylines.line, the lines of the Python
standard library's sources) under data/strings (or $DADERUVEVEDU_DATA/strings):
the rows back to back, each as a u32 little-endian length and its bytes.

    python bench/strings_data.py [--scale 1] [--rows 1000000]

Then: build/release/bench/strings_benchmark (it reads the same directory;
set DADERUVEVEDU_STRINGS to point elsewhere).
"""

from __future__ import annotations

import argparse
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import datasets  # noqa: E402

COLUMNS = {
    "lineitem": ["l_comment", "l_shipinstruct", "l_shipmode"],
    "flights": ["carrier", "tailnum", "origin"],
    "pylines": ["line"],
}


def write_column(path: Path, values) -> int:
    with path.open("wb") as f:
        for v in values:
            b = v.encode() if isinstance(v, str) else bytes(v)
            f.write(struct.pack("<I", len(b)))
            f.write(b)
    return path.stat().st_size


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--rows", type=int, default=1_000_000, help="leading rows of lineitem to keep")
    args = ap.parse_args()
    out = datasets.DATA / "strings"
    out.mkdir(parents=True, exist_ok=True)
    tables = {
        "lineitem": datasets.lineitem(args.scale).slice(0, args.rows),
        "flights": datasets.flights(),
        "pylines": datasets.pylines(),
    }
    for table, columns in COLUMNS.items():
        for name in columns:
            values = tables[table].column(name).to_pylist()
            size = write_column(out / f"{table}.{name}", values)
            print(f"{table}.{name}: {len(values)} rows, {size} bytes")


if __name__ == "__main__":
    main()
