"""What every reader gives back: the compressed table's columns in its order,
empty answers in the buffer's own columns, columns= that names what the file
holds, and a batch reader whose every batch has the schema it declares."""

from __future__ import annotations

import random

import pyarrow as pa
import pytest

import daderuvevedu as vc
from conftest import same_data

PROFILES = ["speed", "balanced", "archive", "brotli"]


def codes(seed: int, count: int) -> list[str]:
    rng = random.Random(seed)
    return ["".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(3)) for _ in range(count)]


def flights(rows: int = 50_000) -> pa.Table:
    """Two columns of 3-letter codes from one vocabulary of 100, which the
    writer compresses together and lists after the others, between ints."""
    rng = random.Random(1)
    vocabulary = codes(2, 100)
    return pa.table({"origin": [rng.choice(vocabulary) for _ in range(rows)],
                     "distance": pa.array([rng.randrange(100, 5000) for _ in range(rows)], pa.int64()),
                     "dest": [rng.choice(vocabulary) for _ in range(rows)],
                     "delay": pa.array([rng.randrange(-30, 300) for _ in range(rows)], pa.int32())})


def many_strings(columns: int = 300, rows: int = 1000) -> pa.Table:
    rng = random.Random(3)
    vocabulary = codes(4, 100)
    return pa.table({f"s{i}": [rng.choice(vocabulary) for _ in range(rows)] for i in range(columns)})


def grouped(buf: vc.VornBuffer) -> bool:
    """Whether some footer entries share one block: a cross-column group."""
    offsets = [b.offset for b in vc.inspect(buf).blocks]
    return len(set(offsets)) < len(offsets)


def every_read(buf: vc.VornBuffer, path: str) -> dict[str, pa.Table]:
    buf.save(path)
    reader = vc.VornBatchReader([path, path])
    return {
        "decompress": vc.decompress(buf),
        "VornBuffer.decompress": buf.decompress(),
        "decompress bytes": vc.decompress(buf.to_bytes()),
        "decompress_file": vc.decompress_file(path),
        "iteration": next(reader),
        "to_reader": reader.to_reader().read_all(),
        "as_batch_list": vc.VornBatchReader([path]).as_batch_list()[0],
        "read_vorn_schema": vc.read_vorn_schema(path).empty_table(),
        "schema": reader.schema.empty_table(),
    }


# ---- columns in the order of the compressed table ----

@pytest.mark.parametrize("profile", PROFILES)
@pytest.mark.parametrize("make", [flights, many_strings], ids=["grouped codes", "300 string columns"])
def test_every_reader_gives_the_tables_column_order(make, profile, tmp_path):
    table = make()
    buf = vc.compress(table, profile=profile)
    assert grouped(buf)  # the case where the footer lists columns out of order
    for name, back in every_read(buf, str(tmp_path / "t.vorn")).items():
        assert back.column_names == table.column_names, name
        assert back.schema.types == table.schema.types, name
        if back.num_rows:
            assert back.cast(table.schema).equals(table), name


def test_columns_keep_the_tables_order(tmp_path):
    table = flights()
    buf = vc.compress(table)
    assert grouped(buf)
    path = str(tmp_path / "t.vorn")
    buf.save(path)
    asked = ["delay", "dest", "origin"]
    expected = table.select(["origin", "dest", "delay"])
    assert same_data(vc.decompress_file(path, columns=asked), expected)
    reader = vc.VornBatchReader([path], columns=asked)
    assert reader.schema.names == expected.column_names
    assert same_data(next(reader), expected)


# ---- empty inputs and empty answers ----

