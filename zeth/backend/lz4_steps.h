// One LZ4 block decoded a stretch at a time, so that the front of the output
// can be used while the rest is still being decoded.
//
// An LZ4 block is a run of sequences:
//   token     1 byte: literal length (high nibble), match length - 4 (low)
//   [255...]  literal length extension when the nibble is 15: bytes added on
//             while they are 255
//   literals  that many bytes, copied to the output
//   offset    u16 LE: the match starts that many bytes back in the output
//   [255...]  match length extension when the nibble is 15
// The last sequence stops after its literals.
//
// Accepts a subset of what LZ4_decompress_safe accepts (with the output
// exactly full), and gives the same bytes; every block liblz4 writes is in
// that subset. The stricter rules, each one liblz4's compressor keeps:
//   - the last sequence is literals only (its match nibble 0), ends exactly
//     at the end of the input and fills the output exactly;
//   - any other sequence leaves at least 8 input bytes after its literals
//     (offset, next token, 5 last literals) and at least 12 output bytes
//     after them (a match may not start within the last 12 bytes);
//   - a match has an offset from 1 up to the bytes already produced, and
//     ends at least 5 bytes before the end of the output;
//   - a match length extension leaves at least 6 input bytes after it.
// Reads only inside the block and writes only inside the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace zeth::lz4 {

class BlockSteps {
 public:
  // `block` has no length prefix; it decodes into exactly `dst.size()` bytes.
  // Both must outlive this object.
  BlockSteps(Bytes block, std::span<uint8_t> dst);

  // Decodes whole sequences until at least min(target, dst.size()) bytes are
  // out (it may go further, up to the end of the sequence that crosses
  // target). Asked for all of dst, it decodes to the end of the block, so
  // that afterwards finished() holds. Returns produced(). Fails with Lz4
  // "malformed block: ..." on a block outside the accepted subset; after an
  // error every later call returns the same error.
  Result<size_t> run_to(size_t target);

  // Bytes at the front of dst written so far, all final. Bytes after them
  // may hold scratch from wide copies until they are produced.
  size_t produced() const { return out_pos_; }
  // The whole block read and dst exactly filled.
  bool finished() const { return finished_; }

 private:
  Bytes in_;
  std::span<uint8_t> out_;
  size_t in_pos_ = 0;
  size_t out_pos_ = 0;
  bool finished_ = false;
  std::optional<CoreError> error_;
};

}  // namespace zeth::lz4
