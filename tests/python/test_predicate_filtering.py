"""Reading with a predicate: a buffer is skipped only when no row can match."""

from __future__ import annotations

import decimal
import operator
import random

import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import daderuvevedu as vc
from conftest import same_data

MAX = 2**127 - 1
MIN = -(2**127)
DECIMAL_LIMIT = 10**38 - 1
WIDE = decimal.Context(prec=60)


def same(got: pa.Table, expected: pa.Table) -> bool:
    """Equal names, order, types and values; floats compared by bit pattern
    (NaN, -0.0)."""
    if got.column_names != expected.column_names or got.num_rows != expected.num_rows:
        return False
    if got.schema.types != expected.schema.types:
        return False
    for a, b in zip(got.columns, expected.columns):
        a, b = a.combine_chunks(), b.combine_chunks()
        if pa.types.is_floating(b.type):
            bits = pa.uint32() if b.type == pa.float32() else pa.uint64()
            a, b = a.view(bits), b.view(bits)
        if not a.equals(b):
            return False
    return True


def is_empty(got: pa.Table, buf: vc.VornBuffer) -> bool:
    """No rows, of the very columns and types a full read of `buf` gives."""
    return got.num_rows == 0 and got.schema == vc.decompress(buf).schema


def decimals(units: list[int]) -> pa.Array:
    """Decimal128(38, 10) values from their stored integers (units of 10^-10)."""
    return pa.array([decimal.Decimal(u).scaleb(-10, WIDE) for u in units], pa.decimal128(38, 10))


def viewed(values: list[int], storage: pa.DataType, logical: pa.DataType) -> pa.Array:
    return pa.array(values, storage).view(logical)


def int64_lists(rows: list[list[int]]) -> pa.Array:
    return pa.array(rows, pa.list_(pa.int64()))


# (case, table, predicate): some row matches, so the whole table comes back.
MATCHING = [
    ("int32 below zero", pa.table({"b": pa.array([-3, 2], pa.int32())}), lambda: vc.col("b") < 0),
    ("float64 between integers", pa.table({"x": pa.array([0.5, 2.5])}), lambda: vc.col("x").between(0, 3)),
    ("and across columns", pa.table({"a": [10, 11], "b": [0, 1]}), lambda: (vc.col("a") > 5) & (vc.col("b") < 3)),
    ("int8 least", pa.table({"i": pa.array([-128, 5], pa.int8())}), lambda: vc.col("i") == -128),
    ("int64 all negative", pa.table({"i": pa.array([-9, -7], pa.int64())}), lambda: vc.col("i") >= -7),
    ("date32 before the epoch", pa.table({"d": viewed([-400, -1], pa.int32(), pa.date32())}),
     lambda: vc.col("d") < 0),
    ("timestamp before the epoch", pa.table({"t": viewed([-5, 3], pa.int64(), pa.timestamp("ns"))}),
     lambda: vc.col("t") == -5),
    ("decimal negative", pa.table({"m": decimals([-25_000_000_000, -1])}), lambda: vc.col("m") < -1),
    ("float32 negative zero equals 0", pa.table({"f": pa.array([-0.0], pa.float32())}), lambda: vc.col("f") == 0),
    ("float64 negative range", pa.table({"f": pa.array([-2.5, -0.5])}), lambda: vc.col("f").between(-2, -1)),
    ("float64 beside NaN", pa.table({"f": pa.array([float("nan"), 4.0])}), lambda: vc.col("f") == 4),
    ("float64 infinity above everything", pa.table({"f": pa.array([float("inf")])}), lambda: vc.col("f") > MAX),
    ("or across columns", pa.table({"a": [1, 2], "b": [-4, -3]}), lambda: (vc.col("a") > 9) | (vc.col("b") < -3)),
    ("uint64 top", pa.table({"u": pa.array([2**64 - 1], pa.uint64())}), lambda: vc.col("u") >= 2**64 - 1),
    # A list of Int64 is stored as bases and deltas, whose words are no
    # elements: any element may be in it.
    ("int64 list holding -5", pa.table({"l": int64_lists([[-5]])}), lambda: vc.col("l") < 0),
    ("int64 list element far above its row's first", pa.table({"l": int64_lists([[3, 200], []])}),
     lambda: vc.col("l") > 100),
    ("int64 list of mixed signs", pa.table({"l": int64_lists([[7, -5]])}), lambda: vc.col("l") == -5),
    ("int64 list between negatives", pa.table({"l": int64_lists([[-9, -1], [-5]])}),
     lambda: vc.col("l").between(-6, -4)),
    ("int64 list beside a column", pa.table({"a": [1], "l": int64_lists([[-5, 4]])}),
     lambda: (vc.col("a") == 1) & (vc.col("l") < -4)),
]