NESTED = pa.table({
    "i8": pa.array([-1, 2], pa.int8()),
    "u64": pa.array([0, 2**64 - 1], pa.uint64()),
    "f": pa.array([0.5, -1.5], pa.float32()),
    "b": [True, False],
    "d": pa.array([1, 2], pa.date32()),
    "ts": pa.array([1, 2], pa.timestamp("us")),
    "dec": pa.array([1, 2], pa.decimal128(10, 2)),
    "s": ["a", "b"],
    "ls": pa.array(["x", "yy"], pa.large_string()),
    "bin": pa.array([b"\x00", b""], pa.binary()),
    "l": pa.array([[1, 2], []], pa.list_(pa.int64())),
    "ll": pa.array([[[1], []], []], pa.list_(pa.list_(pa.int64()))),
    "lf": pa.array([[0.5], [1.5, 2.5]], pa.list_(pa.float64())),
    "st": pa.array([{"x": 1, "y": "a"}, {"x": 2, "y": "b"}], pa.struct([("x", pa.int32()), ("y", pa.string())])),
    "m": pa.array([[("k", 1)], []], pa.map_(pa.string(), pa.int64())),
})

EMPTY_INPUTS = {
    "slice": lambda t: t.slice(0, 0),
    "filter that keeps nothing": lambda t: t.filter(pa.array([False] * t.num_rows)),
    "schema.empty_table()": lambda t: t.schema.empty_table(),
    "record batch": lambda t: t.to_batches()[0].slice(0, 0),
}

SCHEMAS = {
    "ints": pa.table({"id": pa.array([1, 2], pa.int64()), "n": pa.array([3, 4], pa.int32())}),
    "strings": pa.table({"a": ["x", "y"], "b": ["p", "q"]}),
    "every kind": NESTED,
    "one nested column": NESTED.select(["ll"]),
}


@pytest.mark.parametrize("make", list(EMPTY_INPUTS.values()), ids=list(EMPTY_INPUTS))
@pytest.mark.parametrize("name", list(SCHEMAS))
def test_tables_of_no_rows_compress_and_keep_their_schema(name, make, tmp_path):
    table = SCHEMAS[name]
    empty = make(table)
    assert empty.num_rows == 0
    full = vc.decompress(vc.compress(table)).schema  # the columns and types every read gives
    for buf in (vc.compress(empty), vc.VornWriter("archive").compress(empty)):
        for how, back in every_read(buf, str(tmp_path / "e.vorn")).items():
            assert back.num_rows == 0, how
            assert back.schema == full, (how, back.schema)


NO_COLUMNS = {
    "pa.table({})": lambda: pa.table({}),
    "record batch": lambda: pa.RecordBatch.from_pydict({}),
    "select([]) of no rows": lambda: pa.table({"a": pa.array([], pa.int64())}).select([]),
}


@pytest.mark.parametrize("make", list(NO_COLUMNS.values()), ids=list(NO_COLUMNS))
def test_a_table_of_no_columns_reads_back_without_columns(make, tmp_path):
    # As pyarrow's own formats give it back: no columns, no rows. (A footer
    # without a column list, as older buffers have, still reads as one
    # UInt64 column.)
    table = make()
    path = str(tmp_path / "none.vorn")
    for buf in (vc.compress(table), vc.VornWriter().compress(table)):
        merged = vc.merge_vorn_buffers([buf, buf])
        for source in (buf, merged):
            for how, back in every_read(source, path).items():
                assert (back.num_columns, back.num_rows) == (0, 0), (how, back.schema)
            assert vc.read_vorn_schema(path) == pa.schema([])
            assert vc.decompress_file(path, columns=[]).num_columns == 0
            with pytest.raises(ValueError, match="^the file has no column named 'value'$"):
                vc.decompress_file(path, columns=["value"])
            assert vc.decompress(source, vc.col("x") > 5).num_columns == 0


def test_excluded_buffers_keep_their_schema(tmp_path):
    table = pa.table({"id": pa.array([1, 2, 3], pa.int64()), "name": ["a", "b", "c"],
                      "l": pa.array([[1], [2, 3], []], pa.list_(pa.int32())),
                      "st": pa.array([{"x": 1.5}, {"x": 2.5}, {"x": 0.5}], pa.struct([("x", pa.float64())]))})
    buf = vc.compress(table)
    path = str(tmp_path / "small.vorn")
    buf.save(path)
    excluded = vc.col("id") > 1000
    expected = vc.decompress(buf).slice(0, 0)
    for back in (vc.decompress(buf, excluded), vc.decompress_file(path, excluded),
                 next(vc.VornBatchReader([path], predicate=excluded))):
        assert back.num_rows == 0 and back.schema == expected.schema


