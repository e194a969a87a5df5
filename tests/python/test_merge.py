"""merge_vorn_buffers: blocks copied in order under one new footer."""

from __future__ import annotations

import json
import struct

import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import daderuvevedu as vc
from conftest import ENTRY_SIZE, Entry, Layout, column, same_data, simple_buffer


def trailer(data: bytes):
    json_len, num_blocks, footer_len, magic = struct.unpack("<IIII", data[-16:])
    return json_len, num_blocks, footer_len, magic


def column_list(data: bytes):
    json_len, n, footer_len, _ = trailer(data)
    start = len(data) - footer_len + ENTRY_SIZE * n
    return json.loads(data[start:start + json_len]) if json_len else None


def footer_start(data: bytes) -> int:
    return len(data) - trailer(data)[2]


COLS = [column("id", 7, 0), column("s", 32, 1)]


def test_one_buffer_is_copied_unparsed(as_buffer):
    junk = as_buffer(b"not a buffer at all")
    merged = vc.merge_vorn_buffers([junk])
    assert merged is not junk
    assert merged.to_bytes() == b"not a buffer at all"


def test_blocks_follow_in_input_order(as_buffer):
    a = simple_buffer([b"\x04\x00aaa", b"\x06\x00ss"], COLS, z_min=1, z_max=9, row_count=4, u64_only=True)
    b = simple_buffer([b"\x04\x00bbbb", b"\x06\x00tt"], COLS, z_min=2, z_max=8, row_count=5)
    merged = vc.merge_vorn_buffers((as_buffer(a), as_buffer(b))).to_bytes()  # any sequence
    info, ia, ib = vc.inspect(merged), vc.inspect(a), vc.inspect(b)
    assert info.num_blocks == ia.num_blocks + ib.num_blocks == 4
    # The second input's blocks start where the first input's footer began.
    assert [x.offset for x in info.blocks] == [0, 5, footer_start(a), footer_start(a) + 6]
    assert merged[:footer_start(merged)] == a[:footer_start(a)] + b[:footer_start(b)]
    # Everything but the offset is copied: compare the raw entries.
    entries = lambda d: [d[footer_start(d) + ENTRY_SIZE * i + 8:footer_start(d) + ENTRY_SIZE * (i + 1)]
                         for i in range(trailer(d)[1])]
    assert entries(merged) == entries(a) + entries(b)
    assert column_list(merged) == COLS


def test_buffers_without_column_list(as_buffer):
    a = simple_buffer([b"\x04\x00a1", b"\x04\x00a2"])
    b = simple_buffer([b"\x04\x00b"])
    merged = vc.merge_vorn_buffers([as_buffer(a), as_buffer(b), as_buffer(a)]).to_bytes()
    assert trailer(merged)[0] == 0  # json_len
    assert column_list(merged) is None
    # Each input gives exactly its block bytes: its last block ends
    # 61 x entries + 16 bytes before its end.
    assert footer_start(a) == len(a) - (ENTRY_SIZE * 2 + 16)
    assert merged[:footer_start(merged)] == b"\x04\x00a1\x04\x00a2" + b"\x04\x00b" + b"\x04\x00a1\x04\x00a2"


def test_entries_that_share_a_block_share_its_copy(as_buffer):
    # Three members of a cross-column group share one offset, and keep
    # sharing one copy of the block, at one new offset per input.
    group = b"\x06\x0eGROUP"
    layout = Layout([b"\x04\x00id", group],
                    [Entry(0, column_id=0), Entry(4, column_id=1, dtype_tag=32),
                     Entry(4, column_id=2, dtype_tag=32), Entry(4, column_id=3, dtype_tag=32)],
                    [column("id", 7, 0), column("a", 32, 1), column("b", 32, 2), column("c", 32, 3)])
    data = layout.bytes()
    merged = vc.merge_vorn_buffers([as_buffer(data), as_buffer(data)]).to_bytes()
    assert [b.offset for b in vc.inspect(merged).blocks] == [0, 4, 4, 4, 11, 15, 15, 15]
    assert merged[:footer_start(merged)] == (b"\x04\x00id" + group) * 2


