// merge_columns: see column_merge.h for the rules. Two passes over the
// inputs with entries: the first matches each one's columns to the
// reference's and lets its forms into the result (widened strings, bases
// and deltas); the second walks each input's tree beside the result's and
// records where every leaf's entries go.
#include "zeth/atlas/column_merge.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "zeth/atlas/column_type.h"

namespace zeth {

namespace {

bool holds_rows(const Atlas& atlas) {
  return std::any_of(atlas.blocks.begin(), atlas.blocks.end(), [](const BlockMeta& m) { return m.row_count > 0; });
}

bool is_leaf(const ColumnDescriptor& d) { return !is_container(d.dtype()); }

// A list that holds its Int64 elements as bases and deltas.
bool base_delta(const ColumnDescriptor& d) { return d.dtype() == DtypeTag::ListContainer && d.children.size() == 3; }

// A list that holds its Int64 elements as one element leaf.
bool int64_element_leaf(const ColumnDescriptor& d) {
  return d.dtype() == DtypeTag::ListContainer && d.children.size() == 2 && reads_int64_items(d);
}

std::optional<size_t> reference_input(std::span<const Atlas> inputs) {
  std::optional<size_t> first_with_entries;
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (holds_rows(inputs[k])) return k;
    if (!first_with_entries && !inputs[k].blocks.empty()) first_with_entries = k;
  }
  return first_with_entries;
}

// Input k's top-level columns in the order of the reference r's.
Result<std::vector<const ColumnDescriptor*>> match_columns(const std::vector<ColumnDescriptor>& reference, size_t r,
                                                           const std::vector<ColumnDescriptor>& input, size_t k) {
  // The input's columns by name, the first of a name last, to be taken in
  // order.
  std::unordered_map<std::string_view, std::vector<size_t>> by_name;
  for (size_t i = input.size(); i-- > 0;) by_name[input[i].name].push_back(i);
  std::vector<bool> taken(input.size(), false);
  std::vector<const ColumnDescriptor*> out;
  out.reserve(reference.size());
  for (const ColumnDescriptor& d : reference) {
    auto it = by_name.find(d.name);
    if (it == by_name.end() || it->second.empty()) {
      return fail(CoreError::invalid_input(
          fmt::format("cannot merge: buffer {} has no column '{}', which buffer {} has", k, d.name, r)));
    }
    const size_t i = it->second.back();
    it->second.pop_back();
    const ColumnDescriptor& x = input[i];
    if (!same_column_type(d, x)) {
      return fail(CoreError::invalid_input(fmt::format("cannot merge: column '{}' is {} in buffer {} and {} in buffer {}",
                                                       d.name, column_type_text(d), r, column_type_text(x), k)));
    }
    // A plain column's id is its index in the table, and the blocks of a
    // cross-column group record it.
    if (is_leaf(d) && d.column_id != x.column_id) {
      return fail(CoreError::invalid_input(
          fmt::format("cannot merge: column '{}' is at index {} in buffer {} and at index {} in buffer {}", d.name,
                      d.column_id, r, x.column_id, k)));
    }
    taken[i] = true;
    out.push_back(&x);
  }
  for (size_t i = 0; i < input.size(); ++i) {
    if (!taken[i]) {
      return fail(CoreError::invalid_input(
          fmt::format("cannot merge: buffer {} has a column '{}', which buffer {} has not", k, input[i].name, r)));
    }
  }
  return out;
}

uint32_t max_leaf_id(const ColumnDescriptor& d) {
  if (is_leaf(d)) return d.column_id;
  uint32_t top = 0;
  for (const auto& c : d.children) top = std::max(top, max_leaf_id(c));
  return top;
}

// Lets an input's forms into the result's tree: a string or binary leaf in
// its 64-bit form, a list of Int64 elements as bases and deltas (new ids).
// Trees of other shapes are left as they are, for the mapping to refuse.
class FormJoiner {
 public:
  explicit FormJoiner(uint32_t next_id) : next_id_(next_id) {}

