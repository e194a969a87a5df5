// The calls into the core writer and readers (core_calls.h): thin
// forwarding, so that the rest of the module never includes them.
#include "python/src/core_calls.h"

#include "zeth/reader/mapped_file.h"
#include "zeth/reader/vorn_reader.h"

namespace daderuvevedu::core {

// Holds the core writer so that only this file needs its header; Writer reaches it through impl_.
struct Writer::Impl {
  zeth::VornWriter writer;
};

Writer::Writer(const WriterSettings& settings) : settings_(settings), impl_(std::make_unique<Impl>()) {
  // A strategy of 0 keeps the default-constructed writer. Any other code replaces it with one
  // built for that strategy.
  if (settings.strategy != 0) impl_->writer = zeth::VornWriter::with_strategy(settings.strategy);
  impl_->writer.profile = settings.profile;
  impl_->writer.u64_only = settings.u64_only;
}
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

Result<std::vector<uint8_t>> Writer::compress(const arrow::RecordBatch& batch) const {
  return impl_->writer.compress(batch);
}

void Writer::clear_cache() { impl_->writer.clear_cache(); }

size_t Writer::dict_count() const { return impl_->writer.dict_count(); }

Result<std::shared_ptr<arrow::RecordBatch>> decompress_bytes(zeth::Bytes bytes, const zeth::Predicate& predicate,
                                                             std::string_view column_name) {
  return zeth::decompress_buffer(bytes, predicate, column_name);
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_file(const std::string& path,
                                                            const zeth::Predicate& predicate,
                                                            std::string_view column_name,
                                                            const std::optional<std::vector<std::string>>& columns) {
  if (!columns) return zeth::decompress_mapped_file(path, predicate, column_name);
  return zeth::decompress_mapped_file_columns(path, predicate, column_name, *columns);
}

Result<std::shared_ptr<arrow::Schema>> read_file_schema(const std::string& path) {
  return zeth::read_file_schema(path);
}

struct FileReader::Impl {
  zeth::FileBatchReader reader;
};

// Private, so open is the only way to build a FileReader.
FileReader::FileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileReader::~FileReader() = default;
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;

Result<FileReader> FileReader::open(std::vector<std::string> paths, std::optional<std::vector<std::string>> columns,
                                    zeth::Predicate predicate) {
  // Paths, columns and predicate are moved into the core reader, so the caller's values are not
  // used again here.
  auto reader = zeth::FileBatchReader::open(std::move(paths), std::move(columns), std::move(predicate));
  // The core error is moved out of the failed result and returned unchanged.
  if (!reader) return zeth::fail(std::move(reader).error());
  return FileReader(std::make_unique<Impl>(Impl{std::move(*reader)}));
}

std::optional<Result<std::shared_ptr<arrow::RecordBatch>>> FileReader::next() { return impl_->reader.next(); }

Result<std::vector<std::shared_ptr<arrow::RecordBatch>>> FileReader::take_rest() {
  return impl_->reader.take_rest();
}

void FileReader::put_back(size_t position) { impl_->reader.put_back(position); }

// Record this before take_rest; passing it to put_back rewinds to that point if the taken batches
// are not handed on.
size_t FileReader::position() const { return impl_->reader.position(); }

// The returned reference points into this reader's Impl, so it stays valid only as long as that
// Impl does.
const std::shared_ptr<arrow::Schema>& FileReader::schema() const { return impl_->reader.schema(); }

size_t FileReader::remaining() const { return impl_->reader.remaining(); }

}  // namespace daderuvevedu::core
