"""Table scan speed: a VornTable of 100 files against direct file reads and
a Parquet dataset of the same rows.

TPC-H lineitem (scale 1 by default) is cut into 100 slices of equal size.
Each slice is compressed and appended to a VornTable whose schema declares
every column as it is stored, and also written as one Parquet (zstd) file.
Three readers take every row of the 100 files:

* scan:              ``for t in table.scan()``
* decompress_file:   ``vc.decompress_file(p)`` for every live file
* pyarrow.dataset:   ``ds.dataset(dir, format="parquet").to_table()``

Timing: the best wall time of --repeat runs, each right after an untimed
run of the same reader (the three readers take turns), in a fresh process
pinned to one CPU ("1") or using every CPU ("all").

    python bench/table_scan.py [--scale 1] [--files 100] [--threads 1,all] [--repeat 5]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile


# Arrow types of the stored columns to the schema's type names.
def dtype_name(t) -> str:
    import pyarrow as pa

    simple = {pa.uint8(): "uint8", pa.uint16(): "uint16", pa.uint32(): "uint32", pa.uint64(): "uint64",
              pa.int8(): "int8", pa.int16(): "int16", pa.int32(): "int32", pa.int64(): "int64",
              pa.float32(): "float32", pa.float64(): "float64", pa.bool_(): "boolean", pa.date32(): "date32",
              pa.date64(): "date64", pa.string(): "utf8", pa.binary(): "binary"}
    if t in simple:
        return simple[t]
    if pa.types.is_decimal128(t):
        return "decimal128"
    if pa.types.is_timestamp(t):
        return {"s": "timestamp_second", "ms": "timestamp_millis", "us": "timestamp_micros",
                "ns": "timestamp_nanos"}[t.unit]
    raise SystemExit(f"no schema type for {t}")


def child(args: argparse.Namespace) -> None:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pinning  # noqa: E402

    pinning.pin(args.threads)

    import time

    import pyarrow as pa
    import pyarrow.dataset as ds
    import pyarrow.parquet as pq

    import datasets  # noqa: E402

    import daderuvevedu as vc  # noqa: E402

    def best(*fns):
        """The best time of each reader, the readers taking turns so that a
        busy moment of the machine does not fall on one of them only. Each
        timed run follows an untimed run of the same reader: the first reader
        after another one's large result is freed pays for fresh pages (about
        1.8 times the time on one thread), whichever reader it is."""
        times = [float("inf")] * len(fns)
        for _ in range(args.repeat):
            for i, fn in enumerate(fns):
                fn()
                t0 = time.perf_counter()
                fn()
                times[i] = min(times[i], time.perf_counter() - t0)
        return times

    table = datasets.lineitem(args.scale)
    step = -(-table.num_rows // args.files)
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "lineitem.vorntable")
        pdir = os.path.join(tmp, "parquet")
        os.mkdir(pdir)
        vt = vc.VornTable(root)
        vt.evolve_schema(vc.TableSchema([vc.SchemaField(i + 1, f.name, dtype_name(f.type), nullable=False)
                                         for i, f in enumerate(table.schema)]))
        for i in range(args.files):
            part = table.slice(i * step, step)
            vt.append(vc.compress(part))
            pq.write_table(part, os.path.join(pdir, f"part-{i:04}.parquet"), compression="zstd")
        files = vt.live_files()

        scanned = [t for t in vt.scan()]
        rows = sum(t.num_rows for t in scanned)
        direct = [vc.decompress_file(p) for p in files]
        if rows != table.num_rows or any(not a.equals(b) for a, b in zip(scanned, direct)):
            raise SystemExit("the scan and the direct reads disagree")
        del scanned, direct

        raw = table.nbytes / 1e6
        dataset = ds.dataset(pdir, format="parquet")
        t_scan, t_file, t_ds = best(lambda: [t for t in vt.scan()], lambda: [vc.decompress_file(p) for p in files],
                                    lambda: dataset.to_table())
        print(f"lineitem sf{args.scale:g} in {args.files} files, threads={args.threads:<4} "
              f"scan {t_scan * 1e3:7.1f} ms {raw / t_scan:6.0f} MB/s | "
              f"decompress_file {t_file * 1e3:7.1f} ms (scan/direct {t_scan / t_file:4.2f}) | "
              f"pyarrow.dataset parquet-zstd {t_ds * 1e3:7.1f} ms ({t_ds / t_scan:4.2f}x scan)", flush=True)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--threads", default="1,all")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args)
        return
    for threads in args.threads.split(","):
        subprocess.run([sys.executable, __file__, "--child", "--scale", f"{args.scale:g}", "--files",
                        str(args.files), "--threads", threads, "--repeat", str(args.repeat)], check=True)


if __name__ == "__main__":
    main()
