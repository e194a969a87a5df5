"""Tables, record batches and foreign arrays crossing into the core, and
decoded batches coming back as pyarrow tables."""

from __future__ import annotations

import ctypes
import gc
import struct

import numpy as np
import pyarrow as pa
import pytest

import daderuvevedu as vc
from conftest import run_python, same_data

def accepted(obj, **kwargs):
    """Compresses `obj`; True when the crossing succeeded and a buffer came back."""
    return len(vc.compress(obj, **kwargs)) >= 16


class CArray:
    """A foreign producer: only __arrow_c_array__, returning what it is given."""

    def __init__(self, make):
        self.make = make

    def __arrow_c_array__(self, requested_schema=None):
        return self.make()


def capsule(name: bytes | None):
    new = ctypes.pythonapi.PyCapsule_New
    new.restype = ctypes.py_object
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    holder = ctypes.create_string_buffer(8)
    cap = new(ctypes.addressof(holder), name, None)
    capsule.keep.append(holder)
    return cap


capsule.keep = []


def batch_capsules():
    return pa.record_batch({"a": [1, 2, 3]}).__arrow_c_array__()


STRUCT = pa.StructArray.from_arrays([pa.array([1, 2, 3, 4]), pa.array(["a", "b", "c", "d"])], names=["i", "s"])

FFI_ERRORS = [
    ("list result", lambda: CArray(lambda: list(batch_capsules())),
     "Arrow FFI: TypeError: Expected __arrow_c_array__ to return a tuple."),
    ("ints in the tuple", lambda: CArray(lambda: (1, 2)),
     "Arrow FFI: TypeError: 'int' object cannot be converted to 'PyCapsule'"),
    # Both items are tested for being capsules before any name is read.
    ("misnamed capsule next to no capsule", lambda: CArray(lambda: (batch_capsules()[1], 5)),
     "Arrow FFI: TypeError: 'int' object cannot be converted to 'PyCapsule'"),
    ("one capsule", lambda: CArray(lambda: (batch_capsules()[0],)), "Arrow FFI: IndexError: tuple index out of range"),
    ("swapped capsules", lambda: CArray(lambda: tuple(reversed(batch_capsules()))),
     "Arrow FFI: ValueError: Expected name 'arrow_schema' in PyCapsule, instead got 'arrow_array'"),
    ("unnamed capsule", lambda: CArray(lambda: (capsule(None), batch_capsules()[1])),
     "Arrow FFI: ValueError: Expected schema PyCapsule to have name set."),
    ("other name", lambda: CArray(lambda: (batch_capsules()[0], capsule(b"arrow_array_stream"))),
     "Arrow FFI: ValueError: Expected name 'arrow_array' in PyCapsule, instead got 'arrow_array_stream'"),
    ("producer raises", lambda: CArray(lambda: 1 / 0), "Arrow FFI: ZeroDivisionError: division by zero"),
    # Arrays are validated in full before the core reads them: offsets that
    # go backwards would give negative string lengths.
    ("non-monotonic string offsets", lambda: pa.record_batch({"s": pa.Array.from_buffers(
        pa.string(), 3, [None, pa.py_buffer(struct.pack("<4i", 0, 4, 2, 6)), pa.py_buffer(b"abcdef")])}),
     "Arrow FFI: ArrowException: Invalid: In column 0: Invalid: Offset invariant failure: "
     "non-monotonic offset at slot 2: 2 < 4"),
    ("struct with null rows", lambda: pa.StructArray.from_arrays(
        [pa.array([1, 2])], names=["i"], mask=pa.array([False, True])),
     "Arrow FFI: ValueError: struct array with 1 null rows cannot be taken as a record batch"),
]


@pytest.mark.parametrize("make,message", [c[1:] for c in FFI_ERRORS], ids=[c[0] for c in FFI_ERRORS])
def test_exchange_errors(make, message):
    with pytest.raises(RuntimeError) as info:
        vc.compress(make())
    assert str(info.value) == message
    assert info.value.__cause__ is not None  # the original exception


