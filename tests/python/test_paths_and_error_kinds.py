"""Paths given as os.PathLike, and errors a caller can act on: the OSError
subclass of the system's error with the path, the file a multi-file read
failed on, and ValueError or TypeError for what the writer cannot take."""

from __future__ import annotations

import errno
import os
import pathlib
from decimal import Decimal

import pyarrow as pa
import pytest

import daderuvevedu as vc
from conftest import same_data

TABLE = pa.table({"id": pa.array([1, 2, 3], pa.int64()), "name": ["a", "b", "c"]})


class FsPath:
    """An os.PathLike of another library: only __fspath__."""

    def __init__(self, path):
        self.path = str(path)

    def __fspath__(self):
        return self.path


PATH_LIKES = pytest.mark.parametrize("make", [pathlib.Path, FsPath], ids=["pathlib.Path", "__fspath__"])


@pytest.fixture
def good(tmp_path) -> str:
    path = str(tmp_path / "good.vorn")
    vc.compress(TABLE).save(path)
    return path


# ---- paths ----

# (name, read of a path -> a comparable result)
PATH_READS = [
    ("read_vorn", lambda p: vc.read_vorn(p).to_bytes()),
    ("VornBuffer.load", lambda p: vc.VornBuffer.load(path=p).to_bytes()),
    ("decompress_file", lambda p: vc.decompress_file(p, columns=["id"]).to_pydict()),
    ("read_vorn_schema", lambda p: vc.read_vorn_schema(p).names),
    ("VornBatchReader", lambda p: [t.to_pydict() for t in vc.VornBatchReader([p, os.fspath(p)])]),
]


@PATH_LIKES
@pytest.mark.parametrize("read", [c[1] for c in PATH_READS], ids=[c[0] for c in PATH_READS])
def test_reads_take_path_likes(good, make, read):
    assert read(make(good)) == read(good)


@PATH_LIKES
def test_writes_and_tables_take_path_likes(tmp_path, make):
    buf = vc.compress(TABLE)
    buf.save(make(tmp_path / "saved.vorn"))
    vc.write_vorn(buf, make(tmp_path / "written.vorn"))
    vc.write_vorn(path=make(tmp_path / "by_keyword.vorn"), buf=buf)
    for name in ("saved.vorn", "written.vorn", "by_keyword.vorn"):
        assert (tmp_path / name).read_bytes() == buf.to_bytes()

    root = tmp_path / "t.vorntable"
    t = vc.VornTable(make(root))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "id", "int64")]))
    t.append(vc.compress(TABLE.select(["id"])))
    for table in (t, vc.VornTable.open(make(root)), vc.VornTable(str(root))):
        assert [b.column("id").to_pylist() for b in table.scan()] == [[1, 2, 3]]


# ---- the system's errors: the OSError subclass, with the path ----

def unreadable(d: pathlib.Path) -> pathlib.Path:
    p = d / "secret.vorn"
    vc.compress(TABLE).save(str(p))
    p.chmod(0)
    return p


def self_link(d: pathlib.Path) -> pathlib.Path:
    p = d / "loop.vorn"
    p.symlink_to(p)
    return p


AS_ROOT = pytest.mark.skipif(os.geteuid() == 0, reason="permission bits do not stop root")

# (the path in a fresh directory holding the file "plain", the class that
# OSError(errno, ...) gives, errno); reads and writes fail there alike
FAILING_PATHS = [
    pytest.param(lambda d: d / "missing" / "x.vorn", FileNotFoundError, errno.ENOENT, id="missing directory"),
    pytest.param(lambda d: d, IsADirectoryError, errno.EISDIR, id="directory"),
    pytest.param(lambda d: d / "plain" / "x.vorn", NotADirectoryError, errno.ENOTDIR, id="a file used as a directory"),
    pytest.param(self_link, OSError, errno.ELOOP, id="link to itself"),
]
# ... and where only reads fail
FAILING_READS = FAILING_PATHS + [
    pytest.param(lambda d: d / "missing.vorn", FileNotFoundError, errno.ENOENT, id="missing file"),
    pytest.param(unreadable, PermissionError, errno.EACCES, id="unreadable file", marks=AS_ROOT),
]