@pytest.mark.parametrize("table,predicate", [c[1:] for c in MATCHING], ids=[c[0] for c in MATCHING])
def test_matching_rows_come_back(table, predicate):
    assert same(vc.decompress(vc.compress(table), predicate()), table)


# (case, table, predicate): no value of any block can pass, so the empty
# batch comes back without decoding.
EXCLUDED = [
    ("above every uint64", pa.table({"u": pa.array([1, 2], pa.uint64())}), lambda: vc.col("u") > 2),
    ("below every negative int32", pa.table({"b": pa.array([-3, -1], pa.int32())}), lambda: vc.col("b") < -3),
    ("beyond the int8 type", pa.table({"i": pa.array([-1, 1], pa.int8())}), lambda: vc.col("i") > 127),
    ("no float equals 3", pa.table({"x": pa.array([0.5, 2.5])}), lambda: vc.col("x") == 3),
    ("float fraction between integers", pa.table({"x": pa.array([0.5])}), lambda: vc.col("x").between(1, 1)),
    ("and whose side matches no column", pa.table({"a": [10, 11], "b": [0, 1]}),
     lambda: (vc.col("a") > 11) & (vc.col("b") < 3)),
    # Whatever its bases and deltas, a list of Int64 holds Int64 values.
    ("int64 list above every int64", pa.table({"l": int64_lists([[-5, 7]])}), lambda: vc.col("l") > 2**63 - 1),
]


@pytest.mark.parametrize("table,predicate", [c[1:] for c in EXCLUDED], ids=[c[0] for c in EXCLUDED])
def test_blocks_no_row_can_match_give_no_rows(table, predicate):
    buf = vc.compress(table)
    assert is_empty(vc.decompress(buf, predicate()), buf)


# ---- text takes no part in the test ----

def codes(rows: int, seed: int) -> list[str]:
    """3-letter codes from one vocabulary of 100, which the writer compresses
    together as a cross-column group when there are enough of them."""
    letters = random.Random(0)
    vocabulary = ["".join(letters.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(3)) for _ in range(100)]
    rng = random.Random(seed)
    return [rng.choice(vocabulary) for _ in range(rows)]


def shared_offsets(buf: vc.VornBuffer) -> bool:
    """Whether some footer entries share one block: a cross-column group."""
    offsets = [b.offset for b in vc.inspect(buf).blocks]
    return len(set(offsets)) < len(offsets)


# Tables whose every column holds text, the first named "t". No block range
# describes text, so no comparison can rule a row out.
TEXT_TABLES = {
    "string": pa.table({"t": ["alice", "bob"]}),
    "binary": pa.table({"t": pa.array([b"\x00a", b"b"], pa.binary())}),
    "large_string": pa.table({"t": pa.array(["alice", "bob"], pa.large_string())}),
    "large_binary": pa.table({"t": pa.array([b"\xff", b""], pa.large_binary())}),
    "list<string>": pa.table({"t": pa.array([["a", "bb", "ccc", "d"], []], pa.list_(pa.string()))}),
    "list<list<string>>": pa.table({"t": pa.array([[["a"], []], [["b", "c"]]], pa.list_(pa.list_(pa.string())))}),
    "struct of strings": pa.table({"t": pa.StructArray.from_arrays(
        [pa.array(["a", "b"]), pa.array([b"x", b"y"], pa.binary())], names=["first", "raw"])}),
    "map<string, string>": pa.table({"t": pa.array([[("k", "v"), ("l", "w")], []],
                                                   pa.map_(pa.string(), pa.string()))}),
    "grouped strings": pa.table({"t": codes(12_000, 1), "u": codes(12_000, 2)}),
}

TEXT_PREDICATES = {
    "t > 5": lambda: vc.col("t") > 5,
    "t == 0": lambda: vc.col("t") == 0,
    "t < -1": lambda: vc.col("t") < -1,
    "t between -3 and 3": lambda: vc.col("t").between(-3, 3),
    "a name the table lacks": lambda: vc.col("other") > 10**9,
    "and on t": lambda: (vc.col("t") > 5) & (vc.col("t") < 2),
}


READERS = ["decompress", "decompress_file", "decompress_file with columns", "VornBatchReader", "as_batch_list",
           "to_reader"]


def read(buf: vc.VornBuffer, path: str, predicate, how: str, column: str) -> pa.Table:
    """`buf` read with `predicate` by one of READERS (saved at `path` for the
    file readers); "decompress_file with columns" asks for `column` alone."""
    if how == "decompress":
        return vc.decompress(buf, predicate)
    buf.save(path)
    if how == "decompress_file":
        return vc.decompress_file(path, predicate)
    if how == "decompress_file with columns":
        return vc.decompress_file(path, predicate, columns=[column])
    if how == "VornBatchReader":
        return next(vc.VornBatchReader([path], predicate=predicate))
    if how == "as_batch_list":
        (table,) = vc.VornBatchReader([path], predicate=predicate).as_batch_list()
        return table
    assert how == "to_reader"
    return vc.VornBatchReader([path], predicate=predicate).to_reader().read_all()