NOT_TABLES = [
    ("None", lambda: None, "NoneType"),
    ("dict of columns", lambda: {"a": [1]}, "dict"),
    ("int", lambda: 42, "int"),
    ("list of batches", lambda: [pa.record_batch({"a": [1]})], "list"),
    ("stream only", lambda: pa.RecordBatchReader.from_batches(pa.schema([("a", pa.int64())]), []),
     "RecordBatchReader"),
    # Arrays offer the exchange, but only a struct array holds columns.
    ("array, not struct", lambda: pa.array([1, 2]), "Int64Array"),
    ("foreign array, not struct", lambda: CArray(lambda: pa.array(["a"]).__arrow_c_array__()), "CArray"),
]


@pytest.mark.parametrize("make,shown", [c[1:] for c in NOT_TABLES], ids=[c[0] for c in NOT_TABLES])
def test_objects_the_exchange_does_not_take_are_a_type_error(make, shown):
    # Naming every kind of object taken, and the type of the one given.
    for compress in (vc.compress, vc.VornWriter().compress):
        with pytest.raises(TypeError) as info:
            compress(make())
        assert type(info.value) is TypeError
        assert str(info.value) == ("expected a pyarrow.Table, a pyarrow.RecordBatch or an object whose "
                                   f"__arrow_c_array__ gives a struct array, got {shown}")


def test_exchange_error_whose_str_fails():
    class Weird(Exception):
        def __str__(self):
            raise ValueError("no text")

    def boom():
        raise Weird()

    with pytest.raises(RuntimeError) as info:
        vc.compress(CArray(boom))
    assert str(info.value) == "Arrow FFI: test_exchange_error_whose_str_fails.<locals>.Weird: <exception str() failed>"


def mismatched(schema_of, array_of):
    """The schema capsule of one object next to the array capsule of another."""
    return CArray(lambda: (schema_of.__arrow_c_array__()[0], array_of.__arrow_c_array__()[1]))


@pytest.mark.parametrize(
    "make",
    [
        # two fields, one child
        lambda: mismatched(pa.record_batch({"a": [1, 2], "b": [3, 4]}), pa.record_batch({"a": [1, 2]})),
        # not a struct either: the failed import is what is reported, since
        # the array is imported with its schema before its type is tested
        lambda: mismatched(pa.array([1, 2]), pa.array(["a"])),
    ],
    ids=["struct", "not a struct"],
)
def test_array_disagreeing_with_its_schema_is_refused(make):
    # Refused by Arrow's import before the core reads a byte.
    with pytest.raises(RuntimeError, match="^Arrow FFI: ArrowException: "):
        vc.compress(make())


class FakeTable:
    """Stands in for pyarrow.Table: combine_chunks().to_batches() gives `batches`."""

    def __init__(self, batches):
        self.batches = batches

    def combine_chunks(self):
        return self

    def to_batches(self):
        return self.batches


def test_table_with_several_batches_is_refused_not_truncated(monkeypatch):
    # combine_chunks leaves a column above 2 GiB of strings in several chunks;
    # keeping the first batch would lose rows silently.
    rb = pa.record_batch({"a": [1, 2]})
    monkeypatch.setattr(pa, "Table", FakeTable)
    with pytest.raises(ValueError, match=r"^the table gives 2 record batches after combine_chunks \("):
        vc.compress(FakeTable([rb, rb]))
    assert accepted(FakeTable([rb]))
    # No batch at all is a table of no rows: no rows of its schema.
    empty = FakeTable([])
    empty.schema = rb.schema
    no_rows = vc.compress(empty)
    with pytest.raises(TypeError, match="^'int' object cannot be converted to 'Sequence'$"):
        vc.compress(FakeTable(5))
    with pytest.raises(TypeError, match="^'str' object cannot be converted to 'Sequence'$"):
        vc.compress(FakeTable("ab"))
    monkeypatch.undo()
    back = vc.decompress(no_rows)
    assert (back.num_rows, back.schema.names, back.schema.types) == (0, ["a"], [pa.int64()])


def test_table_methods_raise_unchanged(monkeypatch):
    class Failing(FakeTable):
        def combine_chunks(self):
            raise KeyError("combine")

    monkeypatch.setattr(pa, "Table", Failing)
    with pytest.raises(KeyError):
        vc.compress(Failing([]))


