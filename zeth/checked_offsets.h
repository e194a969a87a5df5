// Offsets whose checks were done while they were written.
//
// A string decoder writes a column's offsets in one pass, each at or after
// the one before it and none past the value bytes it wrote, and checks as it
// goes that every piece wrote the bytes it was sized for. Walking those
// offsets again before the batch leaves the reader would only repeat that.
// The decoder hands them over in a CheckedOffsets buffer, which says what
// was checked; the batch check takes its word for the slots it covers and
// still checks the rest (the value buffer's size, the slice's bounds).
#pragma once

#include <cstdint>
#include <memory>

#include <arrow/buffer.h>

namespace zeth {

class CheckedOffsets final : public arrow::Buffer {
 public:
  // `offsets` holds slots + 1 values of `width` bytes, from at least 0, never
  // decreasing, the last one `last`.
  CheckedOffsets(std::shared_ptr<arrow::Buffer> offsets, int64_t slots, int width, int64_t last)
      : arrow::Buffer(offsets, 0, offsets->size()), slots_(slots), width_(width), last_(last) {}

  // Whether the values of slots [first, end] (end at most the slot count)
  // of `width` bytes each are known to start at or above 0, never decrease
  // and end at or below `limit`.
  bool vouches(int64_t first, int64_t end, int width, int64_t limit) const {
    return width == width_ && first >= 0 && first <= end && end <= slots_ && last_ <= limit &&
           (slots_ + 1) * width_ <= size();
  }

 private:
  int64_t slots_;
  int width_;
  int64_t last_;
};

}  // namespace zeth
