// Arbitrary bytes as the contents of a log entry file: parse_log_entry
// returns an entry or an error, never crashes. The whole input is the one
// value: an input holding a NUL byte is refused, whatever follows it, and an
// accepted entry stays accepted with whitespace after it and is refused with
// anything else after it. An accepted entry writes back and reads back to
// the same entry, and its text is stable from then on.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zeth/table/log_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto entry = zeth::parse_log_entry(input);
  if (!entry) return 0;
  // No JSON text holds a raw NUL: in a string it must be escaped, and it is
  // not whitespace.
  if (input.find('\0') != std::string_view::npos) std::abort();
  const std::string text_in(input);
  // Accepted, not compared: a metadata action without a table id gets a
  // fresh one at every read.
  if (!zeth::parse_log_entry(text_in + " \t\r\n")) std::abort();
  using namespace std::string_literals;
  for (const std::string& tail : {"\0"s, "\0 this is not JSON {{{"s, " \0"s, "x"s, "{}"s}) {
    if (zeth::parse_log_entry(text_in + tail)) std::abort();
  }

  auto text = zeth::serialize_log_entry(*entry);
  if (!text) std::abort();
  auto again = zeth::parse_log_entry(*text);
  if (!again || !(*again == *entry)) std::abort();
  auto text_again = zeth::serialize_log_entry(*again);
  if (!text_again || *text_again != *text) std::abort();
  return 0;
}
