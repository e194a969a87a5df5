// Stand-ins for the calls of core_calls.cc, built while the core writer and
// readers are not part of the tree (python/CMakeLists.txt chooses): every
// encoding or decoding call answers Internal "not built yet", and the writer
// keeps only its settings, with an empty dictionary cache.
#include "python/src/core_calls.h"

namespace daderuvevedu::core {

namespace {

zeth::CoreError not_built() { return zeth::CoreError::internal("not built yet"); }

}  // namespace

struct Writer::Impl {};

Writer::Writer(const WriterSettings& settings) : settings_(settings), impl_(std::make_unique<Impl>()) {}
Writer::~Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;

Result<std::vector<uint8_t>> Writer::compress(const arrow::RecordBatch&) const { return zeth::fail(not_built()); }

void Writer::clear_cache() {}

size_t Writer::dict_count() const { return 0; }

Result<std::shared_ptr<arrow::RecordBatch>> decompress_bytes(zeth::Bytes, const zeth::Predicate&,
                                                             std::string_view) {
  return zeth::fail(not_built());
}

Result<std::shared_ptr<arrow::RecordBatch>> decompress_file(const std::string&, const zeth::Predicate&,
                                                            std::string_view,
                                                            const std::optional<std::vector<std::string>>&) {
  return zeth::fail(not_built());
}

Result<std::shared_ptr<arrow::Schema>> read_file_schema(const std::string&) { return zeth::fail(not_built()); }

struct FileReader::Impl {
  std::shared_ptr<arrow::Schema> schema;
};

FileReader::FileReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileReader::~FileReader() = default;
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;

Result<FileReader> FileReader::open(std::vector<std::string>, std::optional<std::vector<std::string>>,
                                    zeth::Predicate) {
  return zeth::fail(not_built());
}

std::optional<Result<std::shared_ptr<arrow::RecordBatch>>> FileReader::next() { return std::nullopt; }

const std::shared_ptr<arrow::Schema>& FileReader::schema() const { return impl_->schema; }

size_t FileReader::remaining() const { return 0; }

}  // namespace daderuvevedu::core
