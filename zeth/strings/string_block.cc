// The pieces String blocks are built from, as the decoders read them (see
// string_block.h for their layout).
#include "zeth/strings/string_block.h"

#include <algorithm>

#include <fmt/format.h>

#include "zeth/codecs/block_reader.h"
#include "zeth/codecs/segmenter.h"

namespace zeth::string_compressor {

CoreError unknown_sub_strategy(uint8_t code) {
  return CoreError::invalid_file(fmt::format("unknown string sub_strategy: {:#04x}", code));
}

Result<Bytes> read_section(ByteCursor& cur) {
  uint32_t len;
  {
    ZETH_ASSIGN_OR_RETURN(len, cur.read_u32());
  }
  return cur.take(len);
}

Result<fsst::Decoder> read_fsst_table(ByteCursor& cur, bool exact) {
  Bytes piece;
  {
    ZETH_ASSIGN_OR_RETURN(const uint16_t t, cur.read_u16());
    ZETH_ASSIGN_OR_RETURN(piece, cur.take(t));
  }
  ZETH_RETURN_IF(piece.empty(), CoreError::invalid_file("fsst table: empty"));
  const size_t k = piece[0];
  const uint64_t table_len = 1 + 9 * uint64_t{k};
  ZETH_RETURN_IF(table_len > piece.size(), CoreError::invalid_file("fsst table: truncated"));
  std::vector<fsst::Symbol> symbols(k);
  for (size_t i = 0; i < k; ++i) {
    const uint8_t* entry = piece.data() + 1 + 9 * i;
    symbols[i] = fsst::Symbol{load_u64_le(entry + 1), entry[0]};
  }
  // The symbols are judged first; only a valid table can fail to fill its piece.
  Result<fsst::Decoder> decoder = fsst::Decoder::make(symbols);
  if (!decoder) return decoder;
  ZETH_RETURN_IF(exact && table_len != piece.size(), CoreError::invalid_file("fsst table size mismatch"));
  return decoder;
}

namespace {

// Forwards a block's values and counts them.
class CountingSink final : public ValueSink<uint64_t> {
 public:
  explicit CountingSink(ValueSink<uint64_t>& out) : out_(out) {}
  void begin(size_t count) override {
    count_ = count;
    out_.begin(count);
  }
  void put(std::span<const uint64_t> values) override { out_.put(values); }
  void fill(uint64_t value, size_t n) override { out_.fill(value, n); }
  void put_looked_up(std::span<const uint64_t> table, const uint64_t* indices, size_t n) override {
    out_.put_looked_up(table, indices, n);
  }
  size_t count() const { return count_; }

 private:
  ValueSink<uint64_t>& out_;
  size_t count_ = 0;
};

}  // namespace

Result<uint64_t> decode_u64_stream_into(Bytes stream, uint64_t expected, ValueSink<uint64_t>& out) {
  ByteCursor cur(stream);
  uint32_t segments;
  {
    ZETH_ASSIGN_OR_RETURN(segments, cur.read_u32());
  }
  // Past `expected`, one more segment's worth is read so that a count
  // mismatch can still be reported with its number.
  const uint64_t ceiling = expected + kMaxSegmentValues;
  uint64_t total = 0;
  for (uint32_t s = 0; s < segments && total <= expected; ++s) {
    uint32_t block_len;
    {
      ZETH_ASSIGN_OR_RETURN(block_len, cur.read_u32());
      ZETH_TRY(cur.read_u32());  // the segment's value count, not needed
    }
    Bytes block;
    {
      ZETH_ASSIGN_OR_RETURN(block, cur.take(block_len));
    }
    CountingSink counted(out);
    ZETH_TRY(decode_block_into(block, ceiling - total, counted));
    total += counted.count();
  }
  return total;
}

Result<std::vector<uint64_t>> decode_u64_stream(Bytes stream, uint64_t expected) {
  // Room for what the bytes can hold, not for what the header claims: an
  // integer block of a run of equal values is tiny.
  std::vector<uint64_t> values;
  values.reserve(std::min<uint64_t>(expected, stream.size() * 8));
  VectorSink<uint64_t> sink(values);
  ZETH_TRY(decode_u64_stream_into(stream, expected, sink));
  return values;
}

Result<uint64_t> read_varint(ByteCursor& cur) {
  const Bytes rest = cur.rest();
  if (!rest.empty() && rest[0] < 0x80) {  // the common one-byte value
    ZETH_TRY(cur.skip(1));
    return rest[0];
  }
  uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    auto byte = cur.read_u8();
    ZETH_RETURN_IF(!byte, CoreError::invalid_file("front-coded: varint truncated"));
    if (i == 9) {
      ZETH_RETURN_IF(*byte & 0x80, CoreError::invalid_file("front-coded: varint overflow"));
      return value | (uint64_t{*byte & 1u} << 63);
    }
    value |= uint64_t{*byte & 0x7Fu} << (7 * i);
    if ((*byte & 0x80) == 0) return value;
  }
  return value;  // not reached: the tenth byte returns
}

}  // namespace zeth::string_compressor
