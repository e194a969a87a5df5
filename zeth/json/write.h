// Pieces of JSON output shared by the record writers.
#pragma once

#include <string>
#include <string_view>

#include "zeth/json/value.h"

namespace zeth::json {

// Appends `s` as a JSON string literal (quotes, \" \\ \b \f \n \r \t, other
// control characters as \u00XX). Returns false, appending nothing, when `s`
// is not valid UTF-8.
bool append_string(std::string& out, std::string_view s);

bool is_valid_utf8(std::string_view s);

// The shortest decimal text that reads back to `d`, always with a fraction
// or an exponent ("2.0", "1.5", "1e+300"); "NaN", "inf" or "-inf" for the
// values JSON cannot hold (the caller decides what to write for those).
std::string format_float(double d);

// `v` as pretty JSON: every member or element on a line of its own, two
// spaces of indentation per level, ": " after a key, an empty array or
// object as [] or {}, no newline at the end. Object members keep their
// order. Fails when a string is not valid UTF-8 or a float is not finite.
JResult<std::string> write_pretty(const Value& v);

}  // namespace zeth::json