@pytest.mark.parametrize(
    "make",
    [
        lambda: pa.table({"a": [1, 2, 3], "s": ["x", "y", "z"]}),
        lambda: pa.table({"a": [1, 2, 3]}).to_batches()[0],
        lambda: pa.table({"a": pa.chunked_array([[1, 2], [3]])}),
        lambda: STRUCT,
        lambda: STRUCT.slice(1, 2),
        lambda: CArray(lambda: STRUCT.slice(1, 2).__arrow_c_array__()),
        lambda: pa.table({"s": pa.array(["a", "b"], pa.large_string())}),
        lambda: pa.record_batch({"a": pa.array([], pa.int64())}),
    ],
    ids=["table", "record batch", "chunked table", "struct array", "sliced struct", "foreign producer",
         "large strings", "empty record batch"],
)
def test_input_forms_cross(make):
    assert accepted(make())


def test_record_batch_without_capsules_goes_through_export_to_c(monkeypatch):
    # pyarrow objects without the PyCapsule methods: schema and columns are
    # exported with _export_to_c into structures the module allocates.
    real = pa.record_batch({"a": [1, 2, 3], "s": ["x", "y", "z"]})
    exported = []

    class Schema:
        def _export_to_c(self, address):
            exported.append("schema")
            real.schema._export_to_c(address)

    class Array:
        def __init__(self, array):
            self.array = array

        def _export_to_c(self, array_address, schema_address):
            exported.append("array")
            self.array._export_to_c(array_address, schema_address)

    class RecordBatch:
        schema = Schema()
        columns = [Array(c) for c in real.columns]

    for name, cls in (("RecordBatch", RecordBatch), ("Schema", Schema), ("Array", Array)):
        monkeypatch.setattr(pa, name, cls)
    assert accepted(RecordBatch())
    assert exported == ["schema", "array", "array"]

    class NotASchema:
        pass

    RecordBatch.schema = NotASchema()
    with pytest.raises(RuntimeError, match="^Arrow FFI: TypeError: Expected instance of .*Schema, got .*NotASchema$"):
        vc.compress(RecordBatch())
    RecordBatch.schema = Schema()
    RecordBatch.columns = (Array(real.column(0)),)
    with pytest.raises(RuntimeError, match="^Arrow FFI: TypeError: 'tuple' object cannot be converted to 'list'$"):
        vc.compress(RecordBatch())
    RecordBatch.columns = [Array(real.column(0))]
    with pytest.raises(RuntimeError, match="^Arrow FFI: ArrowException: "):
        vc.compress(RecordBatch())  # two fields, one column


def test_columns_list_changed_while_exporting(monkeypatch):
    # The first column's export empties the list of columns: the module must
    # not read past the list's new end, and the batch, now short of a
    # column, is refused.
    real = pa.record_batch({"a": [1, 2, 3], "b": [4, 5, 6]})

    class Schema:
        def _export_to_c(self, address):
            real.schema._export_to_c(address)

    class Array:
        def __init__(self, array, owner=None):
            self.array, self.owner = array, owner

        def _export_to_c(self, array_address, schema_address):
            if self.owner is not None:
                self.owner.clear()
            self.array._export_to_c(array_address, schema_address)

    columns = []
    columns += [Array(real.column(0), columns), Array(real.column(1))]

    class RecordBatch:
        schema = Schema()

    RecordBatch.columns = columns
    for name, cls in (("RecordBatch", RecordBatch), ("Schema", Schema), ("Array", Array)):
        monkeypatch.setattr(pa, name, cls)
    with pytest.raises(RuntimeError) as info:
        vc.compress(RecordBatch())
    assert str(info.value) == (
        "Arrow FFI: ArrowException: Invalid: record batch has 1 columns but its schema has 2 fields")


