// What a block decoder returns: the values and the length of the block as its
// own header describes it. Word is u128, or uint64_t when the caller wants
// only the low 64 bits (every column but Decimal128).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "zeth/error.h"
#include "zeth/value_sink.h"

namespace zeth {

template <class Word>
struct DecodedBlock {
  std::vector<Word> values;
  size_t consumed = 0;
};

// A decoder's vector form from its sink form: `into(sink)` decodes into the
// sink and returns the block's length.
template <class Word, class F>
Result<DecodedBlock<Word>> decode_to_vector(F&& into) {
  DecodedBlock<Word> out;
  VectorSink<Word> sink(out.values);
  Result<size_t> consumed = into(sink);
  if (!consumed) return fail(std::move(consumed).error());
  out.consumed = *consumed;
  return out;
}

// Decoders are given a ceiling on the values a block may produce (the footer's
// row count, or a generous bound); a block that declares more is refused
// before anything is allocated for it.
inline CoreError too_many_values(uint64_t count, size_t max_values) {
  return CoreError::invalid_file(
      fmt::format("block holds {} values, more than the {} expected", count, max_values));
}

}  // namespace zeth
