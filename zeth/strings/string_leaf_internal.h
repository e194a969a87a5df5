// Reading the bodies of unchunked String blocks (layouts in string_block.h):
// the pieces both decoders share. The reference decoders
// (string_leaf_decoder.cc) turn a body into a Leaf; the sized decoders
// (sized_leaf.cc) into a SizedLeaf that writes its rows straight into the
// final array. Both read a body through these helpers, so they check the
// same things with the same messages.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/strings/fsst/fsst.h"
#include "zeth/strings/string_block.h"
#include "zeth/strings/string_decoder_internal.h"
#include "zeth/error.h"

namespace zeth::string_compressor {

enum class DataCodec { Lz4, Zstd, Brotli };

// Error texts of one offsets-based layout.
struct LayoutTexts {
  const char* count;        // offsets count != rows + 1 (row decoder)
  const char* count_arrow;  // the same in the Arrow decoder
  const char* range;        // an offset pair out of order or past the data
  const char* zstd_data;    // zstd failure of the data section
};

// The texts of the first raw layout (codes 1 and 2).
extern const LayoutTexts kRawV1Texts;

// Codes 7 to 12, 16 and 17: how the data is compressed, whether the rows are
// FSST codes and whether the block holds its own zstd dictionary.
struct OffsetsLayout {
  DataCodec codec;
  const LayoutTexts* texts;
  bool fsst;
  bool block_dict;
};
OffsetsLayout offsets_layout(StringSubStrategy code);

// The sections of an offsets-based body, read in place.
struct OffsetsBody {
  std::optional<fsst::Decoder> decoder;  // the FSST layouts
  Bytes dict;                            // codes 11 and 12
  Bytes offsets;
  Bytes data;
};
Result<OffsetsBody> read_offsets_body(ByteCursor& cur, StringSubStrategy code, const OffsetsLayout& layout);

// The most value bytes this leaf may still produce.
uint64_t leaf_ceiling(const DecodeContext& ctx);

// Takes `n` value bytes of a leaf from the call's budget.
Status take_leaf_bytes(uint64_t n, const DecodeContext& ctx);

// "string block decodes to more than {} bytes".
CoreError over_ceiling(uint64_t ceiling);

// A data section, decompressed into at most max_out bytes; zstd failures
// are Internal with `zstd_text`, Brotli ones "brotli decompress: {}".
Result<std::vector<uint8_t>> decompress_data(Bytes section, DataCodec codec, uint64_t max_out, const char* zstd_text);

// The data of an offsets-based body (codes 11 and 12 against the block's
// own dictionary). FSST code bytes may take twice the ceiling: valid codes
// decode to at least half their length.
Result<std::vector<uint8_t>> decompress_body_data(const OffsetsBody& body, const OffsetsLayout& layout,
                                                  const DecodeContext& ctx);

// Scratch memory from the Arrow memory pool, which the value buffers come
// from too: its allocator keeps freed pages for the next call, where the C
// heap would give large blocks back to the system and take page faults on
// every call. scratch_allocate throws std::bad_alloc when the pool fails.
void* scratch_allocate(size_t bytes);
void scratch_free(void* p, size_t bytes);

// An array whose elements are left uninitialised until written: a decoder
// writes every element before any is read. It grows by doubling (without
// zeroing either), and can also take over a vector.
template <class T>
class Filled {
 public:
  Filled() = default;
  explicit Filled(size_t n) {
    reserve(n);
    size_ = n;
  }
  explicit Filled(std::vector<T> v) : vec_(std::move(v)), data_(vec_.data()), size_(vec_.size()), room_(size_) {}
  Filled(Filled&& o) noexcept { *this = std::move(o); }
  Filled& operator=(Filled&& o) noexcept {
    if (this != &o) {
      release();
      vec_ = std::move(o.vec_);
      own_ = std::exchange(o.own_, nullptr);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      room_ = std::exchange(o.room_, 0);
      if (!own_) data_ = vec_.data();
    }
    return *this;
  }
  ~Filled() { release(); }

