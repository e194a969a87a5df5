/*
 * Reads typed records out of a parsed Value. read_record matches object keys to field specs, or
 * array slots to field positions, and hands each matched value to the caller's visitor in document
 * order. Only after that does it check for missing required fields. The smaller readers each check
 * one kind of Value and build their errors through invalid_type and invalid_value, so every
 * message keeps the same wording.
 */
#include "zeth/json/record.h"

#include <vector>

#include <fmt/format.h>

#include "zeth/debug_text.h"

namespace zeth::json {

// Fields are found by a linear search over their names. The first error from the visitor, or from
// a field check, ends the read.
JResult<void> read_record(const Value& v, std::string_view record_name,
                          std::span<const FieldSpec> fields, const FieldVisitor& visit, RecordForm form) {
  // seen[i] records whether field i has been given. It catches a repeated key and drives the final
  // check for missing fields.
  std::vector<bool> seen(fields.size(), false);
  if (v.kind == Value::Kind::Object) {
    for (const auto& [key, value] : v.object) {
      // fields.size() stands for "no such field" until a name matches.
      size_t idx = fields.size();
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == key) {
          idx = i;
          break;
        }
      }
      if (idx == fields.size()) continue;  // unknown keys are skipped
      // A repeated key is refused before its second value reaches the visitor.
      if (seen[idx]) return std::unexpected(fmt::format("duplicate field `{}`", key));
      seen[idx] = true;
      ZETH_JSON_TRY(visit(idx, value));
    }
  } else if (v.kind == Value::Kind::Array && form == RecordForm::ObjectOrArray) {
    // The positional form: field values in declaration order. Trailing
    // optional fields may be left out.
    size_t required = 0;
    // required ends up one past the last required field. For fields {a required, b optional, c
    // required, d optional} it is 3, so arrays of 3 or 4 elements pass. The optional b must still
    // be given, because it sits before c.
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required) required = i + 1;
    }
    if (v.array.size() < required) {
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                         v.array.size(), record_name, fields.size()));
    }
    if (v.array.size() > fields.size()) {
      return std::unexpected(fmt::format("invalid length {}, expected {} elements in sequence",
                                         v.array.size(), fields.size()));
    }
    for (size_t i = 0; i < v.array.size(); ++i) {
      seen[i] = true;
      ZETH_JSON_TRY(visit(i, v.array[i]));
    }
  } else {
    // This branch takes scalars, and also arrays when the form is ObjectOnly.
    return std::unexpected(invalid_type(v, fmt::format("struct {}", record_name)));
  }
  // The missing-field check runs only after every given value has been visited, so a bad value is
  // reported before a missing field.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) {
      return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
    }
  }
  return {};
}

// Each member goes to the visitor in order, including repeated keys, so what a repeat means is up
// to the caller.
JResult<void> read_map(const Value& v, const MemberVisitor& visit) {
  if (v.kind != Value::Kind::Object) return std::unexpected(invalid_type(v, "a map"));
  for (const auto& [key, value] : v.object) ZETH_JSON_TRY(visit(key, value));
  return {};
}

JResult<uint32_t> read_u32_key(std::string_view key) {
  auto refuse = [&] {
    return std::unexpected(fmt::format("invalid value: string {}, expected u32", debug_string(key)));
  };
  // UINT32_MAX has 10 digits, so longer keys are refused up front. A leading zero is refused
  // except in "0" itself.
  if (key.empty() || key.size() > 10 || (key.size() > 1 && key[0] == '0')) return refuse();
  // At most ten digits are read, at most 9999999999, which fits in uint64. The sum cannot wrap
  // before the range check.
  uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return refuse();
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return refuse();
  return static_cast<uint32_t>(n);
}

// For names {a, b} the list reads "`a`, `b`". With no names the list is empty.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string list;
  for (std::string_view n : names) {
    if (!list.empty()) list += ", ";
    list += fmt::format("`{}`", n);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

// The match is exact and case-sensitive. The first matching index wins if names repeats.
JResult<size_t> read_variant_name(const Value& v, std::span<const std::string_view> names,
                                  std::string_view expected) {
  if (v.kind != Value::Kind::String) return std::unexpected(invalid_type(v, expected));
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == v.string) return i;
  }
  return std::unexpected(unknown_variant(v.string, names));
}

// Every member is scanned, so a second tag is found wherever it stands. The returned view points
// into v and lives only as long as v.
JResult<std::string_view> read_tag(const Value& v, std::string_view tag_key, std::string_view expected) {
  if (v.kind != Value::Kind::Object) return std::unexpected(invalid_type(v, expected));
  const Value* tag = nullptr;
  for (const auto& [key, value] : v.object) {
    if (key != tag_key) continue;
    if (tag) return std::unexpected(fmt::format("duplicate field `{}`", tag_key));
    tag = &value;
  }
  if (!tag) return std::unexpected(fmt::format("missing field `{}`", tag_key));
  if (tag->kind != Value::Kind::String) return std::unexpected(invalid_type(*tag, "a string"));
  return std::string_view(tag->string);
}

// A negative integer is an invalid value rather than an invalid type. For example, -1 read as u8
// gives "invalid value: integer `-1`, expected u8".
JResult<uint64_t> read_unsigned(const Value& v, uint64_t max, std::string_view expected) {
  if (v.kind == Value::Kind::UInt) {
    if (v.uint > max) return std::unexpected(invalid_value(v, expected));
    return v.uint;
  }
  if (v.kind == Value::Kind::Int) return std::unexpected(invalid_value(v, expected));
  return std::unexpected(invalid_type(v, expected));
}

// A UInt above INT64_MAX is refused as an invalid value, since converting it would wrap.
JResult<int64_t> read_signed(const Value& v, std::string_view expected) {
  if (v.kind == Value::Kind::Int) return v.sint;
  if (v.kind == Value::Kind::UInt) {
    if (v.uint > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(invalid_value(v, expected));
    return static_cast<int64_t>(v.uint);
  }
  return std::unexpected(invalid_type(v, expected));
}

// Integers are accepted and converted. A uint64 above 2^53 may round to the nearest double.
JResult<double> read_float(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Float: return v.real;
    case Value::Kind::UInt: return static_cast<double>(v.uint);
    case Value::Kind::Int: return static_cast<double>(v.sint);
    default: return std::unexpected(invalid_type(v, "f64"));
  }
}

JResult<bool> read_bool(const Value& v) {
  if (v.kind == Value::Kind::Bool) return v.boolean;
  return std::unexpected(invalid_type(v, "a boolean"));
}

// The string is copied out, so the result outlives v.
JResult<std::string> read_string(const Value& v) {
  if (v.kind == Value::Kind::String) return v.string;
  return std::unexpected(invalid_type(v, "a string"));
}

// The span views v's own elements and lives only as long as v.
JResult<std::span<const Value>> read_array(const Value& v) {
  if (v.kind == Value::Kind::Array) return std::span<const Value>(v.array);
  return std::unexpected(invalid_type(v, "a sequence"));
}

}  // namespace zeth::json
