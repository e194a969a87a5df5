/*
 * Turns the 64-bit value words of a leaf, or its 128-bit Decimal128 words, into Arrow arrays that
 * have no null buffer. LeafArrayBuilder allocates one value buffer sized by value_width. Its put
 * methods narrow words into that buffer at chosen positions, bit-packing Booleans, and finish()
 * wraps the buffer with array_over. LeafBlockSink writes one decoded block into a builder from a
 * fixed start. Its begin() must come first: until then end_ equals start_, so every non-empty
 * write is refused and sets the sticky overrun flag. reconstruct_array and decimal_array are
 * one-shot wrappers over the builder, and reconstruct_from_words hands 64-bit words to Arrow
 * through WordsBuffer without copying.
 */
#include "zeth/reader/leaf_data.h"

#include <algorithm>
#include <type_traits>
#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>

#include "zeth/arrow_error.h"

namespace zeth::reader {

// The default of 8 also answers for tags that are not word tags, such as Utf8, so callers check
// is_word_tag first.
size_t value_width(DtypeTag tag) {
  switch (tag) {
    case DtypeTag::UInt8:
    case DtypeTag::Int8: return 1;
    case DtypeTag::UInt16:
    case DtypeTag::Int16: return 2;
    case DtypeTag::UInt32:
    case DtypeTag::Int32:
    case DtypeTag::Float32:
    case DtypeTag::Date32: return 4;
    case DtypeTag::Boolean: return 0;
    case DtypeTag::Decimal128: return 16;
    default: return 8;
  }
}

namespace {

// The cast keeps the low bits of each word, so 0x1FF becomes 255 as uint8 and 255 becomes -1 as
// int8.
template <class T>
void narrow(const uint64_t* in, size_t n, uint8_t* out_bytes) {
  T* out = reinterpret_cast<T*>(out_bytes);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(in[i]);
}

// A value is true when its word is not 0. The bitmap starts zeroed.
void pack_bits(const uint64_t* in, size_t n, size_t at, uint8_t* bits) {
  // Works in three phases: single bits until pos reaches a byte boundary, then whole bytes of
  // eight values, then the tail. Only the first and last phases OR into bytes that another block
  // may share. For example, at = 3 and n = 12 set bits 3 to 7 of byte 0 and bits 0 to 6 of byte 1.
  size_t i = 0;
  size_t pos = at;
  for (; i < n && (pos & 7) != 0; ++i, ++pos) {
    if (in[i] != 0) bits[pos >> 3] |= static_cast<uint8_t>(1u << (pos & 7));
  }
  for (; i + 8 <= n; i += 8, pos += 8) {
    uint8_t byte = 0;
    for (unsigned k = 0; k < 8; ++k) byte |= static_cast<uint8_t>((in[i + k] != 0) << k);
    bits[pos >> 3] = byte;
  }
  for (; i < n; ++i, ++pos) {
    if (in[i] != 0) bits[pos >> 3] |= static_cast<uint8_t>(1u << (pos & 7));
  }
}

// Owns a vector of words and shows it to Arrow as an immutable buffer.
class WordsBuffer final : public arrow::Buffer {
 public:
  // Moving the vector keeps its heap block, so data_ stays valid for as long as this buffer owns
  // words_.
  explicit WordsBuffer(std::vector<uint64_t>&& words) : arrow::Buffer(nullptr, 0), words_(std::move(words)) {
    data_ = reinterpret_cast<const uint8_t*>(words_.data());
    size_ = static_cast<int64_t>(words_.size() * sizeof(uint64_t));
    capacity_ = size_;
  }

