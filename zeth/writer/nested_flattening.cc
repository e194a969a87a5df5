/*
 * Turns one Arrow column, possibly nested, into a tree of ColumnDescriptor nodes plus a flat list
 * of Leaf arrays that carry the values. Flattener walks the array depth first. A list becomes a
 * per-row __lengths leaf followed by either Int64 base and delta leaves or its flattened elements;
 * a map becomes lengths, key and value subtrees with Utf8 keys sorted within each row; a struct
 * recurses into its fields; any other type is a leaf. Each leaf takes the next id from the
 * caller's counter and is appended to the caller's vector in that same order, while inner nodes
 * carry kInnerNodeColumnId.
 */
#include "zeth/writer/nested_flattening.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/compute/api_vector.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "zeth/arrow_error.h"
#include "zeth/writer/column_values.h"

namespace zeth::writer {
namespace {

template <class T>
std::shared_ptr<arrow::Array> array_from_vector(std::shared_ptr<arrow::DataType> type, std::vector<T> values) {
  // Buffer::FromVector takes over the vector, so the array owns its values; with no validity
  // buffer and null count 0, every slot is valid.
  const auto n = static_cast<int64_t>(values.size());
  auto buffer = arrow::Buffer::FromVector(std::move(values));
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), n, {nullptr, std::move(buffer)}, 0));
}

std::string child_path(std::string_view parent, std::string_view name) {
  // An empty parent yields the bare name; otherwise the names join with a dot, so a map at path
  // "m" gives "m.key".
  return parent.empty() ? std::string(name) : fmt::format("{}.{}", parent, name);
}

class Flattener {
 public:
  // The counter and the leaf vector belong to the caller and are held by reference, so ids keep
  // counting across calls that share the counter, and both must outlive the Flattener.
  Flattener(std::string_view column, uint32_t& next_id, std::vector<Leaf>& leaves)
      : column_(column), next_id_(next_id), leaves_(leaves) {}

  // `depth`: the level of the node made for `array`, the root's being 1.
  Result<ColumnDescriptor> flatten(std::string_view name, const std::shared_ptr<arrow::Array>& array,
                                   const std::string& path, uint32_t depth) {
    // The root is checked at depth 1, and each child at its parent's depth plus one.
    ZETH_TRY(check_depth(depth));
    switch (array->type_id()) {
      case arrow::Type::LIST:
        return flatten_list(name, static_cast<const arrow::ListArray&>(*array), path, depth);
      case arrow::Type::STRUCT:
        return flatten_struct(name, static_cast<const arrow::StructArray&>(*array), path, depth);
      case arrow::Type::MAP: return flatten_map(name, static_cast<const arrow::MapArray&>(*array), path, depth);
      // Every type except List, Struct and Map ends the walk as a leaf, and leaf_dtype_tag picks
      // its tag.
      default: return make_leaf(name, array, path, depth);
    }
  }

 private:
  Status check_depth(uint32_t depth) const {
    // A depth equal to kMaxColumnTreeDepth is still allowed.
    ZETH_RETURN_IF(depth > kMaxColumnTreeDepth,
                   CoreError::unsupported_type(fmt::format(
                       "column '{}' is nested more than {} levels deep, more than a buffer's column tree holds",
                       column_, kMaxColumnTreeDepth)));
    return {};
  }

  Result<ColumnDescriptor> make_leaf(std::string_view name, std::shared_ptr<arrow::Array> array, std::string path,
                                     uint32_t depth) {
    // The check is repeated here because the lengths, bases and deltas leaves are made at depth +
    // 1 without passing through flatten.
    ZETH_TRY(check_depth(depth));
    // The counter advances only after this check passes, so a refused leaf uses no id and adds no
    // Leaf.
    if (next_id_ >= kInnerNodeColumnId) {
      return fail(CoreError::invalid_input(fmt::format(
          "too many columns: leaf '{}' would need column id {}, but ids stop at {} (65535 marks inner nodes)",
          path, next_id_, kInnerNodeColumnId - 1)));
    }
    // The check above keeps the id below kInnerNodeColumnId, so the id never equals the inner-node
    // marker.
    const auto id = static_cast<uint16_t>(next_id_++);
    const DtypeTag tag = leaf_dtype_tag(*array->type());
    leaves_.push_back(Leaf{std::move(array), id, tag, std::move(path)});
    // A leaf descriptor has no children and no field id; its id ties it to the Leaf pushed just
    // above.
    return ColumnDescriptor{std::string(name), static_cast<uint8_t>(tag), {}, id, std::nullopt};
  }

