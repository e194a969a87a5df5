/*
 * Tests the grouping stages one at a time: the length exponent and length class, which columns
 * become candidates and how they are measured, how candidates split into key lists, the byte
 * window and 255-column runs of Auto mode, and name resolution and its errors in Explicit mode.
 * sized_column builds columns of exact byte totals without writing out every byte. RecordingTrial
 * replaces the compression trial with a fixed answer and a log of the runs find_groups asks about.
 */
#include "zeth/writer/grouping.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zeth/writer/writer_test_util.h"

namespace zeth::writer {
namespace {

using testing::arr;
using testing::batch_of;

// A Utf8 (or other string type) column of `total` value bytes in `rows`
// rows of equal length, the last row taking the remainder. Only the first
// rows hold real text ('a'); the rest of the buffer is never read here.
std::shared_ptr<arrow::Array> sized_column(uint64_t total, int64_t rows,
                                           std::shared_ptr<arrow::DataType> type = arrow::utf8()) {
  // Example: 32768 bytes in 20 rows gives rows of 1638 bytes, and the last row takes 32768 − 19 ×
  // 1638 = 1646.
  const uint64_t row_len = total / static_cast<uint64_t>(rows);
  // Offsets are int32, so `total` has to fit in int32; the 32 MiB cases here do.
  auto offsets = *arrow::AllocateBuffer((rows + 1) * sizeof(int32_t));
  auto* o = reinterpret_cast<int32_t*>(offsets->mutable_data());
  for (int64_t r = 0; r < rows; ++r) o[r] = static_cast<int32_t>(r * row_len);
  o[rows] = static_cast<int32_t>(total);
  auto values = *arrow::AllocateBuffer(static_cast<int64_t>(total));
  // Filling 64 rows plus a margin covers the 32 rows that length_class samples, so these columns
  // read as ASCII with a mean of about `row_len`.
  std::memset(values->mutable_data(), 'a', std::min<uint64_t>(total, 64 * row_len + 64));
  // There is no validity buffer and the null count is 0, so every row is non-null.
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), rows,
                                                 {nullptr, std::move(offsets), std::move(values)}, 0));
}

// A trial that accepts everything and remembers what it was asked.
struct RecordingTrial {
  std::vector<Group> asked;
  bool answer = true;
  GroupTrial fn() {
    // The lambda holds `this`, so the RecordingTrial must outlive the GroupTrial and must not be
    // moved.
    return [this](const arrow::RecordBatch&, std::span<const size_t> members) {
      // Every call is logged, whatever the answer, so asked.size() counts the tries.
      asked.emplace_back(members.begin(), members.end());
      return answer;
    };
  }
};

TEST(Grouping, LengthExponent) {
  // The steps from 1.99 to 2.0 and from 1023.9 to 1024.0 pin the floor; NaN gives 0 and infinity
  // clamps to the int32 maximum.
  const std::pair<double, int32_t> cases[] = {
      {0.0, 0}, {0.5, 0}, {1.0, 0}, {1.99, 0}, {2.0, 1}, {3.0, 1}, {4.0, 2}, {1023.9, 9}, {1024.0, 10},
      {std::nan(""), 0}, {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
  };
  for (auto [mean, exponent] : cases) EXPECT_EQ(length_exponent(mean), exponent) << mean;
}

TEST(Grouping, LengthClassLooksAtTheFirst32Values) {
  const std::string long_text(40, 'x');
  std::string late_non_ascii = "[";
  // Thirty-two "ab" values fill the sample, so the é after them is the 33rd value and is never
  // seen.
  for (int i = 0; i < 32; ++i) late_non_ascii += "\"ab\", ";
  late_non_ascii += "\"\u00e9\"]";
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> array;
    uint8_t klass;
  };
  // Exactly 32 bytes of mean already counts as long. é is two bytes in UTF-8, both >= 0x80. Binary
  // types are other-bytes without their bytes being read, even when they are plain ASCII.
  const Case cases[] = {
      {"short ascii", arr(arrow::utf8(), R"(["abc", "de"])"), kShortAscii},
      {"long ascii", arr(arrow::utf8(), "[\"" + long_text + "\", \"" + long_text + "\"]"), kLongAscii},
      {"mean exactly 32", arr(arrow::utf8(), "[\"" + std::string(32, 'y') + "\"]"), kLongAscii},
      {"large utf8 long", arr(arrow::large_utf8(), "[\"" + long_text + "\"]"), kLongAscii},
      {"one non-ascii letter", arr(arrow::utf8(), R"(["abc", "caf\u00e9"])"), kOtherBytes},
      {"non-ascii after the first 32 values", arr(arrow::utf8(), late_non_ascii), kShortAscii},
      {"binary", arr(arrow::binary(), R"(["abc"])"), kOtherBytes},
      {"large binary", arr(arrow::large_binary(), R"(["abc"])"), kOtherBytes},
  };
  for (const Case& c : cases) EXPECT_EQ(length_class(*c.array), c.klass) << c.name;
}