def test_a_dropped_file_leaves_the_stream_readable(tmp_path):
    low = pa.table({"id": pa.array([1, 2, 3], pa.int64()), "name": ["a", "b", "c"]})
    high = pa.table({"id": pa.array(range(1000, 2000), pa.int64()), "name": [f"n{i}" for i in range(1000)]})
    paths = []
    for k, t in enumerate([low, high, low]):
        paths.append(str(tmp_path / f"{k}.vorn"))
        vc.compress(t).save(paths[-1])
    got = vc.VornBatchReader(paths, predicate=vc.col("id") > 500).to_reader().read_all()
    assert same_data(got, high)
    got = vc.VornBatchReader(paths, predicate=vc.col("id") > 500, columns=["name"]).to_reader().read_all()
    assert same_data(got, high.select(["name"]))


# ---- columns= and the predicate ----

@pytest.fixture
def ids_file(tmp_path):
    table = pa.table({"id": pa.array([1, 2, 3], pa.int64()), "name": ["a", "b", "c"]})
    path = str(tmp_path / "ids.vorn")
    vc.compress(table).save(path)
    return path, table


@pytest.mark.parametrize("columns,missing", [(["Name"], "Name"), (["id", "nme"], "nme"), (["id", ""], "")])
def test_a_name_the_file_lacks_is_an_error(ids_file, tmp_path, columns, missing):
    path, table = ids_file
    with pytest.raises(ValueError, match=f"^the file has no column named '{missing}'$"):
        vc.decompress_file(path, columns=columns)
    with pytest.raises(ValueError, match=f"^{path}: the file has no column named '{missing}'$"):
        vc.VornBatchReader([path], columns=columns)
    # A later file that lacks a column of the projection is named at its step.
    other = str(tmp_path / "other.vorn")
    vc.compress(table.rename_columns(["id", missing])).save(other)
    reader = vc.VornBatchReader([other, path, other], columns=columns)
    assert same_data(next(reader), table.rename_columns(["id", missing]).select(columns))
    with pytest.raises(ValueError, match=f"^{path}: the file has no column named '{missing}'$"):
        next(reader)
    assert reader.remaining == 1
    assert next(reader).num_rows == 3


@pytest.mark.parametrize(
    "predicate,rows",
    [(lambda: vc.col("id") > 1000, 0), (lambda: vc.col("id") > 1, 3), (lambda: vc.col("id") == 2, 3),
     (lambda: vc.col("id").between(4, 9), 0)],
    ids=["excludes", "admits", "equal inside", "between outside"],
)
def test_the_predicate_applies_with_columns(ids_file, predicate, rows):
    path, table = ids_file
    expected = table.select(["name"]).slice(0, rows)
    assert same_data(vc.decompress_file(path, predicate=predicate(), columns=["name"]), expected)
    assert same_data(next(vc.VornBatchReader([path], columns=["name"], predicate=predicate())), expected)
    assert vc.decompress_file(path, predicate=predicate(), columns=[]).num_rows == rows


def test_no_columns_keep_the_rows(ids_file, tmp_path):
    path, table = ids_file
    second = str(tmp_path / "second.vorn")
    vc.compress(pa.table({"id": pa.array(range(100_000), pa.int64()), "name": ["x"] * 100_000})).save(second)
    got = vc.decompress_file(path, columns=[])
    assert (got.num_rows, got.num_columns) == (3, 0)
    reader = vc.VornBatchReader([path, second], columns=[])
    assert len(reader.schema) == 0
    assert [(t.num_rows, t.num_columns) for t in reader] == [(3, 0), (100_000, 0)]
    stream = vc.VornBatchReader([path, second, path], columns=[]).to_reader()
    assert len(stream.schema) == 0
    assert stream.read_all().num_rows == 100_006
    dropped = vc.VornBatchReader([path, second], columns=[], predicate=vc.col("id") > 10).as_batch_list()
    assert [(t.num_rows, t.num_columns) for t in dropped] == [(0, 0), (100_000, 0)]


