// JSON text to Value, on nlohmann's SAX parser: its lexer does the number
// and UTF-8 work, this handler builds the tree without collapsing repeated
// keys and enforces the nesting limit.
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zeth/debug_text.h"
#include "zeth/json/value.h"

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
  return builder.take_root();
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
