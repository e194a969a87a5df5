/*
 * Converts table metadata (id, partition specs, current spec and schema ids, clustering columns,
 * properties) to and from json::Value, and makes fresh table ids from the system clock. Writing
 * builds each object key by key. Reading goes through json::read_record with a field table per
 * record, and a visitor receives each field's position in that table, so the case numbers follow
 * those tables. Partition transform names are looked up by the numeric value of
 * PartitionTransform::Kind in both directions.
 */
#include "zeth/table/table_meta.h"

#include <chrono>

#include <fmt/format.h>

#include "zeth/json/record.h"
#include "zeth/types.h"

namespace zeth {

namespace {

// Position i names the transform kind whose value is i; writing indexes by kind and reading casts
// the index back, so this order must follow the enum.
constexpr std::string_view kTransformNames[] = {"identity", "year",   "month",   "day",
                                                "hour",     "bucket", "truncate"};

// Only these two kinds carry a number in t.arg.
bool has_arg(PartitionTransform::Kind k) {
  return k == PartitionTransform::Kind::Bucket || k == PartitionTransform::Kind::Truncate;
}

// UINT32_MAX is passed as read_unsigned's limit before the value is narrowed to 32 bits.
json::JResult<uint32_t> read_u32(const json::Value& v) {
  ZETH_JSON_ASSIGN_OR_RETURN(uint64_t n, json::read_unsigned(v, UINT32_MAX, "u32"));
  return static_cast<uint32_t>(n);
}

// Kinds without an argument become a bare string such as "day"; bucket with arg 16 becomes the
// one-key object {"bucket": 16}.
json::Value transform_to_json(const PartitionTransform& t) {
  std::string name(kTransformNames[static_cast<size_t>(t.kind)]);
  if (!has_arg(t.kind)) return json::Value::of_string(std::move(name));
  json::Value v = json::Value::empty_object();
  v.add(std::move(name), json::Value::of_uint(t.arg));
  return v;
}

// A bare name for a variant without payload, or an object with the variant
// name as its one key: the payload for bucket and truncate, null or {} for
// the others.
json::JResult<PartitionTransform> transform_from_json(const json::Value& v) {
  using Kind = json::Value::Kind;
  PartitionTransform t;
  if (v.kind == Kind::String) {
    ZETH_JSON_ASSIGN_OR_RETURN(size_t idx, json::read_variant_name(v, kTransformNames));
    t.kind = static_cast<PartitionTransform::Kind>(idx);
    // A bare "bucket" or "truncate" lacks its number and is refused.
    if (has_arg(t.kind)) return std::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
    return t;
  }
  if (v.kind != Kind::Object) return std::unexpected(json::invalid_type(v, "string or map"));
  if (v.object.size() != 1) return std::unexpected(json::invalid_value(v, "map with a single key"));
  const json::Member& m = v.object.front();
  // idx starts one past the last name to mean no match; any name in the table replaces it.
  size_t idx = std::size(kTransformNames);
  for (size_t i = 0; i < std::size(kTransformNames); ++i) {
    if (kTransformNames[i] == m.key) idx = i;
  }
  if (idx == std::size(kTransformNames)) return std::unexpected(json::unknown_variant(m.key, kTransformNames));
  t.kind = static_cast<PartitionTransform::Kind>(idx);
  if (has_arg(t.kind)) {
    // Null is refused here explicitly, before read_u32 sees it.
    if (m.value.is_null()) return std::unexpected(json::invalid_type(m.value, "newtype variant"));
    ZETH_JSON_ASSIGN_OR_RETURN(t.arg, read_u32(m.value));
    return t;
  }
  // A kind without an argument accepts null or {} as its payload and nothing else.
  bool empty_object = m.value.kind == Kind::Object && m.value.object.empty();
  if (!m.value.is_null() && !empty_object) return std::unexpected(json::invalid_type(m.value, "unit variant"));
  return t;
}

constexpr json::FieldSpec kPartitionFieldFields[] = {
    {"source_column", true}, {"transform", true}, {"field_id", true}};
constexpr json::FieldSpec kPartitionSpecFields[] = {{"spec_id", true}, {"fields", true}};
constexpr json::FieldSpec kTableMetaFields[] = {
    {"table_id", false},           {"partition_specs", false},    {"current_spec_id", false},
    {"current_schema_id", false},  {"clustering_columns", false}, {"properties", false},
};

json::JResult<PartitionField> partition_field_from_json(const json::Value& v) {
  PartitionField f;
  auto visit = [&](size_t field, const json::Value& x) -> json::JResult<void> {
    switch (field) {
      case 0: {
        ZETH_JSON_ASSIGN_OR_RETURN(f.source_column, json::read_string(x));
        return {};
      }
      case 1: {
        ZETH_JSON_ASSIGN_OR_RETURN(f.transform, transform_from_json(x));
        return {};
      }
      // Position 2, "field_id", is the only one left, so it is handled as the default.
      default: {
        ZETH_JSON_ASSIGN_OR_RETURN(f.field_id, read_u32(x));
        return {};
      }
    }
  };
  ZETH_JSON_TRY(json::read_record(v, "PartitionField", kPartitionFieldFields, visit));
  return f;
}

json::JResult<PartitionSpec> partition_spec_from_json(const json::Value& v) {
  PartitionSpec s;
  auto visit = [&](size_t field, const json::Value& x) -> json::JResult<void> {
    if (field == 0) {
      ZETH_JSON_ASSIGN_OR_RETURN(s.spec_id, read_u32(x));
      return {};
    }
    // Any position other than 0 is "fields"; clearing first leaves only this array's items.
    ZETH_JSON_ASSIGN_OR_RETURN(auto items, json::read_array(x));
    s.fields.clear();
    s.fields.reserve(items.size());
    for (const json::Value& item : items) {
      ZETH_JSON_ASSIGN_OR_RETURN(PartitionField f, partition_field_from_json(item));
      s.fields.push_back(std::move(f));
    }
    return {};
  };
  ZETH_JSON_TRY(json::read_record(v, "PartitionSpec", kPartitionSpecFields, visit));
  return s;
}

}  // namespace

// The id is "vorn-" followed by the nanoseconds since the epoch in decimal, padded with zeros to
// at least 16 digits. Seconds times 10^9 is computed in u128 so the product cannot overflow 64
// bits. For example, 1 s and 5 ns gives "vorn-0000001000000005"; a clock at or before the epoch
// gives sixteen zeros.
std::string new_table_id() {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  u128 nanos = 0;
  if (since_epoch.count() > 0) {
    auto secs = duration_cast<seconds>(since_epoch);
    auto sub = duration_cast<nanoseconds>(since_epoch - secs);
    nanos = static_cast<u128>(static_cast<uint64_t>(secs.count())) * 1'000'000'000u +
            static_cast<uint64_t>(sub.count());
  }
  return fmt::format("vorn-{:0>16}", u128_to_string(nanos));
}

// Only the id is filled in; every other member keeps its default.
TableMeta new_table_meta() {
  TableMeta m;
  m.table_id = new_table_id();
  return m;
}

// Every key is written every time, apart from current_schema_id, which is left out when it is
// unset.
json::Value table_meta_to_json(const TableMeta& meta) {
  json::Value v = json::Value::empty_object();
  v.add("table_id", json::Value::of_string(meta.table_id));
  json::Value specs = json::Value::empty_array();
  for (const PartitionSpec& s : meta.partition_specs) {
    json::Value fields = json::Value::empty_array();
    for (const PartitionField& f : s.fields) {
      json::Value fv = json::Value::empty_object();
      fv.add("source_column", json::Value::of_string(f.source_column));
      fv.add("transform", transform_to_json(f.transform));
      fv.add("field_id", json::Value::of_uint(f.field_id));
      fields.push(std::move(fv));
    }
    json::Value sv = json::Value::empty_object();
    sv.add("spec_id", json::Value::of_uint(s.spec_id));
    sv.add("fields", std::move(fields));
    specs.push(std::move(sv));
  }
  v.add("partition_specs", std::move(specs));
  v.add("current_spec_id", json::Value::of_uint(meta.current_spec_id));
  if (meta.current_schema_id) v.add("current_schema_id", json::Value::of_uint(*meta.current_schema_id));
  json::Value columns = json::Value::empty_array();
  for (const std::string& c : meta.clustering_columns) columns.push(json::Value::of_string(c));
  v.add("clustering_columns", std::move(columns));
  json::Value props = json::Value::empty_object();
  for (const auto& [key, value] : meta.properties) props.add(key, json::Value::of_string(value));
  v.add("properties", std::move(props));
  return v;
}

// Members absent from the JSON keep their defaults, and a null current_schema_id leaves it unset,
// so the form written above with that key omitted reads back the same.
json::JResult<TableMeta> table_meta_from_json(const json::Value& v) {
  TableMeta m;
  bool has_table_id = false;
  auto visit = [&](size_t field, const json::Value& x) -> json::JResult<void> {
    switch (field) {
      case 0: {
        ZETH_JSON_ASSIGN_OR_RETURN(m.table_id, json::read_string(x));
        has_table_id = true;
        return {};
      }
      case 1: {
        ZETH_JSON_ASSIGN_OR_RETURN(auto items, json::read_array(x));
        m.partition_specs.reserve(items.size());
        for (const json::Value& item : items) {
          ZETH_JSON_ASSIGN_OR_RETURN(PartitionSpec s, partition_spec_from_json(item));
          m.partition_specs.push_back(std::move(s));
        }
        return {};
      }
      case 2: {
        ZETH_JSON_ASSIGN_OR_RETURN(m.current_spec_id, read_u32(x));
        return {};
      }
      case 3: {
        if (x.is_null()) return {};
        ZETH_JSON_ASSIGN_OR_RETURN(m.current_schema_id, read_u32(x));
        return {};
      }
      case 4: {
        ZETH_JSON_ASSIGN_OR_RETURN(auto items, json::read_array(x));
        m.clustering_columns.reserve(items.size());
        for (const json::Value& item : items) {
          ZETH_JSON_ASSIGN_OR_RETURN(std::string c, json::read_string(item));
          m.clustering_columns.push_back(std::move(c));
        }
        return {};
      }
      // Position 5, "properties": each value must be a string and is stored under its key.
      default:
        return json::read_map(x, [&](const std::string& key, const json::Value& value) -> json::JResult<void> {
          ZETH_JSON_ASSIGN_OR_RETURN(m.properties[key], json::read_string(value));
          return {};
        });
    }
  };
  ZETH_JSON_TRY(json::read_record(v, "TableMeta", kTableMetaFields, visit, json::RecordForm::ObjectOnly));
  // JSON without a table_id gets a freshly generated id, so reading such JSON twice yields
  // different ids.
  if (!has_table_id) m.table_id = new_table_id();
  return m;
}

}  // namespace zeth
