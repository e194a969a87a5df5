"""What a null becomes: the format keeps no validity bitmaps, so each kind of
column either comes back without its nulls, with what the null's slot
holds, or is refused. One row per line of compress's documentation."""

from __future__ import annotations

import pyarrow as pa
import pytest

import daderuvevedu as vc

IDS = pa.array([1, 2, 3], pa.int64())


def refused(column: str) -> str:
    return (f"column '{column}' has 1 null values; nulls are not stored, "
            "so fill them or drop the column before writing")


def string_slot_spanning(text: bytes, ends: list[int], valid: int, type_=pa.string()):
    """Three strings over `text` whose null slot still spans bytes."""
    return pa.Array.from_buffers(type_, 3, [pa.py_buffer(bytes([valid])),
                                            pa.array([0] + ends, pa.int32()).buffers()[1], pa.py_buffer(text)])


def int64_slots(words: list[int], valid: int):
    """Int64 elements whose null slot stores a word."""
    return pa.Array.from_buffers(pa.int64(), len(words), [pa.py_buffer(bytes([valid])),
                                                          pa.array(words, pa.int64()).buffers()[1]])


def struct_of(*children, mask):
    return pa.StructArray.from_arrays(list(children), names=[f"c{i}" for i in range(len(children))],
                                      mask=pa.array(mask))


NULLS = [
    # Integer, float, boolean, date and timestamp columns beside others: refused.
    ("int64 beside others", {"a": pa.array([1, None, 3], pa.int64()), "id": IDS}, refused("a")),
    ("float beside others", {"a": pa.array([1.5, None, 3.0]), "id": IDS}, refused("a")),
    ("boolean beside others", {"id": IDS, "a": pa.array([True, None, False])}, refused("a")),
    ("date beside others", {"a": pa.array([1, None, 3], pa.date32()), "id": IDS}, refused("a")),
    # ... and inside a struct, a map or a list other than of Int64: refused.
    ("int64 in a struct", {"st": pa.StructArray.from_arrays([pa.array([1, None, 3])], names=["a"])},
     refused("st.a")),
    ("int64 map value", {"m": pa.array([[("a", 1)], [("c", None)], []], pa.map_(pa.string(), pa.int64()))},
     refused("m.value")),
    ("int32 list element", {"l": pa.array([[1, None], [5], []], pa.list_(pa.int32())), "id": IDS},
     refused("l.item")),
    # A table of one such column: its nulls are dropped.
    ("lone int64", {"a": pa.array([1, None, 3], pa.int64())}, {"a": [1, 3]}),
    ("lone boolean", {"a": pa.array([None, True, False])}, {"a": [True, False]}),
    ("lone timestamp", {"a": pa.array([None, None, 3], pa.timestamp("s"))},
     {"a": [pa.scalar(3, pa.timestamp("s")).as_py()]}),
    # Strings and binaries: the bytes the null's slot spans, usually none.
    ("string", {"s": pa.array(["x", None, "z"]), "id": IDS}, {"s": ["x", "", "z"], "id": [1, 2, 3]}),
    ("large string", {"s": pa.array([None, "y", "z"], pa.large_string())}, {"s": ["", "y", "z"]}),
    ("binary", {"b": pa.array([b"x", None, b"z"]), "id": IDS}, {"b": [b"x", b"", b"z"], "id": [1, 2, 3]}),
    ("string slot spanning bytes", {"s": string_slot_spanning(b"xabcz", [1, 4, 5], 0b101)},
     {"s": ["x", "abc", "z"]}),
    ("string list element", {"l": pa.array([["a", None], ["b"], []], pa.list_(pa.string()))},
     {"l": [["a", ""], ["b"], []]}),
    ("string map value", {"m": pa.array([[("a", "x")], [("c", None)], []], pa.map_(pa.string(), pa.string()))},
     {"m": [[("a", "x")], [("c", "")], []]}),
    # List and map rows: the elements their offsets span, usually none.
    ("list row", {"l": pa.array([[1, 2], None, [3]], pa.list_(pa.int64())), "id": IDS},
     {"l": [[1, 2], [], [3]], "id": [1, 2, 3]}),
    ("list row spanning elements",
     {"l": pa.ListArray.from_arrays(pa.array([0, 2, 3, 4], pa.int32()), pa.array([1, 2, 9, 3], pa.int64()),
                                    mask=pa.array([False, True, False]))},
     {"l": [[1, 2], [9], [3]]}),
    ("map row", {"m": pa.array([[("a", 1)], None, [("b", 2)]], pa.map_(pa.string(), pa.int64())), "id": IDS},
     {"m": [[("a", 1)], [], [("b", 2)]], "id": [1, 2, 3]}),
    # Struct rows: the children's values at that row.
    ("struct row", {"st": struct_of(pa.array([1, 2, 3]), pa.array(["x", "y", "z"]), mask=[False, True, False])},
     {"st": [{"c0": 1, "c1": "x"}, {"c0": 2, "c1": "y"}, {"c0": 3, "c1": "z"}]}),
    ("struct row from Python", {"st": pa.array([{"a": 1}, None], pa.struct([("a", pa.int64())]))},
     {"st": [{"a": 1}, {"a": 0}]}),
    # Int64 list elements: the word stored in the slot, usually 0.
    ("int64 list element", {"l": pa.array([[1, None], [5], []], pa.list_(pa.int64())), "id": IDS},
     {"l": [[1, 0], [5], []], "id": [1, 2, 3]}),
    ("int64 list element over a stored word",
     {"l": pa.ListArray.from_arrays(pa.array([0, 2, 3], pa.int32()), int64_slots([1, 42, 3], 0b101))},
     {"l": [[1, 42], [3]]}),
]


@pytest.mark.parametrize("columns,expected", [n[1:] for n in NULLS], ids=[n[0] for n in NULLS])
def test_what_a_null_becomes(columns, expected):
    table = pa.table(columns)
    if isinstance(expected, str):
        with pytest.raises(ValueError) as info:
            vc.compress(table)
        assert type(info.value) is ValueError and str(info.value) == expected
        return
    back = vc.decompress(vc.compress(table))
    assert back.to_pydict() == expected
    assert all(c.null_count == 0 for c in back.columns)
