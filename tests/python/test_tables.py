"""VornTable and VornScan: the table directory from Python, scans, their
argument rules and the one-call-at-a-time rule of a scan."""

from __future__ import annotations

import json
import os
import pathlib
from decimal import Decimal

import pyarrow as pa
import pytest

import daderuvevedu as vc

NO_TARGET = "schema mismatch: data/part-0000.vorn: scan has no target schema; call evolve_schema first"


def ints(name: str, values, type=pa.int32()) -> vc.VornBuffer:
    return vc.compress(pa.table({name: pa.array(values, type)}))


def test_new_table(tmp_path):
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    assert sorted(os.listdir(root)) == ["_vorn_log", "data"]
    again = vc.VornTable.open(path=str(root))
    assert sorted(os.listdir(root / "_vorn_log")) == []
    assert (t.current_version(), t.current_schema(), t.field_ids_for_current_schema(), t.live_files()) == \
        (None, None, {}, [])
    assert list(t.scan()) == [] and list(again.scan()) == []


@pytest.mark.parametrize("root,shown", [("t", "t"), ("t/", "t"), ("t/.", "t"), ("t//", "t"), ("t/./", "t"),
                                        ("a/./t", "a/./t")])
def test_repr_shows_the_root_without_trailing_separator(tmp_path, monkeypatch, root, shown):
    monkeypatch.chdir(tmp_path)
    assert repr(vc.VornTable(root)) == f"VornTable({shown})"


def test_first_append_without_schema(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    assert t.append(ints("a", [1, 2])) == 0
    assert t.live_files() == [str(tmp_path / "t" / "data" / "part-0000.vorn")]
    scan = t.scan()
    assert scan.remaining == 1
    with pytest.raises(RuntimeError) as e:
        next(scan)
    assert str(e.value) == NO_TARGET
    assert scan.remaining == 0
    with pytest.raises(StopIteration):
        next(scan)
    with pytest.raises(StopIteration):
        next(scan)
    assert scan.remaining == 0


def test_declared_schema_is_numbered_by_the_table(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    first = vc.TableSchema([vc.SchemaField(1, "a", "int32")])
    assert t.evolve_schema(first) == t.current_version() == 0
    second = vc.TableSchema([vc.SchemaField(1, "a", "int64"), vc.SchemaField(2, "b", "utf8")])
    assert t.evolve_schema_with_options(second, vc.EvolveOptions()) == t.current_version() == 1
    assert (second.schema_id, second.parent_schema_id) == (0, None)  # the caller's object is unchanged
    current = t.current_schema()
    assert (current.schema_id, current.parent_schema_id) == (1, 0)
    assert [repr(f) for f in current.fields] == ['SchemaField(field_id=1, name="a", dtype="int64", nullable=true)',
                                                 'SchemaField(field_id=2, name="b", dtype="utf8", nullable=true)']
    assert t.field_ids_for_current_schema() == {"a": 1, "b": 2}
    with pytest.raises(RuntimeError, match="^schema evolution rejected: "):
        t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "a", "int8")]))  # no permitted promotion


def test_a_failing_file_is_taken_and_named(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "a", "int32")]))
    for v in [1, 2, 3]:
        t.append(ints("a", [v]))
    os.remove(tmp_path / "t" / "data" / "part-0002.vorn")
    scan = t.scan()
    assert next(scan).column("a").to_pylist() == [1]
    with pytest.raises(FileNotFoundError) as e:
        next(scan)
    assert e.value.filename == str(tmp_path / "t" / "data" / "part-0002.vorn")
    assert scan.remaining == 1
    assert next(scan).column("a").to_pylist() == [3]
    assert scan.remaining == 0 and list(scan) == []


def test_a_scan_sees_the_table_as_it_was(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "a", "int32")]))
    t.append(ints("a", [1]))
    scan = t.scan()
    t.append(ints("a", [2]))
    assert [b.column("a").to_pylist() for b in scan] == [[1]]
    assert [b.column("a").to_pylist() for b in t.scan()] == [[1], [2]]


