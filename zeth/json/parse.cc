// JSON text to Value, on nlohmann's SAX parser: its lexer does the number
// and UTF-8 work, this handler builds the tree without collapsing repeated
// keys and enforces the nesting limit.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zeth/debug_text.h"
#include "zeth/json/value.h"
#include "zeth/json/write.h"

namespace zeth::json {

namespace {

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return add(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.boolean = b;
    return add(std::move(v));
  }
  bool number_integer(number_integer_t i) {
    Value v;
    if (i >= 0) {
      v.kind = Value::Kind::UInt;
      v.uint = static_cast<uint64_t>(i);
    } else {
      v.kind = Value::Kind::Int;
      v.sint = i;
    }
    return add(std::move(v));
  }
  bool number_unsigned(number_unsigned_t u) {
    Value v;
    v.kind = Value::Kind::UInt;
    v.uint = u;
    return add(std::move(v));
  }
  bool number_float(number_float_t f, const string_t&) {
    Value v;
    v.kind = Value::Kind::Float;
    v.real = f;
    return add(std::move(v));
  }
  bool string(string_t& s) {
    Value v;
    v.kind = Value::Kind::String;
    v.string = std::move(s);
    return add(std::move(v));
  }
  bool binary(binary_t&) {
    error_ = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  bool key(string_t& k) {
    pending_keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }
  Value take_root() { return std::move(root_); }

 private:
  bool open(Value::Kind kind) {
    if (stack_.size() >= max_depth_) {
      error_ = "recursion limit exceeded";
      return false;
    }
    Value v;
    v.kind = kind;
    stack_.push_back(std::move(v));
    pending_keys_.emplace_back();
    return true;
  }
  bool close() {
    Value done = std::move(stack_.back());
    stack_.pop_back();
    pending_keys_.pop_back();
    return add(std::move(done));
  }
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = stack_.back();
    if (parent.kind == Value::Kind::Array) {
      parent.array.push_back(std::move(v));
    } else {
      parent.object.push_back(Member{std::move(pending_keys_.back()), std::move(v)});
    }
    return true;
  }

  size_t max_depth_;
  std::vector<Value> stack_;
  std::vector<std::string> pending_keys_;
  Value root_;
  std::string error_;
};


// Line and column of byte `at`, both counted from 1 as nlohmann counts them.
std::string position_text(std::string_view text, size_t at) {
  const std::string_view before = text.substr(0, at);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t last_newline = before.rfind('\n');
  const size_t column = last_newline == std::string_view::npos ? at + 1 : at - last_newline;
  return fmt::format("line {}, column {}", line, column);
}

std::optional<uint32_t> hex4(std::string_view text, size_t at) {
  if (text.size() < at + 4) return std::nullopt;
  uint32_t unit = 0;
  for (char c : text.substr(at, 4)) {
    const int digit = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  return unit;
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::string float_text(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}

}  // namespace

JResult<Value> parse(std::string_view text, size_t max_depth) {
  // The SAX lexer skips a leading byte order mark; a document here is the
  // value and whitespace only.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte order mark before the value"));
  TreeBuilder builder(max_depth);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.error().empty() ? "invalid JSON" : builder.error());
  // nlohmann's lexer takes a NUL byte for the end of the input, as in a C
  // string, and stops there. No JSON text holds one (in a string it must be
  // escaped, and it is not whitespace); the parser has refused one inside
  // the value, so a NUL found now stands after the value.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(fmt::format(
        "[json.exception.parse_error.101] parse error at {}: syntax error while parsing value - unexpected "
        "control character U+0000 (NUL); expected end of input",
        position_text(text, nul)));
  }
  return builder.take_root();
}

bool is_unicode_text(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || c != '\\' || i + 1 >= text.size()) continue;
    ++i;  // the escaped character: a quote here does not end the string
    if (text[i] != 'u') continue;
    const std::optional<uint32_t> unit = hex4(text, i + 1);
    if (!unit) continue;  // a malformed escape is a syntax error, not an encoding one
    i += 4;
    if (is_low_surrogate(*unit)) return false;
    if (!is_high_surrogate(*unit)) continue;
    if (text.substr(i + 1, 2) != "\\u") return false;
    const std::optional<uint32_t> low = hex4(text, i + 3);
    if (!low || !is_low_surrogate(*low)) return false;
    i += 6;
  }
  return true;
}

std::string describe(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return fmt::format("boolean `{}`", v.boolean);
    case Value::Kind::UInt: return fmt::format("integer `{}`", v.uint);
    case Value::Kind::Int: return fmt::format("integer `{}`", v.sint);
    case Value::Kind::Float: return fmt::format("floating point `{}`", float_text(v.real));
    case Value::Kind::String: return "string " + debug_string(v.string);
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value(const Value& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

}  // namespace zeth::json