def test_order_of_top_level_descriptors_does_not_matter(as_buffer):
    # A chunk that grouped its string columns lists them last.
    a = simple_buffer([b"\x04\x00x", b"\x06\x00y", b"\x04\x00z"],
                      [column("id", 7, 0), column("s", 32, 1), column("n", 5, 2)])
    b = simple_buffer([b"\x04\x00x", b"\x06\x00y", b"\x04\x00z"],
                      [column("id", 7, 0), column("n", 5, 2), column("s", 32, 1)])
    merged = vc.merge_vorn_buffers([as_buffer(a), as_buffer(b)]).to_bytes()
    assert [c["name"] for c in column_list(merged)] == ["id", "s", "n"]  # the first input's list


NESTED = column("st", 64, 65535, [column("x", 7, 1), column("y", 32, 2)])
NESTED_SWAPPED = column("st", 64, 65535, [column("y", 32, 2), column("x", 7, 1)])

MISMATCHES = [
    ("other name", COLS, [column("id", 7, 0), column("t", 32, 1)], "buffer 2 has no column 's', which buffer 0 has"),
    ("other type", COLS, [column("id", 6, 0), column("s", 32, 1)],
     "column 'id' is int64 in buffer 0 and int32 in buffer 2"),
    ("other place", COLS, [column("id", 7, 1), column("s", 32, 0)],
     "column 'id' is at index 0 in buffer 0 and at index 1 in buffer 2"),
    ("extra column", COLS, COLS + [column("z", 4, 2)], "buffer 2 has a column 'z', which buffer 0 has not"),
    ("other tree shape", [column("id", 7, 0), NESTED], [column("id", 7, 0), NESTED_SWAPPED],
     "column 'st' is struct<x: int64, y: string> in buffer 0 and struct<y: string, x: int64> in buffer 2"),
    ("tree next to none", COLS, None, "buffer 2 has no column tree and buffer 0 has one"),
    ("none next to tree", None, COLS, "buffer 2 has a column tree and buffer 0 has none"),
]


@pytest.mark.parametrize("first,second,text", [m[1:] for m in MISMATCHES], ids=[m[0] for m in MISMATCHES])
def test_buffers_that_describe_other_columns_are_refused(as_buffer, first, second, text):
    a = simple_buffer([b"\x04\x00x", b"\x06\x00y"], first)
    b = simple_buffer([b"\x04\x00x", b"\x06\x00y"], second)
    with pytest.raises(ValueError) as info:
        vc.merge_vorn_buffers([as_buffer(a), as_buffer(a), as_buffer(b)])
    assert str(info.value) == f"cannot merge: {text}"


def one_block_at(offset: int) -> bytes:
    """Four payload bytes, then one entry claiming `offset` (length 81)."""
    return Layout([b"\x04\x00ab"], [Entry(offset)]).bytes()


@pytest.mark.parametrize(
    "offset,message",
    [
        (4, "invalid vorn file: block 0 offset 4 of buffer 1 is not before its footer, which starts at 4"),
        (50, "invalid vorn file: block 0 offset 50 of buffer 1 is not before its footer, which starts at 4"),
        (81, "invalid vorn file: block 0 offset 81 exceeds file length 81"),
        (2**64 - 1, "invalid vorn file: block 0 offset 18446744073709551615 exceeds file length 81"),
    ],
    ids=["zero-length block at the footer start", "inside the footer", "at the end", "far beyond"],
)
def test_offsets_must_lie_before_the_footer(as_buffer, offset, message):
    good = as_buffer(one_block_at(0))
    with pytest.raises(RuntimeError) as info:
        vc.merge_vorn_buffers([good, as_buffer(one_block_at(offset))])
    assert str(info.value) == message


def test_first_failing_input_decides(as_buffer):
    good = as_buffer(one_block_at(0))
    with pytest.raises(RuntimeError) as info:
        vc.merge_vorn_buffers([good, as_buffer(b"short"), as_buffer(one_block_at(99))])
    assert str(info.value) == "invalid vorn file: file too small for vorn footer"


