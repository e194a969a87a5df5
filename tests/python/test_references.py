"""Entry points neither leak nor over-release references, on success and on
every failure path."""

from __future__ import annotations

import sys

import pyarrow as pa

import daderuvevedu as vc
from conftest import Entry, Layout, column


def test_calls_leave_reference_counts_unchanged(as_buffer):
    data = Layout([b"\x04\x00ab"], [Entry(0)], [column("a", 7, 0)]).bytes()
    buf = as_buffer(data)
    table = pa.table({"a": [1, 2, 3]})
    name = "".join(["na", "me"])  # a str object of its own
    bad = "".join(["x", "y"])
    struct = pa.StructArray.from_arrays([pa.array([1, 2])], names=["i"])
    ints = pa.array([1, 2])
    mutable = bytearray(data)
    view = memoryview(data)
    strided = memoryview(data)[::2]
    objects = [data, buf, table, name, bad, struct, ints, mutable, view, strided]

    calls = [
        lambda: vc.inspect(data),
        lambda: buf.inspect().blocks,
        lambda: vc.inspect([0, 1, bad]),
        lambda: vc.merge_vorn_buffers([buf, buf]),
        lambda: vc.merge_vorn_buffers([buf, data]),
        lambda: vc.col(name) > 1,
        lambda: (vc.col(name) > 1) & (vc.col(name) == bad),
        lambda: vc.col(name).between(lo=bad, hi=1),
        lambda: vc.compress(table, strategy=name),
        lambda: vc.compress(table, profile=bad),
        lambda: vc.compress(struct),
        lambda: vc.compress(ints),
        lambda: vc.compress(table),
        lambda: vc.decompress(data, predicate=bad),
        lambda: vc.decompress(data, column_name=name),
        lambda: vc.decompress(buf),
        lambda: vc.decompress(mutable),
        lambda: vc.decompress(view),
        lambda: vc.decompress(strided),
        lambda: vc.decompress(bad),
        lambda: vc.VornBatchReader([name], columns=[bad]),
        lambda: vc.write_vorn(data, name),
    ]
    for call in calls:  # warm up caches (imports, type objects)
        try:
            call()
        except Exception:
            pass
    before = [sys.getrefcount(o) for o in objects]
    for _ in range(50):
        for call in calls:
            try:
                call()
            except Exception:
                pass
    assert [sys.getrefcount(o) for o in objects] == before
