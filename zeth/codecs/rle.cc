// RLE block, little-endian
//   off     size  field
//   0       1     tag 1
//   1       1     secondary codec, 0 in the inner block
//   2       4     run_count (u32)
//   6       18*r  runs: value (u64 low, u64 high), then u16 run length
// Invariants: a run holds at most 65,535 values; the encoder never writes a
// run of length 0 (the decoder accepts one and adds nothing).
// Written by compress(), read by decompress(), both below.
#include "zeth/codecs/rle.h"

#include <algorithm>

#include "zeth/byte_writer.h"

namespace zeth::rle {

namespace {

template <class Word>
std::vector<uint8_t> compress_impl(std::span<const Word> values) {
  ByteWriter w(kHeaderSize + kRunSize * 16);
  w.u8(kTag);
  w.u8(0);
  w.u32(0);  // run_count, patched below
  uint32_t runs = 0;
  size_t i = 0;
  while (i < values.size()) {
    const Word v = values[i];
    const size_t limit = std::min(values.size(), i + kMaxRun);
    size_t j = i + 1;
    while (j < limit && values[j] == v) ++j;
    w.u128v(v);
    w.u16(static_cast<uint16_t>(j - i));
    ++runs;
    i = j;
  }
  w.patch_u32(2, runs);
  return std::move(w).finish();
}

}  // namespace

std::vector<uint8_t> compress(std::span<const u128> values) { return compress_impl(values); }
std::vector<uint8_t> compress(std::span<const uint64_t> values) { return compress_impl(values); }

template <class Word>
Result<size_t> decompress_into(Bytes block, size_t max_values, ValueSink<Word>& out) {
  if (block.empty() || block[0] != kTag) return fail(CoreError::invalid_file("not an RLE block"));
  ByteCursor cur(block);
  ZETH_TRY(cur.skip(2));
  uint32_t run_count;
  {
    ZETH_ASSIGN_OR_RETURN(run_count, cur.read_u32());
  }
  Bytes runs;
  {
    ZETH_ASSIGN_OR_RETURN(runs, cur.read_exact(uint64_t{kRunSize} * run_count));
  }
  // Sum the lengths first: 18 bytes can stand for 65,535 values, so the
  // output is sized against the caller's ceiling, not the block's bytes.
  uint64_t total = 0;
  for (size_t r = 0; r < run_count; ++r) total += load_u16_le(runs.data() + kRunSize * r + 16);
  ZETH_RETURN_IF(total > max_values, too_many_values(total, max_values));

  out.begin(static_cast<size_t>(total));
  for (size_t r = 0; r < run_count; ++r) {
    const uint8_t* run = runs.data() + kRunSize * r;
    out.fill(static_cast<Word>(load_u128_le(run)), load_u16_le(run + 16));
  }
  return kHeaderSize + runs.size();
}

template <class Word>
Result<DecodedBlock<Word>> decompress(Bytes block, size_t max_values) {
  return decode_to_vector<Word>([&](ValueSink<Word>& out) { return decompress_into<Word>(block, max_values, out); });
}

template Result<DecodedBlock<u128>> decompress<u128>(Bytes, size_t);
template Result<DecodedBlock<uint64_t>> decompress<uint64_t>(Bytes, size_t);
template Result<size_t> decompress_into<u128>(Bytes, size_t, ValueSink<u128>&);
template Result<size_t> decompress_into<uint64_t>(Bytes, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::rle
