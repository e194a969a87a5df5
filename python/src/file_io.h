// Whole-file reads and writes for VornBuffer.load/save, read_vorn and
// write_vorn: open, transfer, close, all inside the call.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace daderuvevedu {

std::expected<std::vector<uint8_t>, zeth::IoError> read_whole_file(const std::string& path);

// Creates the file or truncates an existing one, then writes every byte. A
// failure part way leaves the file as the system left it.
std::expected<void, zeth::IoError> write_whole_file(const std::string& path, zeth::Bytes bytes);

}  // namespace daderuvevedu
