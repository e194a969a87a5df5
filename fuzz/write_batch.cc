// Fuzz bytes become a record batch of every numeric kind (and, with a flag,
// nested columns), written under the settings the first bytes choose. The
// write must succeed, and every footer entry must describe its block: the
// block decodes to exactly row_count words, its CRC-32 and value range
// match, the ids are distinct, and each plain column's words come back in
// order.
//
// Input: byte 0 strategy (mod 6), byte 1 profile (mod 4), byte 2 flags
// (bit 0 u64_only, bit 1 add nested columns, bit 2 group the two string
// columns), then little-endian u64 words, one per row (at most 2,048 rows).
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include <arrow/api.h>

#include "zeth/atlas/atlas.h"
#include "zeth/strings/string_decoder.h"
#include "zeth/writer/vorn_writer.h"
#include "zeth/codecs/block_reader.h"
#include "zeth/types.h"

namespace {

[[noreturn]] void fault() { std::abort(); }

// zlib's CRC-32, bit by bit.
uint32_t crc32_of(zeth::Bytes bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

template <class Builder, class T>
std::shared_ptr<arrow::Array> build(std::shared_ptr<arrow::DataType> type, const std::vector<T>& v) {
  Builder b(type, arrow::default_memory_pool());
  if (!b.AppendValues(v).ok()) fault();
  return *b.Finish();
}

struct Column {
  std::string name;
  std::shared_ptr<arrow::Array> array;
  std::vector<zeth::u128> words;  // expected words; empty for nested and string columns
  bool nested = false;
  bool text = false;
};

std::vector<Column> make_columns(const std::vector<uint64_t>& w, bool nested) {
  const size_t n = w.size();
  std::vector<int8_t> i8(n);
  std::vector<int16_t> i16(n);
  std::vector<int32_t> i32(n);
  std::vector<int64_t> i64(n);
  std::vector<uint16_t> u16(n);
  std::vector<uint64_t> u64(n);
  std::vector<float> f32(n);
  std::vector<double> f64(n);
  std::vector<bool> flags(n);
  std::vector<zeth::u128> e8(n), e16(n), e32(n), e64(n), eu16(n), ef32(n), ebool(n), edec(n), ecents(n), efine(n);
  // Decimals are stored at scale 10: words of scale 10 as they are, cents
  // times 10^8, and scale-12 values with two zero digits divided by 100.
  arrow::Decimal128Builder dec(arrow::decimal128(38, 10));
  arrow::Decimal128Builder cents(arrow::decimal128(30, 2));
  arrow::Decimal128Builder fine(arrow::decimal128(32, 12));
  for (size_t i = 0; i < n; ++i) {
    i8[i] = static_cast<int8_t>(w[i]);
    i16[i] = static_cast<int16_t>(w[i]);
    i32[i] = static_cast<int32_t>(w[i]);
    i64[i] = static_cast<int64_t>(w[i]);
    u16[i] = static_cast<uint16_t>(w[i] >> 16);
    u64[i] = w[i];
    const auto bits32 = static_cast<uint32_t>(w[i] >> 7);
    std::memcpy(&f32[i], &bits32, 4);
    std::memcpy(&f64[i], &w[i], 8);
    flags[i] = (w[i] & 1) != 0;
    e8[i] = static_cast<uint8_t>(w[i]);
    e16[i] = static_cast<uint16_t>(w[i]);
    e32[i] = static_cast<uint32_t>(w[i]);
    e64[i] = w[i];
    eu16[i] = u16[i];
    ef32[i] = bits32;
    ebool[i] = w[i] & 1;
    const uint64_t hi = w[(i + 1) % n] >> 3;
    edec[i] = zeth::make_u128(w[i], hi);
    if (!dec.Append(arrow::Decimal128(static_cast<int64_t>(hi), w[i])).ok()) fault();
    const auto v = static_cast<zeth::i128>(i64[i]);
    ecents[i] = static_cast<zeth::u128>(v * 100'000'000);
    efine[i] = static_cast<zeth::u128>(v);
    if (!cents.Append(arrow::Decimal128(i64[i])).ok()) fault();
    const auto hundredfold = static_cast<zeth::u128>(v * 100);
    if (!fine.Append(arrow::Decimal128(static_cast<int64_t>(zeth::hi64(hundredfold)), zeth::lo64(hundredfold))).ok()) {
      fault();
    }
  }
  std::vector<Column> cols = {
      {"i8", build<arrow::Int8Builder>(arrow::int8(), i8), e8},
      {"i16", build<arrow::Int16Builder>(arrow::int16(), i16), e16},
      {"i32", build<arrow::Int32Builder>(arrow::int32(), i32), e32},
      {"i64", build<arrow::Int64Builder>(arrow::int64(), i64), e64},
      {"u16", build<arrow::UInt16Builder>(arrow::uint16(), u16), eu16},
      {"u64", build<arrow::UInt64Builder>(arrow::uint64(), u64), e64},
      {"f32", build<arrow::FloatBuilder>(arrow::float32(), f32), ef32},
      {"f64", build<arrow::DoubleBuilder>(arrow::float64(), f64), e64},
      {"flag", build<arrow::BooleanBuilder>(arrow::boolean(), flags), ebool},
      {"ts", build<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::MICRO), i64), e64},
      {"day", build<arrow::Date32Builder>(arrow::date32(), i32), e32},
      {"dec", *dec.Finish(), edec},
      {"cents", *cents.Finish(), ecents},
      {"fine", *fine.Finish(), efine},
  };
  // Two string columns: short decimal text of the words, and a few repeated
  // codes picked by them.
  arrow::StringBuilder digits, codes;
  static const char* kCodes[] = {"red", "green", "blue", "", "cyan"};
  for (size_t i = 0; i < n; ++i) {
    if (!digits.Append(std::to_string(w[i] % 100000)).ok() || !codes.Append(kCodes[w[i] % 5]).ok()) fault();
  }
  cols.push_back({"s1", *digits.Finish(), {}, false, true});
  cols.push_back({"s2", *codes.Finish(), {}, false, true});
  if (nested) {
    // Row r holds (w[r] >> 60) % 4 elements, taken from the words in turn.
    arrow::ListBuilder longs(arrow::default_memory_pool(), std::make_shared<arrow::Int64Builder>());
    arrow::ListBuilder doubles(arrow::default_memory_pool(), std::make_shared<arrow::DoubleBuilder>());
    auto* lv = static_cast<arrow::Int64Builder*>(longs.value_builder());
    auto* dv = static_cast<arrow::DoubleBuilder*>(doubles.value_builder());
    size_t next = 0;
    for (size_t r = 0; r < n; ++r) {
      if (!longs.Append().ok() || !doubles.Append().ok()) fault();
      for (uint64_t k = 0; k < (w[r] >> 60) % 4; ++k, ++next) {
        if (!lv->Append(i64[next % n]).ok() || !dv->Append(f64[(next * 7) % n]).ok()) fault();
      }
    }
    auto long_lists = *longs.Finish();
    auto double_lists = *doubles.Finish();
    auto st = *arrow::StructArray::Make({cols[2].array, double_lists},
                                        {arrow::field("a", arrow::int32()), arrow::field("l", double_lists->type())});
    cols.push_back({"lists", long_lists, {}, true});
    cols.push_back({"st", st, {}, true});
  }
  return cols;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 + 8) return 0;
  zeth::VornWriter writer = zeth::VornWriter::with_strategy(data[0] % 6);
  writer.profile = static_cast<zeth::Profile>(data[1] % 4);
  writer.u64_only = (data[2] & 1) != 0;
  const bool nested = (data[2] & 2) != 0;
  if ((data[2] & 4) != 0) writer.cross_column_grouping = {zeth::CrossColumnGrouping::Mode::Explicit, {{"s2", "s1"}}};
  std::vector<uint64_t> words(std::min<size_t>((size - 3) / 8, 2048));
  std::memcpy(words.data(), data + 3, words.size() * 8);

  auto cols = make_columns(words, nested);
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  for (const auto& c : cols) {
    fields.push_back(arrow::field(c.name, c.array->type()));
    arrays.push_back(c.array);
  }
  auto batch = arrow::RecordBatch::Make(arrow::schema(fields), static_cast<int64_t>(words.size()), arrays);
  auto out = writer.compress(*batch);
  if (!out) fault();
  auto atlas = zeth::read_atlas(*out);
  if (!atlas || atlas->schema.size() != cols.size()) fault();

  const uint64_t footer = zeth::footer_start(*out);
  std::set<uint64_t> starts;
  for (const auto& m : atlas->blocks) starts.insert(m.offset);
  std::map<uint16_t, std::vector<zeth::u128>> by_id;
  std::set<uint16_t> ids;  // string columns seen (one entry each)
  for (const auto& m : atlas->blocks) {
    auto next = starts.upper_bound(m.offset);
    const uint64_t end = next == starts.end() ? footer : *next;
    if (end > footer || m.offset >= end) fault();
    zeth::Bytes block(out->data() + m.offset, end - m.offset);
    if (crc32_of(block) != m.crc32) fault();
    if (m.dtype_tag == zeth::DtypeTag::Utf8) {
      // String blocks and group entries: the whole range, and this column's rows.
      auto rows = zeth::string_compressor::decompress_to_arrow(block, m.dtype_tag, 1, m.column_id);
      if (!rows || (*rows)->length() != m.row_count || m.z_min != 0 || m.z_max != zeth::kU128Max) fault();
      if (m.column_id >= cols.size() || !(*rows)->Equals(*cols[m.column_id].array)) fault();
      if (!ids.insert(m.column_id).second) fault();
      continue;
    }
    auto decoded = zeth::decode_block(block, m.row_count);
    if (!decoded || decoded->values.size() != m.row_count || decoded->consumed != block.size()) fault();
    if (m.row_count > 0) {
      zeth::u128 lo = decoded->values[0], hi = decoded->values[0];
      for (zeth::u128 v : decoded->values) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (lo != m.z_min || hi != m.z_max) fault();
    }
    if (m.u64_only != (writer.u64_only && m.dtype_tag != zeth::DtypeTag::Decimal128)) fault();
    auto& words_of_id = by_id[m.column_id];
    words_of_id.insert(words_of_id.end(), decoded->values.begin(), decoded->values.end());
  }
  // Descriptors: plain columns first in batch order, then the group; every
  // plain column's words come back in order.
  size_t seen = 0;
  for (const auto& d : atlas->schema) {
    auto it = std::find_if(cols.begin(), cols.end(), [&](const Column& c) { return c.name == d.name; });
    if (it == cols.end()) fault();
    const auto c = static_cast<size_t>(it - cols.begin());
    ++seen;
    if (it->nested) {
      if (d.column_id != zeth::kInnerNodeColumnId) fault();
      continue;
    }
    if (d.column_id != c) fault();
    if (it->text) {
      if (!ids.contains(d.column_id)) fault();
      continue;
    }
    if (by_id[d.column_id] != it->words) fault();
  }
  if (seen != cols.size()) fault();
  return 0;
}