def test_pyarrow_missing(tmp_path):
    # Taking a table in needs pyarrow: its import error reaches the caller
    # unchanged. Handing results out is part of the exchange: there the
    # import error comes wrapped as "Arrow FFI: {}", except in to_reader,
    # whose pyarrow failures pass as they are.
    path = tmp_path / "t.vorn"
    run_python(
        f"""
        import sys
        import pyarrow as pa
        import daderuvevedu as vc
        path = {str(path)!r}
        buf = vc.compress(pa.table({{"a": [1, 2, 3]}}))
        buf.save(path)
        reader = vc.VornBatchReader([path, path])
        sys.modules["pyarrow"] = None
        halted = "ModuleNotFoundError: import of pyarrow halted; None in sys.modules"
        calls = {{
            "compress": (lambda: vc.compress(object()), ModuleNotFoundError, halted[21:]),
            "decompress": (lambda: vc.decompress(buf), RuntimeError, "Arrow FFI: " + halted),
            "VornBuffer.decompress": (lambda: buf.decompress(), RuntimeError, "Arrow FFI: " + halted),
            "decompress_file": (lambda: vc.decompress_file(path), RuntimeError, "Arrow FFI: " + halted),
            "read_vorn_schema": (lambda: vc.read_vorn_schema(path), RuntimeError, "Arrow FFI: " + halted),
            "VornBatchReader": (lambda: vc.VornBatchReader([path]), RuntimeError, "Arrow FFI: " + halted),
            "__next__": (lambda: next(reader), RuntimeError, "Arrow FFI: " + halted),
            "to_reader": (lambda: reader.to_reader(), ModuleNotFoundError, halted[21:]),
        }}
        for name, (call, exc, text) in calls.items():
            try:
                call()
            except BaseException as e:
                assert type(e) is exc and str(e) == text, (name, type(e), str(e))
            else:
                raise SystemExit(name + " did not fail")
        # The step that failed took its file; to_reader looked pyarrow up
        # before taking any.
        assert reader.remaining == 1, reader.remaining
        """
    )


# ---- round trips through the core ----

ROUND_TRIP_TABLES = {
    "integers and strings": pa.table({"id": pa.array(range(5000), pa.int64()),
                                      "name": [f"name {i % 37}" for i in range(5000)]}),
    "unsigned and small": pa.table({"u8": pa.array([i % 256 for i in range(3000)], pa.uint8()),
                                    "u64": pa.array([2**64 - 1 - i for i in range(3000)], pa.uint64())}),
    "floats and booleans": pa.table({"f": pa.array(np.linspace(-1, 1, 4000)),
                                     "b": pa.array([i % 3 == 0 for i in range(4000)])}),
    "dates and timestamps": pa.table({"d": pa.array(np.arange(0, 2000).astype("datetime64[D]")),
                                      "t": pa.array(np.arange(0, 2000).astype("datetime64[ms]"))}),
    "binary": pa.table({"bin": pa.array([bytes([i % 7]) * (i % 5) for i in range(1000)], pa.binary())}),
}


@pytest.mark.parametrize("name", list(ROUND_TRIP_TABLES))
@pytest.mark.parametrize("profile", ["speed", "archive"])
def test_round_trip(name, profile):
    table = ROUND_TRIP_TABLES[name]
    back = vc.decompress(vc.compress(table, profile=profile))
    assert isinstance(back, pa.Table)
    assert len(back.to_batches()) == 1
    assert same_data(back, table)


@pytest.mark.parametrize(
    "make,expected",
    [
        (lambda: STRUCT.slice(1, 2), pa.table({"i": [2, 3], "s": ["b", "c"]})),
        (lambda: CArray(lambda: STRUCT.slice(1, 2).__arrow_c_array__()), pa.table({"i": [2, 3], "s": ["b", "c"]})),
        (lambda: pa.table({"a": [5, 6, 7]}).slice(1).to_batches()[0], pa.table({"a": [6, 7]})),
        (lambda: pa.table({"a": pa.chunked_array([[1, 2], [3]])}), pa.table({"a": [1, 2, 3]})),
    ],
    ids=["sliced struct", "sliced struct from a foreign producer", "sliced batch", "several chunks"],
)
def test_input_forms_keep_exactly_their_rows(make, expected):
    assert same_data(vc.decompress(vc.compress(make())), expected)


