"""SchemaField, TableSchema and EvolveOptions: values, copies, reprs and
the argument rules of their constructors and methods."""

from __future__ import annotations

import numpy as np
import pytest

import daderuvevedu as vc

VALID_LIST = ("uint8, uint16, uint32, uint64, int8, int16, int32, int64, float32, float64, boolean, date32, "
              "date64, timestamp_second, timestamp_millis, timestamp_micros, timestamp_nanos, decimal128, utf8, "
              "large_utf8, binary, large_binary")
ALL_NAMES = VALID_LIST.split(", ") + ["offsets", "struct", "list", "map"]


def unknown(name: str) -> str:
    return f"unknown dtype '{name}'. Valid values: {VALID_LIST}"


def test_field_values_and_repr():
    f = vc.SchemaField(1, "id", "uint64", nullable=False)
    assert repr(f) == 'SchemaField(field_id=1, name="id", dtype="uint64", nullable=false)'
    assert (f.field_id, f.name, f.dtype, f.nullable, f.default_value, f.doc) == (1, "id", "uint64", False, None, None)
    assert repr(vc.SchemaField(0, 'a"\\\n\t', "utf8")) == \
        r'SchemaField(field_id=0, name="a\"\\\n\t", dtype="utf8", nullable=true)'
    assert vc.SchemaField(field_id=4294967295, name="", dtype="utf8", nullable=np.bool_(False)).nullable is False


@pytest.mark.parametrize("name", ALL_NAMES)
def test_every_type_name_is_accepted(name):
    assert vc.SchemaField(1, "x", name).dtype == name


def test_type_names_are_read_as_json_string_contents():
    assert vc.SchemaField(1, "x", "uint\\u0038").dtype == "uint8"
    for bad in ["UInt64", "uint64 ", "", 'uint8"', "uint8\\", "\\x41", 'uint8"\x00 junk']:
        with pytest.raises(ValueError) as e:
            vc.SchemaField(1, "x", bad)
        assert str(e.value) == unknown(bad)


def test_default_copies():
    f = vc.SchemaField(7, "x", "int64")
    cases = [
        (f.with_int_default(-(2**63)), -(2**63), int),
        (f.with_uint_default(2**64 - 1), 2**64 - 1, int),
        (f.with_float_default(3), 3.0, float),
        (f.with_bool_default(True), True, bool),
        (f.with_str_default("n/a"), "n/a", str),
        (f.with_int_default(True), 1, int),  # a bool counts as an int
        (f.with_uint_default(5).with_str_default("a"), "a", str),  # a later default replaces the earlier
    ]
    for copy, value, kind in cases:
        assert copy.default_value == value and type(copy.default_value) is kind
        assert (copy.field_id, copy.name, copy.dtype) == (7, "x", "int64")
    assert f.default_value is None
    d = f.with_doc("d")
    assert (d.doc, f.doc) == ("d", None)
    assert f.with_nullable(False).nullable is False and f.nullable is True


