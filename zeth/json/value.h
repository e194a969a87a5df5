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

  // Builders for the record writers. An integer is kept as UInt when it is
  // not negative, as the parser keeps it.
  static Value of_bool(bool b);
  static Value of_uint(uint64_t u);
  static Value of_int(int64_t i);
  static Value of_float(double d);
  static Value of_string(std::string s);
  static Value empty_array();
  static Value empty_object();

  // Appends a member to an object, or an element to an array; returns *this.
  Value& add(std::string key, Value v);
  Value& push(Value v);
};

struct Member {
  std::string key;
  Value value;
};

inline Value Value::of_bool(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.boolean = b;
  return v;
}
inline Value Value::of_uint(uint64_t u) {
  Value v;
  v.kind = Kind::UInt;
  v.uint = u;
  return v;
}
inline Value Value::of_int(int64_t i) {
  if (i >= 0) return of_uint(static_cast<uint64_t>(i));
  Value v;
  v.kind = Kind::Int;
  v.sint = i;
  return v;
}
inline Value Value::of_float(double d) {
  Value v;
  v.kind = Kind::Float;
  v.real = d;
  return v;
}
inline Value Value::of_string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.string = std::move(s);
  return v;
}
inline Value Value::empty_array() {
  Value v;
  v.kind = Kind::Array;
  return v;
}
inline Value Value::empty_object() {
  Value v;
  v.kind = Kind::Object;
  return v;
}
inline Value& Value::add(std::string key, Value v) {
  object.push_back(Member{std::move(key), std::move(v)});
  return *this;
}
inline Value& Value::push(Value v) {
  array.push_back(std::move(v));
  return *this;
}

// Parses all of `text` as one JSON value: only whitespace (space, tab, LF,
// CR) may stand before or after it, and a NUL byte is refused wherever it
// stands. Arrays and objects may nest at most max_depth levels.
JResult<Value> parse(std::string_view text, size_t max_depth = 128);

// Whether JSON text is Unicode throughout: its bytes are UTF-8, and every \u
// escape in a string names a character (a high surrogate only with a low one
// right after it). parse() refuses text that is not; this tells such text
// apart from other malformed JSON.
bool is_unicode_text(std::string_view text);

// What a value is, in the words of a type error: "integer `5`", "string \"a\"",
// "boolean `true`", "null", "sequence", "map", "floating point `1.5`".
std::string describe(const Value& v);

std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(const Value& v, std::string_view expected);

}  // namespace zeth::json
