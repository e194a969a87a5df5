// ValueRange: what a footer entry's z_min and z_max say about the values of
// its rows, read in the entry's own type.
//
// The writer stores the least and greatest value word of a block compared as
// unsigned numbers: integers as their two's-complement pattern widened with
// zeros, floats as their IEEE bit pattern, Decimal128 as its 128-bit word.
// Those words order like the values only within one sign, so an entry is
// read by its DtypeTag:
//   unsigned, Boolean   the words as they are (read as signed 128-bit)
//   signed, dates,      sign-extended from the type's width when both ends
//   timestamps,         carry the same sign bit; any value of the type when
//   Offsets, Decimal128 they differ or a word has bits above the width
//   Float32, Float64    the values of the patterns when both ends carry the
//                       same sign bit (negative ends swap places); any value
//                       from -inf to +inf when they differ, when an end is a
//                       NaN pattern, or a word has bits above the width
//   containers          the words as they are
// String and binary entries carry a fixed 0..all-ones range that describes
// nothing; the predicate test leaves them out (predicate.h).
// Comparisons with a signed 128-bit value are exact: a float bound is never
// rounded to an integer, nor the integer to a float.
#pragma once

#include "zeth/atlas/atlas.h"
#include "zeth/types.h"

namespace zeth {

class ValueRange {
 public:
  static ValueRange integers(i128 least, i128 greatest);
  // Neither end may be NaN.
  static ValueRange reals(double least, double greatest);

  // Whether the range may hold a value greater than `v` (less than `v`;
  // equal to `v`).
  bool reaches_above(i128 v) const;
  bool reaches_below(i128 v) const;
  bool holds(i128 v) const;
  // No when hi < least; otherwise yes when greatest >= lo (both inclusive).
  bool meets(i128 lo, i128 hi) const;

 private:
  struct Bound {
    bool real = false;
    i128 integer = 0;
    double value = 0;

    // <0, 0, >0 as the bound is below, at or above v.
    int compare(i128 v) const;
  };

  Bound least_;
  Bound greatest_;
};

// The range of an entry's values, read from its DtypeTag.
ValueRange entry_range(const BlockMeta& entry);

}  // namespace zeth
