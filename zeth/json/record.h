// Typed reading of JSON records: the rules every record of the footer and the
// transaction log follows.
//
//  * A record is an object (keys in any order, unknown keys skipped, a repeated
//    key is "duplicate field `k`") or the array of its field values in
//    declaration order.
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

JResult<void> read_record(const Value& v, std::string_view record_name,
                          std::span<const FieldSpec> fields, const FieldVisitor& visit);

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
