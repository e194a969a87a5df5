// Arbitrary bytes as the contents of a log entry file: parse_log_entry
// returns an entry or an error, never crashes. An accepted entry writes back
// and reads back to the same entry, and its text is stable from then on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zeth/table/log_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entry = zeth::parse_log_entry({reinterpret_cast<const char*>(data), size});
  if (!entry) return 0;
  auto text = zeth::serialize_log_entry(*entry);
  if (!text) std::abort();
  auto again = zeth::parse_log_entry(*text);
  if (!again || !(*again == *entry)) std::abort();
  auto text_again = zeth::serialize_log_entry(*again);
  if (!text_again || *text_again != *text) std::abort();
  return 0;
}
