// A parsed JSON document that keeps what the record readers need to see:
// object keys in document order, repeated keys, and the kind of each number
// (non-negative integer, negative integer, float).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeth::json {

// Errors of the JSON layer are plain messages; callers wrap them in a
// CoreError with a prefix naming their step ("schema deserialize: {}").
template <class T>
using JResult = std::expected<T, std::string>;

struct Member;

struct Value {
  enum class Kind : uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t uint = 0;  // Kind::UInt: integers >= 0
  int64_t sint = 0;   // Kind::Int: integers < 0
  double real = 0;    // Kind::Float
  std::string string;
  std::vector<Value> array;
  std::vector<Member> object;  // in document order, repeats kept

  bool is_null() const { return kind == Kind::Null; }
};

struct Member {
  std::string key;
  Value value;
};

// Parses one JSON value; only whitespace (space, tab, LF, CR) may follow it.
// Arrays and objects may nest at most max_depth levels.
JResult<Value> parse(std::string_view text, size_t max_depth = 128);

// What a value is, in the words of a type error: "integer `5`", "string \"a\"",
// "boolean `true`", "null", "sequence", "map", "floating point `1.5`".
std::string describe(const Value& v);

std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);

}  // namespace zeth::json