  Status join(ColumnDescriptor& into, const ColumnDescriptor& x) {
    if (is_leaf(into)) {
      const DtypeTag tag = x.dtype();
      if (is_leaf(x) && is_wide_string(tag) && into.dtype() == narrow_form(tag)) into.dtype_tag = x.dtype_tag;
      return {};
    }
    if (int64_element_leaf(into) && base_delta(x) && is_leaf(x.children[1]) && is_leaf(x.children[2])) {
      ColumnDescriptor bases = x.children[1], deltas = x.children[2];
      ZETH_ASSIGN_OR_RETURN(bases.column_id, new_id());
      ZETH_ASSIGN_OR_RETURN(deltas.column_id, new_id());
      into.children.resize(1);
      into.children.push_back(std::move(bases));
      into.children.push_back(std::move(deltas));
      return {};
    }
    if (into.children.size() != x.children.size()) return {};
    for (size_t i = 0; i < into.children.size(); ++i) ZETH_TRY(join(into.children[i], x.children[i]));
    return {};
  }

 private:
  Result<uint16_t> new_id() {
    ZETH_RETURN_IF(next_id_ >= kInnerNodeColumnId,
                   CoreError::invalid_input(fmt::format(
                       "cannot merge: the merged columns need more than {} column ids", kInnerNodeColumnId)));
    return static_cast<uint16_t>(next_id_++);
  }

  uint32_t next_id_;
};

// Where the entries of one input go: its leaves' ids onto the result's.
class IdMapper {
 public:
  IdMapper(size_t input, size_t reference) : k_(input), r_(reference) {}

  // Walks the input's tree `x` beside the result's `into`.
  Status map(const ColumnDescriptor& into, const ColumnDescriptor& x, const std::string& path) {
    if (is_leaf(into) || is_leaf(x)) {
      ZETH_RETURN_IF(!is_leaf(into) || !is_leaf(x) || narrow_form(into.dtype()) != narrow_form(x.dtype()),
                     other_form(path));
      return bind(x.column_id, into.column_id);
    }
    if (base_delta(into) && int64_element_leaf(x)) {
      // No elements to add: the lengths join the result's, the element leaf
      // is left out, and neither may declare rows.
      ZETH_TRY(map_child(into, x, 0, path));
      ZETH_TRY(drop(x.children[1].column_id));
      empty_only_[x.children[0].column_id] = path;
      empty_only_[x.children[1].column_id] = path;
      return {};
    }
    ZETH_RETURN_IF(into.children.size() != x.children.size(), other_form(path));
    const bool element_leaves = int64_element_leaf(into) && int64_element_leaf(x);
    for (size_t i = 0; i < x.children.size(); ++i) {
      // The name of an Int64 element leaf is not part of its list's type.
      ZETH_RETURN_IF(into.children[i].name != x.children[i].name && !(element_leaves && i == 1), other_form(path));
      ZETH_TRY(map_child(into, x, i, path));
    }
    return {};
  }

  // The entries' ids in the result; a list that had to declare no rows but
  // does is refused.
  Result<std::vector<std::optional<uint16_t>>> entry_ids(const Atlas& atlas) const {
    std::vector<std::optional<uint16_t>> out;
    out.reserve(atlas.blocks.size());
    for (const BlockMeta& m : atlas.blocks) {
      if (auto e = empty_only_.find(m.column_id); e != empty_only_.end() && m.row_count > 0) {
        return fail(CoreError::invalid_input(fmt::format(
            "cannot merge: column '{}' holds Int64 elements as values in buffer {}, which cannot join the bases and "
            "deltas another buffer holds them as",
            e->second, k_)));
      }
      auto it = to_.find(m.column_id);
      out.push_back(it == to_.end() ? std::nullopt : std::optional<uint16_t>(it->second));
    }
    return out;
  }

 private:
  Status map_child(const ColumnDescriptor& into, const ColumnDescriptor& x, size_t i, const std::string& path) {
    return map(into.children[i], x.children[i], fmt::format("{}.{}", path, x.children[i].name));
  }