def test_merged_chunks_decode_to_the_rows_in_order():
    table = pa.table({"id": pa.array(range(1000), pa.int64()), "name": [f"n{i % 17}" for i in range(1000)]})
    a = vc.compress(table.slice(0, 600))
    b = vc.compress(table.slice(600))
    merged = vc.merge_vorn_buffers([a, b])
    assert vc.inspect(merged).num_blocks == vc.inspect(a).num_blocks + vc.inspect(b).num_blocks
    assert same_data(vc.decompress(merged), table)
    twice = vc.decompress(vc.merge_vorn_buffers([a, a]))
    assert twice.column("id").to_pylist() == list(range(600)) * 2


def test_merged_cross_column_groups_decode():
    n = 5000
    table = pa.table({f"s{k}": [f"value {k} {i % 13}" for i in range(n)] for k in range(3)})
    buf = vc.compress(table, profile="archive")
    merged = vc.merge_vorn_buffers([buf, buf])
    assert same_data(vc.decompress(merged), pa.concat_tables([vc.decompress(buf)] * 2).combine_chunks())



# Three string columns that the writer compresses as one cross-column group
# (in chunks of 1,500 rows or more; a chunk of 500 rows is too small to be
# grouped), and an integer column between them: a grouped chunk lists the
# group's columns last, an ungrouped one in table order.
ROWS = 3000
CHUNKED = pa.table({
    "s0": [f"a longer value 0 {i % 1000} xyz" for i in range(ROWS)],
    "id": pa.array(range(ROWS), pa.int64()),
    "s1": [f"a longer value 1 {i % 1000} xyz" for i in range(ROWS)],
    "s2": [f"a longer value 2 {i % 1000} xyz" for i in range(ROWS)],
})
SLICES = {"whole": (0, ROWS), "small": (0, 500), "rest": (500, ROWS), "half1": (0, 1500), "half2": (1500, ROWS)}
BLOCKLESS = {"empty": None, "empty other": [column("other", 7, 0)]}  # without entries: column lists


@pytest.fixture(scope="module")
def chunks():
    return {name: vc.compress(CHUNKED.slice(lo, hi - lo)) for name, (lo, hi) in SLICES.items()}


def grouped_entries(buf) -> int:
    """Footer entries that share their offset with an earlier entry."""
    offsets = [b.offset for b in vc.inspect(buf).blocks]
    return len(offsets) - len(set(offsets))


def test_the_chunks_are_grouped_as_the_cases_say(chunks):
    assert {name: grouped_entries(buf) for name, buf in chunks.items()} == {
        "whole": 2, "small": 0, "rest": 2, "half1": 2, "half2": 2}


def read_three_ways(buf, tmp_path):
    """The buffer through decompress, decompress_file and VornBatchReader,
    which must agree; the table they give."""
    path = str(tmp_path / f"merged{len(list(tmp_path.iterdir()))}.vorn")
    buf.save(path)
    whole = vc.decompress(buf)
    assert same_data(vc.decompress_file(path), whole)
    (streamed,) = vc.VornBatchReader([path]).as_batch_list()
    assert same_data(streamed, whole)
    return whole


# An input is a chunk, a buffer without entries, or a tuple of inputs merged
# first.
MERGES = [
    ("two copies of a grouped buffer", ["whole"] * 2),
    ("three copies", ["whole"] * 3),
    ("many copies", ["whole"] * 12),
    ("chunks grouped differently", ["small", "rest"]),
    ("the grouped chunk first", ["rest", "small"]),
    ("grouped halves", ["half1", "half2"]),
    ("merged buffers merged again", [("half1", "half2"), ("small", "rest"), "whole"]),
    ("a merged buffer with itself", [("small", "rest")] * 2),
    ("without entries first", ["empty", "small", "rest"]),
    ("without entries between", ["half1", "empty other", "half2"]),
    ("without entries last", ["small", "rest", "empty"]),
    ("without entries inside a merged input", [("empty other", "whole"), "empty"]),
]


def first_with_entries(inputs):
    """The first chunk named by the inputs, in order, nested ones included."""
    for i in inputs:
        found = first_with_entries(i) if isinstance(i, tuple) else (None if i in BLOCKLESS else i)
        if found:
            return found
    return None


