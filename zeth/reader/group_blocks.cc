#include "zeth/reader/group_blocks.h"

#include <cstring>
#include <map>
#include <string_view>
#include <unordered_map>

#include <arrow/array.h>
#include <fmt/format.h>

#include "zeth/parallel.h"
#include "zeth/reader/block_decoders.h"
#include "zeth/strings/cross_column_group.h"

namespace zeth::reader {

namespace {

// A group block copy: the rows of the footer entries at it, the dtype of
// the last read entry there (by its position among the read entries), and
// its bytes when they may equal another copy's.
struct Copy {
  uint64_t rows = 0;
  std::optional<size_t> read_at;
  DtypeTag tag = DtypeTag::Utf8;
  std::optional<Bytes> bytes;
};

// Copies of equal bytes, their first copy's bytes kept.
struct Cluster {
  std::vector<uint64_t> offsets;
  uint64_t rows = 0;
  std::optional<size_t> read_at;
  DtypeTag tag = DtypeTag::Utf8;
  Bytes bytes;  // empty when it has no equal to look for
};

size_t hash_of(Bytes bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool same_bytes(Bytes a, Bytes b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0; }

// Whether the buffer has room at `offset` for the two bytes that open a
// group block, and they are there. Written so that no offset, however
// large, can wrap the test.
bool opens_group(Bytes buffer, uint64_t offset) {
  const uint64_t len = buffer.size();
  return offset < len && len - offset >= 2 && is_group_block(buffer.subspan(offset, 2));
}

// Every copy in the buffer by offset, read or not: an entry of a member
// outside the read still stands for rows that its group holds. Empty when
// the read reaches no copy.
std::map<uint64_t, Copy> find_copies(Bytes buffer, std::span<const BlockMeta> blocks, std::span<const size_t> entries,
                                     std::optional<DtypeTag> tag) {
  std::map<uint64_t, Copy> copies;
  for (size_t k = 0; k < entries.size(); ++k) {
    const BlockMeta& m = blocks[entries[k]];
    if (!opens_group(buffer, m.offset)) continue;
    Copy& copy = copies[m.offset];
    copy.read_at = k;
    copy.tag = tag.value_or(m.dtype_tag);
  }
  if (copies.empty()) return copies;
  for (const BlockMeta& m : blocks) {
    auto it = copies.find(m.offset);
    if (it == copies.end()) {
      if (!opens_group(buffer, m.offset)) continue;
      it = copies.emplace(m.offset, Copy{}).first;
    }
    it->second.rows += m.row_count;
  }
  // Only whole blocks of a size that another copy shares can be equal: the
  // others (every group of a buffer the writer made) are never hashed.
  std::unordered_map<size_t, size_t> copies_of_size;
  for (auto& [offset, copy] : copies) {
    const Bytes block = buffer.subspan(offset);
    if (const auto size = string_compressor::group_block_size(block)) {
      copy.bytes = block.first(*size);
      ++copies_of_size[*size];
    }
  }
  for (auto& [offset, copy] : copies) {
    if (copy.bytes && copies_of_size.at(copy.bytes->size()) < 2) copy.bytes.reset();
  }
  return copies;
}

}  // namespace

std::vector<GroupBlock> find_group_blocks(Bytes buffer, std::span<const BlockMeta> blocks,
                                          std::span<const size_t> entries, std::optional<DtypeTag> tag) {
  std::vector<Cluster> clusters;
  std::unordered_multimap<size_t, size_t> by_hash;
  for (const auto& [offset, copy] : find_copies(buffer, blocks, entries, tag)) {
    std::optional<size_t> same;
    size_t hash = 0;
    if (copy.bytes) {
      hash = hash_of(*copy.bytes);
      const auto [first, last] = by_hash.equal_range(hash);
      for (auto it = first; it != last && !same; ++it) {
        if (same_bytes(clusters[it->second].bytes, *copy.bytes)) same = it->second;
      }
    }
    if (!same) {
      if (copy.bytes) by_hash.emplace(hash, clusters.size());
      same = clusters.size();
      clusters.push_back(Cluster{{}, 0, std::nullopt, DtypeTag::Utf8, copy.bytes.value_or(Bytes{})});
    }
    Cluster& c = clusters[*same];
    c.offsets.push_back(offset);
    c.rows += copy.rows;
    if (copy.read_at && (!c.read_at || *copy.read_at > *c.read_at)) {
      c.read_at = copy.read_at;
      c.tag = copy.tag;
    }
  }
  std::vector<GroupBlock> groups;
  for (auto& c : clusters) {
    if (c.read_at) groups.push_back(GroupBlock{c.tag, c.rows, std::move(c.offsets)});
  }
  return groups;
}

GroupArrays::GroupArrays(Bytes buffer, std::vector<GroupBlock> groups)
    : buffer_(buffer), groups_(std::move(groups)), decoded_(groups_.size()) {
  for (size_t g = 0; g < groups_.size(); ++g) {
    for (uint64_t offset : groups_[g].offsets) group_at_.emplace(offset, g);
  }
}

Status GroupArrays::decode(size_t g) {
  if (decoded_[g]) return {};
  const GroupBlock& group = groups_[g];
  ZETH_ASSIGN_OR_RETURN(auto members,
                        decode_group_members(buffer_.subspan(group.offsets.front()), group.tag, group.rows));
  auto out = std::make_shared<GroupMembers>();
  out->reserve(members.size());
  // A later member with the same id replaces an earlier one.
  for (auto& m : members) (*out)[m.column_id] = std::move(m.array);
  decoded_[g] = std::move(out);
  return {};
}

Status GroupArrays::decode_all() {
  // Each task writes only its own slot.
  return parallel::for_each(groups_.size(), [&](size_t g) { return decode(g); });
}

Result<bool> GroupArrays::decode_at(uint64_t offset) {
  const auto it = group_at_.find(offset);
  if (it == group_at_.end()) return false;
  ZETH_TRY(decode(it->second));
  return true;
}

Result<std::shared_ptr<arrow::Array>> GroupArrays::member(std::span<const BlockMeta> blocks, size_t index) const {
  const BlockMeta& m = blocks[index];
  const auto it = group_at_.find(m.offset);
  if (it == group_at_.end()) return std::shared_ptr<arrow::Array>{};
  const auto& members = decoded_[it->second];
  ZETH_RETURN_IF(!members, CoreError::internal("a cross-column group block was read before it was decoded"));
  const auto member = members->find(m.column_id);
  ZETH_RETURN_IF(member == members->end(),
                 CoreError::invalid_file(fmt::format("cross-group block has no column_id {}", m.column_id)));
  const auto rows = static_cast<uint64_t>(member->second->length());
  ZETH_RETURN_IF(rows != m.row_count,
                 CoreError::invalid_file(fmt::format(
                     "block {}: cross-column group member {} holds {} rows, its entry says {}", index, m.column_id,
                     rows, m.row_count)));
  return member->second;
}

void GroupArrays::clear() {
  for (auto& d : decoded_) d.reset();
}

}  // namespace zeth::reader
