// Arbitrary bytes as a column name in a predicate's debug text: the escaper
// decodes UTF-8 by hand, so malformed and cut sequences must neither read
// past the end nor leave a raw control byte in the output.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zeth/reader/predicate_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = zeth::debug_string(text);
  if (out.size() < 2 || out.front() != '"' || out.back() != '"') std::abort();
  for (unsigned char c : out) {
    if (c < 0x20 || c == 0x7f) std::abort();
  }
  return 0;
}