@pytest.mark.parametrize("inputs", [m[1] for m in MERGES], ids=[m[0] for m in MERGES])
def test_merged_chunks_read_back_as_their_concatenation(chunks, as_buffer, tmp_path, inputs):
    def build(item):
        """The buffer and its rows' slices."""
        if isinstance(item, tuple):
            parts = [build(i) for i in item]
            return vc.merge_vorn_buffers([p[0] for p in parts]), [s for p in parts for s in p[1]]
        if item in BLOCKLESS:
            return as_buffer(Layout([], [], BLOCKLESS[item]).bytes()), []
        return chunks[item], [SLICES[item]]

    built = [build(i) for i in inputs]
    merged = vc.merge_vorn_buffers([b for b, _ in built])
    slices = [s for _, ss in built for s in ss]
    # Columns in the order of the first input with entries.
    names = vc.decompress(chunks[first_with_entries(inputs)]).column_names
    expected = pa.concat_tables([CHUNKED.slice(lo, hi - lo) for lo, hi in slices]).select(names)
    assert same_data(read_three_ways(merged, tmp_path), expected)
    assert vc.inspect(merged).num_blocks == sum(vc.inspect(b).num_blocks for b, _ in built)
    # Each input's blocks once, groups included.
    assert footer_start(merged.to_bytes()) == sum(footer_start(b.to_bytes()) for b, _ in built)


def test_inputs_without_entries_only(as_buffer):
    other = BLOCKLESS["empty other"]
    merged = vc.merge_vorn_buffers([as_buffer(Layout([], []).bytes()), as_buffer(Layout([], [], other).bytes()),
                                    as_buffer(Layout([], [], COLS).bytes())]).to_bytes()
    assert trailer(merged)[1] == 0  # no entries
    assert column_list(merged) == other  # the first list
    # No rows, of the columns the list describes.
    assert same_data(vc.decompress(merged), pa.table({"other": pa.array([], pa.int64())}))
    none = vc.merge_vorn_buffers([as_buffer(Layout([], []).bytes())] * 2).to_bytes()
    assert trailer(none)[:2] == (0, 0)
    assert same_data(vc.decompress(none), pa.table({"value": pa.array([], pa.uint64())}))


def test_inputs_with_entries_are_compared_to_the_first_of_them(as_buffer):
    a = simple_buffer([b"\x04\x00x", b"\x06\x00y"], COLS)
    b = simple_buffer([b"\x04\x00x", b"\x06\x00y"], [column("id", 7, 0), column("t", 32, 1)])
    with pytest.raises(ValueError) as info:
        vc.merge_vorn_buffers([as_buffer(Layout([], [], [column("z", 7, 0)]).bytes()), as_buffer(a), as_buffer(b)])
    assert str(info.value) == "cannot merge: buffer 2 has no column 's', which buffer 1 has"


# A table of no rows describes a list of Int64 elements otherwise than one
# with rows (and numbers the leaves after it accordingly), and keeps a block
# of no rows for each string column: it merges with chunks of the same
# table, in any place, and adds nothing.
ZERO_ROW_TABLES = {
    "list, then a string": pa.table({"l": pa.array([[1, 2]], pa.list_(pa.int64())), "s": ["x"]}),
    "a string, then a list": pa.table({"s": ["x", "y"], "l": pa.array([[1], []], pa.list_(pa.int64()))}),
    "two lists and a struct": pa.table({
        "a": pa.array([[1, 2], [3]], pa.list_(pa.int64())),
        "st": pa.array([{"x": "p", "y": [5]}, {"x": "q", "y": []}],
                       pa.struct([("x", pa.string()), ("y", pa.list_(pa.int64()))])),
        "b": pa.array([[7], [8, 9]], pa.list_(pa.int64())),
        "s": ["u", "v"]}),
}


@pytest.mark.parametrize("table", ZERO_ROW_TABLES.values(), ids=ZERO_ROW_TABLES.keys())
@pytest.mark.parametrize("order", ["zero first", "zero last", "zero between"])
def test_a_chunk_of_no_rows_merges_with_the_chunks_with_rows(table, order):
    zero, full = vc.compress(table.slice(0, 0)), vc.compress(table)
    inputs = {"zero first": [zero, full], "zero last": [full, zero], "zero between": [full, zero, full]}[order]
    back = vc.decompress(vc.merge_vorn_buffers(inputs))
    expected = vc.decompress(vc.merge_vorn_buffers([b for b in inputs if b is full]))
    assert back.equals(expected)
    assert back.num_rows == table.num_rows * inputs.count(full)


