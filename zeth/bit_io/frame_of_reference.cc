#include "zeth/bit_io/frame_of_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "zeth/bit_io/bit_stream.h"
#include "zeth/bit_io/unpack_internal.h"
#include "zeth/bit_io/value_bits.h"
#include "zeth/byte_writer.h"

namespace zeth::bit_io {

namespace {

template <class Word>
WidthChoice choose_width_impl(std::span<const Word> values, Word base) {
  WidthChoice c;
  const size_t n = values.size();
  // Needs lie in 1..128: a histogram replaces the sort. Four tables, so
  // runs of equal needs do not wait on one counter.
  std::array<std::array<uint32_t, 129>, 4> tables{};
  const auto need = [&](Word v) { return std::max(1u, bit_length(static_cast<Word>(v - base))); };
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++tables[0][need(values[i])];
    ++tables[1][need(values[i + 1])];
    ++tables[2][need(values[i + 2])];
    ++tables[3][need(values[i + 3])];
  }
  for (; i < n; ++i) ++tables[0][need(values[i])];
  std::array<uint64_t, 129> counts{};
  for (size_t k = 0; k < counts.size(); ++k) {
    counts[k] = uint64_t{tables[0][k]} + tables[1][k] + tables[2][k] + tables[3][k];
  }
  // The 99th-percentile index, computed in double precision.
  size_t p = static_cast<size_t>(std::floor(static_cast<double>(n) * 0.99));
  p = std::min(p, n - 1);
  unsigned p99 = 0;
  unsigned max_need = 0;
  uint64_t seen = 0;
  for (unsigned need = 1; need <= 128; ++need) {
    if (counts[need] == 0) continue;
    if (p99 == 0 && seen + counts[need] > p) p99 = need;
    seen += counts[need];
    max_need = need;
  }
  const unsigned reach = p99 >= 224 ? 255 : p99 + 32;
  c.base = base;
  c.p99_width = static_cast<uint8_t>(p99);
  c.max_width = static_cast<uint8_t>(max_need);
  c.uses_outliers = reach < max_need;
  c.width = static_cast<uint8_t>(std::min(c.uses_outliers ? p99 : max_need, 64u));
  return c;
}

template <class Word>
void pack_impl(std::vector<uint8_t>& out, std::span<const Word> values, unsigned width, Word base,
               std::vector<u128>& outliers) {
  const uint64_t escape = field_mask(width);
  BitWriter writer(out, width, values.size());
  for (Word v : values) {
    const Word diff = v < base ? Word{0} : static_cast<Word>(v - base);
    if (diff >= escape) {
      // Also every distance with a non-zero high half.
      writer.put(escape);
      outliers.push_back(v);
    } else {
      writer.put(static_cast<uint64_t>(diff));
    }
  }
  writer.finish();
}

// Hands out the records of an outlier map in order, checking each against
// the declared count and the bytes present.
class OutlierReader {
 public:
  OutlierReader(Bytes records, uint32_t count) : records_(records), count_(count) {}

  Result<u128> next() {
    if (used_ >= count_ || records_.size() / 16 <= used_) [[unlikely]] {
      return fail(CoreError::invalid_file("outlier map exhausted prematurely"));
    }
    const u128 v = load_u128_le(records_.data() + 16 * used_);
    ++used_;
    return v;
  }

 private:
  Bytes records_;
  uint64_t count_;
  uint64_t used_ = 0;
};

// Turns groups of fields into values and appends them: field + base, or the
// next outlier for an escape field.
template <class Word>
struct SlabSink {
  ValueSink<Word>& out;
  Word base;
  unsigned width;
  uint64_t escape;
  OutlierReader outliers;
  std::optional<CoreError> error;

