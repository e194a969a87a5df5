// Test helpers: String blocks built by hand, byte by byte, so that the
// decoder tests do not depend on the encoders. Data sections use the back
// ends (LZ4, zstd, Brotli); integer streams are hand-written RLE blocks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <arrow/array.h>
#include <gtest/gtest.h>

#include "zeth/backend/brotli.h"
#include "zeth/backend/lz4.h"
#include "zeth/backend/zstd.h"
#include "zeth/byte_writer.h"
#include "zeth/strings/fsst/fsst.h"

namespace zeth::string_compressor::testing {

using ByteVec = std::vector<uint8_t>;

inline ByteVec bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// The rows of a decoded Utf8 or LargeUtf8 array.
inline std::vector<std::string> arrow_rows(const arrow::Array& a) {
  std::vector<std::string> out;
  for (int64_t i = 0; i < a.length(); ++i) {
    if (a.type_id() == arrow::Type::LARGE_STRING) {
      out.emplace_back(static_cast<const arrow::LargeStringArray&>(a).GetView(i));
    } else {
      out.emplace_back(static_cast<const arrow::StringArray&>(a).GetView(i));
    }
  }
  return out;
}

// One integer block (RLE, no secondary codec) holding `values`, one run per
// value.
inline ByteVec rle_block(const std::vector<uint64_t>& values) {
  ByteWriter w;
  w.u8(1);
  w.u8(0);
  w.u32(static_cast<uint32_t>(values.size()));
  for (uint64_t v : values) {
    w.u64(v);
    w.u64(0);
    w.u16(1);
  }
  return std::move(w).finish();
}

// An integer stream of one segment per group of values.
inline ByteVec u64_segments(const std::vector<std::vector<uint64_t>>& segments) {
  ByteWriter w;
  w.u32(static_cast<uint32_t>(segments.size()));
  for (const auto& seg : segments) {
    ByteVec block = rle_block(seg);
    w.u32(static_cast<uint32_t>(block.size()));
    w.u32(static_cast<uint32_t>(seg.size()));
    w.bytes(block);
  }
  return std::move(w).finish();
}
inline ByteVec u64_stream(const std::vector<uint64_t>& values) {
  return u64_segments(std::vector<std::vector<uint64_t>>{values});
}

inline ByteVec lz4_data(std::string_view raw) { return *lz4::compress_prefixed(bytes_of(raw)); }
inline ByteVec zstd_data(std::string_view raw) { return *zstd::compress_stream(bytes_of(raw), 3); }
inline ByteVec brotli_data(std::string_view raw) { return *brotli::compress(bytes_of(raw), 5, 22); }
inline ByteVec zstd_dict_data(std::string_view raw, const ByteVec& dict) {
  return *zstd::compress_with_dict(bytes_of(raw), dict, 3);
}

// Builds a block piece by piece.
class Block {
 public:
  Block(uint8_t code, uint32_t rows) {
    w_.u8(6);
    w_.u8(code);
    w_.u32(rows);
  }
  Block& u8(uint8_t v) { return w_.u8(v), *this; }
  Block& u16(uint16_t v) { return w_.u16(v), *this; }
  Block& u32(uint32_t v) { return w_.u32(v), *this; }
  Block& raw(const ByteVec& b) { return w_.bytes(b), *this; }
  Block& section(const ByteVec& b) {
    w_.u32(static_cast<uint32_t>(b.size()));
    w_.bytes(b);
    return *this;
  }
  Block& section(std::string_view s) { return section(bytes_of(s)); }
  // The FSST table piece; `pad` bytes follow the table inside it.
  Block& fsst_table(const std::vector<std::string>& symbols, size_t pad = 0) {
    w_.u16(static_cast<uint16_t>(1 + 9 * symbols.size() + pad));
    w_.u8(static_cast<uint8_t>(symbols.size()));
    for (const std::string& s : symbols) {
      const fsst::Symbol sym = fsst::make_symbol(s);
      w_.u8(sym.length);
      w_.u64(sym.bytes);
    }
    for (size_t i = 0; i < pad; ++i) w_.u8(0);
    return *this;
  }
  ByteVec bytes() const { return ByteWriter(w_).finish(); }
  operator ByteVec() const { return bytes(); }

 private:
  ByteWriter w_;
};

// Offsets of rows laid back to back.
inline std::vector<uint64_t> offsets_of(const std::vector<std::string>& rows) {
  std::vector<uint64_t> out{0};
  for (const auto& r : rows) out.push_back(out.back() + r.size());
  return out;
}
inline std::string joined(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += r;
  return s;
}

}  // namespace zeth::string_compressor::testing
