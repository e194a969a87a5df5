#include "zeth/backend/lz4_steps.h"

#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace zeth::lz4 {

namespace {

constexpr size_t kMinMatch = 4;
// liblz4's parsing limits: the last 5 output bytes are literals, a match
// starts at least 12 bytes before the end of the output, and after a
// sequence's literals come its offset (2), the next token (1) and the 5
// last literals.
constexpr size_t kLastLiterals = 5;
constexpr size_t kMatchStartLimit = 12;
constexpr size_t kInputAfterLiterals = 2 + 1 + kLastLiterals;
constexpr size_t kInputAfterMatchLength = 1 + kLastLiterals;
// Room the wide copies need. Short literals are copied as 16 bytes at once
// when this much input and output remain, long ones 32 at a time when this
// much remains after them; a short match (nibble < 15) with this much
// output left is copied as 24 bytes at once. Any other match is copied 8 or
// 32 bytes at a time when kMatchOvershoot bytes of output follow it.
constexpr ptrdiff_t kWideRoom = 32;
constexpr ptrdiff_t kMatchOvershoot = 32;

// Distance, a multiple of the offset and at least 8, from which a match with
// offset < 8 repeats its pattern once its first 8 bytes are written.
constexpr uint8_t kPatternStride[8] = {0, 8, 8, 9, 8, 10, 12, 14};

inline void copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
inline void copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }

// Copies a match of `len` bytes from `offset` back, where at least
// kMatchOvershoot bytes of output follow op + len: may write scratch there
// (up to 31 bytes when offset >= 16, 7 otherwise).
inline void copy_match_wide(uint8_t* op, size_t offset, size_t len) {
  const uint8_t* match = op - offset;
  uint8_t* const end = op + len;
  if (offset >= 16) {
    do {
      copy16(op, match);
      copy16(op + 16, match + 16);
      op += 32;
      match += 32;
    } while (op < end);
  } else if (offset >= 8) {
    do {
      copy8(op, match);
      op += 8;
      match += 8;
    } while (op < end);
  } else {
    // The first 8 bytes of the repeating pattern, built in a register from
    // the `offset` bytes before op (the load reaches into op's bytes but
    // masks them off; byte 0 is the low byte).
    static_assert(std::endian::native == std::endian::little);
    uint64_t w;
    std::memcpy(&w, match, 8);
    w &= (uint64_t{1} << (8 * offset)) - 1;
    for (size_t have = offset; have < 8; have *= 2) w |= w << (8 * have);
    std::memcpy(op, &w, 8);
    if (8 % offset == 0) {
      // Periods 1, 2 and 4 repeat every 8 bytes: the same word throughout.
      for (op += 8; op < end; op += 8) std::memcpy(op, &w, 8);
      return;
    }
    // Otherwise the pattern repeats from a distance of at least 8.
    match = op + 8 - kPatternStride[offset];
    op += 8;
    while (op < end) {
      copy8(op, match);
      op += 8;
      match += 8;
    }
  }
}

// The same near the end of the output: writes exactly `len` bytes.
inline void copy_match_exact(uint8_t* op, size_t offset, size_t len) {
  const uint8_t* match = op - offset;
  if (offset >= len) {
    std::memcpy(op, match, len);
    return;
  }
  for (size_t i = 0; i < len; ++i) op[i] = match[i];
}

// Where decoding stands.
struct Position {
  const uint8_t* ip;
  uint8_t* op;
};

