// The debug form of a Predicate, as Python's repr of a predicate shows it:
//   GreaterThan { column: "age", value: 30 }
//   And(GreaterThan { column: "r", value: -1 }, LessThan { column: "r", value: 100000 })
#pragma once

#include <string>
#include <string_view>

#include "zeth/debug_text.h"
#include "zeth/reader/predicate.h"

namespace zeth {

std::string predicate_debug(const Predicate& p);


}  // namespace zeth