def test_a_scan_serves_one_call_at_a_time(tmp_path, monkeypatch):
    """While a batch crosses over to pyarrow (which may let another thread
    run), a second __next__ or a read of remaining on the same scan raises
    RuntimeError, which `except Exception` catches; the call under way goes
    on undisturbed."""
    t = vc.VornTable(str(tmp_path / "t"))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "a", "int32")]))
    t.append(ints("a", [1]))
    t.append(ints("a", [2]))
    scan = t.scan()
    seen = []
    real_table = pa.Table

    class Intruder:
        @staticmethod
        def from_batches(batches):
            for attempt in (lambda: next(scan), lambda: scan.remaining):
                try:
                    attempt()
                except Exception as e:  # noqa: BLE001 - the point: an ordinary exception
                    seen.append((type(e), str(e)))
            return real_table.from_batches(batches)

    monkeypatch.setattr(pa, "Table", Intruder)
    first = next(scan)
    monkeypatch.setattr(pa, "Table", real_table)
    assert seen == [(RuntimeError, "VornScan is already in use")] * 2
    assert first.column("a").to_pylist() == [1]
    assert scan.remaining == 1
    assert next(scan).column("a").to_pylist() == [2]



def table_state(root: pathlib.Path):
    return sorted(os.listdir(root / "data")), sorted(os.listdir(root / "_vorn_log"))


# ---- A damaged log is refused by every call, and nothing is appended to it,
# until the file is restored.

def with_version(path: pathlib.Path, version: int) -> str:
    record = json.loads(path.read_text())
    record["version"] = version
    return json.dumps(record)


# (id, damage to a log of versions 0 to 4 as {entry name: new text, or None
# to remove it}, the entry the error names, why)
DAMAGED_LOGS = [
    ("an entry holding another version", lambda log: {"00000002.json": with_version(log / "00000002.json", 9)},
     "00000002.json", "its name says version 2, but it holds version 9"),
    ("a stray copy of the last entry under the next number",
     lambda log: {"00000005.json": (log / "00000004.json").read_text()},
     "00000005.json", "its name says version 5, but it holds version 4"),
    ("a missing middle entry", lambda log: {"00000002.json": None}, "00000003.json", "version 2 is missing before it"),
    ("a missing first entry", lambda log: {"00000000.json": None}, "00000001.json", "version 0 is missing before it"),
]


@pytest.mark.parametrize("damage,entry,why", [c[1:] for c in DAMAGED_LOGS], ids=[c[0] for c in DAMAGED_LOGS])
def test_a_damaged_log_is_refused_until_restored(tmp_path, damage, entry, why):
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "a", "int32")]))
    for v in [1, 2, 3, 4]:
        assert t.append(ints("a", [v])) == v
    log = root / "_vorn_log"
    saved = {p.name: p.read_bytes() for p in log.glob("*.json")}
    for name, text in damage(log).items():
        if text is None:
            (log / name).unlink()
        else:
            (log / name).write_text(text)
    before = table_state(root)
    calls = {
        "scan": t.scan,
        "current_version": t.current_version,
        "current_schema": t.current_schema,
        "live_files": t.live_files,
        "field_ids_for_current_schema": t.field_ids_for_current_schema,
        "append": lambda: t.append(ints("a", [5])),
        "evolve_schema": lambda: t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "a", "int64")])),
    }
    for name, call in calls.items():
        with pytest.raises(RuntimeError) as e:
            call()
        assert type(e.value) is RuntimeError, name
        assert str(e.value) == f"invalid vorn file: bad log entry {log / entry}: {why}", name
    assert table_state(root) == before

    # Restored, the table reads whole and goes on.
    for p in log.glob("*.json"):
        if p.name not in saved:
            p.unlink()
    for name, data in saved.items():
        (log / name).write_bytes(data)
    assert t.current_version() == 4
    assert [b.column("a").to_pylist() for b in t.scan()] == [[1], [2], [3], [4]]
    assert t.append(ints("a", [5])) == 5
    assert pa.concat_tables(list(t.scan())).column("a").to_pylist() == [1, 2, 3, 4, 5]