def test_large_strings_come_back_as_strings():
    table = pa.table({"s": pa.array(["a", "bb", ""], pa.large_string()),
                      "b": pa.array([b"x", b"", b"yz"], pa.large_binary())})
    back = vc.decompress(vc.compress(table))
    assert back.schema.field("s").type == pa.string()
    assert back.schema.field("b").type == pa.binary()
    assert back.column("s").to_pylist() == ["a", "bb", ""]


def test_large_strings_inside_a_struct_are_not_cast():
    inner = pa.StructArray.from_arrays([pa.array(["a", "b"], pa.large_string())], names=["ls"])
    batch = pa.record_batch({"st": inner})
    back = vc.decompress(vc.compress(batch))
    assert back.schema.field("st").type.field("ls").type == pa.large_string()


def test_decoded_values_outlive_every_source():
    # Decode from a bytes object, drop the bytes, the buffer and the table,
    # collect garbage, then read the values: nothing may point into freed
    # memory.
    table = pa.table({"id": pa.array(range(100_000), pa.int64()),
                      "s": [f"row {i}" for i in range(100_000)]})
    data = vc.compress(table).to_bytes()
    back = vc.decompress(data)
    del data
    buf = vc.compress(table)
    back2 = buf.decompress()
    del buf
    gc.collect()
    filler = [bytes(1000) for _ in range(10_000)]  # reuse the freed memory
    assert same_data(back, table) and same_data(back2, table)
    del filler


def test_numpy_backed_columns_are_released_on_the_calling_thread():
    # Arrays that wrap NumPy memory hold Python objects; releasing them from a
    # pool thread that waits for the interpreter lock would deadlock.
    values = np.arange(2_000_000, dtype=np.int64)
    table = pa.table({f"c{k}": pa.array(values + k) for k in range(8)})
    del values
    buf = vc.compress(table)
    del table
    gc.collect()
    assert vc.decompress(buf).num_rows == 2_000_000


FIVE_ROWS = pa.table({"a": [1, 2, 3, 4, 5]})


@pytest.mark.parametrize(
    "make",
    [lambda: FIVE_ROWS.select([]), lambda: FIVE_ROWS.to_batches()[0].select([]),
     lambda: CArray(lambda: FIVE_ROWS.to_batches()[0].select([]).__arrow_c_array__())],
    ids=["table", "record batch", "foreign producer"],
)
@pytest.mark.parametrize("compress", [vc.compress, lambda t: vc.VornWriter().compress(t)], ids=["compress", "writer"])
def test_rows_without_columns_are_refused_not_lost(make, compress):
    # The format keeps row counts in the blocks of columns alone.
    with pytest.raises(ValueError) as info:
        compress(make())
    assert str(info.value) == ("cannot compress 5 rows without columns: a table needs at least one column to keep "
                               "its rows")
    # With no rows there is nothing to lose.
    assert vc.decompress(compress(FIVE_ROWS.slice(0, 0).select([]))).num_rows == 0


def test_rows_without_columns_through_export_to_c(monkeypatch):
    class Schema:
        def _export_to_c(self, address):
            pa.schema([])._export_to_c(address)

    class RecordBatch:
        schema = Schema()
        columns = []
        num_rows = 5

    monkeypatch.setattr(pa, "RecordBatch", RecordBatch)
    monkeypatch.setattr(pa, "Schema", Schema)
    with pytest.raises(ValueError, match="^cannot compress 5 rows without columns: "):
        vc.compress(RecordBatch())
    RecordBatch.num_rows = 0
    assert vc.decompress(vc.compress(RecordBatch())).num_rows == 0


@pytest.mark.parametrize("kind", [pa.large_string(), pa.large_binary()], ids=["large_string", "large_binary"])
def test_large_column_of_no_rows_without_offsets(kind):
    # Arrow lets an array of no rows have an empty offsets buffer; nothing of
    # it may be read.
    empty = pa.Array.from_buffers(kind, 0, [None, pa.py_buffer(b""), pa.py_buffer(b"")])
    empty.validate(full=True)
    narrow = pa.string() if kind == pa.large_string() else pa.binary()
    for source in (pa.record_batch([empty], names=["s"]), pa.table({"s": empty, "n": pa.array([], pa.int64())})):
        back = vc.decompress(vc.compress(source))
        assert back.num_rows == 0
        assert back.schema.field("s").type == narrow