// Decodes whole sequences from `at`, which is not at the end of the input,
// until the output reaches `stop` (kToEnd: until the last sequence, which
// sets *finished). Returns the problem of a malformed sequence, with `at`
// where it was found, or nullptr.
template <bool kToEnd>
const char* decode_sequences(Position& at, const uint8_t* const iend, uint8_t* const ostart, uint8_t* const oend,
                             uint8_t* const stop, bool* finished) {
  const uint8_t* ip = at.ip;
  uint8_t* op = at.op;
  const char* problem = nullptr;
  for (;;) {
    const unsigned token = *ip++;
    size_t lit = token >> 4;
    if (lit < 15 && iend - ip >= kWideRoom && oend - op >= kWideRoom) {
      // Common case: short literals, far from both ends. Enough room is left
      // that this cannot be the last sequence, and the parsing limits hold.
      copy16(op, ip);
      op += lit;
      ip += lit;
    } else {
      if (lit == 15) {
        for (;;) {
          if (ip == iend) {
            problem = "literal length runs past the end of the input";
            break;
          }
          const uint8_t b = *ip++;
          lit += b;
          if (lit > static_cast<size_t>(iend - ip)) {
            problem = "literals run past the end of the input";
            break;
          }
          if (b != 255) break;
        }
        if (problem) break;
      }
      const size_t in_left = static_cast<size_t>(iend - ip);
      const size_t out_left = static_cast<size_t>(oend - op);
      if (lit + kWideRoom <= in_left && lit + kWideRoom <= out_left) {
        uint8_t* const end = op + lit;
        do {
          copy16(op, ip);
          copy16(op + 16, ip + 16);
          op += 32;
          ip += 32;
        } while (op < end);
        ip -= op - end;
        op = end;
      } else {
        if (lit > in_left) {
          problem = "literals run past the end of the input";
          break;
        }
        if (lit == in_left) {
          // The last sequence: literals only, filling the output exactly.
          if ((token & 15) != 0) {
            problem = "the last sequence has a match length";
            break;
          }
          if (lit != out_left) {
            problem = "the last literals do not fill the output exactly";
            break;
          }
          if (lit != 0) std::memcpy(op, ip, lit);  // an empty output may have no address
          ip += lit;
          op += lit;
          *finished = true;
          break;
        }
        if (in_left - lit < kInputAfterLiterals) {
          problem = "a match starts within the last 8 bytes of the input";
          break;
        }
        if (out_left < kMatchStartLimit || lit > out_left - kMatchStartLimit) {
          problem = "a match starts within the last 12 bytes of the output";
          break;
        }
        std::memcpy(op, ip, lit);
        op += lit;
        ip += lit;
      }
    }

    // The match; the checks above leave at least 8 input bytes and 12
    // output bytes.
    const size_t offset = static_cast<size_t>(ip[0]) | static_cast<size_t>(ip[1]) << 8;
    ip += 2;
    if (offset - 1 >= static_cast<size_t>(op - ostart)) {
      problem = offset == 0 ? "match offset 0" : "a match reaches before the start of the output";
      break;
    }
    size_t len = token & 15;
    const size_t out_left = static_cast<size_t>(oend - op);
    if (len != 15 && out_left >= static_cast<size_t>(kWideRoom)) {
      // At most 18 bytes, far from the end.
      const uint8_t* match = op - offset;
      if (offset >= 8) {
        copy8(op, match);
        copy8(op + 8, match + 8);
        copy8(op + 16, match + 16);
      } else {
        copy_match_wide(op, offset, len + kMinMatch);
      }
      op += len + kMinMatch;
      if (!kToEnd && op >= stop) break;
      continue;
    }
    if (len == 15) {
      for (;;) {
        if (static_cast<size_t>(iend - ip) <= kInputAfterMatchLength) {
          problem = "match length runs past the end of the input";
          break;
        }
        const uint8_t b = *ip++;
        len += b;
        if (len > out_left) {
          problem = "a match runs past the end of the output";
          break;
        }
        if (b != 255) break;
      }
      if (problem) break;
    }
    len += kMinMatch;
    if (len > out_left - kLastLiterals) {
      problem = "a match ends within the last 5 bytes of the output";
      break;
    }
    if (static_cast<ptrdiff_t>(out_left - len) >= kMatchOvershoot) {
      copy_match_wide(op, offset, len);
    } else {
      copy_match_exact(op, offset, len);
    }
    op += len;
    if (!kToEnd && op >= stop) break;
  }

  at = {ip, op};
  return problem;
}

}  // namespace

BlockSteps::BlockSteps(Bytes block, std::span<uint8_t> dst) : in_(block), out_(dst) {
  // An empty block stands for empty output.
  finished_ = block.empty() && dst.empty();
}

Result<size_t> BlockSteps::run_to(size_t target) {
  if (error_) return fail(*error_);
  if (finished_) return out_pos_;

  const uint8_t* const istart = in_.data();
  const uint8_t* const iend = istart + in_.size();
  uint8_t* const ostart = out_.data();
  uint8_t* const oend = ostart + out_.size();
  const uint8_t* ip = istart + in_pos_;
  uint8_t* op = ostart + out_pos_;
  // Asked for all of the output, go on to the end of the block: the loop
  // ends there at the last sequence (nothing else reaches the end of the
  // output), or at an error.
  const bool to_end = target >= out_.size();
  if (!to_end && out_pos_ >= target) return out_pos_;
  uint8_t* const stop = to_end ? oend : ostart + target;
  bool finished = false;

  // A sequence that is not the last leaves at least 6 input bytes, so only
  // an empty block lacks a token.
  Position at{ip, op};
  const char* problem = "expected a token, found the end of the input";
  if (ip != iend) {
    problem = to_end ? decode_sequences<true>(at, iend, ostart, oend, stop, &finished)
                     : decode_sequences<false>(at, iend, ostart, oend, stop, &finished);
  }
  ip = at.ip;
  op = at.op;

  if (problem) {
    // produced() stays where the last successful call left it.
    error_ = CoreError::lz4(
        fmt::format("malformed block: {} (at input byte {})", problem, static_cast<size_t>(ip - istart)));
    return fail(*error_);
  }
  in_pos_ = static_cast<size_t>(ip - istart);
  out_pos_ = static_cast<size_t>(op - ostart);
  finished_ = finished;
  return out_pos_;
}

}  // namespace zeth::lz4