# Pieces a table whose schema is id: int64, note: utf8 (nullable) cannot
# scan: (id, piece, message).
UNSCANNABLE = [
    ("another column", pa.table({"word": ["a", "b"]}),
     "field missing: stored column 'id' of field 'id' is not in the file"),
    ("the second column missing", pa.table({"id": pa.array([1, 2])}),
     "field missing: stored column 'note' of field 'note' is not in the file"),
    ("a narrower type", pa.table({"id": pa.array([1], pa.int32()), "note": ["x"]}),
     "schema mismatch: stored column 'id' of field 'id' decodes as int32, not as the Int64 its schema "
     "records"),
    ("strings for integers", pa.table({"id": ["1"], "note": ["x"]}),
     "schema mismatch: stored column 'id' of field 'id' decodes as string, not as the Int64 its schema "
     "records"),
    ("a column twice", pa.table([pa.array([1]), pa.array([2]), pa.array(["x"])], names=["id", "id", "note"]),
     "schema mismatch: stored column 'id' of field 'id' is ambiguous: the buffer holds 2 top-level "
     "columns of that name"),
]


@pytest.mark.parametrize("piece,message", [c[1:] for c in UNSCANNABLE], ids=[c[0] for c in UNSCANNABLE])
def test_append_refuses_a_piece_its_table_cannot_scan(tmp_path, piece, message):
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "id", "int64"), vc.SchemaField(2, "note", "utf8")]))
    before = table_state(root)
    with pytest.raises(RuntimeError) as e:
        t.append(vc.compress(piece))
    assert str(e.value) == message
    assert table_state(root) == before and t.current_version() == 0 and t.live_files() == []
    # A piece it can scan goes in; a column beyond the schema is no reason to refuse.
    assert t.append(vc.compress(pa.table({"id": pa.array([7]), "note": ["n"], "extra": [1.5]}))) == 1
    assert [b.to_pydict() for b in t.scan()] == [{"id": [7], "note": ["n"]}]


def test_a_first_schema_refuses_a_name_an_earlier_piece_holds_twice(tmp_path):
    """A piece appended before any schema is read through the first one:
    that schema cannot read a name the piece holds twice (the scan would
    take the first column alone), while one it does not read is no bar."""
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    t.append(vc.compress(pa.table([pa.array([1]), pa.array([2]), pa.array(["x"]), pa.array(["y"])],
                                  names=["id", "id", "note", "note"])))
    before = table_state(root)
    with pytest.raises(RuntimeError) as e:
        t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "id", "int64")]))
    assert str(e.value) == (
        "schema evolution rejected: file 'data/part-0000.vorn' could not be read under the new schema: stored "
        "column 'id' of field 'id' is ambiguous: the buffer holds 2 top-level columns of that name")
    assert table_state(root) == before
    t.evolve_schema(vc.TableSchema([vc.SchemaField(3, "other", "int64")]))
    assert [b.to_pydict() for b in t.scan()] == [{"other": [None]}]


def test_pieces_of_no_rows_alone_give_a_nested_field_one_type(tmp_path):
    """While no piece with rows stores a list field, pieces of no rows say
    nothing of its items: the scan's batches keep one schema whatever item
    types those pieces were made with, and the first piece with rows
    decides the type."""
    t = vc.VornTable(str(tmp_path / "t"))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "id", "int64")]))
    t.append(vc.compress(pa.table({"id": [1, 2]})))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "id", "int64"), vc.SchemaField(2, "tags", "list")]))
    for item in (pa.string(), pa.int32()):
        t.append(vc.compress(pa.record_batch({"id": pa.array([], pa.int64()), "tags": pa.array([], pa.list_(item))})))
    assert pa.concat_tables(list(t.scan())).to_pydict() == {"id": [1, 2], "tags": [None, None]}
    t.append(vc.compress(pa.table({"id": [3], "tags": [["a", "b"]]})))
    whole = pa.concat_tables(list(t.scan()))
    assert whole.schema.field("tags").type == pa.list_(pa.field("item", pa.string(), nullable=False))
    assert whole.to_pydict() == {"id": [1, 2, 3], "tags": [None, None, ["a", "b"]]}


