// Two buffers from arbitrary bytes (a u16 split point, then both back to
// back), merged: merge_buffers returns a buffer or an error, never crashes or
// reads outside its inputs. A merged buffer's footer reads back with the
// column list merge_columns gives and with every entry it keeps, in input
// and footer order, under the id it gives, every other field unchanged. Each
// input's blocks are copied once: entries that share a block in their input
// share its copy, no two inputs share one, and a copy holds the bytes of its
// block. The payloads are the kept blocks and nothing else, and every kept
// entry of a buffer with a column tree belongs to one of its leaves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "zeth/atlas/buffer_merge.h"
#include "zeth/atlas/column_merge.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void leaf_ids(const zeth::ColumnDescriptor& d, std::set<uint16_t>& out) {
  if (!zeth::is_container(d.dtype())) out.insert(d.column_id);
  for (const auto& c : d.children) leaf_ids(c, out);
}

// The end of the block at `offset`: the next higher offset of the entries,
// or `end`.
uint64_t block_end(const std::vector<zeth::BlockMeta>& blocks, uint64_t offset, uint64_t end) {
  for (const auto& m : blocks) {
    if (m.offset > offset && m.offset < end) end = m.offset;
  }
  return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint16_t split;
  std::memcpy(&split, data, 2);
  const zeth::Bytes rest(data + 2, size - 2);
  const size_t at = split % (rest.size() + 1);
  const zeth::Bytes inputs[] = {rest.first(at), rest.subspan(at)};

  auto merged = zeth::merge_buffers(inputs);
  if (!merged) return 0;
  auto out = zeth::read_atlas(*merged);
  check(out.has_value());
  auto a = zeth::read_atlas(inputs[0]);
  auto b = zeth::read_atlas(inputs[1]);
  check(a && b);
  const zeth::Atlas parts[] = {*a, *b};
  auto plan = zeth::merge_columns(parts);
  check(plan.has_value());
  check(out->schema == plan->columns);
  check(out->no_columns == plan->no_columns);
  std::set<uint16_t> leaves;
  for (const auto& d : plan->columns) leaf_ids(d, leaves);

  const size_t start = zeth::footer_start(*merged);
  size_t i = 0;  // the merged entry
  uint64_t payload = 0;
  std::set<uint64_t> used;  // the copies' offsets
  for (size_t k = 0; k < 2; ++k) {
    const auto& blocks = parts[k].blocks;
    std::map<uint64_t, uint64_t> copies;  // the input's offsets -> the copies'
    for (size_t e = 0; e < blocks.size(); ++e) {
      const auto id = plan->entry_ids[k][e];
      if (!id) continue;
      check(plan->columns.empty() || leaves.contains(*id));
      check(i < out->blocks.size());
      const auto& m = out->blocks[i++];
      auto same = m;
      same.offset = blocks[e].offset;
      same.column_id = blocks[e].column_id;
      check(same == blocks[e] && m.column_id == *id);
      auto [copy, fresh] = copies.try_emplace(blocks[e].offset, m.offset);
      check(copy->second == m.offset);
      if (!fresh) continue;
      check(used.insert(m.offset).second);
      const uint64_t from = blocks[e].offset, to = block_end(blocks, from, zeth::footer_start(inputs[k]));
      check(from < to && m.offset + (to - from) <= start);
      check(std::memcmp(merged->data() + m.offset, inputs[k].data() + from, to - from) == 0);
      payload += to - from;
    }
  }
  check(i == out->blocks.size() && payload == start);
  return 0;
}