  // Inner nodes hold no values; kInnerNodeColumnId in place of a leaf id marks them.
  static ColumnDescriptor inner_node(std::string_view name, DtypeTag tag, std::vector<ColumnDescriptor> children) {
    return ColumnDescriptor{std::string(name), static_cast<uint8_t>(tag), std::move(children), kInnerNodeColumnId,
                            std::nullopt};
  }

  // The element counts of a list or map, always as one value per row: a
  // single shared count would lose the row count of all-empty columns and
  // give wrong rows once buffers of different shared counts are merged.
  Result<ColumnDescriptor> lengths_leaf(const arrow::ListArray& list, const std::string& path, uint32_t depth) {
    const int64_t rows = list.length();
    // Example: offsets [2, 5, 5, 9] give lengths [3, 0, 4]; a list with no rows gives an empty
    // Int32 array.
    std::vector<int32_t> lengths(rows);
    if (rows > 0) {
      const int32_t* o = list.raw_value_offsets();
      for (int64_t r = 0; r < rows; ++r) {
        // The subtraction runs in uint32 so it cannot overflow as signed arithmetic; for
        // nondecreasing offsets it equals the plain difference.
        lengths[r] = static_cast<int32_t>(static_cast<uint32_t>(o[r + 1]) - static_cast<uint32_t>(o[r]));
      }
    }
    // The lengths leaf is made before any element leaf, so it takes the lower id and becomes the
    // first child.
    return make_leaf("__lengths", array_from_vector(arrow::int32(), std::move(lengths)),
                     child_path(path, "__lengths"), depth);
  }

  // The elements the rows refer to: o[0] to o[rows] of the child array.
  static std::shared_ptr<arrow::Array> referenced_elements(const arrow::ListArray& list,
                                                           const std::shared_ptr<arrow::Array>& elements) {
    // An empty slice still keeps the element type.
    if (list.length() == 0) return elements->Slice(0, 0);
    const int32_t first = list.value_offset(0);
    // Example: a sliced list with offsets [3, 5, 9] gives Slice(3, 6), dropping elements that no
    // row uses.
    return elements->Slice(first, list.value_offset(list.length()) - first);
  }

  Result<ColumnDescriptor> flatten_list(std::string_view name, const arrow::ListArray& list, const std::string& path,
                                        uint32_t depth) {
    // Children follow id order: __lengths first, then either bases and deltas or the element
    // subtree.
    std::vector<ColumnDescriptor> children;
    {
      ZETH_ASSIGN_OR_RETURN(auto lengths, lengths_leaf(list, path, depth + 1));
      children.push_back(std::move(lengths));
    }
    // Bases and deltas come back as Int64, so only Int64 elements take that
    // form; every other element type keeps its own leaf and type.
    if (list.length() > 0 && list.value_type()->id() == arrow::Type::INT64) {
      // Bases come one per row and deltas one per element, so 2 rows holding 5 elements give
      // leaves of 2 and 5 values.
      auto [bases, deltas] = bases_and_deltas(list);
      {
        ZETH_ASSIGN_OR_RETURN(auto d, make_leaf("__bases", std::move(bases), child_path(path, "__bases"), depth + 1));
        children.push_back(std::move(d));
      }
      {
        ZETH_ASSIGN_OR_RETURN(auto d, make_leaf("__deltas", std::move(deltas), child_path(path, "__deltas"), depth + 1));
        children.push_back(std::move(d));
      }
    } else {
      // Lists with no rows also take this branch, even with Int64 elements; the subtree is named
      // after the list's value field, and its path extends with that name.
      const std::string& element_name = list.list_type()->value_field()->name();
      ZETH_ASSIGN_OR_RETURN(auto d, flatten(element_name, referenced_elements(list, list.values()),
                                            child_path(path, element_name), depth + 1));
      children.push_back(std::move(d));
    }
    return inner_node(name, DtypeTag::ListContainer, std::move(children));
  }

