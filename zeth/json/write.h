// Pieces of JSON output shared by the record writers.
#pragma once

#include <string>
#include <string_view>

namespace zeth::json {

// Appends `s` as a JSON string literal (quotes, \" \\ \b \f \n \r \t, other
// control characters as \u00XX). Returns false, appending nothing, when `s`
// is not valid UTF-8.
bool append_string(std::string& out, std::string_view s);

bool is_valid_utf8(std::string_view s);

}  // namespace zeth::json