# (name, read of `path` beside the valid file `good`)
READS = [
    ("read_vorn", lambda path, good: vc.read_vorn(path)),
    ("VornBuffer.load", lambda path, good: vc.VornBuffer.load(path)),
    ("decompress_file", lambda path, good: vc.decompress_file(path)),
    ("decompress_file with columns", lambda path, good: vc.decompress_file(path, columns=["id"])),
    ("read_vorn_schema", lambda path, good: vc.read_vorn_schema(path)),
    ("VornBatchReader", lambda path, good: vc.VornBatchReader([path, good])),
    ("VornBatchReader step", lambda path, good: list(vc.VornBatchReader([good, path]))),
    ("VornBatchReader.as_batch_list", lambda path, good: vc.VornBatchReader([good, path]).as_batch_list()),
    ("VornBatchReader.to_reader", lambda path, good: vc.VornBatchReader([good, path]).to_reader()),
]

WRITES = [
    ("VornBuffer.save", lambda path, buf: buf.save(path)),
    ("write_vorn", lambda path, buf: vc.write_vorn(buf, path)),
]


def expect_system_error(info, kind, code, path):
    e = info.value
    assert type(e) is kind
    assert (e.errno, e.strerror, e.filename) == (code, os.strerror(code), path)
    assert str(e) == f"[Errno {code}] {os.strerror(code)}: {path!r}"


@pytest.mark.parametrize("read", [c[1] for c in READS], ids=[c[0] for c in READS])
@pytest.mark.parametrize("make,kind,code", FAILING_READS)
def test_reads_raise_the_system_error_of_their_path(tmp_path, good, read, make, kind, code):
    (tmp_path / "plain").write_bytes(b"x")
    path = str(make(tmp_path))
    with pytest.raises(OSError) as info:
        read(path, good)
    expect_system_error(info, kind, code, path)


@pytest.mark.parametrize("write", [c[1] for c in WRITES], ids=[c[0] for c in WRITES])
@pytest.mark.parametrize("make,kind,code", FAILING_PATHS)
def test_writes_raise_the_system_error_of_their_path(tmp_path, write, make, kind, code):
    (tmp_path / "plain").write_bytes(b"x")
    path = str(make(tmp_path))
    with pytest.raises(OSError) as info:
        write(path, vc.compress(TABLE))
    expect_system_error(info, kind, code, path)


# ---- table calls: the system's error about a file of the table, with its path ----

def table_of_three(root: pathlib.Path) -> vc.VornTable:
    """A piece appended before any schema (version 0, data/part-0000.vorn), the
    schema (version 1) and a piece appended under it (version 2)."""
    t = vc.VornTable(str(root))
    t.append(vc.compress(TABLE))
    t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "id", "int64")]))
    t.append(vc.compress(TABLE))
    return t


def replaced_by_directory(path: pathlib.Path):
    path.unlink()
    path.mkdir()


def replaced_by_file(path: pathlib.Path):
    for p in sorted(path.rglob("*"), reverse=True):
        p.rmdir() if p.is_dir() and not p.is_symlink() else p.unlink()
    path.rmdir()
    path.write_bytes(b"")


def unreadable_entry(root: pathlib.Path):
    (root / "_vorn_log" / "00000001.json").chmod(0)


TABLE_CALLS = {
    "current_version": lambda t: t.current_version(),
    "live_files": lambda t: t.live_files(),
    "scan": lambda t: t.scan(),
    "scan step": lambda t: list(t.scan()),
    "append": lambda t: t.append(vc.compress(TABLE)),
    # Plans the piece from before the schema: reads its footer.
    "evolve_schema": lambda t: t.evolve_schema(vc.TableSchema([vc.SchemaField(1, "id", "int64"),
                                                               vc.SchemaField(2, "name", "utf8")])),
}
LOG_READERS = ["current_version", "live_files", "scan", "append", "evolve_schema"]

