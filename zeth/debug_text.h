// The debug form of a text, as error debug forms, JSON type errors and
// predicate reprs show it.
#pragma once

#include <string>
#include <string_view>

namespace zeth {

// `text` (UTF-8) between double quotes: backslash before '"' and '\\'; tab,
// carriage return, line feed and NUL as \t \r \n \0; any other non-printable
// character as \u{hex}; printable characters, non-ASCII letters included, as
// they are; a byte that is not UTF-8 as U+FFFD.
std::string debug_string(std::string_view text);

}  // namespace zeth
