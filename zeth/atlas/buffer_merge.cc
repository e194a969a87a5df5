// merge_buffers: reads footers with read_atlas and writes one with
// write_atlas; see buffer_merge.h for the contract.
#include "zeth/atlas/buffer_merge.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "zeth/dtype.h"
#include "zeth/guard.h"

namespace zeth {

namespace {

// The tag two inputs must agree on: a string or binary column may be held in
// its 32-bit form by one input and in its 64-bit form by another (a chunk
// of a table too large for the 32-bit form).
uint8_t column_kind(uint8_t tag) {
  const auto known = validate_dtype_tag(tag);
  return known ? static_cast<uint8_t>(narrow_form(*known)) : tag;
}

// A total order over column trees (name, type tag, column id, then the
// children in order), so that two lists can be compared as multisets.
int compare_tree(const ColumnDescriptor& a, const ColumnDescriptor& b) {
  if (int c = a.name.compare(b.name); c != 0) return c < 0 ? -1 : 1;
  const uint8_t ka = column_kind(a.dtype_tag), kb = column_kind(b.dtype_tag);
  if (ka != kb) return ka < kb ? -1 : 1;
  if (a.column_id != b.column_id) return a.column_id < b.column_id ? -1 : 1;
  const size_t n = std::min(a.children.size(), b.children.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compare_tree(a.children[i], b.children[i]); c != 0) return c;
  }
  if (a.children.size() != b.children.size()) return a.children.size() < b.children.size() ? -1 : 1;
  return 0;
}

// Whether a list descriptor reads as a list of Int64 items: the
// base-and-delta form (three children), which the writer gives a list of
// Int64 elements with rows, and the element form of an Int64 leaf, which it
// gives one without rows, read alike.
bool reads_int64_items(const ColumnDescriptor& list) {
  const auto& kids = list.children;
  return kids.size() < 2 || kids.size() == 3 || (kids.size() == 2 && kids[1].dtype() == DtypeTag::Int64);
}

// The children that shape a container's type as the reader gives it, in
// order: a struct's fields, a list's elements (none for Int64 items), a
// map's keys and values. Lengths shape nothing.
std::vector<const ColumnDescriptor*> shaping_children(const ColumnDescriptor& d) {
  std::vector<const ColumnDescriptor*> out;
  switch (d.dtype()) {
    case DtypeTag::StructContainer:
      for (const auto& child : d.children) out.push_back(&child);
      break;
    case DtypeTag::ListContainer:
      if (!reads_int64_items(d)) out.push_back(&d.children[1]);
      break;
    case DtypeTag::MapContainer:
      for (size_t i = 1; i < d.children.size() && i < 3; ++i) out.push_back(&d.children[i]);
      break;
    default: break;
  }
  return out;
}

// A total order over how column trees read: the name and type of every node
// that shapes the column's Arrow type, a string or binary column in either
// width; column ids and the form of derived children are not compared.
int compare_reading(const ColumnDescriptor& a, const ColumnDescriptor& b) {
  if (int c = a.name.compare(b.name); c != 0) return c < 0 ? -1 : 1;
  const DtypeTag ta = narrow_form(a.dtype()), tb = narrow_form(b.dtype());
  if (ta != tb) return ta < tb ? -1 : 1;
  const auto ka = shaping_children(a), kb = shaping_children(b);
  for (size_t i = 0; i < ka.size() && i < kb.size(); ++i) {
    if (int c = compare_reading(*ka[i], *kb[i]); c != 0) return c;
  }
  if (ka.size() != kb.size()) return ka.size() < kb.size() ? -1 : 1;
  return 0;
}

using TreeOrder = int (*)(const ColumnDescriptor&, const ColumnDescriptor&);

// The top-level trees of a list in `order`, so that two lists compare as
// multisets position by position. Pointers into `list`.
template <class List>
auto sorted_top_level(List& list, TreeOrder order) {
  std::vector<decltype(&list.front())> out;
  out.reserve(list.size());
  for (auto& d : list) out.push_back(&d);
  std::sort(out.begin(), out.end(),
            [order](const ColumnDescriptor* x, const ColumnDescriptor* y) { return order(*x, *y) < 0; });
  return out;
}

template <class A, class B>
bool same_sorted(const std::vector<A*>& a, const std::vector<B*>& b, TreeOrder order) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (order(*a[i], *b[i]) != 0) return false;
  }
  return true;
}

