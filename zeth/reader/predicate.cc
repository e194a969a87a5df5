#include "zeth/reader/predicate.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "zeth/reader/derived_leaves.h"

namespace zeth {

namespace {

Predicate leaf(Predicate::Kind kind, std::string column) {
  Predicate p;
  p.kind = kind;
  p.column = std::move(column);
  return p;
}

Predicate join(Predicate::Kind kind, Predicate left, Predicate right) {
  Predicate p;
  p.kind = kind;
  // Made as mutable objects, so that the destructor may take their
  // children once it holds the last reference.
  p.left = std::make_shared<Predicate>(std::move(left));
  p.right = std::make_shared<Predicate>(std::move(right));
  return p;
}

}  // namespace

Predicate::~Predicate() {
  std::vector<std::shared_ptr<const Predicate>> pending;
  if (left) pending.push_back(std::move(left));
  if (right) pending.push_back(std::move(right));
  while (!pending.empty()) {
    std::shared_ptr<const Predicate> node = std::move(pending.back());
    pending.pop_back();
    // The last owner: no other reference can appear (there are no weak
    // ones), so its children move here and it is released without them.
    if (node.use_count() == 1) {
      auto& owned = const_cast<Predicate&>(*node);
      if (owned.left) pending.push_back(std::move(owned.left));
      if (owned.right) pending.push_back(std::move(owned.right));
    }
  }
}

Predicate Predicate::greater_than(std::string column, i128 value) {
  Predicate p = leaf(Kind::GreaterThan, std::move(column));
  p.value = value;
  return p;
}
Predicate Predicate::less_than(std::string column, i128 value) {
  Predicate p = leaf(Kind::LessThan, std::move(column));
  p.value = value;
  return p;
}
Predicate Predicate::equal(std::string column, i128 value) {
  Predicate p = leaf(Kind::Equal, std::move(column));
  p.value = value;
  return p;
}
Predicate Predicate::between(std::string column, i128 lo, i128 hi) {
  Predicate p = leaf(Kind::Between, std::move(column));
  p.value = lo;
  p.hi = hi;
  return p;
}
Predicate Predicate::equal_str(std::string column, std::string value) {
  Predicate p = leaf(Kind::EqualStr, std::move(column));
  p.text = std::move(value);
  return p;
}
Predicate Predicate::in_str(std::string column, std::vector<std::string> values) {
  Predicate p = leaf(Kind::InStr, std::move(column));
  p.texts = std::move(values);
  return p;
}
Predicate Predicate::and_(Predicate left, Predicate right) {
  return join(Kind::And, std::move(left), std::move(right));
}
Predicate Predicate::or_(Predicate left, Predicate right) {
  return join(Kind::Or, std::move(left), std::move(right));
}

bool predicate_may_match(const Predicate& p, const ValueRange& range) {
  switch (p.kind) {
    case Predicate::Kind::None: return true;
    case Predicate::Kind::GreaterThan: return range.reaches_above(p.value);
    case Predicate::Kind::LessThan: return range.reaches_below(p.value);
    case Predicate::Kind::Equal: return range.holds(p.value);
    case Predicate::Kind::Between: return range.meets(p.lo(), p.hi);
    case Predicate::Kind::EqualStr:
    case Predicate::Kind::InStr: return true;
    case Predicate::Kind::And: return predicate_may_match(*p.left, range) && predicate_may_match(*p.right, range);
    case Predicate::Kind::Or: return predicate_may_match(*p.left, range) || predicate_may_match(*p.right, range);
  }
  return true;
}

bool predicate_may_match(const Predicate& p, i128 z_min, i128 z_max) {
  return predicate_may_match(p, ValueRange::integers(z_min, z_max));
}

std::vector<size_t> admitted_blocks(std::span<const BlockMeta> blocks, const Predicate& p) {
  std::vector<size_t> out;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // No range describes text: a string block is always read.
    if (is_string_tag(blocks[i].dtype_tag) || predicate_may_match(p, entry_range(blocks[i]))) out.push_back(i);
  }
  return out;
}

namespace {

// What the footer of a buffer with a column tree says about its values: the
// ranges of the entries that hold values of a column, and the names of the
// top-level columns that hold text (string or binary at any depth), whose
// values no range describes.
struct BufferRanges {
  std::vector<ValueRange> values;
  std::unordered_set<std::string_view> text_columns;
};

bool holds_text(const ColumnDescriptor& d, const reader::LeafIdSet& text_ids) {
  if (d.children.empty()) return is_string_tag(d.dtype()) || text_ids.contains(d.column_id);
  return std::any_of(d.children.begin(), d.children.end(),
                     [&](const ColumnDescriptor& c) { return holds_text(c, text_ids); });
}

BufferRanges buffer_ranges(const Atlas& atlas) {
  reader::LeafIdSet derived;
  reader::LeafIdSet counts;
  for (const ColumnDescriptor& d : atlas.schema) {
    reader::collect_derived_leaf_ids(d, derived);
    reader::collect_count_leaf_ids(d, counts);
  }
  // The elements of a list in base-and-delta form read back as Int64.
  const ValueRange any_element =
      ValueRange::integers(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  BufferRanges out;
  reader::LeafIdSet text_ids;
  out.values.reserve(atlas.blocks.size());
  for (const BlockMeta& b : atlas.blocks) {
    if (is_string_tag(b.dtype_tag)) {
      text_ids.insert(b.column_id);
    } else if (derived.contains(b.column_id)) {
      out.values.push_back(any_element);
    } else if (!counts.contains(b.column_id)) {
      out.values.push_back(entry_range(b));
    }
  }
  for (const ColumnDescriptor& d : atlas.schema) {
    if (holds_text(d, text_ids)) out.text_columns.insert(d.name);
  }
  return out;
}

bool some_range_may_match(const Predicate& p, const BufferRanges& ranges) {
  switch (p.kind) {
    case Predicate::Kind::And: return some_range_may_match(*p.left, ranges) && some_range_may_match(*p.right, ranges);
    case Predicate::Kind::Or: return some_range_may_match(*p.left, ranges) || some_range_may_match(*p.right, ranges);
    case Predicate::Kind::None:
    case Predicate::Kind::EqualStr:
    case Predicate::Kind::InStr: return true;
    case Predicate::Kind::GreaterThan:
    case Predicate::Kind::LessThan:
    case Predicate::Kind::Equal:
    case Predicate::Kind::Between: break;
  }
  // A comparison on a text column, or in a buffer with no range to judge
  // it by, may match any row: only ranges can rule rows out.
  if (ranges.text_columns.contains(p.column) || ranges.values.empty()) return true;
  return std::any_of(ranges.values.begin(), ranges.values.end(),
                     [&](const ValueRange& r) { return predicate_may_match(p, r); });
}

}  // namespace

bool buffer_may_match(const Atlas& atlas, const Predicate& p) { return some_range_may_match(p, buffer_ranges(atlas)); }

}  // namespace zeth
