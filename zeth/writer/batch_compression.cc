// VornWriter::compress: one record batch into one buffer.
//
//   1. cross-column groups among the string and binary columns
//   2. the other columns: all at once on the pool when none is nested (the
//      dictionary cache is used under Archive and Brotli), else one after
//      the other with nested columns flattened into leaves
//   3. the group blocks
//   4. payloads and footer: ungrouped columns in batch order (a nested
//      column's leaves in id order), then the groups
//   5. dictionaries trained during the call enter the cache, only now that
//      the call has succeeded
//
// Column ids: plain and grouped columns carry their batch index; leaves are
// numbered from the batch's column count upwards across all nested columns,
// so no id is shared; 65,535 marks inner nodes and is never a leaf's.
#include <optional>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "zeth/arrow_error.h"
#include "zeth/writer/vorn_writer.h"
#include "zeth/writer/assembly.h"
#include "zeth/writer/column_compression.h"
#include "zeth/writer/grouping.h"
#include "zeth/writer/nested_flattening.h"
#include "zeth/guard.h"
#include "zeth/parallel.h"

namespace zeth {
namespace writer {
namespace {

bool is_nested_column_type(arrow::Type::type id) {
  return id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST || id == arrow::Type::STRUCT ||
         id == arrow::Type::MAP;
}

struct Output {
  std::vector<BlockList> lists;
  std::vector<ColumnDescriptor> descriptors;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> new_dictionaries;