# (id, call, exception, exact message or None)
ARGUMENT_CASES = [
    ("id above u32", lambda: vc.SchemaField(4294967296, "x", "utf8"), OverflowError,
     "out of range integral type conversion attempted"),
    ("negative id", lambda: vc.SchemaField(-1, "x", "utf8"), OverflowError,
     "out of range integral type conversion attempted"),
    ("id past i64", lambda: vc.SchemaField(2**64, "x", "utf8"), OverflowError, None),
    ("float id", lambda: vc.SchemaField(1.0, "x", "utf8"), TypeError, None),
    ("id checked first", lambda: vc.SchemaField(-1, 5, "nope"), OverflowError,
     "out of range integral type conversion attempted"),
    ("int name", lambda: vc.SchemaField(1, 5, "utf8"), TypeError,
     "argument 'name': 'int' object cannot be converted to 'str'"),
    ("bytes dtype", lambda: vc.SchemaField(1, "x", b"utf8"), TypeError,
     "argument 'dtype': 'bytes' object cannot be converted to 'str'"),
    ("int nullable", lambda: vc.SchemaField(1, "x", "int8", nullable=1), TypeError,
     "argument 'nullable': 'int' object cannot be converted to 'bool'"),
    ("None nullable", lambda: vc.SchemaField(1, "x", "int8", nullable=None), TypeError,
     "argument 'nullable': 'NoneType' object cannot be converted to 'bool'"),
    ("arguments before the dtype", lambda: vc.SchemaField(1, "x", "bad", nullable=1), TypeError,
     "argument 'nullable': 'int' object cannot be converted to 'bool'"),
    ("missing dtype", lambda: vc.SchemaField(1, "x"), TypeError,
     "SchemaField.__new__() missing 1 required positional argument: 'dtype'"),
    ("int default too big", lambda: vc.SchemaField(1, "x", "int64").with_int_default(2**63), OverflowError, None),
    ("uint default negative", lambda: vc.SchemaField(1, "x", "int64").with_uint_default(-1), OverflowError, None),
    ("float default text", lambda: vc.SchemaField(1, "x", "float64").with_float_default("1"), TypeError, None),
    ("bool default int", lambda: vc.SchemaField(1, "x", "boolean").with_bool_default(1), TypeError,
     "argument 'value': 'int' object cannot be converted to 'bool'"),
    ("str default bytes", lambda: vc.SchemaField(1, "x", "utf8").with_str_default(b"a"), TypeError,
     "argument 'value': 'bytes' object cannot be converted to 'str'"),
    ("doc int", lambda: vc.SchemaField(1, "x", "utf8").with_doc(doc=3), TypeError,
     "argument 'doc': 'int' object cannot be converted to 'str'"),
    ("with_ keyword name", lambda: vc.SchemaField(1, "x", "utf8").with_nullable(value=True), TypeError,
     "SchemaField.with_nullable() got an unexpected keyword argument 'value'"),
    ("schema from str", lambda: vc.TableSchema("ab"), TypeError,
     "argument 'fields': 'str' object cannot be converted to 'Sequence'"),
    ("schema from non-sequence", lambda: vc.TableSchema(3), TypeError,
     "argument 'fields': 'int' object cannot be converted to 'Sequence'"),
    ("schema elements", lambda: vc.TableSchema([vc.SchemaField(1, "x", "utf8"), "y"]), TypeError,
     "argument 'fields': 'str' object cannot be converted to 'SchemaField'"),
    ("lookup by negative id", lambda: vc.TableSchema([]).field_by_id(-1), OverflowError,
     "out of range integral type conversion attempted"),
    ("lookup by bytes name", lambda: vc.TableSchema([]).field_by_name(b"x"), TypeError,
     "argument 'name': 'bytes' object cannot be converted to 'str'"),
    ("options flag", lambda: vc.EvolveOptions(1), TypeError,
     "argument 'allow_null_tightening': 'int' object cannot be converted to 'bool'"),
    ("static takes nothing", lambda: vc.EvolveOptions.with_null_tightening(True), TypeError, None),
]


@pytest.mark.parametrize("name,call,exc,message", ARGUMENT_CASES, ids=[c[0] for c in ARGUMENT_CASES])
def test_argument_rules(name, call, exc, message):
    with pytest.raises(exc) as e:
        call()
    assert type(e.value) is exc
    if message is not None:
        assert str(e.value) == message


def test_schema_values_lookups_and_copies():
    a = vc.SchemaField(1, "a", "int32")
    schema = vc.TableSchema((a, vc.SchemaField(2, "a", "utf8"), vc.SchemaField(1, "c", "float64")))
    assert repr(schema) == "TableSchema(schema_id=0, fields=3)"
    assert (schema.schema_id, schema.parent_schema_id, schema.change_summary) == (0, None, None)
    assert [f.name for f in schema.fields] == ["a", "a", "c"]
    assert schema.field_by_name("a").dtype == "int32"  # the first of two with one name
    assert schema.field_by_id(1).name == "a"  # the first of two with one id
    assert schema.field_by_id(9) is None and schema.field_by_name("A") is None
    # Every value that leaves the schema is a copy.
    first = schema.fields[0]
    assert first is not schema.fields[0]
    first.with_nullable(False)
    assert schema.fields[0].nullable is True
    empty = vc.TableSchema([])
    assert (repr(empty), empty.fields, empty.parent_schema_id) == ("TableSchema(schema_id=0, fields=0)", [], None)


def test_evolve_options():
    assert repr(vc.EvolveOptions()) == "EvolveOptions(allow_null_tightening=false)"
    assert repr(vc.EvolveOptions(allow_null_tightening=True)) == "EvolveOptions(allow_null_tightening=true)"
    assert vc.EvolveOptions.with_null_tightening().allow_null_tightening is True
    assert vc.EvolveOptions().with_null_tightening().allow_null_tightening is True  # on an instance too


def test_values_are_read_only():
    objects = [(vc.SchemaField(1, "x", "utf8"), "name"), (vc.TableSchema([]), "fields"),
               (vc.EvolveOptions(), "allow_null_tightening")]
    for obj, attr in objects:
        with pytest.raises(AttributeError):
            setattr(obj, attr, 1)
        with pytest.raises(AttributeError):
            obj.anything = 1
