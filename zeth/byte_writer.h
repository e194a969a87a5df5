// Little-endian appends to a growing byte vector; the encoders' counterpart
// of ByteCursor.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "zeth/types.h"

namespace zeth {

class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserve) { out_.reserve(reserve); }

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put(&v, 2); }
  void u32(uint32_t v) { put(&v, 4); }
  void u64(uint64_t v) { put(&v, 8); }
  // Low half first.
  void u128v(u128 v) {
    u64(lo64(v));
    u64(hi64(v));
  }
  void bytes(std::span<const uint8_t> b) { put(b.data(), b.size()); }

  // Overwrites a u32 written earlier (for lengths known only afterwards).
  void patch_u32(size_t at, uint32_t v) { std::memcpy(out_.data() + at, &v, 4); }

  size_t size() const { return out_.size(); }
  std::vector<uint8_t>& buffer() { return out_; }
  std::vector<uint8_t> finish() && { return std::move(out_); }

 private:
  void put(const void* p, size_t n) {
    if (n == 0) return;
    size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }

  std::vector<uint8_t> out_;
};

}  // namespace zeth