# (damage to the table's root, the file concerned, the calls that fail, the
# class that OSError(errno, ...) gives, errno)
TABLE_IO_FAILURES = [
    pytest.param(lambda r: replaced_by_directory(r / "_vorn_log" / "00000001.json"), "_vorn_log/00000001.json",
                 LOG_READERS, IsADirectoryError, errno.EISDIR, id="an entry replaced by a directory"),
    pytest.param(unreadable_entry, "_vorn_log/00000001.json", LOG_READERS, PermissionError, errno.EACCES,
                 id="an unreadable entry", marks=AS_ROOT),
    pytest.param(lambda r: replaced_by_directory(r / "_vorn_log" / "writer.lock"), "_vorn_log/writer.lock",
                 ["append", "evolve_schema"], IsADirectoryError, errno.EISDIR,
                 id="writer.lock replaced by a directory"),
    pytest.param(lambda r: (r / "data" / "part-0000.vorn").unlink(), "data/part-0000.vorn",
                 ["scan step", "evolve_schema"], FileNotFoundError, errno.ENOENT, id="a deleted data file"),
    pytest.param(lambda r: replaced_by_directory(r / "data" / "part-0000.vorn"), "data/part-0000.vorn",
                 ["scan step", "evolve_schema"], IsADirectoryError, errno.EISDIR,
                 id="a data file replaced by a directory"),
    pytest.param(lambda r: replaced_by_file(r / "data"), "data", ["append"], NotADirectoryError, errno.ENOTDIR,
                 id="the data directory replaced by a file"),
    pytest.param(replaced_by_file, "_vorn_log", LOG_READERS, NotADirectoryError, errno.ENOTDIR,
                 id="the root replaced by a file"),
]


@pytest.mark.parametrize("damage,file,calls,kind,code", TABLE_IO_FAILURES)
def test_table_calls_raise_the_system_error_of_their_file(tmp_path, damage, file, calls, kind, code):
    root = tmp_path / "t"
    t = table_of_three(root)
    damage(root)
    for name in calls:
        with pytest.raises(OSError) as info:
            TABLE_CALLS[name](t)
        expect_system_error(info, kind, code, str(root / file))


def fifo_entry(path: pathlib.Path):
    path.unlink()
    os.mkfifo(path)


def device_link_entry(path: pathlib.Path):
    path.unlink()
    path.symlink_to("/dev/null")


@pytest.mark.parametrize("make", [fifo_entry, device_link_entry], ids=["a FIFO", "a link to a device"])
def test_an_entry_that_is_no_regular_file_is_named(tmp_path, make):
    root = tmp_path / "t"
    t = table_of_three(root)
    entry = root / "_vorn_log" / "00000001.json"
    make(entry)
    for name in LOG_READERS:
        with pytest.raises(RuntimeError) as info:
            TABLE_CALLS[name](t)
        assert str(info.value) == f"io error: {entry}: not a regular file", name


# ---- the reader over many files names the file an error came from ----

def with_magic_flipped(d: pathlib.Path) -> pathlib.Path:
    data = bytearray(vc.compress(TABLE).to_bytes())
    data[-1] ^= 0xFF
    p = d / "magic.vorn"
    p.write_bytes(bytes(data))
    return p


def too_small(d: pathlib.Path) -> pathlib.Path:
    p = d / "small.vorn"
    p.write_bytes(b"abc")
    return p


def fifo(d: pathlib.Path) -> pathlib.Path:
    p = d / "pipe.vorn"
    os.mkfifo(p)
    return p


def unknown_block_tag(d: pathlib.Path) -> pathlib.Path:
    data = bytearray(vc.compress(TABLE).to_bytes())
    data[0] = 0x7F  # the first block's tag; the footer stays whole
    p = d / "block.vorn"
    p.write_bytes(bytes(data))
    return p


