/*
 * Checks, from a data file's footer alone, that each Decode entry of a file plan finds its stored
 * column with an acceptable type, and lists the schema fields a footer holds. check_scannable
 * resolves a plan with the schema as both target and source and pins container types. It then
 * rejects duplicate column names before running check_stored_columns. stored_field_ids reuses that
 * plan but tests only whether each column is present.
 */
#include "zeth/table/stored_columns.h"

#include <memory>
#include <string>

#include <arrow/type.h>
#include <fmt/format.h>

#include "zeth/guard.h"
#include "zeth/reader/rebuild.h"
#include "zeth/table/scan_columns.h"

namespace zeth::table {

namespace {

// The type the reader gives stored column `physical`, or nullptr when it
// gives no such column.
std::shared_ptr<arrow::DataType> decoded_type(const FooterView& footer, const FilePlan& plan,
                                              std::string_view physical, std::string_view column_name) {
  const Atlas& atlas = footer.atlas();
  // Without a column tree the buffer is one column of the first block's type. That column is named
  // after the plan's only stored column when there is one, else after column_name. With physical
  // columns {"a","b"} and column_name "value", neither "a" nor "b" is found.
  if (atlas.schema.empty()) {
    // With no tree and no blocks, no column is stored.
    if (atlas.blocks.empty()) return nullptr;
    const auto& names = plan.file_physical_columns;
    const std::string_view read_as = names.size() == 1 ? std::string_view(names.front()) : column_name;
    return physical == read_as ? dtype_to_arrow(atlas.blocks.front().dtype_tag) : nullptr;
  }
  // With a tree only the first top-level column of the name is consulted, which is why
  // check_scannable runs check_unambiguous first.
  const ColumnDescriptor* d = footer.first_named(physical);
  return d == nullptr ? nullptr : reader::column_field(*d)->type();
}

// The entry's column as the table's one type of its container field
// (nested_type) requires it.
Status check_nested_type(const FooterView& footer, const Decode& d, HeldBy held_by) {
  if (d.nested_type == nullptr) return {};
  // A missing container column counts as a mismatch and is reported as "another kind".
  const auto stored = container_column_type(footer, d.physical, d.source_dtype);
  if (stored != nullptr && stored->Equals(*d.nested_type)) return {};
  return fail(other_container_type(d.physical, d.target, stored == nullptr ? "another kind" : stored->ToString(),
                                   *d.nested_type, held_by));
}

// The schema is both target and source, as for a file written under it.
Result<FilePlan> plan_as_stamped(const TableSchema& schema) { return resolve_file_plan(schema, &schema, {}, 0); }

}  // namespace

CoreError other_container_type(std::string_view physical, std::string_view target, std::string_view stored,
                               const arrow::DataType& table_type, HeldBy held_by) {
  // A schema without the field is what a caller can do about a file the
  // table already holds: with no container field to pin, every file scans.
  const std::string_view advice =
      held_by == HeldBy::Table ? "; a schema without the field lets every file scan" : "";
  return CoreError::schema_mismatch(fmt::format("stored column '{}' of field '{}' decodes as {}, not as the {} the "
                                                "table stores it as{}",
                                                physical, target, stored, table_type.ToString(), advice));
}

Status check_stored_columns(const FooterView& footer, const FilePlan& plan, std::string_view column_name,
                            uint64_t rows, HeldBy held_by) {
  return guard([&]() -> Status {
    // With no stored columns to read or no blocks, the file reads as no rows, so nothing is
    // checked.
    if (plan.file_physical_columns.empty() || footer.atlas().blocks.empty()) return {};
    for (const ColumnPlan& entry : plan.entries) {
      const auto* d = std::get_if<Decode>(&entry);
      if (d == nullptr) continue;
      const auto type = decoded_type(footer, plan, d->physical, column_name);
      ZETH_RETURN_IF(type == nullptr, missing_stored_column(d->physical, d->target));
      ZETH_TRY(check_decoded_type(*type, d->physical, d->target, d->source_dtype, TypeSource::Footer));
      // Container types are pinned only for files with rows, since an empty file's footer may
      // describe any children.
      if (rows > 0) ZETH_TRY(check_nested_type(footer, *d, held_by));
    }
    return {};
  });
}

Status check_unambiguous(const FooterView& footer, const FilePlan& plan) {
  for (const ColumnPlan& entry : plan.entries) {
    const auto* d = std::get_if<Decode>(&entry);
    if (d == nullptr) continue;
    // Counts every top-level column of the name, not only the first.
    const size_t count = footer.count_named(d->physical);
    ZETH_RETURN_IF(count > 1, CoreError::schema_mismatch(fmt::format(
                                  "stored column '{}' of field '{}' is ambiguous: the buffer holds {} top-level "
                                  "columns of that name",
                                  d->physical, d->target, count)));
  }
  return {};
}

Status check_scannable(const FooterView& footer, uint64_t rows, const TableSchema& schema,
                       const NestedTypeOf& nested_type_of) {
  return guard([&]() -> Status {
    ZETH_ASSIGN_OR_RETURN(FilePlan plan, plan_as_stamped(schema));
    // Pinning must come before both checks, because check_stored_columns reads each entry's
    // nested_type.
    pin_nested_types(plan, schema, nested_type_of);
    ZETH_TRY(check_unambiguous(footer, plan));
    return check_stored_columns(footer, plan, kScanColumnName, rows, HeldBy::Buffer);
  });
}

Result<std::vector<uint32_t>> stored_field_ids(const FooterView& footer, const TableSchema& schema) {
  return guard([&]() -> Result<std::vector<uint32_t>> {
    ZETH_ASSIGN_OR_RETURN(const FilePlan plan, plan_as_stamped(schema));
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
      const auto* d = std::get_if<Decode>(&plan.entries[i]);
      if (d != nullptr && decoded_type(footer, plan, d->physical, kScanColumnName) != nullptr) {
        // Entries are indexed alongside schema.fields, so the plan is taken to hold one entry per
        // field in field order; only presence is tested here, not type.
        ids.push_back(schema.fields[i].field_id);
      }
    }
    return ids;
  });
}

}  // namespace zeth::table
