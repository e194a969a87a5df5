// Two buffers from arbitrary bytes (a u16 split point, then both back to
// back), merged: merge_buffers returns a buffer or an error, never crashes or
// reads outside its inputs. A merged buffer's footer reads back with every
// entry of both inputs, in order, each over a copy of its block's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zeth/atlas/buffer_merge.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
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
  check(out->blocks.size() == a->blocks.size() + b->blocks.size());
  // The columns of the first input with entries; with none, of the first
  // input with a column list.
  const auto& columns = !a->blocks.empty() || (b->blocks.empty() && !a->schema.empty()) ? a->schema : b->schema;
  check(out->schema == columns);
  const size_t start = zeth::footer_start(*merged);
  for (size_t i = 0; i < out->blocks.size(); ++i) {
    const auto& m = out->blocks[i];
    const auto& orig = i < a->blocks.size() ? a->blocks[i] : b->blocks[i - a->blocks.size()];
    const zeth::Bytes src = i < a->blocks.size() ? inputs[0] : inputs[1];
    check(m.offset < start && orig.offset < zeth::footer_start(src));
    const uint64_t end = i + 1 < out->blocks.size() ? out->blocks[i + 1].offset : start;
    check(end > m.offset && orig.offset + (end - m.offset) <= zeth::footer_start(src));
    check(std::memcmp(merged->data() + m.offset, src.data() + orig.offset, end - m.offset) == 0);
    auto same = m;
    same.offset = orig.offset;
    check(same == orig);
  }
  return 0;
}
