// Fuzz bytes become rows of a string column, compressed by the chooser under
// one back end and decoded by both decoders: every block must decode to the
// rows it was made from.
//
// Input: byte 0 the back-end codec (mod 4); byte 1 how many times the rows
// repeat (1 to 64, so that columns reach the dictionary, FSST and zstd
// dictionary paths); byte 2 bit 0 sorts the rows (front coding); then rows,
// each a length byte and that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <arrow/array.h>

#include "zeth/strings/string_decoder.h"
#include "zeth/strings/string_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeth::string_compressor;
  if (size < 3) return 0;
  const uint8_t codec = data[0] % 4;
  const size_t repeat = 1 + data[1] % 64;
  const bool sorted = (data[2] & 1) != 0;
  std::vector<std::string_view> once;
  for (size_t at = 3; at < size;) {
    const size_t len = std::min<size_t>(data[at], size - at - 1);
    once.emplace_back(reinterpret_cast<const char*>(data + at + 1), len);
    at += 1 + len;
  }
  std::vector<std::string_view> rows;
  for (size_t r = 0; r < repeat; ++r) rows.insert(rows.end(), once.begin(), once.end());
  if (sorted) std::sort(rows.begin(), rows.end());

  auto block = compress_strings(rows, codec);
  if (!block) std::abort();
  auto list = decompress(*block);
  if (!list || list->end != block->size() || list->rows.size() != rows.size()) std::abort();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (list->rows[i] != rows[i]) std::abort();
  }
  auto array = decompress_to_arrow(*block, zeth::DtypeTag::Utf8, 0, 0);
  if (!array || (*array)->length() != static_cast<int64_t>(rows.size())) std::abort();
  const auto& a = static_cast<const arrow::StringArray&>(**array);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (a.GetView(static_cast<int64_t>(i)) != rows[i]) std::abort();
  }
  return 0;
}
