// Two buffers from arbitrary bytes (a u16 split point, then both back to
// back), merged: merge_buffers returns a buffer or an error, never crashes or
// reads outside its inputs. A merged buffer's footer reads back with every
// entry of the inputs whose blocks it holds, in order, each over a copy of
// its block's bytes, and with the column list of one input (a string or
// binary column in the 64-bit form where an input holds it so). It holds
// the blocks of every input with entries, except those of an input that
// declares no rows, describes its columns otherwise, and merged beside an
// input with rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zeth/atlas/buffer_merge.h"
#include "zeth/dtype.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// `got` is `want`, but that a string or binary column may have taken its
// 64-bit form.
bool same_or_widened(const zeth::ColumnDescriptor& got, const zeth::ColumnDescriptor& want) {
  const bool widened = got.dtype_tag != want.dtype_tag && zeth::is_wide_string(got.dtype()) &&
                       want.dtype_tag == static_cast<uint8_t>(zeth::narrow_form(got.dtype()));
  if (got.name != want.name || got.column_id != want.column_id || got.field_id != want.field_id ||
      (got.dtype_tag != want.dtype_tag && !widened) || got.children.size() != want.children.size()) {
    return false;
  }
  for (size_t i = 0; i < got.children.size(); ++i) {
    if (!same_or_widened(got.children[i], want.children[i])) return false;
  }
  return true;
}

bool holds_rows(const zeth::Atlas& atlas) {
  for (const auto& m : atlas.blocks) {
    if (m.row_count > 0) return true;
  }
  return false;
}

bool same_or_widened(const std::vector<zeth::ColumnDescriptor>& got, const std::vector<zeth::ColumnDescriptor>& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (!same_or_widened(got[i], want[i])) return false;
  }
  return true;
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
  // The input whose columns the result takes: the first with rows, else the
  // first with entries, else the first with a column list.
  const zeth::Atlas* parts[] = {&*a, &*b};
  const zeth::Atlas* reference = holds_rows(*a)   ? &*a
                                 : holds_rows(*b) ? &*b
                                 : !a->blocks.empty() ? &*a
                                 : !b->blocks.empty() ? &*b
                                 : zeth::has_column_tree(*a) ? &*a
                                                            : &*b;
  std::vector<std::pair<const zeth::BlockMeta*, zeth::Bytes>> copied;
  for (size_t k = 0; k < 2; ++k) {
    const zeth::Atlas& in = *parts[k];
    if (in.blocks.empty()) continue;
    if (&in != reference && !zeth::same_columns(reference->schema, in.schema)) {
      check(holds_rows(*reference) && !holds_rows(in));
      continue;
    }
    for (const auto& m : in.blocks) copied.emplace_back(&m, inputs[k]);
  }
  check(out->blocks.size() == copied.size());
  check(same_or_widened(out->schema, reference->schema));
  check(out->no_columns == reference->no_columns);
  const size_t start = zeth::footer_start(*merged);
  for (size_t i = 0; i < out->blocks.size(); ++i) {
    const auto& m = out->blocks[i];
    const auto& [orig, src] = copied[i];
    check(m.offset < start && orig->offset < zeth::footer_start(src));
    const uint64_t end = i + 1 < out->blocks.size() ? out->blocks[i + 1].offset : start;
    check(end > m.offset && orig->offset + (end - m.offset) <= zeth::footer_start(src));
    check(std::memcmp(merged->data() + m.offset, src.data() + orig->offset, end - m.offset) == 0);
    auto same = m;
    same.offset = orig->offset;
    check(same == *orig);
  }
  return 0;
}
