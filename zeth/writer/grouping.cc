/*
 * Picks which string and binary columns of a record batch are compressed together as one group
 * block. collect_candidates filters and measures the columns. key_lists buckets them by Arrow
 * type, power-of-two mean length and length class. find_groups then either tries each bucket with
 * a caller-supplied trial, in runs of at most kMaxGroupMembers, or, in Explicit mode, resolves the
 * configured names through explicit_groups and split_oversized. Nothing is kept between calls;
 * each result is built only from the batch and settings passed in.
 */
#include "zeth/writer/grouping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <fmt/format.h>

#include "zeth/arrow_type_name.h"

namespace zeth::writer {
namespace {

// Only these four offset-and-value layouts count; columns of any other type are never candidates.
bool is_string_or_binary(arrow::Type::type id) {
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::BINARY ||
         id == arrow::Type::LARGE_BINARY;
}

// Bytes spanned by the rows of a (possibly sliced) string or binary array.
uint64_t spanned_value_bytes(const arrow::Array& array) {
  // An empty array returns before value_offset(0) would be read.
  if (array.length() == 0) return 0;
  switch (array.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY: {
      const auto& a = static_cast<const arrow::BinaryArray&>(array);
      // Subtracting the first offset measures only this slice: rows "g" and "hi" sliced from
      // "abcdef", "g", "hi" span 3 bytes, not 9.
      return static_cast<uint64_t>(a.value_offset(a.length()) - a.value_offset(0));
    }
    default: {
      // From collect_candidates only LARGE_STRING and LARGE_BINARY reach this case, and both use
      // LargeBinaryArray's 64-bit offsets.
      const auto& a = static_cast<const arrow::LargeBinaryArray&>(array);
      return static_cast<uint64_t>(a.value_offset(a.length()) - a.value_offset(0));
    }
  }
}

template <class ArrayT>
uint8_t text_length_class(const ArrayT& a) {
  // Only the first 32 rows are sampled, so a non-ASCII value at row 33 leaves the column ASCII.
  const int64_t n = std::min<int64_t>(a.length(), kLengthClassSampleRows);
  if (n == 0) return kShortAscii;
  uint64_t total = 0;
  for (int64_t i = 0; i < n; ++i) {
    const std::string_view v = a.GetView(i);
    for (unsigned char c : v) {
      // One high byte in the sample decides the class at once, whatever the lengths.
      if (c >= 0x80) return kOtherBytes;
    }
    total += v.size();
  }
  // The bound is inclusive: one 32-byte value gives mean 32.0 and long ASCII, while "abc", "de"
  // gives 2.5 and short ASCII.
  return static_cast<double>(total) / static_cast<double>(n) >= 32.0 ? kLongAscii : kShortAscii;
}

struct GroupKey {
  arrow::Type::type type;
  int32_t exponent;
  uint8_t length_class;
  // The defaulted comparison orders keys field by field, which the std::map in key_lists relies
  // on.
  auto operator<=>(const GroupKey&) const = default;
};

}  // namespace

std::set<std::string> exclusion_set(const VornWriter& settings) {
  std::set<std::string> out(settings.grouping_excluded_columns.begin(), settings.grouping_excluded_columns.end());
  // named_column_entries is optional; when it is absent, only the explicit exclusions count.
  if (settings.named_column_entries) out.insert(settings.named_column_entries->begin(), settings.named_column_entries->end());
  return out;
}

uint8_t length_class(const arrow::Array& array) {
  switch (array.type_id()) {
    case arrow::Type::STRING: return text_length_class(static_cast<const arrow::StringArray&>(array));
    case arrow::Type::LARGE_STRING: return text_length_class(static_cast<const arrow::LargeStringArray&>(array));
    default: return kOtherBytes;
  }
}

int32_t length_exponent(double mean_bytes) {
  // Means under 1 are raised to 1 and so give exponent 0; for example, 1023.9 gives 9 and 1024
  // gives 10.
  const double e = std::floor(std::log(std::max(mean_bytes, 1.0)) / 0.6931471805599453);
  // A NaN mean stays NaN through max, log and floor and ends here as 0; an infinite mean is
  // clamped to the int32 maximum below.
  if (std::isnan(e)) return 0;
  if (e >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (e <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(e);
}

std::vector<Candidate> collect_candidates(const arrow::RecordBatch& batch, const std::set<std::string>& excluded) {
  std::vector<Candidate> out;
  for (int i = 0; i < batch.num_columns(); ++i) {
    const auto& array = *batch.column(i);
    if (!is_string_or_binary(array.type_id())) continue;
    // Exclusion goes by field name, so every column of an excluded name is dropped.
    if (excluded.contains(batch.schema()->field(i)->name())) continue;
    const uint64_t value_bytes = spanned_value_bytes(array);
    const auto rows = static_cast<uint64_t>(array.length());
    // The cap is inclusive, so exactly 32 MiB stays; the row check also keeps the mean's division
    // from dividing by zero.
    if (value_bytes > kMaxCandidateValueBytes || rows == 0) continue;
    out.push_back(Candidate{array.type(), static_cast<size_t>(i), value_bytes, rows,
                            static_cast<double>(value_bytes) / static_cast<double>(rows), length_class(array)});
  }
  return out;
}

std::vector<std::vector<Candidate>> key_lists(std::span<const Candidate> candidates) {
  std::map<GroupKey, size_t> slot;
  std::vector<std::vector<Candidate>> lists;
  for (const Candidate& c : candidates) {
    const GroupKey key{c.type->id(), length_exponent(c.mean_bytes), c.length_class};
    // A new key gets the next list index, so lists come out in the batch order of their first
    // columns, and each list keeps batch order.
    auto [it, inserted] = slot.try_emplace(key, lists.size());
    if (inserted) lists.emplace_back();
    lists[it->second].push_back(c);
  }
  return lists;
}

std::vector<Group> split_oversized(const Group& members) {
  std::vector<Group> out;
  // Example: 511 members give runs [0,255), [255,510) and [510,511); the last, of one column, is
  // dropped.
  for (size_t at = 0; at < members.size(); at += kMaxGroupMembers) {
    const size_t end = std::min(members.size(), at + kMaxGroupMembers);
    if (end - at >= 2) out.emplace_back(members.begin() + at, members.begin() + end);
  }
  return out;
}

Result<std::vector<Group>> explicit_groups(const arrow::RecordBatch& batch, std::span<const Candidate> candidates,
                                           const std::vector<std::vector<std::string>>& listed) {
  // A column of the batch may be named once; names of no column are skipped
  // below like every other name that is no candidate.
  std::set<std::string_view> columns;
  // The views point into the schema's field names, which outlive this call.
  for (const auto& field : batch.schema()->fields()) columns.insert(field->name());
  std::set<std::string_view> seen;
  for (const auto& group : listed) {
    for (const std::string& name : group) {
      // Duplicates are checked over all groups before anything is resolved, and against every
      // batch column. A repeated Int64 column is therefore refused even though it would be skipped
      // later, while a name of no column is never counted.
      if (columns.contains(name) && !seen.insert(name).second) {
        return fail(CoreError::internal(
            fmt::format("explicit cross-column groups name column '{}' more than once", name)));
      }
    }
  }
  std::map<std::string, size_t> by_name;  // a later column of the same name wins
  // Only candidates enter the map, so non-string and excluded columns drop out of the lookup
  // below.
  for (const Candidate& c : candidates) by_name[batch.schema()->field(static_cast<int>(c.column_index))->name()] = c.column_index;

  std::vector<Group> out;
  for (const auto& group : listed) {
    Group members;
    for (const std::string& name : group) {
      if (auto it = by_name.find(name); it != by_name.end()) members.push_back(it->second);
    }
    // A group left with fewer than two candidates is dropped without error, before its types are
    // compared.
    if (members.size() < 2) continue;
    // One group block decodes as one array type.
    const auto& first = *batch.column(static_cast<int>(members[0]))->type();
    for (size_t m : members) {
      const auto& type = *batch.column(static_cast<int>(m))->type();
      // Equals compares the full type, so Utf8 beside LargeUtf8 is refused just as Utf8 beside
      // Binary is.
      if (!type.Equals(first)) {
        return fail(CoreError::internal(fmt::format(
            "explicit cross-column group mixes types: column '{}' is {} but column '{}' is {}",
            batch.schema()->field(static_cast<int>(members[0]))->name(), arrow_type_name(first),
            batch.schema()->field(static_cast<int>(m))->name(), arrow_type_name(type))));
      }
    }
    // Types are checked across the whole group before it is cut into runs of at most 255.
    for (Group& g : split_oversized(members)) out.push_back(std::move(g));
  }
  return out;
}

Result<std::vector<Group>> find_groups(const arrow::RecordBatch& batch, const VornWriter& settings,
                                       const GroupTrial& trial) {
  using Mode = CrossColumnGrouping::Mode;
  const Mode mode = settings.cross_column_grouping.mode;
  // Disabled returns before any column is examined.
  if (mode == Mode::Disabled) return std::vector<Group>{};
  const auto candidates = collect_candidates(batch, exclusion_set(settings));
  if (mode == Mode::Explicit) {
    // The names are checked even when too few candidates exist to group.
    return explicit_groups(batch, candidates, settings.cross_column_grouping.groups);
  }
  std::vector<Group> accepted;
  // Auto mode needs at least two candidates to form any run.
  if (candidates.size() < 2) return accepted;
  for (const auto& list : key_lists(candidates)) {
    // Runs of at most 255 columns, each tried on its own.
    for (size_t at = 0; at < list.size(); at += kMaxGroupMembers) {
      const size_t end = std::min(list.size(), at + kMaxGroupMembers);
      // A trailing run of one column is skipped without a trial.
      if (end - at < 2) continue;
      Group run;
      uint64_t total = 0;
      for (size_t i = at; i < end; ++i) {
        run.push_back(list[i].column_index);
        total += list[i].value_bytes;
      }
      // Each run is judged by its own total, with inclusive bounds, so exactly 64 KiB is tried
      // while 32768 + 32767 bytes is not. For example, 300 columns of 300 bytes split into 255 ×
      // 300 = 76500 bytes, which is tried, and 45 × 300 = 13500, which is skipped.
      if (total < kMinTrialValueBytes || total > kMaxTrialValueBytes) continue;
      // A refused run stays ungrouped; accepted runs keep key-list order.
      if (trial(batch, run)) accepted.push_back(std::move(run));
    }
  }
  return accepted;
}

}  // namespace zeth::writer