  // Null elements contribute whatever their slot stores, so the element
  // count never changes.
  static std::pair<std::shared_ptr<arrow::Array>, std::shared_ptr<arrow::Array>> bases_and_deltas(
      const arrow::ListArray& list) {
    const int64_t rows = list.length();
    const int32_t* o = list.raw_value_offsets();
    const auto& child = *list.values()->data();
    // Read through bytes: a foreign buffer need not be 8-byte aligned.
    const uint8_t* elements = child.GetValues<uint8_t>(1, child.offset * 8);
    auto word = [elements](int64_t i) {
      uint64_t w;
      std::memcpy(&w, elements + i * 8, 8);
      return w;
    };
    std::vector<uint64_t> bases(rows);
    std::vector<uint64_t> deltas;
    // There is one delta per referenced element, o[rows] - o[0] in all.
    deltas.reserve(static_cast<size_t>(o[rows] - o[0]));
    for (int64_t r = 0; r < rows; ++r) {
      if (o[r] >= o[r + 1]) continue;  // empty row: base 0
      const uint64_t base = word(o[r]);
      bases[r] = base;
      // Deltas use unsigned wraparound, so a row [10, 12, 7] gives base 10 and deltas 0, 2 and
      // 2^64 - 3; the first delta of every non-empty row is 0.
      for (int32_t i = o[r]; i < o[r + 1]; ++i) deltas.push_back(word(i) - base);
    }
    return {array_from_vector(arrow::uint64(), std::move(bases)), array_from_vector(arrow::uint64(), std::move(deltas))};
  }

  Result<ColumnDescriptor> flatten_struct(std::string_view name, const arrow::StructArray& s, const std::string& path,
                                          uint32_t depth) {
    // Only leaves carry rows: a struct without fields would read back with
    // none, beside columns or elements that have them.
    ZETH_RETURN_IF(s.num_fields() == 0 && s.length() > 0,
                   CoreError::invalid_input(fmt::format("column '{}' is a struct without fields; its {} rows "
                                                        "cannot be stored, so give it a field or drop it before "
                                                        "writing",
                                                        path, s.length())));
    // A struct without fields but with no rows passes the check above and becomes an inner node
    // with no children.
    std::vector<ColumnDescriptor> children;
    for (int i = 0; i < s.num_fields(); ++i) {
      // Fields are flattened in field order at the next depth, so leaf ids follow field order.
      const std::string& field_name = s.struct_type()->field(i)->name();
      // field() slices the child by the struct's own offset and length.
      ZETH_ASSIGN_OR_RETURN(auto d, flatten(field_name, s.field(i), child_path(path, field_name), depth + 1));
      children.push_back(std::move(d));
    }
    return inner_node(name, DtypeTag::StructContainer, std::move(children));
  }

  Result<ColumnDescriptor> flatten_map(std::string_view name, const arrow::MapArray& map, const std::string& path,
                                       uint32_t depth) {
    std::vector<ColumnDescriptor> children;
    {
      ZETH_ASSIGN_OR_RETURN(auto lengths, lengths_leaf(map, path, depth + 1));
      children.push_back(std::move(lengths));
    }
    // The entries are a struct whose field 0 holds the keys and field 1 the values; both are cut
    // to the range the rows use, so they stay aligned entry for entry.
    const auto& entries = static_cast<const arrow::StructArray&>(*map.values());
    auto keys = referenced_elements(map, entries.field(0));
    auto items = referenced_elements(map, entries.field(1));
    // Only Utf8 keys are sorted; every other key type keeps its stored order.
    if (keys->type_id() == arrow::Type::STRING) {
      ZETH_TRY(sort_entries_by_key(map, keys, items));
    }
    {
      // Children come in the order lengths, key, value, and their leaf ids follow that order.
      ZETH_ASSIGN_OR_RETURN(auto d, flatten("key", keys, child_path(path, "key"), depth + 1));
      children.push_back(std::move(d));
    }
    {
      ZETH_ASSIGN_OR_RETURN(auto d, flatten("value", items, child_path(path, "value"), depth + 1));
      children.push_back(std::move(d));
    }
    return inner_node(name, DtypeTag::MapContainer, std::move(children));
  }

