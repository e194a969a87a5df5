// The module's only calls into the core writer and readers. Everything else
// in the module talks to Python; these talk to zeth and never touch a Python
// object, so they may run the core's parallel loops freely.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/byte_cursor.h"
#include "zeth/writer/vorn_writer.h"
#include "zeth/error.h"
#include "zeth/reader/predicate.h"

namespace daderuvevedu::core {

using zeth::Result;

struct WriterSettings {
  uint16_t strategy = 0;  // 0 automatic, else a BlockStrategy code
  zeth::Profile profile = zeth::Profile::Speed;
  bool u64_only = false;
};

// A core VornWriter: fixed settings and the dictionary cache behind its mutex.
class Writer {
 public:
  explicit Writer(const WriterSettings& settings);
  ~Writer();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;

  zeth::Profile profile() const { return settings_.profile; }
  Result<std::vector<uint8_t>> compress(const arrow::RecordBatch& batch) const;
  void clear_cache();
  size_t dict_count() const;

 private:
  struct Impl;
  WriterSettings settings_;
  std::unique_ptr<Impl> impl_;
};

// decompress_buffer / decompress_buffer_columns over bytes read in place;
// the result owns its memory.
Result<std::shared_ptr<arrow::RecordBatch>> decompress_bytes(zeth::Bytes bytes, const zeth::Predicate& predicate,
                                                             std::string_view column_name);

// decompress_mapped_file (columns absent) or decompress_mapped_file_columns.
Result<std::shared_ptr<arrow::RecordBatch>> decompress_file(const std::string& path,
                                                            const zeth::Predicate& predicate,
                                                            std::string_view column_name,
                                                            const std::optional<std::vector<std::string>>& columns);

Result<std::shared_ptr<arrow::Schema>> read_file_schema(const std::string& path);

// A FileBatchReader: one record batch per file.
class FileReader {
 public:
  static Result<FileReader> open(std::vector<std::string> paths, std::optional<std::vector<std::string>> columns,
                                 zeth::Predicate predicate);
  ~FileReader();
  FileReader(FileReader&&) noexcept;
  FileReader& operator=(FileReader&&) noexcept;

  // nullopt once every file was taken; a failing file has been taken too.
  std::optional<Result<std::shared_ptr<arrow::RecordBatch>>> next();
  // Every file not yet taken, all or nothing (FileBatchReader::take_rest);
  // put_back(position) undoes a take_rest whose batches were not handed on.
  Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> take_rest();
  void put_back(size_t position);
  size_t position() const;
  const std::shared_ptr<arrow::Schema>& schema() const;
  size_t remaining() const;

 private:
  struct Impl;
  explicit FileReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace daderuvevedu::core