  bool operator()(uint64_t* fields, size_t n) {
    Word wide[kGroupFields];
    // The values go where the sink keeps them when it offers that, else
    // into `fields` itself (64-bit words) or `wide`.
    Word* direct = out.slots(n);
    Word* values = direct ? direct : group_values(fields, wide);
    // field + base for every field, noting on the way whether one is the
    // escape. Below 64 bits, field + 1 reaches bit `width` only for the
    // all-ones field: a shift by one count for all lanes, which vectorises
    // where a 64-bit compare would not. (`values` may be `fields`: each
    // field is read before its value replaces it.)
    uint64_t hits = 0;
    if (width < 64) {
      for (size_t i = 0; i < n; ++i) {
        const uint64_t f = fields[i];
        hits |= (f + 1) >> width;
        values[i] = static_cast<Word>(f) + base;
      }
    } else {
      for (size_t i = 0; i < n; ++i) {
        const uint64_t f = fields[i];
        hits |= f == escape ? 1 : 0;
        values[i] = static_cast<Word>(f) + base;
      }
    }
    if (hits != 0) [[unlikely]] {
      for (size_t i = 0; i < n; ++i) {
        // The field again, from its value (the sum wraps the same way back).
        if (static_cast<uint64_t>(values[i] - base) != escape) continue;
        auto v = outliers.next();
        if (!v) {
          error = std::move(v).error();
          return false;
        }
        values[i] = static_cast<Word>(*v);
      }
    }
    if (direct) {
      out.put_written(n);
    } else {
      out.put({values, n});
    }
    return true;
  }
};

}  // namespace

WidthChoice choose_width(std::span<const u128> values) {
  if (values.empty()) return {};
  return choose_width_impl(values, *std::min_element(values.begin(), values.end()));
}
WidthChoice choose_width(std::span<const uint64_t> values) {
  if (values.empty()) return {};
  return choose_width_impl(values, *std::min_element(values.begin(), values.end()));
}
WidthChoice choose_width(std::span<const u128> values, u128 least) { return choose_width_impl(values, least); }
WidthChoice choose_width(std::span<const uint64_t> values, uint64_t least) { return choose_width_impl(values, least); }

std::pair<uint8_t, u128> frame_of_reference_width(std::span<const u128> values) {
  const WidthChoice c = choose_width(values);
  return {c.width, c.base};
}

void pack_into(std::vector<uint8_t>& out, std::span<const u128> values, unsigned width, u128 base,
               std::vector<u128>& outliers) {
  pack_impl(out, values, width, base, outliers);
}

void pack_into(std::vector<uint8_t>& out, std::span<const uint64_t> values, unsigned width, uint64_t base,
               std::vector<u128>& outliers) {
  pack_impl(out, values, width, base, outliers);
}

PackedValues pack_with_outliers(std::span<const u128> values) {
  PackedValues p;
  const auto [width, base] = frame_of_reference_width(values);
  p.width = width;
  p.base = base;
  pack_into(p.stream, values, width, base, p.outliers);
  return p;
}

void append_outlier_map(std::vector<uint8_t>& out, std::span<const u128> outliers) {
  ByteWriter w(4 + 16 * outliers.size());
  w.u32(static_cast<uint32_t>(outliers.size()));
  for (u128 v : outliers) w.u128v(v);
  auto bytes = std::move(w).finish();
  out.insert(out.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> write_outlier_map(std::span<const u128> outliers) {
  std::vector<uint8_t> out;
  append_outlier_map(out, outliers);
  return out;
}

template <class Word>
Status unpack_with_outliers_into(Bytes stream, Bytes outlier_map, unsigned width, u128 base, size_t count,
                                 ValueSink<Word>& out) {
  if (outlier_map.size() < 4) return fail(CoreError::invalid_file("outlier map reader: slice too short"));
  const uint32_t outlier_count = load_u32_le(outlier_map.data());
  // A count larger than the stream can hold yields only the fields present.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, fields_in(stream.size(), width)));
  out.begin(n);
  SlabSink<Word> sink{out, static_cast<Word>(base), width, field_mask(width),
                      OutlierReader(outlier_map.subspan(4), outlier_count), std::nullopt};
  if (!unpack_fields(stream, width, n, sink)) return fail(std::move(*sink.error));
  return {};
}

template <class Word>
Result<std::vector<Word>> unpack_with_outliers(Bytes stream, Bytes outlier_map, unsigned width, u128 base,
                                               size_t count) {
  std::vector<Word> values;
  VectorSink<Word> sink(values);
  ZETH_TRY(unpack_with_outliers_into<Word>(stream, outlier_map, width, base, count, sink));
  return values;
}

template Result<std::vector<u128>> unpack_with_outliers<u128>(Bytes, Bytes, unsigned, u128, size_t);
template Result<std::vector<uint64_t>> unpack_with_outliers<uint64_t>(Bytes, Bytes, unsigned, u128, size_t);
template Status unpack_with_outliers_into<u128>(Bytes, Bytes, unsigned, u128, size_t, ValueSink<u128>&);
template Status unpack_with_outliers_into<uint64_t>(Bytes, Bytes, unsigned, u128, size_t, ValueSink<uint64_t>&);

}  // namespace zeth::bit_io
