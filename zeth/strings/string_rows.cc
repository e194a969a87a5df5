/*
 * Counts a String block's rows from headers alone, without decoding. rows_of checks the tag,
 * returns a leaf's header count, hands a cross-column group that has a member to member_rows, and
 * for a chunked block walks the directory and recurses into each chunk, summing the chunks' own
 * header counts. depth is the nesting level: it refuses groups inside chunks and bounds the
 * recursion.
 */
#include "zeth/strings/string_rows.h"

#include <fmt/format.h>

#include "zeth/guard.h"
#include "zeth/strings/string_block.h"

namespace zeth::string_compressor {

namespace {

constexpr auto kGroup = static_cast<uint8_t>(StringSubStrategy::CrossColumnGroup);
constexpr auto kChunked = static_cast<uint8_t>(StringSubStrategy::Chunked);

// The row count of the group's last member with `column_id`.
Result<uint64_t> member_rows(Bytes block, uint16_t column_id) {
  // A block no longer than the header has no member-count byte, so it ends early.
  ZETH_RETURN_IF(block.size() <= kHeaderSize, CoreError::eof());
  ByteCursor cur(block);
  ZETH_TRY(cur.skip(kHeaderSize));
  ZETH_ASSIGN_OR_RETURN(const uint8_t m, cur.read_u8());
  ZETH_ASSIGN_OR_RETURN(const Bytes ids, cur.read_exact(2 * size_t{m}));
  ZETH_ASSIGN_OR_RETURN(const Bytes counts, cur.read_exact(4 * size_t{m}));
  std::optional<uint64_t> rows;
  for (size_t i = 0; i < m; ++i) {
    // There is no break, so a later member with the same id overwrites an earlier one and the last
    // match wins.
    if (load_u16_le(ids.data() + 2 * i) == column_id) rows = load_u32_le(counts.data() + 4 * i);
  }
  ZETH_RETURN_IF(!rows, CoreError::invalid_file(fmt::format("cross-group block has no column_id {}", column_id)));
  return *rows;
}

Result<uint64_t> rows_of(Bytes block, std::optional<uint16_t> member, int depth) {
  ZETH_RETURN_IF(block.empty() || block[0] != kStringTag, CoreError::invalid_file("not a String block"));
  ZETH_RETURN_IF(block.size() == 1, CoreError::eof());
  // A group is read this way only when a member is given; otherwise it falls through to the checks
  // below like any other code.
  if (block[1] == kGroup && member) {
    ZETH_RETURN_IF(depth > 0, CoreError::invalid_file("cross-column group block inside a chunked block"));
    return member_rows(block, *member);
  }
  ZETH_RETURN_IF(block.size() < kHeaderSize, CoreError::eof());
  const uint8_t code = block[1];
  const uint64_t rows = load_u32_le(block.data() + 2);
  // A zero count returns before the code is checked, so such a block is never refused for its
  // code.
  if (rows == 0) return uint64_t{0};
  if (is_leaf_code(code)) return rows;
  ZETH_RETURN_IF(code != kChunked, unknown_sub_strategy(code));
  ZETH_RETURN_IF(depth >= kMaxChunkNesting,
                 CoreError::invalid_file(fmt::format("chunked blocks nested more than {} deep", kMaxChunkNesting)));
  ByteCursor cur(block);
  ZETH_TRY(cur.skip(kHeaderSize));
  ZETH_ASSIGN_OR_RETURN(const uint32_t chunks, cur.read_u32());
  ZETH_ASSIGN_OR_RETURN(const Bytes directory, cur.read_exact(8 * uint64_t{chunks}));
  uint64_t total = 0;
  for (size_t i = 0; i < chunks; ++i) {
    // Each directory entry is 8 bytes, and only its second u32, the chunk's byte length, is used;
    // the rows the chunk holds come from its own header.
    ZETH_ASSIGN_OR_RETURN(const Bytes chunk, cur.take(load_u32_le(directory.data() + 8 * i + 4)));
    ZETH_ASSIGN_OR_RETURN(const uint64_t n, rows_of(chunk, member, depth + 1));
    total += n;
  }
  return total;
}

}  // namespace

Result<uint64_t> block_rows(Bytes block, std::optional<uint16_t> member) {
  return guard([&] { return rows_of(block, member, 0); });
}

}  // namespace zeth::string_compressor
