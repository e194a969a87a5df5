// DefaultValue: the literal that fills a column in files written before the
// column existed. In JSON it is the bare value without a tag.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zeth/json/value.h"

namespace zeth {

struct DefaultValue {
  // Variant order is the order the reader tries them in.
  enum class Kind : uint8_t { Bool, Int, UInt, Float, String };

  std::variant<bool, int64_t, uint64_t, double, std::string> value;

  static DefaultValue Bool(bool b) { return {b}; }
  static DefaultValue Int(int64_t i) { return {i}; }
  static DefaultValue UInt(uint64_t u) { return {u}; }
  static DefaultValue Float(double d) { return {d}; }
  static DefaultValue String(std::string s) { return {std::move(s)}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const DefaultValue&) const = default;
};

// The form shown in messages: Bool(true), Int(-3), UInt(7), Float(1.5),
// String("n/a").
std::string format_default(const DefaultValue& d);

// The bare JSON value; a Float that is NaN or infinite becomes null.
json::Value default_to_json(const DefaultValue& d);

// Tries Bool, Int, UInt, Float, String in that order. Null is not a value
// here: the enclosing field reads it as "no default".
json::JResult<DefaultValue> default_from_json(const json::Value& v);

}  // namespace zeth
