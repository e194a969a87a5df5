// The checks run in this order, the first failure ending the call:
//   numbering, promotion records, unique field ids and names (each name
//   one the log can hold), literal defaults, each field against its parent
//   (with the null-tightening proof), then every live file planned onto the
//   new schema as the scan will plan it.
#include "zeth/table/evolution.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "zeth/atlas/atlas.h"
#include "zeth/guard.h"
#include "zeth/table/data_file.h"
#include "zeth/table/file_plan.h"
#include "zeth/table/footer_view.h"
#include "zeth/table/leftovers.h"
#include "zeth/table/literal_default.h"
#include "zeth/table/log_text.h"
#include "zeth/table/log_store.h"
#include "zeth/table/nested_types.h"
#include "zeth/table/replay.h"
#include "zeth/table/stored_columns.h"
#include "zeth/table/writer_lock.h"

namespace zeth::table {

namespace {

CoreError rejected(std::string text) { return CoreError::schema_evolution(std::move(text)); }

// An error that says how a file and a schema do not fit: its text alone
// says why the new schema cannot read the file.
bool is_misfit(const CoreError& e) {
  return e.kind() == ErrorKind::SchemaEvolution || e.kind() == ErrorKind::SchemaMismatch ||
         e.kind() == ErrorKind::FieldMissing;
}

Status number_schema(TableSchema& schema, const TableState& state, uint64_t next) {
  if (const auto last = state.last_schema_id()) {
    if (schema.schema_id <= *last) {
      if (*last == UINT32_MAX) {
        return fail(rejected(fmt::format("schema_id {} is the largest; no schema can follow it", *last)));
      }
      schema.schema_id = *last + 1;
    }
    if (!schema.parent_schema_id) schema.parent_schema_id = *last;
  } else if (next == 0) {
    schema.schema_id = 0;
    schema.parent_schema_id.reset();
  }
  return {};
}

// The parent the checks below compare with: declared, and the new schema has
// fields to check.
const TableSchema* checked_parent(const TableSchema& schema, const TableState& state) {
  if (!schema.parent_schema_id || schema.fields.empty()) return nullptr;
  return state.schema(*schema.parent_schema_id);
}

void record_promotions(TableSchema& schema, const TableSchema* parent) {
  if (parent == nullptr) return;
  for (auto& field : schema.fields) {
    const SchemaField* old = field_by_id(*parent, field.field_id);
    if (old != nullptr && old->dtype != field.dtype && is_permitted_promotion(old->dtype, field.dtype) &&
        !field.promoted_from) {
      field.promoted_from = PromotedFrom{parent->schema_id, old->dtype};
    }
  }
}

Status check_fields(const TableSchema& schema) {
  std::unordered_set<uint32_t> ids;
  std::unordered_set<std::string_view> names;
  for (const auto& field : schema.fields) {
    if (!ids.insert(field.field_id).second) {
      return fail(rejected(fmt::format("field_id {} appears more than once in new schema", field.field_id)));
    }
    // The log refuses such a name on reading; refuse it here, before writing.
    if (auto ok = check_name(field.name); !ok) {
      return fail(rejected(fmt::format("field_id {}: {}", field.field_id, ok.error())));
    }
    // Two fields of one name would both read the first stored column of it.
    if (!names.insert(field.name).second) {
      return fail(rejected(fmt::format("field name '{}' appears more than once in new schema", field.name)));
    }
  }
  for (const auto& field : schema.fields) {
    if (!field.default_value) continue;
    if (auto ok = check_literal_default(as_read_back(*field.default_value), field.dtype); !ok) {
      return fail(rejected(fmt::format("field_id {} ('{}'): {}", field.field_id, field.name, ok.error().detail())));
    }
  }
  return {};
}

// Which fields of the first schema the live files without a usable stamp
// store: each footer matched against that schema once, as the scan reads
// such a file (unstamped_source()), and read once per file.
class UnstampedFields {
 public:
  UnstampedFields(const VornTable& table, const TableSchema* first) : table_(table), first_(first) {}

  Result<bool> stores(const FileManifest& file, uint32_t field_id) {
    auto hit = ids_.find(file.path);
    if (hit == ids_.end()) {
      std::vector<uint32_t> ids;
      if (first_ != nullptr) {
        ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_data_file_footer(table_.root, file.path));
        for (const SchemaField& f : unstamped_source(*first_, footer_columns(FooterView(atlas))).fields) {
          ids.push_back(f.field_id);
        }
      }
      hit = ids_.emplace(file.path, std::move(ids)).first;
    }
    return std::find(hit->second.begin(), hit->second.end(), field_id) != hit->second.end();
  }

