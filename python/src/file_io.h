// Whole-file reads and writes for VornBuffer.load/save, read_vorn and
// write_vorn: open, transfer, close, all inside the call. Every error names
// the path it was given.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zeth/byte_cursor.h"
#include "zeth/error.h"

namespace daderuvevedu {

// Reads a regular file to its end; anything else (a FIFO, /dev/zero, a
// directory) is refused before a byte is read, as the mapped readers do.
std::expected<std::vector<uint8_t>, zeth::IoError> read_whole_file(const std::string& path);

// Replaces the file through a renamed temporary copy, so that readers that
// have the old file mapped keep it whole (zeth::write_file_atomically says
// which files are written in place instead), and removes the temporaries
// that killed saves of the same file left.
std::expected<void, zeth::IoError> write_whole_file(const std::string& path, zeth::Bytes bytes);

}  // namespace daderuvevedu
