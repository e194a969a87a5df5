"""The main job: compress a real table end to end and compare.

Compresses TPC-H lineitem (tpchgen-cli, scale 1 by default: 6,001,215 rows),
decompresses it, checks that every value came back, and prints size, ratio
and speed next to pyarrow's Parquet and Feather writers on the same table.

    python bench/main_job.py [--table lineitem|flights] [--scale 1] [--profiles speed,archive]
"""

from __future__ import annotations

import argparse
import io
import sys
import time
from pathlib import Path

import pyarrow as pa
import pyarrow.feather as feather
import pyarrow.parquet as pq

sys.path.insert(0, str(Path(__file__).resolve().parent))
import datasets  # noqa: E402

import daderuvevedu as vc  # noqa: E402


def comparable(col: pa.ChunkedArray) -> pa.ChunkedArray:
    """Decimal128 comes back as (38, 10) with the same numbers, and time
    zones are not kept: compare decimals by value at scale 10 (the cast is
    exact or fails) and timestamps without their zone."""
    t = col.type
    if pa.types.is_decimal128(t):
        return col.cast(pa.decimal128(38, 10))
    if pa.types.is_timestamp(t) and t.tz is not None:
        return col.cast(pa.timestamp(t.unit))
    return col


def check_round_trip(original: pa.Table, back: pa.Table) -> None:
    if back.num_rows != original.num_rows or back.column_names != original.column_names:
        raise SystemExit(f"round trip changed the shape: {back.shape} vs {original.shape}")
    for name in original.column_names:
        a = comparable(original.column(name)).combine_chunks()
        b = comparable(back.column(name)).combine_chunks()
        if not a.equals(b.cast(a.type)):
            raise SystemExit(f"round trip changed column {name}")


def timed(fn, repeat: int = 1):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return result, best


def row(name, size, raw, t_write, t_read):
    mb = raw / 1e6
    print(f"  {name:<24} {size / 1e6:>9.1f} MB  ratio {raw / size:>6.2f}   "
          f"write {mb / t_write:>7.0f} MB/s   read {mb / t_read:>7.0f} MB/s", flush=True)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", default="lineitem", choices=sorted(datasets.TABLES))
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--profiles", default="speed,archive")
    ap.add_argument("--repeat", type=int, default=1)
    args = ap.parse_args()

    print(f"loading {args.table} ...", flush=True)
    table = datasets.lineitem(args.scale) if args.table == "lineitem" else datasets.flights()
    raw = table.nbytes
    print(f"{args.table}: {table.num_rows:,} rows, {table.num_columns} columns, "
          f"{raw / 1e6:.1f} MB in Arrow memory", flush=True)

    print("DadeRuvevedu:", flush=True)
    for profile in args.profiles.split(","):
        buf, t_c = timed(lambda: vc.compress(table, profile=profile), args.repeat)
        back, t_d = timed(lambda: vc.decompress(buf), args.repeat)
        check_round_trip(table, back)
        row(f"profile={profile}", len(buf), raw, t_c, t_d)

    print("pyarrow (same table):", flush=True)
    for codec in ("zstd", "snappy"):
        sink = io.BytesIO()
        _, t_w = timed(lambda: (sink.seek(0), sink.truncate(), pq.write_table(table, sink, compression=codec)),
                       args.repeat)
        data = sink.getvalue()
        _, t_r = timed(lambda: pq.read_table(pa.BufferReader(data)), args.repeat)
        row(f"parquet {codec}", len(data), raw, t_w, t_r)
    for codec in ("lz4", "zstd"):
        sink = io.BytesIO()
        _, t_w = timed(lambda: (sink.seek(0), sink.truncate(), feather.write_feather(table, sink, compression=codec)),
                       args.repeat)
        data = sink.getvalue()
        _, t_r = timed(lambda: feather.read_table(pa.BufferReader(data)), args.repeat)
        row(f"feather {codec}", len(data), raw, t_w, t_r)
    print("round trip checked: every value came back", flush=True)


if __name__ == "__main__":
    main()