 private:
  const VornTable& table_;
  const TableSchema* first_;
  std::unordered_map<std::string, std::vector<uint32_t>> ids_;
};

// A file that does not store the field reads it as its default: a field
// without one would read as nulls.
Status filled_by_default(const SchemaField& field, const FileManifest& file) {
  if (field.default_value) return {};
  return fail(rejected(fmt::format("null-tightening proof failed: file '{}' was written before field_id {} ('{}') "
                                   "existed and the field has no non-null default to fill with",
                                   file.path, field.field_id, field.name)));
}

// The format stores no nulls, so a column a file stores holds none; what
// the proof needs is which fields a file stores. A stamped file's schema
// tells, and its manifest's statistics confirm it. A file without a usable
// stamp (appended before the first schema) is read through the first
// schema: its footer tells, a stored column having no nulls and a missing
// one being filled, like a field the file predates.
Status prove_no_nulls(const SchemaField& field, const TableState& state, UnstampedFields& unstamped) {
  for (const FileManifest* live : state.live_manifests()) {
    const FileManifest& file = *live;
    const TableSchema* stamped = state.stamped_schema(file);
    if (stamped == nullptr) {
      const Result<bool> stores = unstamped.stores(file, field.field_id);
      if (!stores) {
        // A file that cannot be read fails the call as the system's error
        // about it: the schema itself is not refused.
        if (stores.error().kind() == ErrorKind::Io) return fail(stores.error());
        return fail(rejected(fmt::format("null-tightening proof failed: file '{}' could not be read: {}", file.path,
                                         stores.error().to_string())));
      }
      if (!*stores) ZETH_TRY(filled_by_default(field, file));
      continue;
    }
    const SchemaField* stored = field_by_id(*stamped, field.field_id);
    if (stored == nullptr) {
      ZETH_TRY(filled_by_default(field, file));
      continue;
    }
    const ColumnStats* stats = nullptr;
    if (auto it = file.column_stats_by_field_id.find(field.field_id); it != file.column_stats_by_field_id.end()) {
      stats = &it->second;
    } else if (auto by_name = file.column_stats.find(stored->name); by_name != file.column_stats.end()) {
      stats = &by_name->second;
    }
    if (stats == nullptr) {
      // Appends under a schema record a null count for every stored field;
      // a file without one was appended by an earlier version and cannot be
      // given one in place.
      return fail(rejected(fmt::format("null-tightening proof failed: file '{}' has no column_stats for '{}' "
                                       "(field_id {}); keep the field nullable, or copy the table into a new one "
                                       "(declare the schema there with evolve_schema first, then append each batch "
                                       "of this table's scan), whose appends record null counts",
                                       file.path, stored->name, field.field_id)));
    }
    if (stats->null_count != 0) {
      return fail(rejected(fmt::format("null-tightening proof failed: file '{}' reports null_count={} for '{}' "
                                       "(field_id {}); tightening would drop or misread {} rows",
                                       file.path, stats->null_count, field.name, field.field_id,
                                       stats->null_count)));
    }
  }
  return {};
}

Status check_against_parent(const VornTable& table, const TableSchema& schema, const TableSchema* parent,
                            const TableState& state, EvolveOptions options) {
  if (parent == nullptr) return {};
  UnstampedFields unstamped(table, state.first_schema());
  for (const auto& field : schema.fields) {
    const SchemaField* old = field_by_id(*parent, field.field_id);
    if (old == nullptr) {
      if (field.nullable || field.default_value) continue;
      return fail(rejected(fmt::format("field_id {} ('{}'): new non-nullable field requires a literal default so "
                                       "pre-existing files can be read back",
                                       field.field_id, field.name)));
    }
    if (!is_permitted_promotion(old->dtype, field.dtype)) {
      return fail(rejected(fmt::format("field_id {} ('{}'): dtype change {} → {} is not a permitted promotion; "
                                       "narrowing and cross-family changes require a rewrite",
                                       field.field_id, field.name, format_dtype(old->dtype),
                                       format_dtype(field.dtype))));
    }
    if (!old->nullable || field.nullable) continue;
    if (!options.allow_null_tightening) {
      return fail(rejected(fmt::format("field_id {} ('{}'): nullable→non-nullable tightening requires "
                                       "evolve_schema_with_options with EvolveOptions.with_null_tightening() plus "
                                       "manifest-derived null_count proof",
                                       field.field_id, field.name)));
    }
    ZETH_TRY(prove_no_nulls(field, state, unstamped));
  }
  return {};
}

// The plan onto `schema` of a live file without a usable stamp, read
// through the first schema matched against its footer. When `schema` is to
// be the first, the file's stored columns are checked as the scan will
// check them as well, container fields included: files appended before any
// schema may give one field different types, and the first schema is the
// change that fixes how they read.
Result<FilePlan> plan_unstamped(const VornTable& table, const TableSchema& schema, const TableState& state,
                                const FileManifest& file, NestedTypeCache& nested_types) {
  const TableSchema* declared_first = state.first_schema();
  const TableSchema& first = declared_first != nullptr ? *declared_first : schema;
  ZETH_ASSIGN_OR_RETURN(const Atlas atlas, read_data_file_footer(table.root, file.path));
  const FooterView footer(atlas);
  const TableSchema source = unstamped_source(first, footer_columns(footer));
  ZETH_ASSIGN_OR_RETURN(FilePlan plan, resolve_file_plan(schema, &source, {}, file.row_count));
  if (declared_first == nullptr) {
    pin_nested_types(plan, schema,
                     [&](uint32_t id) { return nested_types.get(table.root, state, &schema, id); });
    ZETH_TRY(check_unambiguous(footer, plan));
    ZETH_TRY(check_stored_columns(footer, plan, kScanColumnName, file.row_count, HeldBy::Table));
  }
  return plan;
}

// Plans every live file onto the new schema as the scan will: files with a
// declared stamped schema once per schema, the others through the first
// schema matched against their footers (the new schema is the first when
// none was declared before).
Status check_live_files(const VornTable& table, const TableSchema& schema, const TableState& state) {
  std::unordered_set<uint32_t> planned;
  NestedTypeCache nested_types;  // one lookup per container field, whatever the number of files
  for (const FileManifest* live : state.live_manifests()) {
    const FileManifest& file = *live;
    const TableSchema* stamped = state.stamped_schema(file);
    Result<FilePlan> plan;
    if (stamped != nullptr) {
      if (!planned.insert(*file.schema_id).second) continue;
      plan = resolve_file_plan(schema, stamped, {}, file.row_count);
    } else {
      plan = plan_unstamped(table, schema, state, file, nested_types);
    }
    if (!plan) {
      const CoreError& e = plan.error();
      if (e.kind() == ErrorKind::Io) return fail(e);  // as in prove_no_nulls()
      return fail(rejected(fmt::format("file '{}' could not be read under the new schema: {}", file.path,
                                       is_misfit(e) ? e.detail() : e.to_string())));
    }
  }
  return {};
}

Result<uint64_t> evolve(const VornTable& table, TableSchema schema, EvolveOptions options,
                        const StopWaiting& stop) {
  // A schema change writes no data file: it needs no data directory.
  ZETH_ASSIGN_OR_RETURN(const WriterLock lock, WriterLock::acquire(table, DataDir::IfPresent, stop));
  ZETH_ASSIGN_OR_RETURN(const auto entries, read_log(table));
  ZETH_ASSIGN_OR_RETURN(const uint64_t version, next_version(entries));
  remove_leftovers(lock, entries);
  const TableState state = replay_all(entries);

  ZETH_TRY(number_schema(schema, state, version));
  const TableSchema* parent = checked_parent(schema, state);
  record_promotions(schema, parent);
  ZETH_TRY(check_fields(schema));
  ZETH_TRY(check_against_parent(table, schema, parent, state, options));
  ZETH_TRY(check_live_files(table, schema, state));

  TableMeta meta = state.meta ? *state.meta : new_table_meta();
  meta.current_schema_id = schema.schema_id;
  LogEntry entry;
  entry.version = version;
  entry.timestamp_ms = now_ms();
  entry.operation = LogOperation::SchemaChange;
  entry.actions.push_back(Action::Schema(std::move(schema)));
  entry.actions.push_back(Action::Metadata(std::move(meta)));
  ZETH_TRY(write_log_entry(lock, entry));
  return version;
}

}  // namespace

Result<uint64_t> evolve_schema_with_options(const VornTable& table, TableSchema schema, EvolveOptions options,
                                            const StopWaiting& stop) {
  return guard([&] { return evolve(table, std::move(schema), options, stop); });
}

Result<uint64_t> evolve_schema(const VornTable& table, TableSchema schema, const StopWaiting& stop) {
  return evolve_schema_with_options(table, std::move(schema), EvolveOptions{}, stop);
}

}  // namespace zeth::table
