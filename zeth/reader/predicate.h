// Predicate: a filter tested against the value ranges of a buffer's blocks.
//
// A predicate only ever skips work when no row can match: each block's range
// is read in its own type (ValueRange), and the test answers "may match"
// whenever some value of the range could. No range describes text (string
// and binary blocks, cross-column groups included, carry a fixed range that
// says nothing), so text blocks take no part in the test: a block of a
// buffer without a column tree that holds text is always read, and so is a
// buffer whose column tree leaves nothing to judge by. Otherwise a
// comparison is tested against the entries of every column; its column name
// is consulted only to see whether it names a column that holds text, which
// no range can rule out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "zeth/atlas/atlas.h"
#include "zeth/reader/value_range.h"
#include "zeth/types.h"

namespace zeth {

struct Predicate {
  enum class Kind : uint8_t {
    None = 0,
    GreaterThan = 1,
    LessThan = 2,
    Equal = 3,
    Between = 4,
    EqualStr = 5,
    InStr = 6,
    And = 7,
    Or = 8,
  };

  Kind kind = Kind::None;
  std::string column;                  // every variant but None, And, Or
  i128 value = 0;                      // GreaterThan, LessThan, Equal; Between: lo
  i128 hi = 0;                         // Between
  std::string text;                    // EqualStr
  std::vector<std::string> texts;      // InStr
  std::shared_ptr<const Predicate> left;   // And, Or (immutable, shared by copies)
  std::shared_ptr<const Predicate> right;

  Predicate() = default;
  Predicate(const Predicate&) = default;
  Predicate(Predicate&&) noexcept = default;
  Predicate& operator=(const Predicate&) = default;
  Predicate& operator=(Predicate&&) noexcept = default;
  // Takes a chain of And and Or apart node by node, so that however deep it
  // is its release needs no stack.
  ~Predicate();

  static Predicate none() { return {}; }
  static Predicate greater_than(std::string column, i128 value);
  static Predicate less_than(std::string column, i128 value);
  static Predicate equal(std::string column, i128 value);
  static Predicate between(std::string column, i128 lo, i128 hi);
  static Predicate equal_str(std::string column, std::string value);
  static Predicate in_str(std::string column, std::vector<std::string> values);
  static Predicate and_(Predicate left, Predicate right);
  static Predicate or_(Predicate left, Predicate right);

  i128 lo() const { return value; }
};

// Whether a block whose values lie in `range` may hold a row that matches.
// And/Or evaluate the right side only when the left does not decide.
bool predicate_may_match(const Predicate& p, const ValueRange& range);

// The same for a block of integers z_min..z_max.
bool predicate_may_match(const Predicate& p, i128 z_min, i128 z_max);

// Indices, in footer order, of the entries whose own range the predicate may
// match, and of every string or binary entry: the blocks worth decoding of a
// buffer whose blocks form one column.
std::vector<size_t> admitted_blocks(std::span<const BlockMeta> blocks, const Predicate& p);

// Whether a row of a buffer with this footer may match, its columns taken
// together: a comparison may match when it names a top-level column that
// holds text (string or binary at any depth), when no entry holds values the
// test can judge, or when some such entry may match it; And when both sides
// may, Or when either may. Used for buffers with a column tree, where a row
// spans the blocks of several columns. Text entries and the element counts
// of lists and maps take no part; the entries of leaves derived from a
// list's elements (bases and deltas) stand for any element the list can
// hold, since their words are not the elements.
bool buffer_may_match(const Atlas& atlas, const Predicate& p);

}  // namespace zeth