  CoreError other_form(const std::string& path) const {
    return CoreError::invalid_input(
        fmt::format("cannot merge: column '{}' is stored in another form in buffer {} than in buffer {}", path, k_, r_));
  }

  CoreError shared_id(uint16_t id, size_t buffer) const {
    return CoreError::invalid_file(
        fmt::format("cannot merge: column id {} names more than one column of buffer {}", id, buffer));
  }

  Status bind(uint16_t x, uint16_t into) {
    ZETH_RETURN_IF(dropped_.contains(x), shared_id(x, k_));
    auto [to, fresh_to] = to_.try_emplace(x, into);
    ZETH_RETURN_IF(!fresh_to && to->second != into, shared_id(x, k_));
    auto [from, fresh_from] = from_.try_emplace(into, x);
    ZETH_RETURN_IF(!fresh_from && from->second != x, shared_id(into, r_));
    return {};
  }

  Status drop(uint16_t x) {
    ZETH_RETURN_IF(to_.contains(x), shared_id(x, k_));
    dropped_.insert(x);
    return {};
  }

  size_t k_, r_;
  std::unordered_map<uint16_t, uint16_t> to_;    // input id -> result id
  std::unordered_map<uint16_t, uint16_t> from_;  // result id -> input id
  std::unordered_set<uint16_t> dropped_;
  std::unordered_map<uint16_t, std::string> empty_only_;  // ids that may declare no rows -> their list
};

Result<ColumnMerge> merge_trees(std::span<const Atlas> inputs, size_t r) {
  const auto& reference = inputs[r].schema;
  ColumnMerge out;
  out.columns = reference;
  std::vector<std::vector<const ColumnDescriptor*>> matched(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k].blocks.empty()) continue;
    if (inputs[k].schema.empty()) {
      return fail(CoreError::invalid_input(
          fmt::format("cannot merge: buffer {} has no column tree and buffer {} has one", k, r)));
    }
    ZETH_ASSIGN_OR_RETURN(matched[k], match_columns(reference, r, inputs[k].schema, k));
  }

  uint32_t top = 0;
  for (const auto& d : reference) top = std::max(top, max_leaf_id(d));
  FormJoiner joiner(top + 1);
  for (size_t k = 0; k < inputs.size(); ++k) {
    for (size_t i = 0; i < matched[k].size(); ++i) ZETH_TRY(joiner.join(out.columns[i], *matched[k][i]));
  }

  out.entry_ids.resize(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) {
    IdMapper mapper(k, r);
    for (size_t i = 0; i < matched[k].size(); ++i) ZETH_TRY(mapper.map(out.columns[i], *matched[k][i], reference[i].name));
    ZETH_ASSIGN_OR_RETURN(out.entry_ids[k], mapper.entry_ids(inputs[k]));
  }
  return out;
}

}  // namespace

Result<ColumnMerge> merge_columns(std::span<const Atlas> inputs) {
  const std::optional<size_t> reference = reference_input(inputs);
  if (!reference) {
    ColumnMerge out;
    for (const Atlas& in : inputs) {
      if (has_column_tree(in)) {
        out.columns = in.schema;
        out.no_columns = in.no_columns;
        break;
      }
    }
    out.entry_ids.resize(inputs.size());
    return out;
  }
  if (!inputs[*reference].schema.empty()) return merge_trees(inputs, *reference);
  ColumnMerge out;
  out.entry_ids.resize(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) {
    if (inputs[k].blocks.empty()) continue;
    ZETH_RETURN_IF(!inputs[k].schema.empty(),
                   CoreError::invalid_input(fmt::format(
                       "cannot merge: buffer {} has a column tree and buffer {} has none", k, *reference)));
    for (const BlockMeta& m : inputs[k].blocks) out.entry_ids[k].push_back(m.column_id);
  }
  return out;
}

}  // namespace zeth
