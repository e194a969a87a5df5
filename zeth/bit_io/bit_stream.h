// Fixed-width bit streams.
//
// Fields of `width` bits (1 to 64) follow one another with no gaps. Stream bit
// i is bit (i mod 8) of byte (i div 8), least significant bit first, and a
// field's bit 0 sits at its lowest stream position, so a field may straddle
// nine bytes. The last byte is padded with zero bits: n fields of width w take
// exactly ceil(n * w / 8) bytes.
//
// BitWriter appends fields; BitReader reads them back one at a time. The fast
// decoders use the width-specialised kernels of unpack_internal.h instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "zeth/byte_cursor.h"

namespace zeth::bit_io {

// Bytes of a stream of `count` fields of `width` bits. Requires count < 2^57.
constexpr uint64_t stream_bytes(uint64_t count, unsigned width) { return (count * width + 7) / 8; }

// Fields of `width` bits that end inside `len` bytes. Requires len < 2^60.
constexpr uint64_t fields_in(uint64_t len, unsigned width) { return len * 8 / width; }

// The all-ones field of `width` bits (1 to 64).
constexpr uint64_t field_mask(unsigned width) { return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1; }

// Appends a stream of a known number of fields to the end of `out`. Fields
// gather in a 64-bit accumulator that is stored whole once full, so each
// field costs a few register operations.
class BitWriter {
 public:
  BitWriter(std::vector<uint8_t>& out, unsigned width, size_t count)
      : out_(out), at_(out.size()), width_(width), end_(out.size() + stream_bytes(count, width)) {
    out_.resize(end_ + 8);
  }

  // Requires field < 2^width and no more than `count` fields in all.
  void put(uint64_t field) {
    acc_ |= field << used_;  // used_ < 64
    used_ += width_;
    if (used_ >= 64) {
      std::memcpy(out_.data() + at_, &acc_, 8);
      at_ += 8;
      used_ -= 64;
      // The bits of `field` that did not fit.
      acc_ = used_ == 0 ? 0 : field >> (width_ - used_);
    }
  }

  // Stores the last partial word; the stream is exactly
  // ceil(fields * width / 8) bytes, its padding bits zero.
  void finish() {
    std::memcpy(out_.data() + at_, &acc_, 8);
    out_.resize(end_);
  }

 private:
  std::vector<uint8_t>& out_;
  size_t at_;
  unsigned width_;
  size_t end_;
  uint64_t acc_ = 0;
  unsigned used_ = 0;
};

// A cursor over a stream with a fixed width: read_bits() returns the next
// field, or nothing (without advancing) when the field would end past the
// last byte.
class BitReader {
 public:
  // Requires width 1 to 64.
  BitReader(Bytes bytes, unsigned width) : bytes_(bytes), width_(width) {}

  std::optional<uint64_t> read_bits() {
    if (pos_ + width_ > static_cast<uint64_t>(bytes_.size()) * 8) return std::nullopt;
    // The field lies in the nine bytes from its first byte on; copy what of
    // them exists so the read never passes the slice.
    const size_t first = pos_ >> 3;
    uint8_t window[16] = {};
    std::memcpy(window, bytes_.data() + first, std::min<size_t>(9, bytes_.size() - first));
    const unsigned shift = pos_ & 7;
    uint64_t v;
    std::memcpy(&v, window, 8);
    v >>= shift;
    if (shift + width_ > 64) v |= static_cast<uint64_t>(window[8]) << (64 - shift);
    pos_ += width_;
    return v & field_mask(width_);
  }

  uint64_t position() const { return pos_; }

 private:
  Bytes bytes_;
  unsigned width_;
  uint64_t pos_ = 0;
};

}  // namespace zeth::bit_io