TEST(Grouping, Candidates) {
  VornWriter settings;
  settings.grouping_excluded_columns = {"ex"};
  // Setting named_column_entries adds its names to the exclusions.
  settings.named_column_entries = std::vector<std::string>{"named"};
  auto s = arr(arrow::utf8(), R"(["abc", "de"])");
  // Slice(1, 2) keeps "g" and "hi", 3 bytes, although the value buffer also holds "abcdef".
  auto batch = batch_of({{"i", arr(arrow::int64(), "[1, 2]")},
                         {"s", s},
                         {"ex", s},
                         {"named", s},
                         {"b", arr(arrow::binary(), R"(["x", "yz"])")},
                         {"ls", arr(arrow::large_utf8(), R"(["abcd", ""])")},
                         {"sliced", arr(arrow::utf8(), R"(["abcdef", "g", "hi"])")->Slice(1, 2)},
                         {"lb", arr(arrow::large_binary(), R"(["q", "r"])")}});
  auto c = collect_candidates(*batch, exclusion_set(settings));
  ASSERT_EQ(c.size(), 5u);
  // Int64 i and the excluded ex and named drop out; s, b, ls, sliced and lb stay, in batch order.
  const size_t index[] = {1, 4, 5, 6, 7};
  // Bytes per kept column: abc+de = 5, x+yz = 3, abcd+"" = 4, g+hi = 3 and q+r = 2; each column
  // has 2 rows, so each mean is half its bytes.
  const uint64_t bytes[] = {5, 3, 4, 3, 2};
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(c[i].column_index, index[i]);
    EXPECT_EQ(c[i].value_bytes, bytes[i]) << i;
    EXPECT_EQ(c[i].rows, 2u);
    EXPECT_DOUBLE_EQ(c[i].mean_bytes, bytes[i] / 2.0);
  }

  // No rows, or more than 32 MiB of values: not a candidate.
  auto sizes = batch_of({{"empty", arr(arrow::utf8(), "[]")}});
  EXPECT_TRUE(collect_candidates(*sizes, {}).empty());
  // 32 MiB in 32 rows sits exactly on the inclusive cap; one byte more is dropped.
  auto at_limit = batch_of({{"a", sized_column(kMaxCandidateValueBytes, 32)}});
  EXPECT_EQ(collect_candidates(*at_limit, {}).size(), 1u);
  auto over = batch_of({{"a", sized_column(kMaxCandidateValueBytes + 1, 32)}});
  EXPECT_TRUE(collect_candidates(*over, {}).empty());
}

TEST(Grouping, KeyListsSeparateTypesLengthsAndClasses) {
  // Columns 0, 2, 4: Utf8, mean 3 (exponent 1), short ASCII. Column 1: same
  // bytes as LargeUtf8. Column 3: Utf8 with a non-ASCII value. Column 5: Utf8,
  // mean 9 (exponent 3).
  auto batch = batch_of({{"a", arr(arrow::utf8(), R"(["abc", "def"])")},
                         {"b", arr(arrow::large_utf8(), R"(["abc", "def"])")},
                         {"c", arr(arrow::utf8(), R"(["xyz", "uvw"])")},
                         {"d", arr(arrow::utf8(), R"(["ab", "\u00e9"])")},
                         {"e", arr(arrow::utf8(), R"(["klm", "nop"])")},
                         {"f", arr(arrow::utf8(), R"(["abcdefghi", "abcdefghi"])")}});
  auto lists = key_lists(collect_candidates(*batch, {}));
  std::vector<Group> got;
  for (const auto& l : lists) {
    Group g;
    for (const auto& c : l) g.push_back(c.column_index);
    got.push_back(g);
  }
  // A column that shares its key with no other still forms a list of one, which find_groups later
  // leaves untried.
  EXPECT_EQ(got, (std::vector<Group>{{0, 2, 4}, {1}, {3}, {5}}));
}

