"""Decimal128 columns come back as Decimal128(38, 10) holding the numbers
that were written, or the write is refused with the reason."""

from __future__ import annotations

import struct
from decimal import Decimal

import pyarrow as pa
import pytest

import daderuvevedu as vc

AT_10 = pa.decimal128(38, 10)
PROFILES = ["speed", "balanced", "archive", "brotli"]
PAST_TENTH = ("which has non-zero digits past the tenth decimal place; decimals are stored at scale 10, so round "
              "the column to 10 places before writing")
TOO_LONG = "which needs more than 38 digits at scale 10; decimals are stored at scale 10, so this value cannot be written"
NINES_28 = "9" * 28


def dec(values, precision: int, scale: int) -> pa.Array:
    return pa.array([None if v is None else Decimal(v) for v in values], pa.decimal128(precision, scale))


def nulls_message(column: str, count: int) -> str:
    return (f"column '{column}' has {count} null values; nulls are not stored, so fill them or drop the "
            "column before writing")


IDS = pa.array([1, 2, 3], pa.int64())

# (name, table, error): error None means the decimals read back equal by value.
CASES = [
    ("scale 2", pa.table({"amt": dec(["1.00", "-2.50"], 10, 2)}), None),
    ("scale -2", pa.table({"amt": dec(["12300", "-100", "0"], 5, -2)}), None),
    ("scale 0, 38 digits at scale 10", pa.table({"amt": dec([NINES_28, "-" + NINES_28, "0"], 38, 0)}), None),
    ("scale 0, 39 digits at scale 10", pa.table({"amt": dec(["1", "1" + "0" * 28], 38, 0)}),
     f"column 'amt' row 1 holds 1{'0' * 28}, {TOO_LONG}"),
    ("scale 2, 38 digits at scale 10", pa.table({"amt": dec([NINES_28 + ".99", "-" + NINES_28 + ".99"], 30, 2)}),
     None),
    ("scale 2, 39 digits at scale 10, negative", pa.table({"amt": dec(["0.01", "-1" + "0" * 28 + ".00"], 31, 2)}),
     f"column 'amt' row 1 holds -1{'0' * 28}.00, {TOO_LONG}"),
    ("scale 4", pa.table({"amt": dec(["-0.0001", "12345678.9012"], 12, 4)}), None),
    ("scale 10, precision 38", pa.table({"amt": dec([NINES_28 + ".9999999999", "-0.0000000001"], 38, 10)}), None),
    ("scale 12, zeros past the tenth place", pa.table({"amt": dec(["1.250000000000", "-3.000000000000"], 20, 12)}),
     None),
    ("scale 12, a digit past the tenth place", pa.table({"amt": dec(["1.000000000000", "0.000000000001"], 20, 12)}),
     f"column 'amt' row 1 holds 1E-12, {PAST_TENTH}"),
    ("scale 2, beside other columns", pa.table({"id": IDS, "amt": dec(["0.01", "-0.01", "99.99"], 4, 2)}), None),
    ("nulls in a lone column", pa.table({"amt": dec(["1.00", None, "2.00"], 10, 2)}), nulls_message("amt", 1)),
    ("nulls beside other columns", pa.table({"id": IDS, "amt": dec([None, None, "2.00"], 10, 2)}),
     nulls_message("amt", 2)),
    ("sliced: a slice of a column", pa.table({"amt": dec(["9.99", "1.00", "-2.50", "0.01"], 10, 2).slice(1, 2)}),
     None),
    ("sliced: a null and an unstorable value left outside",
     pa.table({"amt": dec([None, "0.000000000001", "1.000000000000", "2.000000000000"], 20, 12).slice(2)}), None),
]


@pytest.mark.parametrize("profile", PROFILES)
@pytest.mark.parametrize("name,table,error", CASES, ids=[c[0] for c in CASES])
def test_decimals_read_back_equal_or_are_refused(name, table, error, profile):
    if error is not None:
        with pytest.raises(ValueError) as info:
            vc.compress(table, profile=profile)
        assert type(info.value) is ValueError and str(info.value) == error
        return
    back = vc.decompress(vc.compress(table, profile=profile))
    assert back.column_names == table.column_names
    for column in table.column_names:
        orig = table.column(column).combine_chunks()
        out = back.column(column).combine_chunks()
        if pa.types.is_decimal128(orig.type):
            assert out.type == AT_10
            assert orig.cast(AT_10).equals(out), out
        else:
            assert orig.equals(out)


def without_column_tree(data: bytes) -> bytes:
    """The same blocks and footer entries, without the column list."""
    json_len, count, footer_len, magic = struct.unpack("<IIII", data[-16:])
    start = len(data) - footer_len
    entries = data[start:start + 61 * count]
    return data[:start] + entries + struct.pack("<IIII", 0, count, len(entries) + 16, magic)


def test_decimals_without_a_column_tree_and_their_block_ranges():
    # 65,537 rows: two segments, the second of one row; ranges are those of
    # the words at scale 10 (a negative word is the greatest unsigned).
    values = [Decimal(i % 1000) / 100 for i in range(65_536)] + [Decimal("-2.50")]
    table = pa.table({"amt": pa.array(values, pa.decimal128(10, 2))})
    buf = vc.compress(table)
    back = vc.decompress(without_column_tree(buf.to_bytes()), column_name="amt")
    assert back.column_names == ["amt"]
    assert table.column("amt").combine_chunks().cast(AT_10).equals(back.column("amt").combine_chunks())
    first, second = vc.inspect(buf).blocks
    assert (first.z_min, first.z_max) == (0, 999 * 10**8)
    assert second.z_min == second.z_max == 2**128 - 25 * 10**9
    # Predicates compare with the stored words, signed.
    assert vc.decompress(buf, predicate=vc.col("amt") >= 999 * 10**8).num_rows == 65_537
    assert vc.decompress(buf, predicate=vc.col("amt") > 999 * 10**8).num_rows == 0
    assert vc.decompress(buf, predicate=vc.col("amt") == -25 * 10**9).num_rows == 65_537
