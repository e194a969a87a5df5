// The buffer reader: footer, predicate test, projection, then the decode of
// the column tree (or of the admitted blocks of a buffer without one).
//
// Nothing is returned partially: a call gives one whole record batch, which
// has passed the batch check, or one error. The buffer is only borrowed;
// decoded arrays own their memory.
#include "zeth/reader/vorn_reader.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_set>
#include <vector>

#include <arrow/api.h>

#include "zeth/arrow_error.h"
#include "zeth/atlas/atlas.h"
#include "zeth/reader/batch_check.h"
#include "zeth/reader/flat_decode.h"
#include "zeth/reader/leaf_decode.h"
#include "zeth/reader/rebuild.h"
#include "zeth/guard.h"
#include "zeth/parallel.h"

namespace zeth {

namespace {

using BatchResult = Result<std::shared_ptr<arrow::RecordBatch>>;

BatchResult checked(std::shared_ptr<arrow::RecordBatch> batch) {
  ZETH_TRY(reader::check_batch(*batch));
  return batch;
}

// Every leaf decoded, in parallel. The leaves start biggest first (by the
// bytes their blocks take) so that the longest is not left to start last;
// every leaf runs to its end, and the first failing one in leaf order is
// reported, as if they ran one after the other.
Result<std::vector<reader::LeafData>> decode_leaves(Bytes buffer, const Atlas& atlas,
                                                    const reader::GroupArrays& groups,
                                                    std::span<const reader::LeafBlocks> leaves) {
  std::vector<size_t> order(leaves.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return leaves[a].block_bytes != leaves[b].block_bytes ? leaves[a].block_bytes > leaves[b].block_bytes : a < b;
  });
  std::vector<std::optional<reader::LeafData>> slots(leaves.size());
  std::vector<std::optional<CoreError>> errors(leaves.size());
  ZETH_TRY(parallel::for_each_all(order.size(), [&](size_t k) -> Status {
    const size_t i = order[k];
    auto leaf = reader::decode_leaf_column(buffer, atlas.blocks, groups, leaves[i]);
    if (leaf) {
      slots[i] = std::move(*leaf);
    } else {
      errors[i] = std::move(leaf).error();
    }
    return {};
  }));
  std::vector<reader::LeafData> out;
  out.reserve(leaves.size());
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (errors[i]) return fail(std::move(*errors[i]));
    out.push_back(std::move(*slots[i]));
  }
  return out;
}

// Decodes the selected top-level columns in parallel: group blocks first
// (each once, however many copies), then every leaf, then the columns are rebuilt in order.
BatchResult decode_columns(Bytes buffer, const Atlas& atlas, std::span<const ColumnDescriptor* const> selected,
                           const reader::LeafIdSet& wanted) {
  std::vector<reader::LeafBlocks> leaves = reader::collect_leaf_blocks(selected, atlas.blocks, wanted);
  reader::claim_block_bytes(buffer, atlas.blocks, leaves);

  ZETH_ASSIGN_OR_RETURN(reader::GroupArrays groups, reader::decode_leaf_groups(buffer, atlas.blocks, leaves));

  reader::LeafDataMap leaf_data;
  {
    ZETH_ASSIGN_OR_RETURN(auto decoded, decode_leaves(buffer, atlas, groups, leaves));
    leaf_data.reserve(decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) leaf_data.emplace(leaves[i].column_id, std::move(decoded[i]));
  }
  groups.clear();

  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  for (const ColumnDescriptor* d : selected) {
    ZETH_ASSIGN_OR_RETURN(auto column, reader::rebuild_column(*d, leaf_data));
    fields.push_back(std::move(column.field));
    columns.push_back(std::move(column.array));
  }
  const int64_t rows = columns.empty() ? 0 : columns.front()->length();
  return checked(arrow::RecordBatch::Make(arrow::schema(std::move(fields)), rows, std::move(columns)));
}

BatchResult decode_selected(Bytes buffer, const Atlas& atlas, std::vector<const ColumnDescriptor*> selected) {
  reader::LeafIdSet wanted;
  for (const ColumnDescriptor* d : selected) reader::collect_leaf_column_ids(*d, wanted);
  return decode_columns(buffer, atlas, selected, wanted);
}

BatchResult read_buffer(Bytes buffer, const Predicate& predicate, std::string_view column_name) {
  ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(buffer));
  if (atlas.blocks.empty()) return empty_batch(column_name);
  if (atlas.schema.empty()) {
    // The blocks form one column: only those that may hold a match are read.
    const std::vector<size_t> admitted = admitted_blocks(atlas.blocks, predicate);
    if (admitted.empty()) return empty_batch(column_name);
    ZETH_ASSIGN_OR_RETURN(auto batch, reader::decode_flat(buffer, atlas.blocks, admitted, column_name));
    return checked(std::move(batch));
  }
  // With a column tree the predicate only chooses between everything and
  // nothing, over the ranges of all columns together: every block of every
  // column is decoded and no row is dropped.
  if (!buffer_may_match(atlas, predicate)) return empty_batch(column_name);
  std::vector<const ColumnDescriptor*> selected;
  for (const auto& d : atlas.schema) selected.push_back(&d);
  return decode_selected(buffer, atlas, std::move(selected));
}

BatchResult read_buffer_columns(Bytes buffer, const Predicate& predicate, std::string_view column_name,
                                std::span<const std::string> names) {
  ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(buffer));
  if (atlas.blocks.empty()) return empty_batch(column_name);
  if (atlas.schema.empty()) return read_buffer(buffer, predicate, column_name);
  const std::unordered_set<std::string_view> wanted(names.begin(), names.end());
  std::vector<const ColumnDescriptor*> selected;
  for (const auto& d : atlas.schema) {
    if (wanted.contains(d.name)) selected.push_back(&d);
  }
  if (selected.empty()) return empty_batch(column_name);
  return decode_selected(buffer, atlas, std::move(selected));
}

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> empty_batch(std::string_view column_name) {
  return guard([&]() -> BatchResult {
    auto field = arrow::field(std::string(column_name), arrow::uint64(), false);
    ZETH_ARROW_ASSIGN_OR_RETURN(auto column, arrow::MakeEmptyArray(arrow::uint64()));
    return arrow::RecordBatch::Make(arrow::schema({field}), 0, {column});
  });
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_buffer(Bytes buffer, const Predicate& predicate,
                                                              std::string_view column_name) {
  return guard([&] { return read_buffer(buffer, predicate, column_name); });
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_buffer_columns(Bytes buffer, const Predicate& predicate,
                                                                      std::string_view column_name,
                                                                      std::span<const std::string> names) {
  return guard([&] { return read_buffer_columns(buffer, predicate, column_name, names); });
}

Result<std::shared_ptr<arrow::Schema>> read_buffer_schema(Bytes buffer) {
  return guard([&]() -> Result<std::shared_ptr<arrow::Schema>> {
    ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(buffer));
    arrow::FieldVector fields;
    fields.reserve(atlas.schema.size());
    for (const auto& d : atlas.schema) fields.push_back(reader::column_field(d));
    return arrow::schema(std::move(fields));
  });
}

}  // namespace zeth