TEST(Grouping, AutoTriesKeyListsInsideTheSizeWindow) {
  // Every case keeps its columns' mean row length in one power of two, so
  // they share a key and only the size window decides.
  struct Case {
    const char* name;
    std::vector<uint64_t> member_bytes;
    int64_t rows;
    bool tried;
  };
  // Rows of 20 and 20480 keep every mean between 1024 and 2047 bytes, which is exponent 10:
  // 32768/20 = 1638.4 and 26843549/20480 ≈ 1310.7. In the last case, 4 × 26843545 + 26843549 =
  // 134217729, one byte above 128 MiB, and each column stays under the 32 MiB cap. In the third,
  // 32768 + 32767 = 65535, one byte below the minimum.
  const Case cases[] = {
      {"one candidate", {100000}, 20, false},
      {"exactly 64 KiB", {32768, 32768}, 20, true},
      {"one byte short of 64 KiB", {32768, 32767}, 20, false},
      {"exactly 128 MiB",
       {kMaxCandidateValueBytes, kMaxCandidateValueBytes, kMaxCandidateValueBytes, kMaxCandidateValueBytes},
       20480, true},
      {"one byte over 128 MiB", {26843545, 26843545, 26843545, 26843545, 26843549}, 20480, false},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> columns;
    for (size_t i = 0; i < c.member_bytes.size(); ++i) {
      columns.push_back({"s" + std::to_string(i), sized_column(c.member_bytes[i], c.rows)});
    }
    auto batch = batch_of(columns);
    RecordingTrial trial;
    auto groups = find_groups(*batch, VornWriter(), trial.fn());
    ASSERT_TRUE(groups.has_value()) << c.name;
    // The trial accepts, so every tried run becomes a group and both counts follow `tried`.
    EXPECT_EQ(trial.asked.size(), c.tried ? 1u : 0u) << c.name;
    EXPECT_EQ(groups->size(), c.tried ? 1u : 0u) << c.name;
  }
}

TEST(Grouping, AutoKeepsAcceptedListsInBatchOrderAndSplitsAt255) {
  // 300 Utf8 columns of one 300-byte row: runs of 255 and 45 columns; only
  // the first holds 64 KiB. Two Binary columns after them form their own list.
  std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> columns;
  // Each one-row 300-byte column has mean 300, which is exponent 8 and long ASCII, so all 300
  // share one key.
  for (int i = 0; i < 300; ++i) columns.push_back({"s" + std::to_string(i), sized_column(300, 1)});
  // The Binary columns differ in type from the Utf8 ones, and their 80000 bytes together clear 64
  // KiB.
  columns.push_back({"b0", sized_column(40000, 1, arrow::binary())});
  columns.push_back({"b1", sized_column(40000, 1, arrow::binary())});
  auto batch = batch_of(columns);
  RecordingTrial trial;
  auto groups = find_groups(*batch, VornWriter(), trial.fn());
  ASSERT_TRUE(groups.has_value());
  // There are two tries: the 255-column run of 76500 bytes and the binary pair. The 45-column run
  // of 13500 bytes falls below the window and is never asked about.
  ASSERT_EQ(trial.asked.size(), 2u);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].size(), kMaxGroupMembers);
  EXPECT_EQ((*groups)[0].front(), 0u);
  // The first run takes batch indices 0 through 254.
  EXPECT_EQ((*groups)[0].back(), 254u);
  EXPECT_EQ((*groups)[1], (Group{300, 301}));

  RecordingTrial refusing;
  refusing.answer = false;
  // A refusing trial is still asked but yields no groups.
  auto none = find_groups(*batch, VornWriter(), refusing.fn());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  VornWriter disabled;
  disabled.cross_column_grouping.mode = CrossColumnGrouping::Mode::Disabled;
  RecordingTrial unused;
  auto off = find_groups(*batch, disabled, unused.fn());
  ASSERT_TRUE(off.has_value());
  EXPECT_TRUE(off->empty());
  // Disabled returns before the trial is ever called.
  EXPECT_TRUE(unused.asked.empty());
}

