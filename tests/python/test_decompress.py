"""decompress() and VornWriter through the core."""

from __future__ import annotations

import numpy as np
import pyarrow as pa
import pytest

import daderuvevedu as vc
from conftest import footer, same_data

TABLE = pa.table({"id": pa.array(range(1000), pa.int64()), "s": [f"s{i % 7}" for i in range(1000)]})


class Bytes(bytes):
    pass


# (name, the bytes of a buffer -> an object holding them)
SOURCES = [
    ("bytes", lambda d: d),
    ("bytes subclass", Bytes),
    ("bytearray", bytearray),
    ("memoryview", memoryview),
    ("memoryview of a slice", lambda d: memoryview(b"xyz" + d)[3:]),
    ("numpy uint8 array", lambda d: np.frombuffer(d, np.uint8)),
    ("numpy array of other items", lambda d: np.frombuffer(d + bytes(-len(d) % 8), np.int64)),
    ("pyarrow.Buffer", pa.py_buffer),
]


@pytest.mark.parametrize("source", [c[1] for c in SOURCES], ids=[c[0] for c in SOURCES])
def test_decompress_sources(source):
    buf = vc.compress(TABLE)
    for given in (buf, source(buf.to_bytes())):
        back = vc.decompress(given)
        assert same_data(back, TABLE) and len(back.to_batches()) == 1
    assert same_data(buf.decompress(), TABLE)


def test_buffers_are_let_go_when_the_call_returns():
    # An export still held would keep the bytearray from being resized.
    data = bytearray(vc.compress(TABLE).to_bytes())
    assert same_data(vc.decompress(data), TABLE)
    data.extend(b"x")
    with pytest.raises(RuntimeError):
        vc.decompress(data)  # bytes after the footer
    data.clear()


# (name, object, error kind, text)
NOT_READABLE = [
    ("strided memoryview", memoryview(bytes(64))[::2], ValueError,
     "a non-contiguous buffer cannot be read in place: pass a contiguous copy, such as bytes(buf)"),
    ("strided numpy array", np.zeros(64, np.uint8)[::2], ValueError,
     "a non-contiguous buffer cannot be read in place: pass a contiguous copy, such as bytes(buf)"),
    ("str", "abc", TypeError, "expected VornBuffer or bytes-like object"),
    ("list of ints", [0, 1, 2], TypeError, "expected VornBuffer or bytes-like object"),
    ("None", None, TypeError, "expected VornBuffer or bytes-like object"),
]


@pytest.mark.parametrize("obj,kind,text", [c[1:] for c in NOT_READABLE], ids=[c[0] for c in NOT_READABLE])
def test_objects_decompress_cannot_read(obj, kind, text):
    with pytest.raises(kind) as info:
        vc.decompress(obj)
    assert type(info.value) is kind and str(info.value) == text


@pytest.mark.parametrize("column_name", [None, "x"])
def test_empty_results_keep_their_schema(column_name):
    kwargs = {} if column_name is None else {"column_name": column_name}
    # A buffer without columns: the placeholder, named after column_name.
    name = column_name or "value"
    assert same_data(vc.decompress(footer([]), **kwargs), pa.table({name: pa.array([], pa.uint64())}))
    # A buffer with columns: no rows of its own columns.
    buf = vc.compress(TABLE)
    expected = TABLE.slice(0, 0)
    assert same_data(vc.decompress(buf, predicate=vc.col("id") > 10**9, **kwargs), expected)
    assert same_data(buf.decompress(vc.col("id") < -(2**127), **kwargs), expected)
    # A predicate that admits one block returns every column in full.
    assert same_data(vc.decompress(buf, predicate=vc.col("any") == 999), TABLE)


def test_core_errors_are_runtime_errors():
    with pytest.raises(RuntimeError, match="^invalid vorn file: file too small for vorn footer$"):
        vc.decompress(b"")


def test_writer_keeps_its_cache():
    writer = vc.VornWriter()
    assert repr(writer) == "VornWriter(profile=Archive, cached_dicts=0)"
    table = pa.table({"s": [f"a fairly repetitive string value {i % 50}" for i in range(20_000)]})
    buf = writer.compress(table)
    assert same_data(vc.decompress(buf), table)
    # The dictionary trained for the column stays with the writer object.
    assert writer.dict_count > 0
    assert repr(writer) == f"VornWriter(profile=Archive, cached_dicts={writer.dict_count})"
    assert same_data(vc.decompress(writer.compress(table)), table)
    writer.clear_cache()
    assert writer.dict_count == 0
    assert repr(vc.VornWriter("speed", True)) == "VornWriter(profile=Speed, cached_dicts=0)"


@pytest.mark.parametrize("profile", ["archive", "brotli"])
def test_a_reused_writer_keeps_the_dictionary_of_a_columns_first_batch(profile):
    # What help(vc.VornWriter) says: a later batch of other data is stored
    # with the first batch's dictionary, larger than a new writer stores it,
    # until clear_cache().
    varied = pa.table({"s": [f"{i * 7919 % 100003:06d} varied text {i % 13}" for i in range(30_000)]})
    repeated = pa.table({"s": ["alpha", "beta", "gamma", "delta"] * 20_000})
    fresh = len(vc.VornWriter(profile).compress(repeated))
    writer = vc.VornWriter(profile)
    writer.compress(varied)
    assert writer.dict_count == 1
    reused = writer.compress(repeated)
    assert len(reused) > 2 * fresh
    assert same_data(vc.decompress(reused), repeated)
    writer.clear_cache()
    assert len(writer.compress(repeated)) == fresh
    assert "clear_cache()" in vc.VornWriter.__doc__


@pytest.mark.parametrize("strategy", ["auto", "rle", "delta", "dict", "bitslab", "lz4"])
def test_forced_strategies_round_trip(strategy):
    table = pa.table({"v": pa.array([i // 10 for i in range(10_000)], pa.int64())})
    buf = vc.compress(table, strategy=strategy)
    assert same_data(vc.decompress(buf), table)
    names = {b.strategy for b in vc.inspect(buf).blocks}
    if strategy != "auto":
        assert names == {{"rle": "Rle", "delta": "DeltaDelta", "dict": "Dictionary", "bitslab": "BitSlab",
                          "lz4": "SimdLz4"}[strategy]}


def test_inspect_of_a_string_block():
    info = vc.inspect(vc.compress(pa.table({"s": ["a", "b"]})))
    (block,) = info.blocks
    assert (block.z_min, block.z_max, block.strategy) == (0, 2**128 - 1, "SimdLz4")
    assert vc.inspect(list(vc.compress(TABLE).to_bytes())).num_blocks == vc.compress(TABLE).inspect().num_blocks