 private:
  std::vector<uint64_t> words_;
};

}  // namespace

std::shared_ptr<arrow::Array> array_over(DtypeTag tag, size_t count, std::shared_ptr<arrow::Buffer> values) {
  // Slot 0 of the buffer list is the validity bitmap; leaving it null with null_count 0 marks
  // every value as valid.
  auto data = arrow::ArrayData::Make(dtype_to_arrow(tag), static_cast<int64_t>(count),
                                     {nullptr, std::move(values)}, /*null_count=*/0);
  return arrow::MakeArray(data);
}

// Relies on enum order: every tag whose number is at or below TimestampNanos counts as a word tag.
bool is_word_tag(DtypeTag tag) { return static_cast<uint8_t>(tag) <= static_cast<uint8_t>(DtypeTag::TimestampNanos); }

CoreError unsupported_word_tag(DtypeTag tag) {
  return CoreError::internal(fmt::format("reconstruct_array: unsupported dtype_tag {}", format_dtype(tag)));
}

Result<LeafArrayBuilder> LeafArrayBuilder::make(DtypeTag tag, size_t count) {
  ZETH_RETURN_IF(!is_word_tag(tag) && tag != DtypeTag::Decimal128, unsupported_word_tag(tag));
  const size_t width = value_width(tag);
  // Dividing by 16, the widest value width, keeps count * width within int64 for AllocateBuffer.
  const size_t max_count = static_cast<size_t>(std::numeric_limits<int64_t>::max()) / 16;
  ZETH_RETURN_IF(count > max_count,
                 CoreError::internal(fmt::format("leaf of {} values is too large for one array", count)));
  // A Boolean leaf of 10 values takes (10 + 7) / 8 = 2 bytes.
  const size_t nbytes = width == 0 ? (count + 7) / 8 : count * width;
  LeafArrayBuilder b;
  b.tag_ = tag;
  b.count_ = count;
  ZETH_ARROW_ASSIGN_OR_RETURN(b.values_, arrow::AllocateBuffer(static_cast<int64_t>(nbytes)));
  // Only the bit buffer is zeroed, because pack_bits ORs into bytes at block edges; other widths
  // rely on puts covering every position before finish().
  if (width == 0 && nbytes > 0) std::memset(b.values_->mutable_data(), 0, nbytes);
  return b;
}

void LeafArrayBuilder::put(size_t at, std::span<const uint64_t> words) {
  uint8_t* out = values_->mutable_data();
  const uint64_t* in = words.data();
  const size_t n = words.size();
  switch (value_width(tag_)) {
    // For Booleans `at` is a bit position counted from the buffer start; the other widths offset
    // the byte pointer by at * width.
    case 0: pack_bits(in, n, at, out); break;
    case 1: narrow<uint8_t>(in, n, out + at); break;
    case 2: narrow<uint16_t>(in, n, out + at * 2); break;
    case 4: narrow<uint32_t>(in, n, out + at * 4); break;
    default:
      if (n > 0) std::memcpy(out + at * 8, in, n * 8);
      break;
  }
}

void LeafArrayBuilder::put(size_t at, std::span<const u128> words) {
  // Arrow stores a Decimal128 as a little-endian 128-bit two's complement
  // word, which is also the layout of the words in memory here.
  if (!words.empty()) std::memcpy(values_->mutable_data() + at * 16, words.data(), words.size() * 16);
}

namespace {

template <class T>
void look_up(const uint64_t* table, const uint64_t* indices, size_t n, uint8_t* out_bytes) {
  // Each index must be below the table's size; nothing here checks it.
  T* out = reinterpret_cast<T*>(out_bytes);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>(table[indices[i]]);
}

}  // namespace

void LeafArrayBuilder::put_looked_up(size_t at, std::span<const uint64_t> table, const uint64_t* indices,
                                     size_t n) {
  uint8_t* out = values_->mutable_data();
  switch (value_width(tag_)) {
    case 1: look_up<uint8_t>(table.data(), indices, n, out + at); break;
    case 2: look_up<uint16_t>(table.data(), indices, n, out + at * 2); break;
    case 4: look_up<uint32_t>(table.data(), indices, n, out + at * 4); break;
    case 8: look_up<uint64_t>(table.data(), indices, n, out + at * 8); break;
    default: {  // Boolean: through put()'s bit packing
      // The stack array holds 64 words, so n must not exceed 64 on this path.
      uint64_t words[64];
      for (size_t i = 0; i < n; ++i) words[i] = table[indices[i]];
      put(at, std::span<const uint64_t>(words, n));
    }
  }
}

void LeafArrayBuilder::put_looked_up(size_t at, std::span<const u128> table, const uint64_t* indices, size_t n) {
  uint8_t* out = values_->mutable_data() + at * 16;
  for (size_t i = 0; i < n; ++i) std::memcpy(out + 16 * i, &table[indices[i]], 16);
}

uint64_t* LeafArrayBuilder::words_at(size_t at) {
  if (tag_ == DtypeTag::Decimal128 || value_width(tag_) != 8) return nullptr;
  return reinterpret_cast<uint64_t*>(values_->mutable_data()) + at;
}

u128* LeafArrayBuilder::decimals_at(size_t at) {
  // The output buffer is 64-byte aligned, so every 16-byte word in it is too.
  if (tag_ != DtypeTag::Decimal128) return nullptr;
  return reinterpret_cast<u128*>(values_->mutable_data()) + at;
}

// memmove allows the ranges to overlap; for Boolean the width is 0, so nothing moves.
void LeafArrayBuilder::move(size_t to, size_t from, size_t n) {
  const size_t w = value_width(tag_);
  if (n > 0 && to != from) std::memmove(values_->mutable_data() + to * w, values_->data() + from * w, n * w);
}

// Only shrinks the length that finish() reports; the buffer keeps its full allocation.
void LeafArrayBuilder::truncate(size_t count) { count_ = std::min(count_, count); }

// Booleans are excluded because adjacent blocks share the bytes at their edges.
bool LeafArrayBuilder::parallel_safe() const { return tag_ != DtypeTag::Boolean; }

// Rvalue-qualified: the buffer moves into the array and leaves the builder without one.
std::shared_ptr<arrow::Array> LeafArrayBuilder::finish() && { return array_over(tag_, count_, std::move(values_)); }

template <class Word>
void LeafBlockSink<Word>::begin(size_t count) {
  count_ = count;
  // With a builder of 6 and start_ 0, begin(9) overruns and end_ stays at start_, so all later
  // writes are refused.
  if (count > builder_.count() - start_) {
    overrun_ = true;
  } else {
    end_ = start_ + count;
  }
}

template <class Word>
bool LeafBlockSink<Word>::room_for(size_t n) {
  // Comparing against end_ - at_ avoids overflow in at_ + n, and the flag stays set once it is
  // raised.
  if (n > end_ - at_) overrun_ = true;
  return !overrun_;
}

template <class Word>
void LeafBlockSink<Word>::put(std::span<const Word> values) {
  if (!room_for(values.size())) return;
  builder_.put(at_, values);
  at_ += values.size();
}

template <class Word>
void LeafBlockSink<Word>::fill(Word value, size_t n) {
  Word group[64];
  std::fill_n(group, std::min<size_t>(n, 64), value);
  // Splits the count into chunks of at most 64 that pass through put's check one by one; n = 150
  // goes as 64, 64 and 22.
  while (n > 0) {
    const size_t k = std::min<size_t>(n, 64);
    put({group, k});
    n -= k;
  }
}

template <class Word>
void LeafBlockSink<Word>::put_looked_up(std::span<const Word> table, const uint64_t* indices, size_t n) {
  if (!room_for(n)) return;
  builder_.put_looked_up(at_, table, indices, n);
  at_ += n;
}

template <class Word>
void LeafBlockSink<Word>::put_written(size_t n) {
  // Called after the decoder has filled the pointer returned by slots(); it only advances at_.
  if (room_for(n)) at_ += n;
}

template <class Word>
Word* LeafBlockSink<Word>::slots(size_t n) {
  // A null result, either from an overrun or from a narrow tag without in-place layout, tells the
  // decoder to use put instead.
  if (!room_for(n)) return nullptr;
  if constexpr (std::is_same_v<Word, uint64_t>) {
    return builder_.words_at(at_);
  } else {
    return builder_.decimals_at(at_);
  }
}

// These explicit instantiations match the extern template declarations in the header.
template class LeafBlockSink<uint64_t>;
template class LeafBlockSink<u128>;

Result<std::shared_ptr<arrow::Array>> reconstruct_array(std::span<const uint64_t> words, DtypeTag tag) {
  // Rejects Decimal128 here, although LeafArrayBuilder::make would accept it.
  ZETH_RETURN_IF(!is_word_tag(tag), unsupported_word_tag(tag));
  auto b = LeafArrayBuilder::make(tag, words.size());
  if (!b) return fail(std::move(b).error());
  b->put(0, words);
  return std::move(*b).finish();
}

Result<std::shared_ptr<arrow::Array>> reconstruct_from_words(std::vector<uint64_t>&& words, DtypeTag tag) {
  // Narrow tags, non-word tags and empty input take the copying path, which also reports
  // unsupported tags.
  if (!is_word_tag(tag) || value_width(tag) != 8 || words.empty()) {
    auto array = reconstruct_array(words, tag);
    // Empties the caller's vector on this path too, just as the moving path does.
    words = {};
    return array;
  }
  const size_t count = words.size();
  return array_over(tag, count, std::make_shared<WordsBuffer>(std::move(words)));
}

Result<std::shared_ptr<arrow::Array>> decimal_array(std::span<const u128> words) {
  ZETH_ASSIGN_OR_RETURN(auto b, LeafArrayBuilder::make(DtypeTag::Decimal128, words.size()));
  b.put(0, words);
  return std::move(b).finish();
}

size_t leaf_value_count(const LeafData& leaf) {
  struct Count {
    size_t operator()(const LeafWords& w) const { return w.size(); }
    size_t operator()(const LeafArrays& a) const {
      size_t n = 0;
      // Sums the lengths of all block arrays; an empty LeafArrays gives 0.
      for (const auto& array : a) n += static_cast<size_t>(array->length());
      return n;
    }
    size_t operator()(const LeafArray& a) const { return static_cast<size_t>(a.array->length()); }
  };
  return std::visit(Count{}, leaf);
}

}  // namespace zeth::reader
