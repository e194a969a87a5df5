// ByteCursor: a consuming little-endian reader over untrusted bytes.
//
// Every decoder reads through one. Fixed-size reads (read_u8 .. read_u128,
// read_exact) that run short fail with Io "failed to fill whole buffer", the
// way an exact read of a stream does; take(n) of a length declared inside the
// data fails with BufferOverflow {needed, have}. Checks compare against the
// bytes remaining, so they cannot overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "zeth/error.h"
#include "zeth/types.h"

namespace zeth {

using Bytes = std::span<const uint8_t>;

inline uint16_t load_u16_le(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint32_t load_u32_le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t load_u64_le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline u128 load_u128_le(const uint8_t* p) { return make_u128(load_u64_le(p), load_u64_le(p + 8)); }

class ByteCursor {
 public:
  explicit ByteCursor(Bytes bytes) : bytes_(bytes) {}

  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  Bytes rest() const { return bytes_.subspan(pos_); }

  Result<uint8_t> read_u8() { return read_le<uint8_t>(); }
  Result<uint16_t> read_u16() { return read_le<uint16_t>(); }
  Result<uint32_t> read_u32() { return read_le<uint32_t>(); }
  Result<uint64_t> read_u64() { return read_le<uint64_t>(); }
  // Low half first.
  Result<u128> read_u128() {
    if (remaining() < 16) [[unlikely]] return fail(CoreError::eof());
    u128 v = load_u128_le(bytes_.data() + pos_);
    pos_ += 16;
    return v;
  }

  // n bytes of a fixed-size record: short input is Io "failed to fill whole buffer".
  Result<Bytes> read_exact(size_t n) {
    ZETH_TRY(need(n));
    Bytes s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  // n bytes of a length declared in the data: short input is
  // BufferOverflow {needed: position + n, have: total length}.
  Result<Bytes> take(size_t n) {
    if (n > remaining()) [[unlikely]] {
      size_t needed = n > SIZE_MAX - pos_ ? SIZE_MAX : pos_ + n;
      return fail(CoreError::buffer_overflow(needed, bytes_.size()));
    }
    Bytes s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

  Status skip(size_t n) {
    ZETH_TRY(need(n));
    pos_ += n;
    return {};
  }

 private:
  template <class T>
  Result<T> read_le() {
    if (remaining() < sizeof(T)) [[unlikely]] return fail(CoreError::eof());
    T v;
    std::memcpy(&v, bytes_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return v;
  }

  Status need(size_t n) const {
    if (n > remaining()) [[unlikely]] return fail(CoreError::eof());
    return {};
  }

  Bytes bytes_;
  size_t pos_ = 0;
};

}  // namespace zeth
