// TableSchema and SchemaField: the logical schema of a versioned table,
// whose fields keep a stable field_id across renames and promotions.
// Stored only in the transaction log, as the body of a schema action.
//
// JSON (keys in this order; optional ones left out when absent):
//   TableSchema  {"schema_id", "parent_schema_id"?, "fields": [...], "change_summary"?}
//   SchemaField  {"field_id", "name", "dtype", "nullable", "default"?, "doc"?, "promoted_from"?}
//   PromotedFrom {"schema_id", "dtype"}
// dtype is the snake_case type name; default is the bare value (a NaN or
// infinite Float is written as null). On reading, null is "absent" for the
// optional keys; a SchemaField or PromotedFrom may also be the array of its
// values in this order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeth/dtype.h"
#include "zeth/json/value.h"
#include "zeth/table/default_value.h"

namespace zeth {

struct PromotedFrom {
  uint32_t schema_id = 0;  // the parent schema in which the field had its old type
  DtypeTag dtype = DtypeTag::UInt8;
  bool operator==(const PromotedFrom&) const = default;
};

struct SchemaField {
  uint32_t field_id = 0;
  std::string name{};
  DtypeTag dtype = DtypeTag::UInt8;
  bool nullable = false;
  std::optional<DefaultValue> default_value{};  // JSON key "default"
  std::optional<std::string> doc{};
  std::optional<PromotedFrom> promoted_from{};
  bool operator==(const SchemaField&) const = default;
};

struct TableSchema {
  uint32_t schema_id = 0;
  std::optional<uint32_t> parent_schema_id{};
  std::vector<SchemaField> fields{};
  std::optional<std::string> change_summary{};
  bool operator==(const TableSchema&) const = default;
};

// `field` with its default replaced by `value`.
SchemaField with_default(SchemaField field, DefaultValue value);

// The first field (in list order) with this id or this exact name.
const SchemaField* field_by_id(const TableSchema& schema, uint32_t id);
const SchemaField* field_by_name(const TableSchema& schema, std::string_view name);

json::Value schema_field_to_json(const SchemaField& field);
json::Value table_schema_to_json(const TableSchema& schema);

// Readers for the body of a log action: a TableSchema is always an object,
// a SchemaField an object or array, and a dtype may also be given as its
// variant index there.
json::JResult<SchemaField> schema_field_from_json(const json::Value& v);
json::JResult<TableSchema> table_schema_from_json(const json::Value& v);

}  // namespace zeth
