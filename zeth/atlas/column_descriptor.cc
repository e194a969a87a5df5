// ColumnDescriptor JSON: {"name":..,"dtype_tag":..,"children":[..],"column_id":..[,"field_id":..]}
// written compact, keys in this order; read by the record rules of json/record.h.
#include <fmt/format.h>

#include "zeth/atlas/atlas.h"
#include "zeth/json/record.h"
#include "zeth/json/write.h"

namespace zeth {

namespace {

// Writes the descriptor and its children recursively, keys always in the same order. It returns
// false only when json::append_string rejects a name at any depth, which leaves `out` half
// written.
bool append_descriptor(std::string& out, const ColumnDescriptor& d) {
  out += "{\"name\":";
  if (!json::append_string(out, d.name)) return false;
  out += fmt::format(",\"dtype_tag\":{},\"children\":[", d.dtype_tag);
  for (size_t i = 0; i < d.children.size(); ++i) {
    if (i) out += ',';
    if (!append_descriptor(out, d.children[i])) return false;
  }
  out += fmt::format("],\"column_id\":{}", d.column_id);
  // An absent field_id writes no key at all. The reader accepts that because field_id is the one
  // optional field.
  if (d.field_id) out += fmt::format(",\"field_id\":{}", *d.field_id);
  out += '}';
  return true;
}

// Each entry's position is the field index that `visit` switches on (0 name through 4 field_id),
// so reordering this list breaks the reader.
constexpr json::FieldSpec kDescriptorFields[] = {
    {"name", true}, {"dtype_tag", true}, {"children", true}, {"column_id", true}, {"field_id", false},
};

}  // namespace

json::JResult<std::string> column_list_to_json(const std::vector<ColumnDescriptor>& columns) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    if (!append_descriptor(out, columns[i])) {
      // The only false comes from a name, so the partial text is dropped and only this message is
      // returned.
      return std::unexpected(std::string("column name is not valid UTF-8"));
    }
  }
  out += ']';
  return out;
}

json::JResult<ColumnDescriptor> column_descriptor_from_json(const json::Value& v) {
  ColumnDescriptor d;
  auto visit = [&](size_t field, const json::Value& x) -> json::JResult<void> {
    switch (field) {
      case 0: {
        ZETH_JSON_ASSIGN_OR_RETURN(d.name, json::read_string(x));
        return {};
      }
      case 1: {
        // Values above 255 are refused rather than truncated by the cast below.
        ZETH_JSON_ASSIGN_OR_RETURN(uint64_t tag, json::read_unsigned(x, UINT8_MAX, "u8"));
        d.dtype_tag = static_cast<uint8_t>(tag);
        return {};
      }
      case 2: {
        ZETH_JSON_ASSIGN_OR_RETURN(auto items, json::read_array(x));
        // Clearing first means a descriptor read from JSON has exactly the listed children.
        d.children.clear();
        d.children.reserve(items.size());
        for (const json::Value& item : items) {
          // Nested descriptors are read by recursion, and the first failing child fails the whole
          // descriptor.
          ZETH_JSON_ASSIGN_OR_RETURN(ColumnDescriptor child, column_descriptor_from_json(item));
          d.children.push_back(std::move(child));
        }
        return {};
      }
      case 3: {
        ZETH_JSON_ASSIGN_OR_RETURN(uint64_t id, json::read_unsigned(x, UINT16_MAX, "u16"));
        d.column_id = static_cast<uint16_t>(id);
        return {};
      }
      // Index 4, field_id. An explicit null reads the same as a missing key.
      default: {
        if (x.is_null()) {
          d.field_id.reset();
          return {};
        }
        ZETH_JSON_ASSIGN_OR_RETURN(uint64_t id, json::read_unsigned(x, UINT32_MAX, "u32"));
        d.field_id = static_cast<uint32_t>(id);
        return {};
      }
    }
  };
  ZETH_JSON_TRY(json::read_record(v, "ColumnDescriptor", kDescriptorFields, visit));
  return d;
}

json::JResult<std::vector<ColumnDescriptor>> column_list_from_json(std::string_view text) {
  // The text must be one top-level array, and any bad item fails the whole list, with no partial
  // result.
  ZETH_JSON_ASSIGN_OR_RETURN(json::Value root, json::parse(text));
  ZETH_JSON_ASSIGN_OR_RETURN(auto items, json::read_array(root));
  std::vector<ColumnDescriptor> out;
  out.reserve(items.size());
  for (const json::Value& item : items) {
    ZETH_JSON_ASSIGN_OR_RETURN(ColumnDescriptor d, column_descriptor_from_json(item));
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace zeth