  // Room for n elements in all, keeping those there are.
  void reserve(size_t n) {
    if (n <= room_) return;
    T* grown = static_cast<T*>(scratch_allocate(n * sizeof(T)));
    if (size_ > 0) std::memcpy(grown, data_, size_ * sizeof(T));
    release();
    own_ = grown;
    data_ = grown;
    room_ = n;
  }
  // n more elements, to be written; where they start.
  T* extend(size_t n) {
    if (n > room_ - size_) reserve(std::max(size_ + n, 2 * room_));
    T* at = data_ + size_;
    size_ += n;
    return at;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  const T& operator[](size_t i) const { return data_[i]; }
  std::span<const T> view() const { return {data_, size_}; }

 private:
  void release() {
    if (own_) scratch_free(own_, room_ * sizeof(T));
    own_ = nullptr;
    vec_ = {};
  }

  std::vector<T> vec_;
  T* own_ = nullptr;  // from scratch_allocate, room_ elements
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

// decompress_body_data into a buffer left uninitialised where the codec
// fills it itself (LZ4, whose length the block states): the same bytes and
// the same errors.
Result<Filled<uint8_t>> decompress_body_data_filled(const OffsetsBody& body, const OffsetsLayout& layout,
                                                    const DecodeContext& ctx);

// A u32-prefixed LZ4 section of at most `max_out` bytes into a buffer left
// uninitialised until the block fills it.
Result<Filled<uint8_t>> decompress_lz4_filled(Bytes section, uint64_t max_out);

// The offsets stream of rows + 1 values, with the layout's count message.
Result<std::vector<uint64_t>> read_offsets(Bytes stream, uint64_t rows, const LayoutTexts& texts,
                                           const DecodeContext& ctx);

// Checks offset i <= offset i+1 <= data_len for every row; InvalidFile with
// `range_text` otherwise.
template <class Offsets>
Status check_offsets(const Offsets& offsets, uint64_t data_len, const char* range_text) {
  // Each offset against the one before it and against the end, without an
  // exit, so that the loop vectorises.
  const size_t n = offsets.size();
  unsigned decreasing = 0;
  for (size_t i = 1; i < n; ++i) decreasing |= offsets[i] < offsets[i - 1] ? 1u : 0u;
  if (decreasing != 0 || (n > 0 && offsets[n - 1] > data_len)) return fail(CoreError::invalid_file(range_text));
  return {};
}

// The first raw layout (codes 1 and 2): both sections decompressed, then
// the offsets, a run of u32 values, at least rows + 1 of them (more, and a
// partial last one, are ignored). Their range is left for the caller.
struct RawV1Body {
  std::vector<uint64_t> offsets;
  std::vector<uint8_t> data;
};
Result<RawV1Body> read_raw_v1_body(ByteCursor& cur, StringSubStrategy code, uint64_t rows, const DecodeContext& ctx);

// The sections of the dictionary layout (code 0), read in place: the
// entries and the index stream.
struct DictionarySections {
  std::vector<Bytes> entries;
  Bytes indices;
};
Result<DictionarySections> read_dictionary_sections(ByteCursor& cur);

// The dictionary layout (code 0): the entries, read in place, and the row
// indices, each checked against the entry count and summed against the
// ceiling; their bytes are taken from the budget.
struct DictionaryBody {
  std::vector<Bytes> entries;
  std::vector<uint64_t> indices;
  uint64_t total = 0;  // value bytes of all rows
};
Result<DictionaryBody> read_dictionary_body(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx);
inline constexpr size_t kCopySlack = 16;
// The entries back to back with kCopySlack spare bytes after them (so that
// a short entry can be copied as one 16-byte move), and
// where each starts (entry_at has one more element than entries).
struct PackedEntries {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> at;
};
PackedEntries pack_entries(std::span<const Bytes> entries);

// The front-coded layout (code 13): the decompressed stream, checked row by
// row, and every row's end (ends[0] = 0, then one per row).
inline constexpr size_t kFrontSlack = 16;
struct FrontCodedBody {
  std::vector<uint8_t> stream;  // with kFrontSlack spare bytes after the stream's length
  size_t stream_len = 0;
  std::vector<int32_t> ends;
  uint64_t total = 0;
};
Result<FrontCodedBody> read_front_coded_body(ByteCursor& cur, uint64_t rows, const DecodeContext& ctx);

// One varint of the front-coded stream: the common one-byte value inline,
// longer ones (and the errors) through read_varint.
inline Result<uint64_t> next_varint(ByteCursor& s) {
  const Bytes rest = s.rest();
  if (!rest.empty() && rest[0] < 0x80) [[likely]] {
    (void)s.skip(1);
    return rest[0];
  }
  return read_varint(s);
}

// An Arrow buffer of `size` bytes, not zeroed.
Result<std::shared_ptr<arrow::Buffer>> allocate(uint64_t size);

}  // namespace zeth::string_compressor