# (name, bad file in a directory, error text with {path}, whether the footer already fails)
BAD_FILES = [
    ("bad magic", with_magic_flipped, "invalid vorn file: {path}: bad magic: expected 0x56524e32, got 0xa9524e32",
     True),
    ("too small", too_small, "invalid vorn file: {path}: file too small for vorn footer", True),
    ("not a regular file", fifo, "io error: {path}: not a regular file", True),
    ("unknown block tag", unknown_block_tag, "invalid vorn file: {path}: unknown block tag: 0x7f", False),
]


@pytest.mark.parametrize("make,text,in_footer", [c[1:] for c in BAD_FILES], ids=[c[0] for c in BAD_FILES])
def test_reader_errors_name_their_file(tmp_path, good, make, text, in_footer):
    bad = str(make(tmp_path))
    message = text.format(path=bad)
    reader = vc.VornBatchReader([good, bad, good])
    assert same_data(next(reader), TABLE)
    with pytest.raises(RuntimeError) as info:
        next(reader)
    assert str(info.value) == "External error: " + message
    assert same_data(next(reader), TABLE)
    if in_footer:
        with pytest.raises(RuntimeError) as info:
            vc.VornBatchReader([bad, good])
        assert str(info.value) == message


# (name, read of one file by a file function, whether it reads blocks)
FILE_FUNCTIONS = [
    ("decompress_file", lambda path: vc.decompress_file(path), True),
    ("decompress_file with columns", lambda path: vc.decompress_file(path, columns=["id"]), True),
    ("decompress_file with a predicate", lambda path: vc.decompress_file(path, vc.col("id") > 0), True),
    ("read_vorn_schema", lambda path: vc.read_vorn_schema(path), False),
    ("as_batch_list", lambda path: vc.VornBatchReader([path]).as_batch_list(), True),
]


@pytest.mark.parametrize("read,reads_blocks", [c[1:] for c in FILE_FUNCTIONS], ids=[c[0] for c in FILE_FUNCTIONS])
@pytest.mark.parametrize("make,text,in_footer", [c[1:] for c in BAD_FILES], ids=[c[0] for c in BAD_FILES])
def test_file_functions_name_a_damaged_file(tmp_path, make, text, in_footer, read, reads_blocks):
    bad = make(tmp_path)
    if not in_footer and not reads_blocks:
        read(str(bad))  # a whole footer is all it reads
        return
    for path in (str(bad), bad):
        with pytest.raises(RuntimeError) as info:
            read(path)
        assert str(info.value) == text.format(path=bad)


# ---- arguments the writer cannot take ----

DICT_MISFIT = ("column '{}' has more than 65535 distinct values within 65536 rows, more than strategy \"dict\" can "
               "hold; strategy \"auto\" chooses an encoding for each segment by itself")
DISTINCT = 65536 + 5


# (name, table with one column of DISTINCT distinct values among others, the column named)
MANY_DISTINCT = [
    ("integer column", lambda: pa.table({"k": [0] * DISTINCT, "ids": pa.array(range(DISTINCT), pa.int64())}), "ids"),
    ("Decimal128 column", lambda: pa.table({"price": pa.array(range(DISTINCT)).cast(pa.decimal128(22, 2))}), "price"),
    ("leaf of a struct", lambda: pa.table({"s": pa.StructArray.from_arrays(
        [pa.array([1] * DISTINCT), pa.array(range(DISTINCT))], names=["one", "x"])}), "s.x"),
]


@pytest.mark.parametrize("make,column", [c[1:] for c in MANY_DISTINCT], ids=[c[0] for c in MANY_DISTINCT])
def test_forced_dictionary_over_too_many_values_is_a_value_error(make, column):
    table = make()
    with pytest.raises(ValueError) as info:
        vc.compress(table, strategy="dict")
    assert str(info.value) == DICT_MISFIT.format(column)
    assert vc.decompress(vc.compress(table)).to_pydict() == table.to_pydict()


def test_forced_dictionary_up_to_its_limit():
    # 65,535 distinct values in every segment: what a dictionary holds.
    table = pa.table({"v": pa.array([i % 65535 for i in range(DISTINCT)], pa.int64())})
    assert same_data(vc.decompress(vc.compress(table, strategy="dict")), table)


# ---- input the writer refuses: a TypeError for a type, a ValueError for values ----

