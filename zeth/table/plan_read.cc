#include "zeth/table/plan_read.h"

#include <algorithm>
#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>

#include "zeth/arrow_error.h"
#include "zeth/atlas/atlas.h"
#include "zeth/guard.h"
#include "zeth/reader/vorn_reader.h"
#include "zeth/table/buffer_rows.h"
#include "zeth/table/data_file.h"
#include "zeth/table/default_column.h"
#include "zeth/table/scan_columns.h"

namespace zeth::table {

namespace {

using BatchResult = Result<std::shared_ptr<arrow::RecordBatch>>;

struct Column {
  std::shared_ptr<arrow::Field> field;
  std::shared_ptr<arrow::Array> array;
};

Result<Column> decode_entry(const arrow::RecordBatch* decoded, const Decode& e) {
  ZETH_RETURN_IF(decoded == nullptr, CoreError::internal("plan has Decode but file_physical_columns is empty"));
  ZETH_ASSIGN_OR_RETURN(auto array, stored_column(*decoded, e.physical, e.target, e.source_dtype, e.target_dtype));
  auto field = arrow::field(e.target, array->type(), e.nullable);
  return Column{std::move(field), std::move(array)};
}

Result<Column> default_entry(const Default& e, int64_t rows) {
  ZETH_ASSIGN_OR_RETURN(auto array, default_column(e.default_value, e.dtype, rows, e.name));
  auto field = arrow::field(e.name, array->type(), e.nullable);
  return Column{std::move(field), std::move(array)};
}

BatchResult read_with_plan(Bytes buffer, const FilePlan& plan, uint64_t row_count, const Predicate& predicate,
                           std::string_view column_name) {
  std::shared_ptr<arrow::RecordBatch> decoded;
  int64_t rows = 0;
  if (!plan.file_physical_columns.empty()) {
    // The reader answers a name that matches no column with an empty batch;
    // a planned column that the file does not hold is an error instead.
    ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_atlas(buffer));
    if (!atlas.schema.empty()) {
      for (const ColumnPlan& entry : plan.entries) {
        const auto* d = std::get_if<Decode>(&entry);
        if (d == nullptr) continue;
        const bool held = std::any_of(atlas.schema.begin(), atlas.schema.end(),
                                      [&](const ColumnDescriptor& c) { return c.name == d->physical; });
        ZETH_RETURN_IF(!held, missing_stored_column(d->physical, d->target));
      }
    }
    const auto& names = plan.file_physical_columns;
    const std::string_view result_name = names.size() == 1 ? std::string_view(names.front()) : column_name;
    ZETH_ASSIGN_OR_RETURN(decoded, decompress_buffer_columns(buffer, predicate, result_name, names));
    rows = decoded->num_rows();
  } else {
    ZETH_RETURN_IF(row_count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()),
                   CoreError::invalid_file(fmt::format("row count {} does not fit a record batch", row_count)));
    rows = static_cast<int64_t>(row_count);
  }
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  fields.reserve(plan.entries.size());
  arrays.reserve(plan.entries.size());
  for (const ColumnPlan& entry : plan.entries) {
    Result<Column> column = std::holds_alternative<Decode>(entry)
                                ? decode_entry(decoded.get(), std::get<Decode>(entry))
                                : default_entry(std::get<Default>(entry), rows);
    if (!column) return fail(std::move(column).error());
    fields.push_back(std::move(column->field));
    arrays.push_back(std::move(column->array));
  }
  // A schema without fields gives a batch of no columns with the file's rows.
  auto batch = arrow::RecordBatch::Make(arrow::schema(std::move(fields)), rows, std::move(arrays));
  ZETH_ARROW_TRY(batch->Validate());
  return batch;
}

}  // namespace

BatchResult decompress_buffer_with_plan(Bytes buffer, const FilePlan& plan, uint64_t row_count,
                                        const Predicate& predicate, std::string_view column_name) {
  return guard([&] { return read_with_plan(buffer, plan, row_count, predicate, column_name); });
}

BatchResult decompress_file_bytes_with_plan(Bytes file, const FilePlan& plan, uint64_t row_count,
                                            const Predicate& predicate, std::string_view column_name) {
  return guard([&]() -> BatchResult {
    if (plan.file_physical_columns.empty()) {
      // Nothing is decoded, but the rows to fill are taken only when the
      // file's footer agrees with the log: a count read from the log alone
      // must not size the fill.
      ZETH_ASSIGN_OR_RETURN(const uint64_t held, buffer_row_count(file));
      ZETH_RETURN_IF(held != row_count,
                     CoreError::invalid_file(fmt::format("data file holds {} rows, its log entry says {}", held,
                                                         row_count)));
      return read_with_plan({}, plan, row_count, predicate, column_name);
    }
    return read_with_plan(file, plan, row_count, predicate, column_name);
  });
}

BatchResult decompress_mapped_file_with_plan(const std::string& root, std::string_view relative,
                                             const FilePlan& plan, uint64_t row_count, const Predicate& predicate,
                                             std::string_view column_name) {
  return guard([&]() -> BatchResult {
    ZETH_ASSIGN_OR_RETURN(auto mapping, map_data_file(root, relative));
    return decompress_file_bytes_with_plan(mapping.bytes(), plan, row_count, predicate, column_name);
  });
}

}  // namespace zeth::table