  // Orders the entries of each map by key bytes (a prefix first, equal keys
  // in stored order) and moves the values along.
  static Status sort_entries_by_key(const arrow::MapArray& map, std::shared_ptr<arrow::Array>& keys,
                                    std::shared_ptr<arrow::Array>& items) {
    const auto& k = static_cast<const arrow::StringArray&>(*keys);
    // `order` holds positions within the sliced keys and stays the identity until a row needs
    // sorting.
    std::vector<int64_t> order(static_cast<size_t>(k.length()));
    std::iota(order.begin(), order.end(), int64_t{0});
    bool moved = false;
    // Map offsets are absolute in the entries array, while the sliced keys start at the first
    // referenced entry; subtracting `base` converts one to the other.
    const int32_t base = map.length() > 0 ? map.value_offset(0) : 0;
    for (int64_t r = 0; r < map.length(); ++r) {
      auto first = order.begin() + (map.value_offset(r) - base);
      auto last = order.begin() + (map.value_offset(r + 1) - base);
      // Rows of zero or one entry are left alone, and so are rows already in order, just below.
      if (last - first < 2) continue;
      // string_view's < compares bytes, so "a" sorts before "ab" and "B" before "a".
      auto by_key = [&](int64_t a, int64_t b) { return k.GetView(a) < k.GetView(b); };
      if (std::is_sorted(first, last, by_key)) continue;
      // Equal keys keep their stored order: the position breaks ties.
      std::sort(first, last, [&](int64_t a, int64_t b) {
        const auto ka = k.GetView(a);
        const auto kb = k.GetView(b);
        // Example of the position tiebreak: keys ["b", "a", "b"] at positions 0, 1, 2 give order
        // [1, 0, 2].
        return ka < kb || (ka == kb && a < b);
      });
      moved = true;
    }
    // If no row moved, keys and items stay the sliced arrays and Take never runs.
    if (!moved) return {};
    auto indices = array_from_vector(arrow::int64(), std::move(order));
    {
      // Keys and items are taken with the same indices, so each value stays with its key; the
      // caller's pointers are replaced by the new arrays.
      ZETH_ARROW_ASSIGN_OR_RETURN(keys, arrow::compute::Take(*keys, *indices));
    }
    {
      ZETH_ARROW_ASSIGN_OR_RETURN(items, arrow::compute::Take(*items, *indices));
    }
    return {};
  }

  // It must outlive the Flattener, since only a view is kept.
  std::string_view column_;  // the top-level column, for messages
  // The caller's counter, which holds the next leaf id.
  uint32_t& next_id_;
  // Leaves are appended in the same order their ids are assigned.
  std::vector<Leaf>& leaves_;
};

}  // namespace

DtypeTag leaf_dtype_tag(const arrow::DataType& type) {
  // primitive_dtype_tag resolves primitive types first; only the types it declines reach the
  // switch.
  if (auto tag = primitive_dtype_tag(type)) return *tag;
  switch (type.id()) {
    case arrow::Type::STRING: return DtypeTag::Utf8;
    case arrow::Type::LARGE_STRING: return DtypeTag::LargeUtf8;
    case arrow::Type::BINARY: return DtypeTag::Binary;
    case arrow::Type::LARGE_BINARY: return DtypeTag::LargeBinary;
    case arrow::Type::DECIMAL128: return DtypeTag::Decimal128;
    default: return DtypeTag::UInt64;  // refused later, when the leaf is compressed
  }
}

Result<ColumnDescriptor> flatten_nested_column(std::string_view name, const std::shared_ptr<arrow::Array>& array,
                                               uint32_t& next_id, std::vector<Leaf>& leaves) {
  // The root takes the column name as both name and path and starts at depth 1. If a later step
  // fails, leaves made before the failure stay appended and their ids stay used.
  return Flattener(name, next_id, leaves).flatten(name, array, std::string(name), 1);
}

}  // namespace zeth::writer