D = pa.decimal128(10, 2)
NESTED_DECIMAL = ("cast it to float64, or to string to keep every digit, before writing (a top-level decimal128 "
                  "column is stored)")


def struct_of(**children):
    return pa.StructArray.from_arrays(list(children.values()), names=list(children))


def refused_type(name, column, where, leaf_type, advice, *fixes):
    """A column beside "id" whose type (at `where`, of `leaf_type`) is refused
    with `advice`; each of `fixes` is a type the advice leads to, which is
    then written."""
    text = f"unsupported Arrow data type for VornWriter: {leaf_type} in column '{where}'"
    return pytest.param(column, TypeError, text + (f"; {advice}" if advice else ""), fixes, id=name)


def refused_values(name, column, text):
    return pytest.param(column, ValueError, text, (), id=name)


def nulls(where, count=1):
    return f"column '{where}' has {count} null values; nulls are not stored, so fill them or drop the column before writing"


REFUSALS = [
    refused_type("float16", pa.array([1, 2], pa.float16()), "c", pa.float16(), "cast it to float32 before writing",
                 pa.float32()),
    refused_type("dictionary", pa.array(["a", "b"]).dictionary_encode(), "c",
                 pa.dictionary(pa.int32(), pa.string()), "decode it before writing (cast it to string)", pa.string()),
    refused_type("time32", pa.array([1, 2], pa.time32("s")), "c", pa.time32("s"), "cast it to int32 before writing",
                 pa.int32()),
    refused_type("time64", pa.array([1, 2], pa.time64("us")), "c", pa.time64("us"),
                 "cast it to int64 before writing", pa.int64()),
    refused_type("duration", pa.array([1, 2], pa.duration("ms")), "c", pa.duration("ms"),
                 "cast it to int64 before writing", pa.int64()),
    refused_type("null", pa.nulls(2), "c", pa.null(), "drop the column before writing"),
    refused_type("string_view", pa.array(["a", "b"], pa.string_view()), "c", pa.string_view(),
                 "cast it to string before writing", pa.string()),
    refused_type("binary_view", pa.array([b"a", b"b"], pa.binary_view()), "c", pa.binary_view(),
                 "cast it to binary before writing", pa.binary()),
    refused_type("fixed_size_binary", pa.array([b"ab", b"cd"], pa.binary(2)), "c", pa.binary(2),
                 "cast it to binary before writing", pa.binary()),
    refused_type("large_list", pa.array([[1], [2, 3]], pa.large_list(pa.int64())), "c", pa.large_list(pa.int64()),
                 "cast it to list<item: int64> before writing", pa.list_(pa.int64())),
    refused_type("fixed_size_list", pa.array([[1, 2], [3, 4]], pa.list_(pa.int16(), 2)), "c",
                 pa.list_(pa.int16(), 2), "cast it to list<item: int16> before writing", pa.list_(pa.int16())),
    refused_type("decimal256", pa.array([Decimal("1.25"), Decimal("-2")], pa.decimal256(40, 2)), "c",
                 pa.decimal256(40, 2), "cast it to decimal128 before writing, where the values fit",
                 pa.decimal128(38, 2)),
    refused_type("decimal64", pa.array([Decimal("1.25"), Decimal("-2")], pa.decimal64(12, 2)), "c",
                 pa.decimal64(12, 2), "cast it to decimal128 before writing", pa.decimal128(12, 2)),
    refused_type("interval: no stored form", pa.array([pa.MonthDayNano([1, 2, 3])] * 2, pa.month_day_nano_interval()),
                 "c", pa.month_day_nano_interval(), None),
    # below the top level: the leaf's path and type
    refused_type("float16 in a struct", struct_of(h=pa.array([1, 2], pa.float16())), "c.h", pa.float16(),
                 "cast it to float32 before writing", pa.struct([("h", pa.float32())])),
    refused_type("time32 list elements", pa.array([[1], [2]], pa.list_(pa.time32("s"))), "c.item", pa.time32("s"),
                 "cast it to int32 before writing", pa.list_(pa.int32())),
    refused_type("dictionary map values", pa.MapArray.from_arrays([0, 1, 2], pa.array(["k", "j"]),
                                                                  pa.array(["x", "y"]).dictionary_encode()),
                 "c.value", pa.dictionary(pa.int32(), pa.string()), "decode it before writing (cast it to string)",
                 pa.map_(pa.string(), pa.string())),
    refused_type("large_list in a struct", struct_of(l=pa.array([[1], []], pa.large_list(pa.int8()))), "c.l",
                 pa.large_list(pa.int8()), "cast it to list<item: int8> before writing",
                 pa.struct([("l", pa.list_(pa.int8()))])),
    refused_type("decimal list elements", pa.array([[Decimal("1.25"), Decimal("-3.10")], []], pa.list_(D)), "c.item",
                 D, NESTED_DECIMAL, pa.list_(pa.float64()), pa.list_(pa.string())),
    refused_type("decimal struct field", struct_of(a=pa.array([1, 2]), d=pa.array([Decimal("1.25"), Decimal("0.01")], D)),
                 "c.d", D, NESTED_DECIMAL, pa.struct([("a", pa.int64()), ("d", pa.float64())]),
                 pa.struct([("a", pa.int64()), ("d", pa.string())])),
    refused_type("decimal map values", pa.array([[("k", Decimal("1.25"))], [("j", Decimal("-2.00"))]], pa.map_(pa.string(), D)),
                 "c.value", D, NESTED_DECIMAL, pa.map_(pa.string(), pa.float64()), pa.map_(pa.string(), pa.string())),
    # values the format cannot keep
    refused_values("nulls", pa.array([1, None], pa.int64()), nulls("c")),
    refused_values("nulls in a struct field", struct_of(a=pa.array([None, 2.5])), nulls("c.a")),
    refused_values("decimal nulls", pa.array([None, None], D), nulls("c", 2)),
    refused_values("decimal digits past scale 10", pa.array([Decimal("1"), Decimal("1E-12")], pa.decimal128(20, 12)),
                   "column 'c' row 1 holds 1E-12, which has non-zero digits past the tenth decimal place; decimals "
                   "are stored at scale 10, so round the column to 10 places before writing"),
    refused_values("decimal of more than 38 digits at scale 10", pa.array([1, 10**28], pa.decimal128(38, 0)),
                   f"column 'c' row 1 holds 1{'0' * 28}, which needs more than 38 digits at scale 10; decimals are "
                   "stored at scale 10, so this value cannot be written"),
    refused_values("struct without fields", pa.array([{}, {}], pa.struct([])),
                   "column 'c' is a struct without fields; its 2 rows cannot be stored, so give it a field or drop it "
                   "before writing"),
]