@pytest.mark.parametrize("how", READERS)
@pytest.mark.parametrize("kind", list(TEXT_TABLES))
def test_a_buffer_of_text_is_read_whole(kind, how, tmp_path):
    table = TEXT_TABLES[kind]
    buf = vc.compress(table)
    if kind == "grouped strings":
        assert shared_offsets(buf)
    whole = vc.decompress(buf)
    if how == "decompress_file with columns":
        whole = whole.select(["t"])
    assert whole.num_rows == table.num_rows
    for name, predicate in TEXT_PREDICATES.items():
        assert same_data(read(buf, str(tmp_path / "t.vorn"), predicate(), how, "t"), whole), name


# A table with a numeric column keeps skipping by it: the numbers' ranges
# rule rows out, a comparison on a text column never does.
MIXED = pa.table({"id": range(1000), "city": ["Oslo", "Lima"] * 500,
                  "tags": pa.array([["a"], []] * 500, pa.list_(pa.string()))})

# (predicate, whether rows come back)
MIXED_CASES = {
    "id beyond every id": (lambda: vc.col("id") > 10**9, False),
    "id within the ids": (lambda: vc.col("id") > 500, True),
    "a text column": (lambda: vc.col("city") > 10**9, True),
    "a list of strings": (lambda: vc.col("tags") == -7, True),
    "text and an id beyond": (lambda: (vc.col("city") > 10**9) & (vc.col("id") > 10**9), False),
    "text or an id beyond": (lambda: (vc.col("id") > 10**9) | (vc.col("city") > 10**9), True),
    "a name the table lacks, judged by the ids": (lambda: vc.col("nope") > 10**9, False),
}


@pytest.mark.parametrize("how", READERS)
def test_a_numeric_column_still_rules_out_a_mixed_table(how, tmp_path):
    buf = vc.compress(MIXED)
    whole = vc.decompress(buf)
    if how == "decompress_file with columns":
        whole = whole.select(["city"])  # only the column asked for is decoded; the test is the same
    for name, (predicate, kept) in MIXED_CASES.items():
        got = read(buf, str(tmp_path / "m.vorn"), predicate(), how, "city")
        assert same_data(got, whole if kept else whole.slice(0, 0)), name


def test_help_says_text_is_never_ruled_out():
    for doc in (vc.col.__doc__, vc.Predicate.__doc__):
        assert "has no range and is never ruled out" in " ".join(doc.split())


# Every numeric type: how a column is built from the integers (or floats)
# the property compares, and which values to draw.
def int_values(lo: int, hi: int):
    ends = [v for v in (lo, lo + 1, hi - 1, hi, -1, 0, 1) if lo <= v <= hi]
    return st.one_of(st.integers(max(lo, -4), min(hi, 4)), st.sampled_from(ends), st.integers(lo, hi))


def float_values(width: int):
    specials = [0.0, -0.0, 0.5, -0.5, -2.5, float("nan"), float("inf"), float("-inf"), 2.0**53]
    return st.one_of(st.sampled_from(specials), st.floats(width=width),
                     st.integers(-8, 8).map(lambda v: v / 2))


def signed(bits: int):
    return int_values(-(2 ** (bits - 1)), 2 ** (bits - 1) - 1)


def unsigned(bits: int):
    return int_values(0, 2**bits - 1)


