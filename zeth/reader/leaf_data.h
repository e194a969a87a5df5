// The decoded content of a leaf column and its Arrow array.
//
// Stored leaves hold value words: every value's bits as the writer stored
// them, widened with zeros to 64 bits (signed integers as their two's
// complement pattern, Float32 in the low 32 bits), Decimal128 as raw 128-bit
// words. This file narrows such words into Arrow arrays of a leaf's type.
// Every array made here owns its memory and has no null buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/dtype.h"
#include "zeth/error.h"
#include "zeth/types.h"
#include "zeth/value_sink.h"

namespace zeth::reader {

// Words not yet narrowed: the leaf type is known only when the column is
// rebuilt (and may be one that words cannot form, which the rebuild reports).
using LeafWords = std::vector<uint64_t>;
// One array per block of a string or binary leaf, in block order.
using LeafArrays = std::vector<std::shared_ptr<arrow::Array>>;
// A leaf decoded straight into its final array.
struct LeafArray {
  std::shared_ptr<arrow::Array> array;
};

using LeafData = std::variant<LeafWords, LeafArrays, LeafArray>;
using LeafDataMap = std::unordered_map<uint16_t, LeafData>;

// Whether words can form an array of `tag`: the integer, float, Boolean,
// date and timestamp tags (0 to 16).
bool is_word_tag(DtypeTag tag);

// Bytes per value in an array of a word tag or Decimal128; 0 for Boolean
// (one bit per value).
size_t value_width(DtypeTag tag);

// Internal "reconstruct_array: unsupported dtype_tag {}" for other tags.
CoreError unsupported_word_tag(DtypeTag tag);

// Builds the value buffer of one leaf array block by block: words narrowed
// to a word tag's width, or Decimal128 words copied. Blocks may be written
// from several threads at once when their ranges are disjoint, except for
// Boolean leaves (bits share bytes).
class LeafArrayBuilder {
 public:
  // Requires is_word_tag(tag) or Decimal128. Allocates the value buffer for
  // `count` values.
  static Result<LeafArrayBuilder> make(DtypeTag tag, size_t count);

  // Writes words[i] as value at + i. Requires at + words.size() <= count.
  void put(size_t at, std::span<const uint64_t> words);
  void put(size_t at, std::span<const u128> words);  // Decimal128 only
  // Writes table[indices[i]] as value at + i for i below n, as put() would.
  void put_looked_up(size_t at, std::span<const uint64_t> table, const uint64_t* indices, size_t n);
  void put_looked_up(size_t at, std::span<const u128> table, const uint64_t* indices, size_t n);
  // Moves `n` values from position `from` to position `to` (not Boolean).
  void move(size_t to, size_t from, size_t n);
  // Keeps only the first `count` values.
  void truncate(size_t count);
  size_t count() const { return count_; }
  // Where value `at` lies when the leaf keeps words as they are (64-bit
  // tags; Decimal128 for u128 words), else null.
  uint64_t* words_at(size_t at);
  u128* decimals_at(size_t at);

  bool parallel_safe() const;

  std::shared_ptr<arrow::Array> finish() &&;

 private:
  LeafArrayBuilder() = default;

  DtypeTag tag_ = DtypeTag::UInt64;
  size_t count_ = 0;
  std::shared_ptr<arrow::Buffer> values_;
};

// Writes the values of one block into a builder from position `at` on,
// narrowed as put() narrows them, as the block decoder hands them over.
// Not for Boolean leaves (blocks would share bytes). The decoder's ceiling
// keeps the block inside the builder's count; values past what begin()
// announced, or past the builder's count, are refused (overrun()), never
// written: the next block's range may be being written by another thread.
template <class Word>
class LeafBlockSink final : public ValueSink<Word> {
 public:
  LeafBlockSink(LeafArrayBuilder& builder, size_t at) : builder_(builder), start_(at), at_(at), end_(at) {}
  void begin(size_t count) override;
  void put(std::span<const Word> values) override;
  void fill(Word value, size_t n) override;
  void put_looked_up(std::span<const Word> table, const uint64_t* indices, size_t n) override;
  // 64-bit and Decimal128 leaves keep the words as they come.
  Word* slots(size_t n) override;
  void put_written(size_t n) override;
  // The values the block holds (as begin() announced them).
  size_t count() const { return count_; }
  // The values written so far.
  size_t written() const { return at_ - start_; }
  bool overrun() const { return overrun_; }

 private:
  bool room_for(size_t n);

  LeafArrayBuilder& builder_;
  const size_t start_;
  size_t at_;
  size_t end_;  // one past the last value begin() announced
  size_t count_ = 0;
  bool overrun_ = false;
};

extern template class LeafBlockSink<uint64_t>;
extern template class LeafBlockSink<u128>;

// An array of the word tag's type holding a narrowed copy of the words.
Result<std::shared_ptr<arrow::Array>> reconstruct_array(std::span<const uint64_t> words, DtypeTag tag);

// Like reconstruct_array, but the 64-bit tags (UInt64, Int64, Float64,
// Date64 and the timestamps) take the words' memory as their value buffer
// without a copy.
Result<std::shared_ptr<arrow::Array>> reconstruct_from_words(std::vector<uint64_t>&& words, DtypeTag tag);

// An array of the tag's Arrow type over a value buffer (no null buffer).
std::shared_ptr<arrow::Array> array_over(DtypeTag tag, size_t count, std::shared_ptr<arrow::Buffer> values);

// A Decimal128(38, 10) array holding a copy of the words.
Result<std::shared_ptr<arrow::Array>> decimal_array(std::span<const u128> words);

// Number of values the leaf holds.
size_t leaf_value_count(const LeafData& leaf);

}  // namespace zeth::reader
