// .vorn files: each call maps the whole file, runs the buffer reader over
// the mapping and unmaps and closes the file before it returns. The decoded
// arrays own their memory, so nothing outlives the mapping.
#include "zeth/reader/mapped_file.h"

#include <arrow/api.h>
#include <fmt/format.h>

#include "zeth/arrow_error.h"
#include "zeth/atlas/atlas.h"
#include "zeth/guard.h"
#include "zeth/reader/file_mapping.h"
#include "zeth/reader/projection.h"
#include "zeth/reader/schema_difference.h"
#include "zeth/reader/vorn_reader.h"

namespace zeth {

namespace {

// A file read by its path names it in its errors (zeth::in_file), whatever
// was wrong with it, except for a name the caller asked for and the file
// lacks: that is about the request, and keeps the text the buffer reader
// gives it.
template <class T>
Result<T> about_file(Result<T> result, const std::string& path) {
  if (result || result.error().kind() == ErrorKind::FieldMissing) return result;
  return fail(in_file(result.error(), path));
}

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> decompress_mapped_file(const std::string& path,
                                                                   const Predicate& predicate,
                                                                   std::string_view column_name) {
  return about_file(guard([&]() -> Result<std::shared_ptr<arrow::RecordBatch>> {
                      ZETH_ASSIGN_OR_RETURN(auto file, reader::FileMapping::open(path));
                      return decompress_buffer(file.bytes(), predicate, column_name);
                    }),
                    path);
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_mapped_file_columns(const std::string& path,
                                                                           const Predicate& predicate,
                                                                           std::string_view column_name,
                                                                           std::span<const std::string> names) {
  return about_file(guard([&]() -> Result<std::shared_ptr<arrow::RecordBatch>> {
                      ZETH_ASSIGN_OR_RETURN(auto file, reader::FileMapping::open(path));
                      return decompress_buffer_columns(file.bytes(), predicate, column_name, names);
                    }),
                    path);
}

Result<std::shared_ptr<arrow::Schema>> read_file_schema(const std::string& path) {
  return about_file(guard([&]() -> Result<std::shared_ptr<arrow::Schema>> {
                      ZETH_ASSIGN_OR_RETURN(auto file, reader::FileMapping::open(path));
                      return read_buffer_schema(file.bytes());
                    }),
                    path);
}

namespace {

// The columns a batch reader takes from the file whose footer is `atlas`.
Result<reader::Projection> file_projection(const Atlas& atlas,
                                           const std::optional<std::vector<std::string>>& columns) {
  reader::Projection whole = reader::whole_buffer(atlas, kDefaultColumnName);
  if (!columns) return whole;
  return reader::project(whole, *columns, "the file");
}

// A file whose columns differ from the reader's schema: a schema mismatch,
// the kind of error a table gives for a stored file its schema cannot read.
CoreError mismatch(const std::string& difference) {
  return CoreError::schema_evolution(fmt::format("the file does not match the reader's schema: {}", difference));
}

// Over many files an error must say which file it came from: every error of
// a file, its columns' included, names it in one way (zeth::in_file).
template <class T>
Result<T> naming_file(Result<T> result, const std::string& path) {
  if (result) return result;
  return fail(in_file(result.error(), path));
}

}  // namespace

Result<FileBatchReader> FileBatchReader::open(std::vector<std::string> paths,
                                              std::optional<std::vector<std::string>> columns, Predicate predicate) {
  return guard([&]() -> Result<FileBatchReader> {
    ZETH_RETURN_IF(paths.empty(), CoreError::invalid_file("no files to iterate"));
    auto first = naming_file(guard([&]() -> Result<std::shared_ptr<arrow::Schema>> {
                               ZETH_ASSIGN_OR_RETURN(auto file, reader::FileMapping::open(paths.front()));
                               ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(file.bytes()));
                               ZETH_ASSIGN_OR_RETURN(const auto projection, file_projection(atlas, columns));
                               return projection.schema();
                             }),
                             paths.front());
    ZETH_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Schema> schema, std::move(first));
    FileBatchReader r;
    r.predicate_ = std::move(predicate);
    r.paths_ = std::move(paths);
    r.columns_ = std::move(columns);
    r.schema_ = std::move(schema);
    return r;
  });
}

std::optional<Result<std::shared_ptr<arrow::RecordBatch>>> FileBatchReader::next() {
  if (position_ >= paths_.size()) return std::nullopt;
  // Advance first: a file that fails is reported once and not read again.
  return read(position_++);
}

Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> FileBatchReader::take_rest() {
  std::vector<std::shared_ptr<arrow::RecordBatch>> out;
  out.reserve(remaining());
  for (size_t i = position_; i < paths_.size(); ++i) {
    ZETH_ASSIGN_OR_RETURN(auto batch, read(i));
    out.push_back(std::move(batch));
  }
  position_ = paths_.size();
  return out;
}

Result<std::shared_ptr<arrow::RecordBatch>> FileBatchReader::read(size_t index) const {
  const std::string& path = paths_[index];
  auto batch = guard([&]() -> Result<std::shared_ptr<arrow::RecordBatch>> {
    ZETH_ASSIGN_OR_RETURN(auto file, reader::FileMapping::open(path));
    ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(file.bytes()));
    ZETH_ASSIGN_OR_RETURN(const auto projection, file_projection(atlas, columns_));
    if (auto difference = reader::first_schema_difference(*schema_, *projection.schema())) {
      return fail(mismatch(*difference));
    }
    ZETH_ASSIGN_OR_RETURN(auto batch,
                          decompress_projection(file.bytes(), atlas, projection, predicate_, kDefaultColumnName));
    if (batch->num_rows() == 0 && !batch->schema()->Equals(*schema_, /*check_metadata=*/false)) {
      ZETH_ARROW_ASSIGN_OR_RETURN(batch, arrow::RecordBatch::MakeEmpty(schema_));
    }
    // A buffer without a column tree whose admitted blocks start with
    // another type than its first entry decodes as that type.
    if (auto difference = reader::first_schema_difference(*schema_, *batch->schema())) {
      return fail(mismatch(*difference));
    }
    return batch;
  });
  return naming_file(std::move(batch), path);
}

}  // namespace zeth
