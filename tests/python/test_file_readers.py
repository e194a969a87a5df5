"""decompress_file, read_vorn_schema and VornBatchReader over .vorn files."""

from __future__ import annotations

import pyarrow as pa
import pytest

import daderuvevedu as vc
from conftest import footer, same_data

EMPTY = pa.table({"value": pa.array([], pa.uint64())})


@pytest.fixture
def files(tmp_path):
    """Three files written from tables with columns id and name."""
    paths = []
    for k in range(3):
        table = pa.table({"id": pa.array(range(k * 10, k * 10 + 10), pa.int64()),
                          "name": [f"file {k} row {i}" for i in range(10)]})
        p = tmp_path / f"part{k}.vorn"
        vc.compress(table).save(str(p))
        paths.append((str(p), table))
    return paths


def test_decompress_file_and_schema(files):
    path, table = files[0]
    assert same_data(vc.decompress_file(path), table)
    assert same_data(vc.decompress_file(path, columns=["name", "id", "name"]), table)  # the file's order
    assert same_data(vc.decompress_file(path, columns=["name"]), table.select(["name"]))
    assert same_data(vc.decompress_file(path, predicate=vc.col("id") > 10**6), table.slice(0, 0))
    schema = vc.read_vorn_schema(path)
    assert isinstance(schema, pa.Schema) and schema.names == ["id", "name"]


def test_file_errors(tmp_path):
    missing = str(tmp_path / "missing.vorn")
    with pytest.raises(FileNotFoundError) as info:
        vc.decompress_file(missing)
    assert (info.value.errno, info.value.filename) == (2, missing)
    bad = tmp_path / "bad.vorn"
    bad.write_bytes(b"not a vorn file at all")
    with pytest.raises(RuntimeError, match="^invalid vorn file: "):
        vc.read_vorn_schema(str(bad))
    empty = tmp_path / "empty.vorn"
    empty.write_bytes(b"")
    with pytest.raises(RuntimeError) as info:
        vc.decompress_file(str(empty))
    assert str(info.value) == f"invalid vorn file: {empty}: file too small for vorn footer"
    for no_paths in ([], ()):
        with pytest.raises(ValueError, match="^no paths were given: VornBatchReader needs at least one file$"):
            vc.VornBatchReader(no_paths)


def test_reader_walks_the_files_in_order(files):
    reader = vc.VornBatchReader([p for p, _ in files])
    assert reader.remaining == 3
    assert reader.schema is reader.schema
    assert reader.schema.names == ["id", "name"]
    assert iter(reader) is reader
    tables = list(reader)
    assert [same_data(t, expected) for t, (_, expected) in zip(tables, files)] == [True] * 3
    assert reader.remaining == 0
    with pytest.raises(StopIteration):
        next(reader)
    assert reader.as_batch_list() == []
    assert list(reader.to_reader()) == []


def test_a_failing_file_is_skipped_by_the_next_step(files, tmp_path):
    missing = str(tmp_path / "missing.vorn")
    reader = vc.VornBatchReader([files[0][0], missing, files[2][0]])
    assert same_data(next(reader), files[0][1])
    with pytest.raises(FileNotFoundError) as info:
        next(reader)
    assert info.value.filename == missing
    assert same_data(next(reader), files[2][1])


def test_collecting_the_rest(files):
    reader = vc.VornBatchReader([p for p, _ in files], columns=["id"])
    next(reader)
    rest = reader.as_batch_list()
    assert [same_data(t, e.select(["id"])) for t, (_, e) in zip(rest, files[1:])] == [True, True]

    reader = vc.VornBatchReader([p for p, _ in files[:2]])
    batches = reader.to_reader()
    assert isinstance(batches, pa.RecordBatchReader)
    assert batches.schema.equals(reader.schema)
    assert [b.num_rows for b in batches] == [10, 10]
    assert reader.remaining == 0


# A whole-list call that raises takes no file: a retry raises the same error,
# and once the file is mended returns every file, the ones before it too.
COLLECTIONS = {
    "as_batch_list": lambda reader: reader.as_batch_list(),
    "to_reader": lambda reader: [pa.Table.from_batches([b], reader.schema) for b in reader.to_reader()],
}


@pytest.mark.parametrize("collect", list(COLLECTIONS.values()), ids=list(COLLECTIONS))
def test_a_failed_collection_takes_no_file(files, tmp_path, collect):
    bad = tmp_path / "bad.vorn"
    bad.write_bytes(b"this is not a vorn file")
    with pytest.raises(RuntimeError) as info:
        vc.decompress_file(str(bad))
    message = str(info.value)  # the file functions' text
    tables = [t for _, t in files]
    reader = vc.VornBatchReader([files[0][0], str(bad), files[1][0], files[2][0]])
    for _ in range(2):
        with pytest.raises(RuntimeError) as info:
            collect(reader)
        assert str(info.value) == message
        assert reader.remaining == 4
    bad.write_bytes(vc.compress(tables[2]).to_bytes())
    got = collect(reader)
    assert len(got) == 4 and reader.remaining == 0
    assert [same_data(t, e) for t, e in zip(got, [tables[0], tables[2], tables[1], tables[2]])] == [True] * 4
    # After a step, a failure keeps the files after it.
    bad.unlink()
    reader = vc.VornBatchReader([files[0][0], files[1][0], str(bad), files[2][0]])
    assert same_data(next(reader), tables[0])
    with pytest.raises(FileNotFoundError) as info:
        collect(reader)
    assert info.value.filename == str(bad)
    assert reader.remaining == 3
    bad.write_bytes(vc.compress(tables[0]).to_bytes())
    got = collect(reader)
    assert len(got) == 3 and reader.remaining == 0
    assert [same_data(t, e) for t, e in zip(got, [tables[1], tables[0], tables[2]])] == [True] * 3


def test_reader_predicate_is_a_copy(files):
    p = vc.col("id") > 10**6
    reader = vc.VornBatchReader([files[0][0]], predicate=p)
    del p
    assert same_data(next(reader), files[0][1].slice(0, 0))


def test_buffer_without_column_tree_reads_as_one_column(tmp_path):
    path = tmp_path / "no_tree.vorn"
    path.write_bytes(footer([]))
    assert same_data(vc.decompress_file(str(path)), EMPTY)
    assert vc.read_vorn_schema(str(path)).names == []
