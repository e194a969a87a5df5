// Typed reading of JSON records: the rules every record of the footer and the
// transaction log follows.
//
//  * A record is an object (keys in any order, unknown keys skipped, a repeated
//    key is "duplicate field `k`") or, where the record allows it, the array
//    of its field values in declaration order.
//  * Fields are converted in document order, so the first bad value reported
//    is the first in the text; after that, the first missing required field in
//    declaration order is "missing field `k`".
//  * An optional field given as null reads as absent (the visitor sees Null).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "zeth/error.h"
#include "zeth/json/value.h"

namespace zeth::json {

struct FieldSpec {
  std::string_view name;
  bool required;
};

using FieldVisitor = std::function<JResult<void>(size_t index, const Value& value)>;

// Whether a record also accepts the positional array form.
enum class RecordForm : uint8_t { ObjectOrArray, ObjectOnly };

JResult<void> read_record(const Value& v, std::string_view record_name,
                          std::span<const FieldSpec> fields, const FieldVisitor& visit,
                          RecordForm form = RecordForm::ObjectOrArray);

// The members of a JSON object in document order, for maps: the caller
// stores each one, so a repeated key keeps its last value. Not an object is
// an invalid type expecting "a map".
using MemberVisitor = std::function<JResult<void>(const std::string& key, const Value& value)>;
JResult<void> read_map(const Value& v, const MemberVisitor& visit);

// A map key holding a u32 in canonical decimal ("0", "7"; no sign, no
// leading zero, no space).
JResult<uint32_t> read_u32_key(std::string_view key);

// The index of a unit variant named by a JSON string, compared exactly.
// Another string is "unknown variant `x`, expected one of `a`, `b`"; another
// kind of value is an invalid type expecting `expected`.
JResult<size_t> read_variant_name(const Value& v, std::span<const std::string_view> names,
                                  std::string_view expected = "variant identifier");
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// The tag of an internally tagged record: the one member `tag_key` of the
// object, which must be a string. Not an object is an invalid type expecting
// `expected`; no tag is "missing field `type`", two are "duplicate field".
JResult<std::string_view> read_tag(const Value& v, std::string_view tag_key, std::string_view expected);

// Numbers with range checks; `expected` names the target type ("u8", "u32").
JResult<uint64_t> read_unsigned(const Value& v, uint64_t max, std::string_view expected);
JResult<int64_t> read_signed(const Value& v, std::string_view expected = "i64");
JResult<double> read_float(const Value& v);
JResult<bool> read_bool(const Value& v);
JResult<std::string> read_string(const Value& v);

// The elements of a JSON array, or an invalid-type error expecting a sequence.
JResult<std::span<const Value>> read_array(const Value& v);

}  // namespace zeth::json

#define ZETH_JSON_TRY(expr)                                  \
  do {                                                       \
    auto&& zeth_json_res_ = (expr);                          \
    if (!zeth_json_res_)                                     \
      return std::unexpected(std::move(zeth_json_res_).error()); \
  } while (0)

#define ZETH_JSON_ASSIGN_OR_RETURN(lhs, expr) \
  ZETH_ASSIGN_OR_RETURN_IMPL(ZETH_CONCAT(zeth_json_res_, __COUNTER__), lhs, expr)
