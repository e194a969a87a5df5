// The table queries: each reads the log afresh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zeth/error.h"
#include "zeth/table/schema.h"
#include "zeth/table/table_dir.h"

namespace zeth::table {

// The live data files joined to the root, in the order they were added.
Result<std::vector<std::string>> live_files(const VornTable& table);

// The version of the last entry in file-name order (not the greatest), or
// none for an empty log. Reads the log without replaying it.
Result<std::optional<uint64_t>> current_version(const VornTable& table);

// The current schema when it is declared, or none.
Result<std::optional<TableSchema>> current_table_schema(const VornTable& table);

// Name to field_id over the current schema's fields; a later field of the
// same name wins. Empty without a current schema.
Result<std::map<std::string, uint32_t>> field_ids_for_current_schema(const VornTable& table);

}  // namespace zeth::table