DAY_MS = 86_400_000
# Date64 holds milliseconds that make whole days.
whole_days = int_values(-(2**63 // DAY_MS), (2**63 - 1) // DAY_MS).map(lambda d: d * DAY_MS)

TYPES = {
    "int8": (signed(8), lambda v: pa.array(v, pa.int8())),
    "int16": (signed(16), lambda v: pa.array(v, pa.int16())),
    "int32": (signed(32), lambda v: pa.array(v, pa.int32())),
    "int64": (signed(64), lambda v: pa.array(v, pa.int64())),
    "uint8": (unsigned(8), lambda v: pa.array(v, pa.uint8())),
    "uint16": (unsigned(16), lambda v: pa.array(v, pa.uint16())),
    "uint32": (unsigned(32), lambda v: pa.array(v, pa.uint32())),
    "uint64": (unsigned(64), lambda v: pa.array(v, pa.uint64())),
    "float32": (float_values(32), lambda v: pa.array(v, pa.float32())),
    "float64": (float_values(64), lambda v: pa.array(v, pa.float64())),
    "bool": (st.integers(0, 1), lambda v: pa.array([bool(x) for x in v], pa.bool_())),
    "date32": (signed(32), lambda v: viewed(v, pa.int32(), pa.date32())),
    "date64": (whole_days, lambda v: viewed(v, pa.int64(), pa.date64())),
    "timestamp_s": (signed(64), lambda v: viewed(v, pa.int64(), pa.timestamp("s"))),
    "timestamp_ms": (signed(64), lambda v: viewed(v, pa.int64(), pa.timestamp("ms"))),
    "timestamp_us": (signed(64), lambda v: viewed(v, pa.int64(), pa.timestamp("us"))),
    "timestamp_ns": (signed(64), lambda v: viewed(v, pa.int64(), pa.timestamp("ns"))),
    "decimal128": (int_values(-DECIMAL_LIMIT, DECIMAL_LIMIT), decimals),
    # One value per row is a list of elements (empty lists included).
    "list_int64_negative": (st.lists(int_values(-(2**63), -1), max_size=3), int64_lists),
    "list_int64_positive": (st.lists(int_values(0, 2**63 - 1), max_size=3), int64_lists),
    "list_int64_mixed": (st.lists(signed(64), max_size=3), int64_lists),
    # Text, which no comparison can rule out.
    "string": (st.text("ab", max_size=3), lambda v: pa.array(v, pa.string())),
    "list_string": (st.lists(st.text("ab", max_size=2), max_size=2),
                    lambda v: pa.array(v, pa.list_(pa.field("item", pa.string(), nullable=False)))),
}

OPS = {"<": operator.lt, "<=": operator.le, "==": operator.eq, ">": operator.gt, ">=": operator.ge}


def build(node):
    """The Predicate of a tree of ("op", column, value), ("between", column,
    lo, hi), ("&", left, right) and ("|", left, right)."""
    if node[0] == "&":
        return build(node[1]) & build(node[2])
    if node[0] == "|":
        return build(node[1]) | build(node[2])
    column = vc.col(f"c{node[1]}")
    if node[0] == "between":
        return column.between(node[2], node[3])
    return OPS[node[0]](column, node[2])


def compare(node, x) -> bool:
    if node[0] == "between":
        return node[2] <= x <= node[3]
    return OPS[node[0]](x, node[2])


def holds(node, row) -> bool:
    """The tree evaluated on one row of original values (NaN passes nothing;
    a comparison on a list passes when one of its elements does; one on
    text may pass)."""
    if node[0] == "&":
        return holds(node[1], row) and holds(node[2], row)
    if node[0] == "|":
        return holds(node[1], row) or holds(node[2], row)
    x = row[node[1]]
    if isinstance(x, list):
        return any(isinstance(e, str) or compare(node, e) for e in x)
    if isinstance(x, str):
        return True
    return compare(node, x)


@st.composite
def cases(draw):
    kinds = draw(st.lists(st.sampled_from(sorted(TYPES)), min_size=1, max_size=3))
    rows = draw(st.integers(1, 12))
    columns = [draw(st.lists(TYPES[k][0], min_size=rows, max_size=rows)) for k in kinds]

    def value(c):
        values = [e for v in columns[c] for e in (v if isinstance(v, list) else [v])]
        near = [v for v in values if not isinstance(v, str) and v == v and abs(v) < 2**126]
        options = [st.integers(MIN, MAX), st.integers(-4, 4), st.sampled_from([MIN, MAX, 0])]
        if near:
            options.append(st.tuples(st.sampled_from(near), st.integers(-1, 1)).map(lambda t: int(t[0]) + t[1]))
        return draw(st.one_of(options))

    def tree(depth):
        kind = draw(st.sampled_from(["<", "<=", "==", ">", ">=", "between", "&", "|"] if depth < 3
                                    else ["<", "<=", "==", ">", ">=", "between"]))
        if kind in ("&", "|"):
            return (kind, tree(depth + 1), tree(depth + 1))
        c = draw(st.integers(0, len(kinds) - 1))
        if kind == "between":
            return (kind, c, value(c), value(c))
        return (kind, c, value(c))

    cuts = sorted(set(draw(st.lists(st.integers(1, rows), max_size=2))) | {rows})
    return kinds, columns, tree(0), cuts


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(cases())
def test_no_matching_row_is_dropped(case):
    kinds, columns, tree, cuts = case
    table = pa.table({f"c{i}": TYPES[k][1](v) for i, (k, v) in enumerate(zip(kinds, columns))})
    # Each part is compressed on its own and the parts stitched, so a column
    # may have several blocks with ranges of their own.
    parts, start = [], 0
    for end in cuts:
        parts.append(vc.compress(table.slice(start, end - start)))
        start = end
    buf = parts[0] if len(parts) == 1 else vc.merge_vorn_buffers(parts)
    got = vc.decompress(buf, build(tree))
    if any(holds(tree, row) for row in zip(*columns)):
        assert same(got, table), (tree, got)
    else:
        assert same(got, table) or is_empty(got, buf)
