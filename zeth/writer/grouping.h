// Cross-column groups: which string and binary columns are compressed
// together as one group block.
//
// A candidate is a Utf8, LargeUtf8, Binary or LargeBinary column that is not
// excluded, has rows and holds at most 32 MiB of values. Under Auto the
// candidates are keyed by (Arrow type, floor(log2(mean value bytes)), length
// class); a key list of two or more columns whose value bytes total 64 KiB to
// 128 MiB is tried on samples and kept when together it is more than 5 %
// smaller than apart. Under Explicit the named groups are taken as listed.
// A group block records at most 255 members, so longer lists are cut into
// runs of 255 (a final run of one column stays ungrouped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <arrow/type_fwd.h>

#include "zeth/writer/vorn_writer.h"
#include "zeth/writer/encoded_block.h"
#include "zeth/error.h"

namespace zeth::writer {

inline constexpr uint64_t kMaxCandidateValueBytes = uint64_t{32} << 20;
inline constexpr uint64_t kMinTrialValueBytes = uint64_t{64} << 10;
inline constexpr uint64_t kMaxTrialValueBytes = uint64_t{128} << 20;
inline constexpr int64_t kTrialSampleRows = 512;
inline constexpr size_t kLengthClassSampleRows = 32;
inline constexpr size_t kMaxGroupMembers = 255;

enum LengthClass : uint8_t { kShortAscii = 0, kLongAscii = 1, kOtherBytes = 2 };

struct Candidate {
  std::shared_ptr<arrow::DataType> type;
  size_t column_index = 0;
  uint64_t value_bytes = 0;  // bytes the column's rows span in its value buffer
  uint64_t rows = 0;
  double mean_bytes = 0;
  uint8_t length_class = kOtherBytes;
};

// Column indices of one group, in batch (Auto) or listed (Explicit) order.
using Group = std::vector<size_t>;

// Whether compressing `members` together pays; failures count as "no".
using GroupTrial = std::function<bool(const arrow::RecordBatch& batch, std::span<const size_t> members)>;

// grouping_excluded_columns plus the names of named_column_entries.
std::set<std::string> exclusion_set(const VornWriter& settings);

// The candidates in batch order.
std::vector<Candidate> collect_candidates(const arrow::RecordBatch& batch, const std::set<std::string>& excluded);

// Short ASCII, long ASCII (mean of the first 32 values at least 32 bytes) or
// other (any byte >= 0x80, and every Binary or LargeBinary column).
uint8_t length_class(const arrow::Array& array);

// floor(ln(max(mean, 1)) / ln 2) as i32, clamped; NaN gives 0.
int32_t length_exponent(double mean_bytes);

// Candidates sharing a key, each list in batch order; lists ordered by the
// batch position of their first column.
std::vector<std::vector<Candidate>> key_lists(std::span<const Candidate> candidates);

// `members` cut into consecutive runs of at most kMaxGroupMembers; runs of
// fewer than two columns are dropped.
std::vector<Group> split_oversized(const Group& members);

// The Explicit groups resolved against the candidates. A column of the batch
// listed twice (in one group or two) is refused, and so is a group whose
// columns differ in Arrow type; names that are no candidate are skipped.
Result<std::vector<Group>> explicit_groups(const arrow::RecordBatch& batch, std::span<const Candidate> candidates,
                                           const std::vector<std::vector<std::string>>& listed);

// The accepted groups in acceptance order.
Result<std::vector<Group>> find_groups(const arrow::RecordBatch& batch, const VornWriter& settings,
                                       const GroupTrial& trial);

// The group block and one footer entry per member: the first member's entry
// carries the payload, the others are shadow entries (empty payload) that
// share its offset and CRC. Also the members' descriptors, in group order.
struct CompressedGroup {
  std::vector<EncodedBlock> blocks;
  std::vector<ColumnDescriptor> descriptors;
};
Result<CompressedGroup> compress_group(const arrow::RecordBatch& batch, const Group& group, const VornWriter& settings);

// The trial on the first 512 rows of each member, with the speed profile:
// accepted when 0.95 x (sum of separate block sizes) > group block size.
bool sample_trial_accepts(const arrow::RecordBatch& batch, std::span<const size_t> members);

}  // namespace zeth::writer
