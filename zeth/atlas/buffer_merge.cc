// merge_buffers: reads footers with read_atlas and writes one with
// write_atlas; see buffer_merge.h for the contract.
#include "zeth/atlas/buffer_merge.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "zeth/atlas/column_merge.h"
#include "zeth/group_block.h"
#include "zeth/guard.h"

namespace zeth {

namespace {

// The end of each entry's block, in footer order: the next higher offset of
// the input, or the footer start. Every offset must lie before the footer
// start, so no block is empty and none reaches into the footer.
Result<std::vector<uint64_t>> plan_blocks(size_t input_index, Bytes bytes, const Atlas& atlas) {
  const uint64_t len = bytes.size();
  const uint64_t start = footer_start(bytes);
  const auto& blocks = atlas.blocks;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const uint64_t off = blocks[i].offset;
    if (off >= len) {
      return fail(CoreError::invalid_file(
          fmt::format("block {} offset {} exceeds file length {}", i, off, len)));
    }
    if (off >= start) {
      return fail(CoreError::invalid_file(fmt::format(
          "block {} offset {} of buffer {} is not before its footer, which starts at {}", i, off,
          input_index, start)));
    }
  }
  std::vector<uint64_t> offsets;
  offsets.reserve(blocks.size());
  for (const auto& m : blocks) offsets.push_back(m.offset);
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<uint64_t> block_end;
  block_end.reserve(blocks.size());
  for (const auto& m : blocks) {
    auto next = std::upper_bound(offsets.begin(), offsets.end(), m.offset);
    block_end.push_back(next == offsets.end() ? start : *next);
  }
  return block_end;
}

Result<std::vector<uint8_t>> merge_parsed(std::span<const Bytes> inputs) {
  // Every footer is read and every block planned first, in input order, so
  // that a damaged input is reported before the columns are compared.
  std::vector<Atlas> atlases;
  std::vector<std::vector<uint64_t>> block_end;
  atlases.reserve(inputs.size());
  block_end.reserve(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) {
    ZETH_ASSIGN_OR_RETURN(Atlas atlas, read_atlas(inputs[k]));
    ZETH_ASSIGN_OR_RETURN(std::vector<uint64_t> ends, plan_blocks(k, inputs[k], atlas));
    atlases.push_back(std::move(atlas));
    block_end.push_back(std::move(ends));
  }
  ZETH_ASSIGN_OR_RETURN(ColumnMerge plan, merge_columns(atlases));

  // The size of the result's payloads: each kept block once.
  uint64_t total = 0;
  size_t entries = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const auto& blocks = atlases[k].blocks;
    std::unordered_set<uint64_t> counted;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto id = plan.entry_ids[k][i];
      if (!id) continue;
      ZETH_RETURN_IF(*id != blocks[i].column_id && is_group_block(inputs[k].subspan(blocks[i].offset)),
                     CoreError::invalid_file(fmt::format(
                         "cannot merge: entry {} of buffer {} moves to column id {} but points at a cross-column "
                         "group block, which records its members' ids",
                         i, k, *id)));
      ++entries;
      if (counted.insert(blocks[i].offset).second) total += block_end[k][i] - blocks[i].offset;
    }
  }

  Atlas out_atlas;
  out_atlas.schema = std::move(plan.columns);
  out_atlas.no_columns = plan.no_columns;
  out_atlas.blocks.reserve(entries);
  std::vector<uint8_t> out;
  out.reserve(total);
  for (size_t k = 0; k < inputs.size(); ++k) {
    const Bytes bytes = inputs[k];
    const auto& blocks = atlases[k].blocks;
    std::unordered_map<uint64_t, uint64_t> moved;  // the input's block offsets -> their copies'
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto id = plan.entry_ids[k][i];
      if (!id) continue;
      BlockMeta meta = blocks[i];
      auto [copy, fresh] = moved.try_emplace(meta.offset, out.size());
      if (fresh) {
        out.insert(out.end(), bytes.begin() + meta.offset, bytes.begin() + block_end[k][i]);
      }
      meta.offset = copy->second;
      meta.column_id = *id;
      push_block_meta(out_atlas.blocks, meta);
    }
  }
  ZETH_ASSIGN_OR_RETURN(std::vector<uint8_t> footer, write_atlas(out_atlas));
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

}  // namespace

Result<std::vector<uint8_t>> merge_buffers(std::span<const Bytes> inputs) {
  return guard([&]() -> Result<std::vector<uint8_t>> {
    ZETH_RETURN_IF(inputs.empty(), CoreError::internal("no buffers to merge"));
    if (inputs.size() == 1) return std::vector<uint8_t>(inputs[0].begin(), inputs[0].end());
    return merge_parsed(inputs);
  });
}

}  // namespace zeth
