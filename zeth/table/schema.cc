/*
 * Converts table schemas and their fields to and from JSON, and looks fields up by id or name.
 * Writers emit keys in a fixed order and leave out absent optional ones. Readers pass each record
 * to json::read_record with a FieldSpec table. The positions in that table are the indices the
 * visit lambdas switch on, so a table and its switch must change together. Reading a TableSchema
 * parses each fields element with schema_field_from_json, which parses promoted_from in turn, and
 * the first error ends the whole read.
 */
#include "zeth/table/schema.h"

#include "zeth/json/record.h"
#include "zeth/table/log_text.h"

namespace zeth {

// Moves the new default into its own by-value copy of the field and returns that copy.
SchemaField with_default(SchemaField field, DefaultValue value) {
  field.default_value = std::move(value);
  return field;
}

// Linear scan in list order: with duplicate ids the earliest wins, an unknown id gives nullptr,
// and the pointer stays valid only while schema.fields is unchanged.
const SchemaField* field_by_id(const TableSchema& schema, uint32_t id) {
  for (const SchemaField& f : schema.fields) {
    if (f.field_id == id) return &f;
  }
  return nullptr;
}

// Exact, case-sensitive match, so "name" does not find "Name".
const SchemaField* field_by_name(const TableSchema& schema, std::string_view name) {
  for (const SchemaField& f : schema.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

json::Value schema_field_to_json(const SchemaField& field) {
  json::Value v = json::Value::empty_object();
  v.add("field_id", json::Value::of_uint(field.field_id));
  v.add("name", json::Value::of_string(field.name));
  v.add("dtype", json::Value::of_string(std::string(dtype_json_name(field.dtype))));
  v.add("nullable", json::Value::of_bool(field.nullable));
  if (field.default_value) v.add("default", default_to_json(*field.default_value));
  if (field.doc) v.add("doc", json::Value::of_string(*field.doc));
  if (field.promoted_from) {
    json::Value p = json::Value::empty_object();
    p.add("schema_id", json::Value::of_uint(field.promoted_from->schema_id));
    p.add("dtype", json::Value::of_string(std::string(dtype_json_name(field.promoted_from->dtype))));
    v.add("promoted_from", std::move(p));
  }
  return v;
}

json::Value table_schema_to_json(const TableSchema& schema) {
  json::Value v = json::Value::empty_object();
  v.add("schema_id", json::Value::of_uint(schema.schema_id));
  if (schema.parent_schema_id) v.add("parent_schema_id", json::Value::of_uint(*schema.parent_schema_id));
  json::Value fields = json::Value::empty_array();
  for (const SchemaField& f : schema.fields) fields.push(schema_field_to_json(f));
  v.add("fields", std::move(fields));
  if (schema.change_summary) v.add("change_summary", json::Value::of_string(*schema.change_summary));
  return v;
}

namespace {

// read_unsigned rejects anything above UINT32_MAX, so the narrowing cast cannot lose bits; the
// tests show negatives and fractions refused too.
json::JResult<uint32_t> read_u32(const json::Value& v) {
  ZETH_JSON_ASSIGN_OR_RETURN(uint64_t n, json::read_unsigned(v, UINT32_MAX, "u32"));
  return static_cast<uint32_t>(n);
}

// Spec order is index order: 0 is schema_id and 1 is dtype, both required, and it is also the
// array form's element order.
constexpr json::FieldSpec kPromotedFromFields[] = {{"schema_id", true}, {"dtype", true}};

json::JResult<PromotedFrom> promoted_from_from_json(const json::Value& v) {
  PromotedFrom p;
  auto visit = [&](size_t field, const json::Value& x) -> json::JResult<void> {
    if (field == 0) {
      ZETH_JSON_ASSIGN_OR_RETURN(p.schema_id, read_u32(x));
    } else {
      // buffered=true also accepts the dtype as its variant index, as one test does.
      ZETH_JSON_ASSIGN_OR_RETURN(p.dtype, deserialize_dtype(x, /*buffered=*/true));
    }
    return {};
  };
  ZETH_JSON_TRY(json::read_record(v, "PromotedFrom", kPromotedFromFields, visit));
  return p;
}

// Positions 0 to 6 are the case labels in schema_field_from_json; the four required keys make up
// the shortest accepted array.
constexpr json::FieldSpec kSchemaFieldFields[] = {
    {"field_id", true}, {"name", true},  {"dtype", true},          {"nullable", true},
    {"default", false}, {"doc", false},  {"promoted_from", false},
};

constexpr json::FieldSpec kTableSchemaFields[] = {
    {"schema_id", true}, {"parent_schema_id", false}, {"fields", true}, {"change_summary", false},
};

}  // namespace

json::JResult<SchemaField> schema_field_from_json(const json::Value& v) {
  SchemaField f;
  auto visit = [&](size_t field, const json::Value& x) -> json::JResult<void> {
    switch (field) {
      case 0: {
        ZETH_JSON_ASSIGN_OR_RETURN(f.field_id, read_u32(x));
        return {};
      }
      case 1: {
        ZETH_JSON_ASSIGN_OR_RETURN(f.name, json::read_string(x));
        // check_name's result becomes the visit result, so an invalid name fails the whole read.
        return check_name(f.name);
      }
      case 2: {
        ZETH_JSON_ASSIGN_OR_RETURN(f.dtype, deserialize_dtype(x, /*buffered=*/true));
        return {};
      }
      case 3: {
        ZETH_JSON_ASSIGN_OR_RETURN(f.nullable, json::read_bool(x));
        return {};
      }
      case 4: {
        // For each optional key, null means absent: the optional is emptied and nothing more is
        // parsed.
        f.default_value.reset();
        if (x.is_null()) return {};
        ZETH_JSON_ASSIGN_OR_RETURN(f.default_value, default_from_json(x));
        return {};
      }
      case 5: {
        f.doc.reset();
        if (x.is_null()) return {};
        ZETH_JSON_ASSIGN_OR_RETURN(f.doc, json::read_string(x));
        return {};
      }
      default: {
        f.promoted_from.reset();
        if (x.is_null()) return {};
        ZETH_JSON_ASSIGN_OR_RETURN(f.promoted_from, promoted_from_from_json(x));
        return {};
      }
    }
  };
  ZETH_JSON_TRY(json::read_record(v, "SchemaField", kSchemaFieldFields, visit));
  return f;
}

json::JResult<TableSchema> table_schema_from_json(const json::Value& v) {
  TableSchema s;
  auto visit = [&](size_t field, const json::Value& x) -> json::JResult<void> {
    switch (field) {
      case 0: {
        ZETH_JSON_ASSIGN_OR_RETURN(s.schema_id, read_u32(x));
        return {};
      }
      case 1: {
        s.parent_schema_id.reset();
        if (x.is_null()) return {};
        ZETH_JSON_ASSIGN_OR_RETURN(s.parent_schema_id, read_u32(x));
        return {};
      }
      case 2: {
        // A non-array value fails before the existing list is touched; elements are then parsed in
        // order, and the first bad one's error is returned.
        ZETH_JSON_ASSIGN_OR_RETURN(auto items, json::read_array(x));
        s.fields.clear();
        s.fields.reserve(items.size());
        for (const json::Value& item : items) {
          ZETH_JSON_ASSIGN_OR_RETURN(SchemaField f, schema_field_from_json(item));
          s.fields.push_back(std::move(f));
        }
        return {};
      }
      default: {
        s.change_summary.reset();
        if (x.is_null()) return {};
        ZETH_JSON_ASSIGN_OR_RETURN(s.change_summary, json::read_string(x));
        return {};
      }
    }
  };
  // ObjectOnly refuses the array form that SchemaField and PromotedFrom accept, so a sequence
  // gives an invalid-type error.
  ZETH_JSON_TRY(json::read_record(v, "TableSchema", kTableSchemaFields, visit, json::RecordForm::ObjectOnly));
  return s;
}

}  // namespace zeth