def test_without_a_schema_any_buffer_is_appended(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    for piece, _ in [c[1:] for c in UNSCANNABLE]:
        t.append(vc.compress(piece))
    assert t.current_version() == len(UNSCANNABLE) - 1


def test_zero_row_pieces_are_scanned(tmp_path):
    """Pieces that hold no rows (a batch of none, a numeric column whose
    values are all null) scan as batches of no rows in the table's shape;
    those that list the table's columns concatenate with the batches of
    pieces that hold rows, nested columns included."""
    t = vc.VornTable(str(tmp_path / "t"))
    fields = [vc.SchemaField(1, "x", "int64"), vc.SchemaField(2, "s", "struct"), vc.SchemaField(3, "l", "list"),
              vc.SchemaField(4, "m", "map"), vc.SchemaField(5, "note", "utf8")]
    t.evolve_schema(vc.TableSchema(fields))
    types = {"x": pa.int64(), "s": pa.struct([("a", pa.int64())]), "l": pa.list_(pa.int64()),
             "m": pa.map_(pa.int32(), pa.int64()), "note": pa.string()}

    def piece(**columns):
        return {name: pa.array(values, types[name]) for name, values in columns.items()}

    t.append(vc.compress(pa.table(piece(x=[1, 2], s=[{"a": 1}, {"a": 2}], l=[[1, 2], []], m=[[(1, 5)], []],
                                        note=["p", "q"]))))
    empty_pieces = [
        (pa.record_batch(piece(x=[], s=[], l=[], m=[], note=[])), 1),  # a string block of no rows
        (pa.record_batch(piece(x=[], s=[], l=[], m=[])), 0),  # no blocks at all
        (pa.table({"x": pa.array([None, None], pa.int64())}), 0),  # all null: no rows remain
    ]
    for p, blocks in empty_pieces:
        assert vc.compress(p).inspect().num_blocks == blocks
        t.append(vc.compress(p))
    # A field added since: filled with its default, for no rows as for two.
    t.evolve_schema(vc.TableSchema(fields + [vc.SchemaField(6, "seven", "int8", nullable=False).with_int_default(7)]))
    batches = list(t.scan())
    assert [b.num_rows for b in batches] == [2, 0, 0, 0]
    assert batches[1].schema == batches[0].schema and batches[2].schema == batches[0].schema
    assert pa.concat_tables(batches[:3]).to_pydict() == batches[0].to_pydict()
    assert batches[0].column("seven").to_pylist() == [7, 7]
    assert batches[0].schema.field("l").type == pa.list_(pa.field("item", pa.int64()))
    assert [b.schema.field("x").type for b in batches] == [pa.int64()] * 4
    assert [b.schema.field("seven") for b in batches] == [pa.field("seven", pa.int8(), nullable=False)] * 4


# (id, call, exception, exact message or None)
def argument_cases(t: vc.VornTable, buf: vc.VornBuffer):
    schema = vc.TableSchema([])
    return [
        ("int path", lambda: vc.VornTable(3), TypeError,
         "argument 'path': 'int' object cannot be converted to 'str or os.PathLike'"),
        ("bytes path to open", lambda: vc.VornTable.open(b"t"), TypeError,
         "argument 'path': 'bytes' object cannot be converted to 'str or os.PathLike'"),
        ("NUL in path", lambda: vc.VornTable("a\0b"), ValueError, "embedded null byte"),
        ("missing path", lambda: vc.VornTable(), TypeError,
         "VornTable.__new__() missing 1 required positional argument: 'path'"),
        ("bytes to append", lambda: t.append(b"..."), TypeError,
         "argument 'buf': 'bytes' object cannot be converted to 'VornBuffer'"),
        ("append by keyword", lambda: t.append(buffer=buf), TypeError,
         "VornTable.append() got an unexpected keyword argument 'buffer'"),
        ("schema as a list", lambda: t.evolve_schema([vc.SchemaField(1, "a", "int8")]), TypeError,
         "argument 'schema': 'list' object cannot be converted to 'TableSchema'"),
        ("options as a bool", lambda: t.evolve_schema_with_options(schema, True), TypeError,
         "argument 'opts': 'bool' object cannot be converted to 'EvolveOptions'"),
        ("schema checked first", lambda: t.evolve_schema_with_options(None, None), TypeError,
         "argument 'schema': 'NoneType' object cannot be converted to 'TableSchema'"),
        ("scan takes nothing", lambda: t.scan(1), TypeError, None),
        ("no VornScan constructor", lambda: vc.VornScan(), TypeError, "No constructor defined"),
    ]


def test_argument_rules(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    for name, call, exc, message in argument_cases(t, ints("a", [1])):
        with pytest.raises(exc) as e:
            call()
        assert type(e.value) is exc, name
        if message is not None:
            assert str(e.value) == message, name
    assert t.current_version() is None  # nothing was written


def test_a_path_that_is_no_directory_is_named(tmp_path):
    (tmp_path / "file").write_bytes(b"")
    (tmp_path / "t").mkdir()
    (tmp_path / "t" / "_vorn_log").write_bytes(b"")
    for root, named in [(tmp_path / "file", tmp_path / "file"), (tmp_path / "t", tmp_path / "t" / "_vorn_log")]:
        with pytest.raises(NotADirectoryError) as e:
            vc.VornTable(str(root))
        assert (e.value.errno, e.value.filename) == (20, str(named))


def test_an_empty_path_is_refused_and_creates_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    for call in (lambda: vc.VornTable(""), lambda: vc.VornTable.open(path="")):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "table path is empty"
    assert os.listdir(tmp_path) == []


def test_table_objects_are_read_only(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    scan = t.scan()
    for obj in (t, scan):
        with pytest.raises(AttributeError):
            obj.anything = 1
    with pytest.raises(AttributeError, match="not writable"):
        scan.remaining = 3


# ---- Schemas over time: files from before the first schema, nested fields,
# defaults through promotions, null tightening, and the texts of refusals.

S = vc.TableSchema
F = vc.SchemaField


def piece(**columns) -> vc.VornBuffer:
    return vc.compress(pa.table(columns))


def test_files_before_the_first_schema_follow_their_field_ids(tmp_path):
    """Such files are read as if stamped with the first schema: a rename
    keeps their values, and a new field that takes the old name is filled
    with its default, not with their column."""
    t = vc.VornTable(str(tmp_path / "t"))
    t.append(piece(a=[1, 2]))
    steps = [
        (S([F(1, "a", "int64")]), {"a": [1, 2]}),
        (S([F(1, "b", "int64")]), {"b": [1, 2]}),
        (S([F(1, "b", "int64"), F(2, "a", "int64").with_int_default(-1)]), {"b": [1, 2], "a": [-1, -1]}),
    ]
    for schema, want in steps:
        t.evolve_schema(schema)
        assert [b.to_pydict() for b in t.scan()] == [want]
    # A change that would leave the file unreadable is refused for it too.
    t.evolve_schema(S([F(2, "a", "int64").with_int_default(-1)]))
    with pytest.raises(RuntimeError) as e:
        t.evolve_schema(S([F(1, "b", "utf8"), F(2, "a", "int64").with_int_default(-1)]))
    assert str(e.value) == ("schema evolution rejected: file 'data/part-0000.vorn' could not be read under the new "
                            "schema: field_id 1 ('b'): dtype change Int64 → Utf8 is not a permitted promotion")


def test_a_nested_field_takes_the_type_its_first_file_gives(tmp_path):
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    t.evolve_schema(S([F(1, "st", "struct"), F(2, "l", "list")]))
    t.append(piece(st=[{"a": 1}], l=[[1, 2]]))
    before = table_state(root)
    refused = [
        (piece(st=[{"b": "x"}], l=[[3]]),
         "schema mismatch: stored column 'st' of field 'st' decodes as struct<b: string not null>, "
         "not as the struct<a: int64 not null> the table stores it as"),
        (piece(st=[{"a": 2}], l=[["s"]]),
         "schema mismatch: stored column 'l' of field 'l' decodes as list<item: string not null>, "
         "not as the list<item: int64> the table stores it as"),
    ]
    for buf, message in refused:
        with pytest.raises(RuntimeError) as e:
            t.append(buf)
        assert str(e.value) == message
        assert table_state(root) == before
    t.append(piece(st=[{"a": 3}], l=pa.array([[]], pa.list_(pa.int64()))))
    assert pa.concat_tables(list(t.scan())).to_pydict() == {"st": [{"a": 1}, {"a": 3}], "l": [[1, 2], []]}


def test_a_nested_field_added_later_reads_as_nulls_of_its_type(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    t.evolve_schema(S([F(1, "x", "int64")]))
    t.append(piece(x=[1, 2]))
    t.evolve_schema(S([F(1, "x", "int64"), F(2, "l", "list"), F(3, "st", "struct"), F(4, "m", "map")]))
    t.append(piece(x=[3], l=[["s"]], st=[{"q": 0.5, "r": "p"}],
                   m=pa.array([[("k", 1.5)]], pa.map_(pa.string(), pa.float64()))))
    old, new = list(t.scan())
    assert old.schema == new.schema
    assert str(new.schema.field("st").type) == "struct<q: double not null, r: string not null>"
    assert pa.concat_tables([old, new]).to_pydict() == {
        "x": [1, 2, 3], "l": [None, None, ["s"]], "st": [None, None, {"q": 0.5, "r": "p"}],
        "m": [None, None, [("k", 1.5)]]}


def test_pieces_of_no_rows_leave_a_nested_type_to_the_rows(tmp_path):
    """A piece of no rows whose list holds strings neither fixes the list's
    type nor is refused over it: the pieces of rows decide, and the scan
    gives the empty pieces in their type."""
    empty = pa.table({"id": pa.array([], pa.int64()), "l": pa.array([], pa.list_(pa.string()))})
    full = pa.table({"id": [1, 2], "l": [[1, 2], [3]]})
    schema = S([F(1, "id", "int64"), F(2, "l", "list")])
    before_schema = vc.VornTable(str(tmp_path / "before"))
    before_schema.append(vc.compress(empty))
    before_schema.append(vc.compress(full))
    before_schema.evolve_schema(schema)
    under_schema = vc.VornTable(str(tmp_path / "under"))
    under_schema.evolve_schema(schema)
    under_schema.append(vc.compress(empty))
    under_schema.append(vc.compress(full))
    for t in (before_schema, under_schema):
        t.append(vc.compress(empty))
        t.append(vc.compress(full))
        batches = list(t.scan())
        assert [b.num_rows for b in batches] == [0, 2, 0, 2]
        assert {str(b.schema.field("l").type) for b in batches} == {"list<item: int64>"}
        assert pa.concat_tables(batches).column("l").to_pylist() == [[1, 2], [3], [1, 2], [3]]


def test_a_file_of_another_nested_type_names_the_remedy(tmp_path):
    """A table that holds files of two types of one list, struct or map
    field (appended before appends were checked) fails the scan at the file
    that disagrees; dropping the field lets every file scan."""
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    t.evolve_schema(S([F(1, "id", "int64"), F(2, "st", "struct")]))
    t.append(piece(id=[1], st=[{"a": 1}]))
    t.append(piece(id=[2], st=[{"a": 2}]))
    (root / "data" / "part-0002.vorn").write_bytes(piece(id=[2], st=[{"b": "x"}]).to_bytes())
    scan = t.scan()
    assert next(scan).to_pydict() == {"id": [1], "st": [{"a": 1}]}
    with pytest.raises(RuntimeError) as e:
        next(scan)
    assert str(e.value) == (
        "schema mismatch: data/part-0002.vorn: stored column 'st' of field 'st' decodes as "
        "struct<b: string not null>, not as the struct<a: int64 not null> the table stores it as; a schema without "
        "the field lets every file scan")
    t.evolve_schema(S([F(1, "id", "int64")]))
    assert pa.concat_tables(list(t.scan())).to_pydict() == {"id": [1, 2]}


def test_files_before_the_first_schema_must_agree_on_a_nested_type(tmp_path):
    t = vc.VornTable(str(tmp_path / "t"))
    t.append(piece(st=[{"a": 1}]))
    t.append(piece(st=[{"b": "x"}]))
    with pytest.raises(RuntimeError) as e:
        t.evolve_schema(S([F(1, "st", "struct")]))
    assert str(e.value) == (
        "schema evolution rejected: file 'data/part-0001.vorn' could not be read under the new schema: stored "
        "column 'st' of field 'st' decodes as struct<b: string not null>, not as the struct<a: int64 not null> the "
        "table stores it as; a schema without the field lets every file scan")
    assert t.current_schema() is None
    t.evolve_schema(S([F(2, "other", "int64")]))  # as the text says
    assert [b.num_rows for b in t.scan()] == [1, 1]


def test_defaults_through_promotions(tmp_path):
    """utf8 → large_utf8 and int32 → decimal128 keep a field's default: files
    that lack the field read it as the default of the new type."""
    t = vc.VornTable(str(tmp_path / "t"))
    t.evolve_schema(S([F(1, "id", "int64")]))
    t.append(piece(id=[1, 2]))
    src, n = F(2, "src", "utf8", nullable=False).with_str_default("web"), F(3, "n", "int32").with_int_default(7)
    t.evolve_schema(S([F(1, "id", "int64"), src, n]))
    t.append(piece(id=[3], src=["app"], n=pa.array([-5], pa.int32())))
    t.evolve_schema(S([F(1, "id", "int64"), F(2, "src", "large_utf8", nullable=False).with_str_default("web"),
                       F(3, "n", "decimal128").with_int_default(7)]))
    combined = pa.concat_tables(list(t.scan()))
    assert combined.schema == pa.schema([("id", pa.int64()), pa.field("src", pa.large_string(), nullable=False),
                                         ("n", pa.decimal128(38, 10))])
    assert combined.to_pydict() == {"id": [1, 2, 3], "src": ["web", "web", "app"],
                                    "n": [Decimal(7), Decimal(7), Decimal(-5)]}


def test_null_tightening_is_proven_by_appends(tmp_path):
    root = tmp_path / "t"
    t = vc.VornTable(str(root))
    t.evolve_schema(S([F(1, "id", "int64"), F(2, "note", "utf8")]))
    t.append(piece(id=[1, 2], note=["a", "b"]))
    t.append(piece(id=[3], note=["c"]))
    tight = S([F(1, "id", "int64", nullable=False), F(2, "note", "utf8")])
    t.evolve_schema_with_options(tight, vc.EvolveOptions.with_null_tightening())
    assert [f.nullable for f in t.current_schema().fields] == [False, True]

    # A file whose entry holds no statistics (as earlier versions wrote them)
    # cannot prove it.
    entry = root / "_vorn_log" / "00000002.json"
    log = json.loads(entry.read_text())
    log["file_manifests"][0]["column_stats_by_field_id"] = {}
    entry.write_text(json.dumps(log))
    with pytest.raises(RuntimeError) as e:
        t.evolve_schema_with_options(S([F(1, "id", "int64", nullable=False), F(2, "note", "utf8", nullable=False)]),
                                     vc.EvolveOptions.with_null_tightening())
    assert str(e.value) == (
        "schema evolution rejected: null-tightening proof failed: file 'data/part-0002.vorn' has no column_stats for "
        "'note' (field_id 2); keep the field nullable, or copy the table into a new one (declare the schema there "
        "with evolve_schema first, then append each batch of this table's scan), whose appends record null counts")

    # What the text advises works: the copy's appends prove it.
    copy = vc.VornTable(str(tmp_path / "copy"))
    copy.evolve_schema(t.current_schema())
    for batch in t.scan():
        copy.append(vc.compress(batch))
    copy.evolve_schema_with_options(S([F(1, "id", "int64", nullable=False), F(2, "note", "utf8", nullable=False)]),
                                    vc.EvolveOptions.with_null_tightening())
    assert [f.nullable for f in copy.current_schema().fields] == [False, False]


def test_null_tightening_over_files_from_before_the_first_schema(tmp_path):
    """Such files are proven from their footers, read through the first
    schema: a column they store holds no nulls; a field they lack is filled,
    so it takes a default to be made non-nullable."""
    t = vc.VornTable(str(tmp_path / "t"))
    t.append(piece(id=[1, 2], note=["a", "b"]))
    t.append(piece(id=[3]))
    t.evolve_schema(S([F(1, "id", "int64"), F(2, "note", "utf8")]))
    t.append(piece(id=[4], note=["c"]))
    tighten = vc.EvolveOptions.with_null_tightening()
    t.evolve_schema_with_options(S([F(1, "key", "int64", nullable=False), F(2, "note", "utf8")]), tighten)
    with pytest.raises(RuntimeError) as e:
        t.evolve_schema_with_options(S([F(1, "key", "int64", nullable=False),
                                        F(2, "note", "utf8", nullable=False)]), tighten)
    assert str(e.value) == (
        "schema evolution rejected: null-tightening proof failed: file 'data/part-0001.vorn' was written before "
        "field_id 2 ('note') existed and the field has no non-null default to fill with")
    t.evolve_schema_with_options(S([F(1, "key", "int64", nullable=False),
                                    F(2, "note", "utf8", nullable=False).with_str_default("-")]), tighten)
    assert pa.concat_tables(list(t.scan())).to_pydict() == {"key": [1, 2, 3, 4], "note": ["a", "b", "-", "c"]}


# (name, change, text): schema changes refused on a table whose schema is
# id: int64 (nullable), with one file.
REFUSED_CHANGES = [
    ("narrowed", S([F(1, "id", "int8")]),
     "schema evolution rejected: field_id 1 ('id'): dtype change Int64 → Int8 is not a permitted promotion; "
     "narrowing and cross-family changes require a rewrite"),
    ("tightened without the option", S([F(1, "id", "int64", nullable=False)]),
     "schema evolution rejected: field_id 1 ('id'): nullable→non-nullable tightening requires "
     "evolve_schema_with_options with EvolveOptions.with_null_tightening() plus manifest-derived null_count proof"),
]


@pytest.mark.parametrize("change,message", [c[1:] for c in REFUSED_CHANGES], ids=[c[0] for c in REFUSED_CHANGES])
def test_refused_changes_name_python_calls(tmp_path, change, message):
    t = vc.VornTable(str(tmp_path / "t"))
    t.evolve_schema(S([F(1, "id", "int64")]))
    t.append(piece(id=[1]))
    with pytest.raises(RuntimeError) as e:
        t.evolve_schema(change)
    assert str(e.value) == message
    assert t.current_version() == 1