  void add_column(CompressedColumn&& c) {
    lists.push_back(std::move(c.blocks));
    descriptors.push_back(std::move(c.descriptor));
    if (c.new_dictionary) new_dictionaries.push_back(std::move(*c.new_dictionary));
  }
  void add_group(CompressedGroup&& g) {
    lists.push_back(std::move(g.blocks));
    for (auto& d : g.descriptors) descriptors.push_back(std::move(d));
  }
};

Status check_settings(const VornWriter& settings, const arrow::RecordBatch& batch) {
  ZETH_RETURN_IF(settings.strategy > static_cast<uint16_t>(BlockStrategy::SimdLz4),
                 CoreError::internal(fmt::format(
                     "unknown block strategy code {}: 0 chooses automatically, 1 to 5 force a strategy",
                     settings.strategy)));
  ZETH_RETURN_IF(static_cast<uint64_t>(batch.num_columns()) > kInnerNodeColumnId,
                 CoreError::invalid_input(fmt::format("too many columns: {} columns, at most {} fit the column ids",
                                                      batch.num_columns(), kInnerNodeColumnId)));
  // Array lengths, buffer sizes and offset ranges, so that no later step
  // reads past what the arrays hold.
  ZETH_ARROW_TRY(batch.Validate());
  return {};
}

// Columns and groups as one loop on the pool. Every task runs to its end;
// the lowest failing index is the first failing column in batch order, or,
// when no column failed, the first failing group.
Status compress_in_parallel(const arrow::RecordBatch& batch, const VornWriter& settings,
                            const std::vector<size_t>& ungrouped, const std::vector<Group>& groups,
                            bool use_cache, Output& out) {
  const DictionaryCache::Map snapshot = use_cache ? settings.dictionary_cache->snapshot() : DictionaryCache::Map{};
  std::vector<std::optional<CompressedColumn>> columns(ungrouped.size());
  std::vector<std::optional<CompressedGroup>> group_blocks(groups.size());
  ZETH_TRY(parallel::for_each_all(ungrouped.size() + groups.size(), [&](size_t i) -> Status {
    if (i < ungrouped.size()) {
      ZETH_ASSIGN_OR_RETURN(columns[i], compress_column(batch, ungrouped[i], settings, use_cache, snapshot));
    } else {
      const size_t g = i - ungrouped.size();
      ZETH_ASSIGN_OR_RETURN(group_blocks[g], compress_group(batch, groups[g], settings));
    }
    return {};
  }));
  for (auto& c : columns) out.add_column(std::move(*c));
  for (auto& g : group_blocks) out.add_group(std::move(*g));
  return {};
}

// A nested column: its leaves compressed on the pool (the first error stops
// the loop), their block lists in id order, and its descriptor tree.
Status compress_nested_column(const arrow::RecordBatch& batch, size_t index, const VornWriter& settings,
                              uint32_t& next_leaf_id, Output& out) {
  const std::string& name = batch.schema()->field(static_cast<int>(index))->name();
  std::vector<Leaf> leaves;
  ZETH_ASSIGN_OR_RETURN(ColumnDescriptor root,
                        flatten_nested_column(name, batch.column(static_cast<int>(index)), next_leaf_id, leaves));
  root.field_id = field_id_of(settings, name);
  using LeafBlocks = std::pair<uint16_t, std::vector<EncodedBlock>>;
  ZETH_ASSIGN_OR_RETURN(std::vector<LeafBlocks> compressed,
                        parallel::map<LeafBlocks>(leaves.size(), [&](size_t l) {
                          return compress_leaf_column(leaves[l], settings);
                        }));
  // Leaves were numbered in list order, so this is ascending id order.
  for (auto& leaf : compressed) out.lists.push_back(std::move(leaf.second));
  out.descriptors.push_back(std::move(root));
  return {};
}

// Column after column in batch order; the first error ends the call. The
// dictionary cache is neither read nor filled here.
Status compress_in_sequence(const arrow::RecordBatch& batch, const VornWriter& settings,
                            const std::vector<size_t>& ungrouped, const std::vector<Group>& groups, Output& out) {
  uint32_t next_leaf_id = static_cast<uint32_t>(batch.num_columns());
  for (size_t index : ungrouped) {
    if (is_nested_column_type(batch.column(static_cast<int>(index))->type_id())) {
      ZETH_TRY(compress_nested_column(batch, index, settings, next_leaf_id, out));
    } else {
      ZETH_ASSIGN_OR_RETURN(CompressedColumn c, compress_column(batch, index, settings, false, {}));
      out.add_column(std::move(c));
    }
  }
  ZETH_ASSIGN_OR_RETURN(std::vector<CompressedGroup> compressed,
                        parallel::map<CompressedGroup>(groups.size(), [&](size_t g) {
                          return compress_group(batch, groups[g], settings);
                        }));
  for (auto& g : compressed) out.add_group(std::move(g));
  return {};
}

Result<std::vector<uint8_t>> compress_batch(const VornWriter& settings, const arrow::RecordBatch& batch) {
  ZETH_TRY(check_settings(settings, batch));
  ZETH_ASSIGN_OR_RETURN(std::vector<Group> groups, find_groups(batch, settings, sample_trial_accepts));

  std::vector<bool> grouped(static_cast<size_t>(batch.num_columns()), false);
  for (const Group& g : groups) {
    for (size_t c : g) grouped[c] = true;
  }
  std::vector<size_t> ungrouped;
  bool any_nested = false;
  for (size_t i = 0; i < grouped.size(); ++i) {
    if (grouped[i]) continue;
    ungrouped.push_back(i);
    any_nested = any_nested || is_nested_column_type(batch.column(static_cast<int>(i))->type_id());
  }

  Output out;
  const bool use_cache = !any_nested && settings.profile >= Profile::Archive;
  if (any_nested) {
    ZETH_TRY(compress_in_sequence(batch, settings, ungrouped, groups, out));
  } else {
    ZETH_TRY(compress_in_parallel(batch, settings, ungrouped, groups, use_cache, out));
  }
  ZETH_ASSIGN_OR_RETURN(std::vector<uint8_t> buffer, assemble_output(out.lists, std::move(out.descriptors)));
  if (use_cache && !out.new_dictionaries.empty()) {
    settings.dictionary_cache->insert_all(std::move(out.new_dictionaries));
  }
  return buffer;
}

}  // namespace
}  // namespace writer

Result<std::vector<uint8_t>> VornWriter::compress(const arrow::RecordBatch& batch) const {
  return guard([&] { return writer::compress_batch(*this, batch); });
}

}  // namespace zeth
