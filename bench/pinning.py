"""One CPU or all of them for a benchmark's child process.

Call `pin` first thing in the child, before pyarrow or daderuvevedu start
any thread: with threads "1" the process keeps only its lowest CPU and
pyarrow's pools one thread each."""

from __future__ import annotations

import os
import sys


def pin(threads: str) -> None:
    if threads != "1":
        return
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    import pyarrow as pa

    pa.set_cpu_count(1)
    pa.set_io_thread_count(1)


def leave() -> None:
    """Ends the child at once, its output flushed, without interpreter
    teardown: pyarrow can abort there ("terminate called without an active
    exception") when the last reference to a Parquet read's Python buffer
    goes on one of its I/O threads, which it does in about one pinned run
    out of three after `pq.read_table(pa.BufferReader(...))`."""
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)