// Whether two column lists read as the same columns (compare_reading).
bool read_alike(const std::vector<ColumnDescriptor>& a, const std::vector<ColumnDescriptor>& b) {
  return same_sorted(sorted_top_level(a, compare_reading), sorted_top_level(b, compare_reading), compare_reading);
}

// One parsed input with the end of every entry's block.
struct Input {
  Bytes bytes;
  Atlas atlas;
  std::vector<uint64_t> block_end;  // per entry, in footer order
};

// The end of each entry's block: the next higher offset of the input, or the
// footer start. Every offset must lie before the footer start, so no block is
// empty and none reaches into the footer.
Status plan_blocks(size_t input_index, Input& in) {
  const uint64_t len = in.bytes.size();
  const uint64_t start = footer_start(in.bytes);
  const auto& blocks = in.atlas.blocks;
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
  in.block_end.reserve(blocks.size());
  for (const auto& m : blocks) {
    auto next = std::upper_bound(offsets.begin(), offsets.end(), m.offset);
    in.block_end.push_back(next == offsets.end() ? start : *next);
  }
  return {};
}

// Why input `k` does not describe the columns of the reference input.
CoreError column_mismatch(size_t k, size_t reference_index, const Atlas& reference, const Atlas& atlas) {
  const bool reference_has = !reference.schema.empty();
  const bool this_has = !atlas.schema.empty();
  if (reference_has && !this_has) {
    return CoreError::invalid_file(
        fmt::format("cannot merge: buffer {} has no column tree and buffer {} has one", k, reference_index));
  }
  if (!reference_has && this_has) {
    return CoreError::invalid_file(
        fmt::format("cannot merge: buffer {} has a column tree and buffer {} has none", k, reference_index));
  }
  return CoreError::invalid_file(
      fmt::format("cannot merge: buffer {} describes other columns than buffer {}", k, reference_index));
}

// Every string or binary column of `into` that `other` holds in the 64-bit
// form takes that form: the reader gives it so once one of its blocks is.
// The trees have one shape (compare_tree says they are equal).
void widen_like(ColumnDescriptor& into, const ColumnDescriptor& other) {
  const DtypeTag tag = dtype_or_uint64(other.dtype_tag);
  if (is_wide_string(tag) && into.dtype_tag == static_cast<uint8_t>(narrow_form(tag))) {
    into.dtype_tag = other.dtype_tag;
  }
  for (size_t i = 0; i < into.children.size() && i < other.children.size(); ++i) {
    widen_like(into.children[i], other.children[i]);
  }
}

bool holds_rows(const Atlas& atlas) {
  return std::any_of(atlas.blocks.begin(), atlas.blocks.end(), [](const BlockMeta& m) { return m.row_count > 0; });
}

// The input whose columns the result describes: the first whose entries
// hold rows, else the first with entries; none when no input has entries.
std::optional<size_t> reference_input(std::span<const Input> parsed) {
  std::optional<size_t> first_with_entries;
  for (size_t k = 0; k < parsed.size(); ++k) {
    if (holds_rows(parsed[k].atlas)) return k;
    if (!first_with_entries && !parsed[k].atlas.blocks.empty()) first_with_entries = k;
  }
  return first_with_entries;
}

// The inputs whose blocks the result holds, and its column list: that of
// the reference input, each string or binary column in the 64-bit form
// when an input holds it so; when no input has entries, that of the first
// input with a list. An input with entries describes the reference's
// columns; or, beside a reference with rows, it declares no rows and its
// columns read as the reference's (a table of no rows describes a list of
// Int64 elements otherwise than one with rows, and numbers its leaves
// after it accordingly): then its blocks are left out.
struct Plan {
  std::vector<bool> copied;
  std::vector<ColumnDescriptor> columns;
  bool no_columns = false;  // the list taken is that of a table of no columns
};

