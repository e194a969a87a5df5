/*
 * Writes a Value tree as indented JSON text. write_pretty calls write_value, which recurses
 * through arrays and objects with two spaces per level. Strings and keys pass through
 * append_string, which checks UTF-8 and escapes them. Floats must be finite, and format_float
 * keeps them looking like floats.
 */
#include "zeth/json/write.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace zeth::json {

// Each multi-byte sequence is decoded from its lead byte and then checked for an overlong form, a
// surrogate, and the Unicode range.
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // The lead-byte patterns are 110xxxxx for 2 bytes, 1110xxxx for 3 and 11110xxx for 4. The low
    // bits start the code point.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A continuation byte (10xxxxxx) or a byte from 0xF8 up cannot begin a sequence.
      return false;
    }
    // A sequence cut off by the end of the text is refused.
    if (len > n - i) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += len;
  }
  return true;
}

// Validation runs before anything is appended, so on failure out is left untouched.
bool append_string(std::string& out, std::string_view s) {
  if (!is_valid_utf8(s)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return true;
}

// A whole number such as 3.0 formats as "3" and gets ".0" added. A form with a decimal point or an
// exponent is left alone.
std::string format_float(double d) {
  // NaN and infinity come out as words that are not JSON. write_value refuses non-finite floats
  // before it calls this.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

namespace {

// indent is the nesting level, and newline writes two spaces per level. An empty array or object
// comes out as [] or {} with no line break.
JResult<void> write_value(std::string& out, const Value& v, size_t indent) {
  auto newline = [&](size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
  };
  switch (v.kind) {
    case Value::Kind::Null: out += "null"; return {};
    case Value::Kind::Bool: out += v.boolean ? "true" : "false"; return {};
    case Value::Kind::UInt: out += fmt::format("{}", v.uint); return {};
    case Value::Kind::Int: out += fmt::format("{}", v.sint); return {};
    case Value::Kind::Float:
      if (!std::isfinite(v.real)) return std::unexpected(std::string("float is not finite"));
      out += format_float(v.real);
      return {};
    case Value::Kind::String:
      if (!append_string(out, v.string)) return std::unexpected(std::string("text is not valid UTF-8"));
      return {};
    case Value::Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += ',';
        newline(indent + 1);
        // A nested error returns at once and leaves out partly written. write_pretty then discards
        // out.
        if (auto r = write_value(out, v.array[i], indent + 1); !r) return r;
      }
      if (!v.array.empty()) newline(indent);
      out += ']';
      return {};
    case Value::Kind::Object:
      out += '{';
      for (size_t i = 0; i < v.object.size(); ++i) {
        if (i) out += ',';
        newline(indent + 1);
        if (!append_string(out, v.object[i].key)) return std::unexpected(std::string("text is not valid UTF-8"));
        out += ": ";
        if (auto r = write_value(out, v.object[i].value, indent + 1); !r) return r;
      }
      if (!v.object.empty()) newline(indent);
      out += '}';
      return {};
  }
  return {};
}

}  // namespace

// Writing starts at level 0. The result is either the whole text or the first error met.
JResult<std::string> write_pretty(const Value& v) {
  std::string out;
  if (auto r = write_value(out, v, 0); !r) return std::unexpected(std::move(r).error());
  return out;
}

}  // namespace zeth::json