def test_a_chunk_of_no_rows_of_other_columns_is_still_refused():
    full = vc.compress(pa.table({"l": pa.array([[1, 2]], pa.list_(pa.int64())), "s": ["x"]}))
    other = vc.compress(pa.table({"l": pa.array([], pa.list_(pa.int64())), "t": pa.array([], pa.string())}))
    with pytest.raises(ValueError) as info:
        vc.merge_vorn_buffers([full, other])
    assert str(info.value) == "cannot merge: buffer 1 has no column 's', which buffer 0 has"


# Chunked compression of nested columns: a slice whose nested lists are all
# empty describes their Int64 elements otherwise than a slice that holds
# some (and numbers the later leaves otherwise), yet slices of one table
# merge in any cut and read back as the whole table.
INT64_LISTS = pa.list_(pa.int64())
NESTED_TYPES = {
    "ll": pa.list_(INT64_LISTS),
    "mp": pa.map_(pa.string(), INT64_LISTS),
    "ls": pa.list_(pa.struct([("v", INT64_LISTS), ("w", pa.string())])),
    "st": pa.struct([("l", INT64_LISTS), ("ll", pa.list_(INT64_LISTS))]),
}


def nested_table(rows: list[dict]) -> pa.Table:
    return pa.table({
        "id": pa.array([r["id"] for r in rows], pa.int64()),
        **{name: pa.array([r[name] for r in rows], t) for name, t in NESTED_TYPES.items()},
        "s": pa.array([r["s"] for r in rows], pa.string()),
    })


def read_back_whole(table: pa.Table) -> pa.Table:
    return vc.decompress(vc.compress(table))


def merged_slices(table: pa.Table, cuts) -> vc.VornBuffer:
    bounds = [0, *sorted(cuts), table.num_rows]
    return vc.merge_vorn_buffers([vc.compress(table.slice(lo, hi - lo)) for lo, hi in zip(bounds, bounds[1:])])


def test_the_issue_slices_merge(tmp_path):
    t = pa.table({"l": pa.array([[], [[1]]], pa.list_(INT64_LISTS))})
    merged = vc.merge_vorn_buffers([vc.compress(t.slice(0, 1)), vc.compress(t.slice(1, 1))])
    assert same_data(read_three_ways(merged, tmp_path), read_back_whole(t))


EMPTY_EVERYWHERE = [
    {"id": 1, "ll": [], "mp": [], "ls": [], "st": {"l": [], "ll": []}, "s": "a"},
    {"id": 2, "ll": [[]], "mp": [("k", [])], "ls": [{"v": [], "w": ""}], "st": {"l": [], "ll": [[]]}, "s": ""},
]
WITH_VALUES = [
    {"id": 3, "ll": [[1, 2], [], [3]], "mp": [("a", [4]), ("b", [])], "ls": [{"v": [5, 6], "w": "x"}],
     "st": {"l": [7], "ll": [[8], []]}, "s": "b"},
    {"id": 4, "ll": [[], [9]], "mp": [("c", [10, 11])], "ls": [{"v": [], "w": "y"}, {"v": [12], "w": "z"}],
     "st": {"l": [], "ll": [[13, 14]]}, "s": "c"},
]


@pytest.mark.parametrize("order", ["empty first", "values first", "alternating", "empty between"])
def test_slices_whose_nested_lists_are_empty_merge(tmp_path, order):
    rows = {"empty first": EMPTY_EVERYWHERE + WITH_VALUES, "values first": WITH_VALUES + EMPTY_EVERYWHERE,
            "alternating": [EMPTY_EVERYWHERE[0], WITH_VALUES[0], EMPTY_EVERYWHERE[1], WITH_VALUES[1]],
            "empty between": [WITH_VALUES[0], *EMPTY_EVERYWHERE, WITH_VALUES[1]]}[order]
    table = nested_table(rows)
    for cuts in ([1, 2, 3], [0, 2, 2], [1, 3]):  # one row each; zero-row slices; pairs
        merged = merged_slices(table, cuts)
        assert same_data(read_three_ways(merged, tmp_path), read_back_whole(table)), cuts


