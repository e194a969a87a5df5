// The stepping LZ4 block decoder against liblz4. Input: a u16 output size,
// a step byte, then the block. The block is decoded in run_to steps of a
// size the step byte picks; whenever it is accepted, LZ4_decompress_safe
// must accept it too, filling the same output with the same bytes. Then a
// slice of the input, compressed by liblz4, must decode back to itself.
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zeth/backend/lz4_steps.h"

namespace {

using zeth::Bytes;
using zeth::lz4::BlockSteps;

// Decodes in steps, the n-th ending at n * step; false if refused.
bool decode_steps(Bytes block, std::vector<uint8_t>& out, size_t step) {
  BlockSteps steps(block, out);
  size_t target = 0;
  while (!steps.finished()) {
    target += step;
    const auto got = steps.run_to(target);
    if (!got) {
      if (steps.finished()) std::abort();
      return false;
    }
    if (*got != steps.produced() || *got < std::min(target, out.size())) std::abort();
  }
  if (steps.produced() != out.size()) std::abort();
  return true;
}

size_t step_of(uint8_t b) {
  static const size_t kSteps[] = {1, 3, 7, 16, 64, 4096, 1 << 20, 0};
  const size_t s = kSteps[b & 7];
  return s == 0 ? size_t{1} + (b >> 3) : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t dst_size = static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8;
  const size_t step = step_of(data[2]);
  const Bytes block(data + 3, size - 3);

  // Exactly sized buffers, so ASan sees any write past the end.
  std::vector<uint8_t> ours(dst_size);
  if (decode_steps(block, ours, step)) {
    if (block.empty()) {
      if (dst_size != 0) std::abort();
    } else {
      std::vector<uint8_t> theirs(dst_size);
      const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                          reinterpret_cast<char*>(theirs.data()), static_cast<int>(block.size()),
                                          static_cast<int>(dst_size));
      if (got < 0 || static_cast<size_t>(got) != dst_size || ours != theirs) std::abort();
    }
  }

  // Everything liblz4 writes is accepted: a slice of the input, compressed.
  const Bytes raw = block.subspan(0, std::min(block.size(), dst_size));
  std::vector<uint8_t> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(packed.data()),
                                     static_cast<int>(raw.size()), static_cast<int>(packed.size()));
  if (n <= 0) std::abort();
  packed.resize(static_cast<size_t>(n));
  std::vector<uint8_t> back(raw.size());
  if (!decode_steps(packed, back, step)) std::abort();
  if (!raw.empty() && std::memcmp(back.data(), raw.data(), raw.size()) != 0) std::abort();
  return 0;
}