Result<Plan> plan_merge(std::span<const Input> parsed) {
  Plan plan;
  plan.copied.assign(parsed.size(), false);
  const std::optional<size_t> reference = reference_input(parsed);
  if (!reference) {
    for (const Input& in : parsed) {
      if (has_column_tree(in.atlas)) {
        plan.columns = in.atlas.schema;
        plan.no_columns = in.atlas.no_columns;
        break;
      }
    }
    return plan;
  }
  const Atlas& ref = parsed[*reference].atlas;
  plan.columns = ref.schema;
  plan.copied[*reference] = true;
  // Sorted once: each input's trees match the reference's by position.
  const auto ours = sorted_top_level(plan.columns, compare_tree);
  const bool reference_rows = holds_rows(ref);
  for (size_t k = 0; k < parsed.size(); ++k) {
    const Atlas& atlas = parsed[k].atlas;
    if (k == *reference || atlas.blocks.empty()) continue;
    const auto theirs = sorted_top_level(atlas.schema, compare_tree);
    if (!same_sorted(ours, theirs, compare_tree)) {
      if (reference_rows && !holds_rows(atlas) && read_alike(ref.schema, atlas.schema)) continue;
      return fail(column_mismatch(k, *reference, ref, atlas));
    }
    for (size_t i = 0; i < ours.size(); ++i) widen_like(*ours[i], *theirs[i]);
    plan.copied[k] = true;
  }
  return plan;
}

Result<std::vector<uint8_t>> merge_parsed(std::span<const Bytes> inputs) {
  // Every footer is read and every block planned first, in input order, so
  // that a damaged input is reported before the columns are compared.
  std::vector<Input> parsed;
  parsed.reserve(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) {
    Input in{inputs[k], {}, {}};
    ZETH_ASSIGN_OR_RETURN(in.atlas, read_atlas(in.bytes));
    ZETH_TRY(plan_blocks(k, in));
    parsed.push_back(std::move(in));
  }
  ZETH_ASSIGN_OR_RETURN(Plan plan, plan_merge(parsed));

  uint64_t total = 0;
  size_t entries = 0;
  for (size_t k = 0; k < parsed.size(); ++k) {
    if (!plan.copied[k]) continue;
    const Input& in = parsed[k];
    for (size_t i = 0; i < in.block_end.size(); ++i) {
      const uint64_t n = in.block_end[i] - in.atlas.blocks[i].offset;
      // Group blocks are copied once per member entry; a crafted footer with
      // many entries on one large block must fail cleanly, not wrap.
      ZETH_RETURN_IF(n > UINT64_MAX - total, CoreError::invalid_file("merged buffer would exceed 2^64 bytes"));
      total += n;
    }
    entries += in.atlas.blocks.size();
  }

  Atlas out_atlas;
  out_atlas.schema = std::move(plan.columns);
  out_atlas.no_columns = plan.no_columns;
  out_atlas.blocks.reserve(entries);
  std::vector<uint8_t> out;
  out.reserve(total);
  for (size_t k = 0; k < parsed.size(); ++k) {
    if (!plan.copied[k]) continue;
    const Input& in = parsed[k];
    for (size_t i = 0; i < in.atlas.blocks.size(); ++i) {
      BlockMeta meta = in.atlas.blocks[i];
      const uint64_t begin = meta.offset;
      meta.offset = out.size();
      out.insert(out.end(), in.bytes.begin() + begin, in.bytes.begin() + in.block_end[i]);
      push_block_meta(out_atlas.blocks, meta);
    }
  }
  ZETH_ASSIGN_OR_RETURN(std::vector<uint8_t> footer, write_atlas(out_atlas));
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

}  // namespace

bool same_columns(const std::vector<ColumnDescriptor>& a, const std::vector<ColumnDescriptor>& b) {
  return same_sorted(sorted_top_level(a, compare_tree), sorted_top_level(b, compare_tree), compare_tree);
}

Result<std::vector<uint8_t>> merge_buffers(std::span<const Bytes> inputs) {
  return guard([&]() -> Result<std::vector<uint8_t>> {
    ZETH_RETURN_IF(inputs.empty(), CoreError::internal("no buffers to merge"));
    if (inputs.size() == 1) return std::vector<uint8_t>(inputs[0].begin(), inputs[0].end());
    return merge_parsed(inputs);
  });
}

}  // namespace zeth