int64s = st.integers(-2**63, 2**63 - 1)
int64_lists = st.lists(int64s, max_size=3) | st.just([])
nested_rows = st.fixed_dictionaries({
    "id": int64s,
    "ll": st.lists(int64_lists, max_size=3),
    "mp": st.lists(st.tuples(st.sampled_from(["a", "b", "c"]), int64_lists), max_size=2, unique_by=lambda e: e[0]),
    "ls": st.lists(st.fixed_dictionaries({"v": int64_lists, "w": st.text(max_size=3)}), max_size=2),
    "st": st.fixed_dictionaries({"l": int64_lists, "ll": st.lists(int64_lists, max_size=2)}),
    "s": st.text(max_size=4),
})


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(rows=st.lists(nested_rows, max_size=8), data=st.data())
def test_random_slices_of_nested_tables_merge_as_the_whole(rows, data):
    table = nested_table(rows)
    cuts = data.draw(st.lists(st.integers(0, len(rows)), max_size=4))
    assert same_data(vc.decompress(merged_slices(table, cuts)), read_back_whole(table))


DIFFERENT_TABLES = [
    ("a column missing", pa.table({"a": [1], "s": ["x"]}), pa.table({"a": [2]}),
     "buffer 1 has no column 's', which buffer 0 has"),
    ("a column more", pa.table({"a": [1]}), pa.table({"a": [2], "t": ["y"]}),
     "buffer 1 has a column 't', which buffer 0 has not"),
    ("a list one level deeper", pa.table({"l": pa.array([[1]], INT64_LISTS)}),
     pa.table({"l": pa.array([[[1]]], pa.list_(INT64_LISTS))}),
     "column 'l' is list<item: int64> in buffer 0 and list<item: list<item: int64>> in buffer 1"),
    ("a struct field of another type",
     pa.table({"st": pa.array([{"x": 1, "y": "a"}], pa.struct([("x", pa.int64()), ("y", pa.string())]))}),
     pa.table({"st": pa.array([{"x": 1, "y": b"a"}], pa.struct([("x", pa.int64()), ("y", pa.binary())]))}),
     "column 'st' is struct<x: int64, y: string> in buffer 0 and struct<x: int64, y: binary> in buffer 1"),
    ("map values of another type", pa.table({"m": pa.array([[("k", 1)]], pa.map_(pa.string(), pa.int64()))}),
     pa.table({"m": pa.array([[("k", 1.5)]], pa.map_(pa.string(), pa.float64()))}),
     "column 'm' is map<string, int64> in buffer 0 and map<string, double> in buffer 1"),
    ("columns in another order", pa.table({"a": [1], "b": [2]}), pa.table({"b": [2], "a": [1]}),
     "column 'a' is at index 0 in buffer 0 and at index 1 in buffer 1"),
]


@pytest.mark.parametrize("first,second,text", [c[1:] for c in DIFFERENT_TABLES], ids=[c[0] for c in DIFFERENT_TABLES])
def test_buffers_of_different_tables_are_refused_naming_the_column(first, second, text):
    with pytest.raises(ValueError) as info:
        vc.merge_vorn_buffers([vc.compress(first), vc.compress(second)])
    assert str(info.value) == f"cannot merge: {text}"


def test_grouped_halves_merge_at_the_size_of_their_blocks():
    # 64 string columns that the writer stores as one group block per half.
    t = pa.table({f"c{j}": [f"id-{i % 97}-{j % 3}" for i in range(5000)] for j in range(64)})
    halves = [vc.compress(t.slice(0, 2500)), vc.compress(t.slice(2500))]
    assert all(len({b.offset for b in vc.inspect(h).blocks}) == 1 for h in halves)
    merged = vc.merge_vorn_buffers(halves)
    data = merged.to_bytes()
    # The halves' blocks once each, under one footer of every entry.
    assert footer_start(data) == sum(footer_start(h.to_bytes()) for h in halves)
    assert len(data) < sum(len(h.to_bytes()) for h in halves)
    info = vc.inspect(merged)
    assert info.num_blocks == 128 and info.size_bytes == len(data)
    assert [b.offset for b in info.blocks] == [0] * 64 + [footer_start(halves[0].to_bytes())] * 64
    assert same_data(vc.decompress(merged), vc.decompress(vc.compress(t)))