@pytest.mark.parametrize("column,kind,text,fixes", REFUSALS)
def test_refused_input_names_its_column_and_kind(column, kind, text, fixes):
    table = pa.table({"id": [1, 2], "c": column})
    for compress in (vc.compress, vc.VornWriter().compress):
        with pytest.raises(kind) as info:
            compress(table)
        assert type(info.value) is kind and str(info.value) == text
    # The conversions the message advises are taken.
    for target in fixes:
        converted = pa.table({"id": [1, 2], "c": column.cast(target)})
        assert vc.decompress(vc.compress(converted)).to_pylist() == converted.to_pylist()


def test_block_ranges_are_stored_words_compared_as_unsigned():
    # -5 is stored as 251 (its two's-complement byte), so 3 is the least word.
    info = vc.inspect(vc.compress(pa.table({"v": pa.array([-5, 3, 100], pa.int8())})))
    assert [(b.z_min, b.z_max) for b in info.blocks] == [(3, 251)]
    for doc in (vc.BlockInfo.z_min.__doc__, vc.BlockInfo.z_max.__doc__):
        assert "compared as unsigned" in doc and "column m" not in doc
        # The word of an int8 is its own byte, not its value widened to 64 bits.
        assert "zero-extended (an int8 -5 is 251)" in doc and "widened to 64" not in doc