# ---- one schema per batch reader ----

@pytest.fixture
def two_schemas(tmp_path):
    """c.vorn (x: int64, 2 rows), d.vorn (x: int32, 100,000 rows), e.vorn like c."""
    paths = {name: str(tmp_path / f"{name}.vorn") for name in "cde"}
    vc.compress(pa.table({"x": pa.array([1, 2], pa.int64())})).save(paths["c"])
    vc.compress(pa.table({"x": pa.array(range(100_000), pa.int32())})).save(paths["d"])
    vc.compress(pa.table({"x": pa.array([5, 6, 7], pa.int64())})).save(paths["e"])
    return paths


def mismatch(path: str) -> str:
    return f"^{path}: the file does not match the reader's schema: column 0 'x' is int32 where the schema has int64$"


def test_iteration_refuses_a_file_of_another_schema(two_schemas):
    p = two_schemas
    reader = vc.VornBatchReader([p["c"], p["d"], p["e"]])
    assert reader.schema == pa.schema([pa.field("x", pa.int64(), nullable=False)])
    assert next(reader).column("x").to_pylist() == [1, 2]
    with pytest.raises(ValueError, match=mismatch(p["d"])):
        next(reader)
    third = next(reader)  # the position moved past the refused file
    assert third.schema == reader.schema and third.column("x").to_pylist() == [5, 6, 7]
    with pytest.raises(StopIteration):
        next(reader)


@pytest.mark.parametrize("collect", ["to_reader", "as_batch_list"])
def test_collecting_refuses_a_file_of_another_schema(two_schemas, collect):
    p = two_schemas
    reader = vc.VornBatchReader([p["c"], p["d"], p["e"]])
    with pytest.raises(ValueError, match=mismatch(p["d"])):
        getattr(reader, collect)()
    assert reader.remaining == 3  # a collection that fails takes no file
    assert next(reader).column("x").to_pylist() == [1, 2]
    with pytest.raises(ValueError, match=mismatch(p["d"])):
        next(reader)
    rest = reader.to_reader().read_all()
    assert rest.schema == reader.schema and rest.column("x").to_pylist() == [5, 6, 7]


def test_the_c_stream_carries_only_batches_of_its_schema(two_schemas, tmp_path):
    p = two_schemas
    with pytest.raises(ValueError, match=mismatch(p["d"])):
        vc.VornBatchReader([p["c"], p["d"]]).to_reader()
    # Files of one schema, one of no rows and one the predicate drops among
    # them: a consumer over the C stream reads every batch as declared.
    none = str(tmp_path / "none.vorn")
    vc.compress(pa.table({"x": pa.array([], pa.int64())})).save(none)
    batches = vc.VornBatchReader([p["c"], none, p["e"]], predicate=vc.col("x") > 2)
    rd = batches.to_reader()
    stream = pa.RecordBatchReader._import_from_c_capsule(rd.__arrow_c_stream__())
    assert stream.schema == batches.schema
    got = [(b.schema == batches.schema, b.column(0).to_pylist()) for b in stream]
    assert got == [(True, []), (True, []), (True, [5, 6, 7])]


def test_a_projection_compares_only_the_columns_it_takes(two_schemas, tmp_path):
    wide = str(tmp_path / "wide.vorn")
    vc.compress(pa.table({"x": pa.array([3], pa.int64()), "y": ["extra"]})).save(wide)
    got = vc.VornBatchReader([two_schemas["c"], wide], columns=["x"]).to_reader().read_all()
    assert got.column("x").to_pylist() == [1, 2, 3]
    with pytest.raises(ValueError, match=f"^{wide}: the file does not match the reader's schema: "
                                         "column 1 'y' is not in the schema$"):
        vc.VornBatchReader([two_schemas["c"], wide]).to_reader()
