// .vorn files read through a read-only mapping that is unmapped and closed
// before each call (or step of FileBatchReader) returns.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/error.h"
#include "zeth/reader/predicate.h"

namespace zeth {

// decompress_buffer, decompress_buffer_columns and read_buffer_schema over a
// file's bytes. Their errors name the file (zeth::in_file): "invalid vorn
// file: {path}: bad magic: ...", "io error: {path}: ..."; only FieldMissing,
// for a name in `names` the file lacks, keeps the buffer reader's text.
Result<std::shared_ptr<arrow::RecordBatch>> decompress_mapped_file(const std::string& path,
                                                                   const Predicate& predicate,
                                                                   std::string_view column_name);
Result<std::shared_ptr<arrow::RecordBatch>> decompress_mapped_file_columns(const std::string& path,
                                                                           const Predicate& predicate,
                                                                           std::string_view column_name,
                                                                           std::span<const std::string> names);
Result<std::shared_ptr<arrow::Schema>> read_file_schema(const std::string& path);

// One record batch per file, in the order of the paths, every one of the
// reader's schema: the first file's columns as a whole read gives them
// (whole_buffer; a buffer without a column tree is one column "value" of its
// first entry's type), projected onto `columns`.
class FileBatchReader {
 public:
  // Reads the first file's footer only. InvalidFile "no files to iterate"
  // without paths; the first file's errors name it (zeth::in_file), a name
  // in `columns` that it lacks among them: FieldMissing "{path}: the file
  // has no column named '{}'".
  static Result<FileBatchReader> open(std::vector<std::string> paths,
                                      std::optional<std::vector<std::string>> columns, Predicate predicate);

  // nullopt once every file has been read; otherwise the next file's batch or
  // its error, which names the file (zeth::in_file). The position advances
  // before the file is read, so a failing file is not read again. A file
  // whose columns (after the projection) differ from the reader's schema
  // fails before anything of it is decoded: SchemaEvolution "{path}: the
  // file does not match the reader's schema: {}" with the first difference
  // (first_schema_difference), or the FieldMissing of open() for a name it
  // lacks. An empty answer of a buffer without a column tree (its
  // placeholder) comes as no rows of the reader's schema.
  std::optional<Result<std::shared_ptr<arrow::RecordBatch>>> next();

  // Every file not yet read, in path order, all or nothing: the first file
  // that fails gives its error (as next() gives it) and leaves the position
  // where it was, so that a retry reads every file again; otherwise every
  // file is taken. Nothing left gives no batches.
  Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> take_rest();

  // Undoes a take_rest() whose batches could not be handed on: the files
  // from `position` on are not read yet again. REQUIRES: `position` is the
  // position before that take_rest() (remaining() counted from it).
  void put_back(size_t position) { position_ = position; }
  size_t position() const { return position_; }

  const std::shared_ptr<arrow::Schema>& schema() const { return schema_; }
  size_t remaining() const { return paths_.size() - position_; }

 private:
  FileBatchReader() = default;

  // The batch of the file at `index`, as next() gives it.
  Result<std::shared_ptr<arrow::RecordBatch>> read(size_t index) const;

  Predicate predicate_;
  std::vector<std::string> paths_;
  std::optional<std::vector<std::string>> columns_;
  std::shared_ptr<arrow::Schema> schema_;
  size_t position_ = 0;
};

}  // namespace zeth