TEST(Grouping, ExplicitGroups) {
  auto s = arr(arrow::utf8(), R"(["abc", "de"])");
  // Indices: a 0, i 1, b 2, c 3, bin 4, ex 5, large 6; a, b, c and ex share one array.
  auto batch = batch_of({{"a", s},
                         {"i", arr(arrow::int64(), "[1, 2]")},
                         {"b", s},
                         {"c", s},
                         {"bin", arr(arrow::binary(), R"(["x", "y"])")},
                         {"ex", s},
                         {"large", arr(arrow::large_utf8(), R"(["x", "y"])")}});
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> listed;
    std::vector<Group> groups;
    std::string error;  // empty when the call succeeds
  };
  // Only candidates end up in a group: i is Int64 and ex is excluded, so a pair naming one of them
  // beside a candidate shrinks to one column and vanishes. Duplicates, in contrast, are checked
  // against every batch column, so a repeated i is refused while a repeated unknown name is
  // skipped.
  const Case cases[] = {
      {"two columns and an unknown name", {{"a", "nosuch", "b"}}, {{0, 2}}, ""},
      {"listed order is kept", {{"c", "a"}}, {{3, 0}}, ""},
      {"a string column and an Int64 form no group", {{"a", "i"}}, {}, ""},
      {"excluded columns are skipped", {{"a", "ex"}}, {}, ""},
      {"two groups", {{"a", "b"}, {"c", "nosuch"}, {"bin", "nosuch2"}}, {{0, 2}}, ""},
      {"a column named twice in one group", {{"a", "b", "a"}}, {},
       "internal: explicit cross-column groups name column 'a' more than once"},
      {"a column in two groups", {{"a", "b"}, {"c", "b"}}, {},
       "internal: explicit cross-column groups name column 'b' more than once"},
      {"a non-candidate column in two groups", {{"a", "i"}, {"c", "i"}}, {},
       "internal: explicit cross-column groups name column 'i' more than once"},
      {"a name of no column, listed twice, is skipped", {{"a", "nosuch", "b"}, {"c", "nosuch"}}, {{0, 2}}, ""},
      {"Utf8 beside Binary", {{"a", "bin"}}, {},
       "internal: explicit cross-column group mixes types: column 'a' is Utf8 but column 'bin' is Binary"},
      {"Utf8 beside LargeUtf8", {{"large", "b"}}, {},
       "internal: explicit cross-column group mixes types: column 'large' is LargeUtf8 but column 'b' is Utf8"},
  };
  for (const Case& c : cases) {
    VornWriter settings;
    settings.grouping_excluded_columns = {"ex"};
    // ex is excluded in every case, through grouping_excluded_columns.
    settings.cross_column_grouping = {CrossColumnGrouping::Mode::Explicit, c.listed};
    RecordingTrial trial;
    auto groups = find_groups(*batch, settings, trial.fn());
    // Explicit mode never runs the trial.
    EXPECT_TRUE(trial.asked.empty()) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(groups.has_value()) << c.name << ": " << groups.error().to_string();
      EXPECT_EQ(*groups, c.groups) << c.name;
    } else {
      ASSERT_FALSE(groups.has_value()) << c.name;
      EXPECT_EQ(groups.error().to_string(), c.error) << c.name;
    }
  }
}

TEST(Grouping, ExplicitGroupsOfMoreThan255ColumnsAreSplit) {
  std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> columns;
  std::vector<std::string> names;
  auto s = arr(arrow::utf8(), R"(["abc"])");
  // All 511 columns share one Utf8 array, so they agree in type and every name resolves to a
  // candidate.
  for (int i = 0; i < 511; ++i) {
    names.push_back("s" + std::to_string(i));
    columns.push_back({names.back(), s});
  }
  auto batch = batch_of(columns);
  VornWriter settings;
  settings.cross_column_grouping = {CrossColumnGrouping::Mode::Explicit, {names}};
  RecordingTrial trial;
  auto groups = find_groups(*batch, settings, trial.fn());
  ASSERT_TRUE(groups.has_value());
  // 255 + 255, and the last column stays ungrouped.
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].size(), 255u);
  EXPECT_EQ((*groups)[1].size(), 255u);
  // The second run covers indices 255 through 509, so index 510 is the column left out.
  EXPECT_EQ((*groups)[1].back(), 509u);
}

}  // namespace
}  // namespace zeth::writer
