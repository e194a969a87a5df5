"""Read speed: DadeRuvevedu against Feather (lz4) and Parquet (zstd).

Each reader is timed the way a user sees it: the wall time of the whole
Python call, best of --repeat runs, on the same table. Every run starts in a
fresh process so the thread count is fixed before anything is imported:

* "1": the process is pinned to one CPU (os.sched_setaffinity) before
  pyarrow or the module is imported, so both thread pools get one worker, and
  pyarrow's CPU and I/O pools are set to one thread.
* "all": every CPU the process may use.

    python bench/read_speed.py [--table lineitem|flights|comments|pylines|all]
                               [--threads 1,all] [--profile speed] [--repeat 7]
                               [--columns] [--rows N]

--rows N reads only the first N rows of each table (a text column the size
of one String block, say). --columns also times each column compressed on
its own (DadeRuvevedu only), to show where the read time goes.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys


def child(args: argparse.Namespace) -> None:
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import pinning  # noqa: E402

    pinning.pin(args.threads)

    import io
    import time

    import pyarrow as pa
    import pyarrow.feather as feather
    import pyarrow.parquet as pq

    import datasets  # noqa: E402

    import daderuvevedu as vc  # noqa: E402

    def best(fn):
        fn()  # warm: first-touch of the pools and the allocator
        t = float("inf")
        for _ in range(args.repeat):
            t0 = time.perf_counter()
            fn()
            t = min(t, time.perf_counter() - t0)
        return t

    table = datasets.TABLES[args.table]()
    if args.rows:
        table = table.slice(0, args.rows).combine_chunks()
    raw = table.nbytes
    buf = vc.compress(table, profile=args.profile)
    back = vc.decompress(buf)
    if back.num_rows != table.num_rows or back.column_names != table.column_names:
        raise SystemExit(f"{args.table}: round trip changed the shape")

    sink = io.BytesIO()
    feather.write_feather(table, sink, compression="lz4")
    fea = sink.getvalue()
    sink = io.BytesIO()
    pq.write_table(table, sink, compression="zstd")
    par = sink.getvalue()

    ours = best(lambda: vc.decompress(buf))
    t_fea = best(lambda: feather.read_table(pa.BufferReader(fea)))
    t_par = best(lambda: pq.read_table(pa.BufferReader(par)))
    mb = raw / 1e6
    print(f"{args.table:<9} {args.profile:<8} threads={args.threads:<4} "
          f"ours {ours * 1e3:7.1f} ms {mb / ours:7.0f} MB/s | "
          f"feather-lz4 {t_fea * 1e3:7.1f} ms ({t_fea / ours:4.2f}x) | "
          f"parquet-zstd {t_par * 1e3:7.1f} ms ({t_par / ours:4.2f}x)", flush=True)

    if args.columns:
        for name in table.column_names:
            one = table.select([name])
            cbuf = vc.compress(one, profile=args.profile)
            t = best(lambda: vc.decompress(cbuf))
            col_mb = one.nbytes / 1e6
            print(f"    {name:<18} {str(one.schema.field(name).type):<16} {t * 1e3:7.2f} ms "
                  f"{col_mb / t:7.0f} MB/s  ratio {one.nbytes / len(cbuf):5.2f}", flush=True)
    pinning.leave()


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--table", default="all")
    ap.add_argument("--threads", default="1,all")
    ap.add_argument("--profile", default="speed", help="comma-separated profiles to read back")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--columns", action="store_true")
    ap.add_argument("--rows", type=int, default=0, help="read only the first ROWS rows of each table")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args)
        return
    tables = ["lineitem", "flights"] if args.table == "all" else args.table.split(",")
    for table in tables:
        for profile in args.profile.split(","):
            for threads in args.threads.split(","):
                cmd = [sys.executable, __file__, "--child", "--table", table, "--threads", threads,
                       "--profile", profile, "--repeat", str(args.repeat), "--rows", str(args.rows)]
                cmd += ["--columns"] if args.columns else []
                subprocess.run(cmd, check=True)


if __name__ == "__main__":
    main()
