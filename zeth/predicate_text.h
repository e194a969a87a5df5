// The debug form of a Predicate, as Python's repr of a predicate shows it:
//   GreaterThan { column: "age", value: 30 }
//   And(GreaterThan { column: "r", value: -1 }, LessThan { column: "r", value: 100000 })
#pragma once

#include <string>
#include <string_view>

#include "zeth/predicate.h"

namespace zeth {

std::string predicate_debug(const Predicate& p);

// `text` (UTF-8) between double quotes: backslash before '"' and '\\'; tab,
// carriage return, line feed and NUL as \t \r \n \0; any other non-printable
// character as \u{hex}; printable characters, non-ASCII letters included, as
// they are.
std::string debug_string(std::string_view text);

}  // namespace zeth
