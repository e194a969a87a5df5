/*
 * Drives evolve_schema_with_options through a table of cases, each on a fresh table in its own
 * scratch directory. Setup Steps first declare schemas, append buffers, commit hand-made manifests
 * or delete files, and then the change is tried. An accepted change must return a version equal to
 * the log's length before it. A rejection must be a SchemaEvolution error with the exact text, and
 * the log must keep its length. Fixture tests then read the committed entry back to check its
 * layout, the numbering of ids and parents, recorded promotions and literal defaults.
 */
#include "zeth/table/evolution.h"

#include <functional>

#include <gtest/gtest.h>

#include "zeth/table/append.h"
#include "zeth/table/log_store.h"
#include "zeth/table/replay.h"
#include "zeth/table/table_test_util.h"
#include "zeth/test_util.h"

namespace zeth::table {
namespace {

using testing::make_buffer;
using testing::ScratchDir;
using T = DtypeTag;

// Steps that bring a table into shape before the change under test.
using Step = std::function<void(const VornTable&)>;
using testing::field;
using testing::schema;

// Captures the schema by value so the step outlives the call. ASSERT_TRUE in the lambda returns
// only from the lambda, so a failed setup is reported but the case still runs.
Step declare(TableSchema s) {
  return [s](const VornTable& t) { ASSERT_TRUE(evolve_schema(t, s)) << "setup schema"; };
}

// Appends one buffer built from the columns; a column given no Arrow type takes make_buffer's
// default, which the expected errors below call Int64.
Step append_ints(std::vector<testing::TestColumn> columns) {
  return [columns](const VornTable& t) { ASSERT_TRUE(append(t, make_buffer(columns))) << "setup append"; };
}

// Commits a hand-made entry adding one file with the given manifest (the
// system's own append writes no statistics).
Step add_manifest(FileManifest m) {
  // Nothing is written under the manifest's path. The cases use such files only where the checks
  // read the manifest, its stamp and its statistics, not the file itself.
  return [m](const VornTable& t) {
    auto entries = read_log(t);
    ASSERT_TRUE(entries);
    LogEntry e;
    // Numbered after the last entry, as next_version computes from the entries just read.
    e.version = *next_version(*entries);
    e.operation = LogOperation::Append;
    e.data_files_added.push_back(m.path);
    e.file_manifests.push_back(m);
    auto lock = WriterLock::acquire(t);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(write_log_entry(*lock, e));
  };
}

Step remove_file(std::string relative) {
  // std::filesystem::remove returns false when nothing was there, so the step also asserts that
  // the file existed.
  return [relative](const VornTable& t) { ASSERT_TRUE(std::filesystem::remove(under_root(t, relative))); };
}

// A ten-row manifest stamped with schema_id, or unstamped when that is nullopt. Statistics may be
// keyed by field id or by column name. With both maps empty, tightening over the file fails for
// lack of column_stats.
FileManifest stamped(std::string path, std::optional<uint32_t> schema_id, std::map<uint32_t, ColumnStats> by_id = {},
                     std::map<std::string, ColumnStats> by_name = {}) {
  FileManifest m;
  m.path = std::move(path);
  m.schema_id = schema_id;
  m.row_count = 10;
  m.column_stats_by_field_id = std::move(by_id);
  m.column_stats = std::move(by_name);
  return m;
}

// Only the third member, the null count, is set: nulls(0) is the proof tightening accepts, and
// nulls(4) yields the rejection naming 4 rows.
ColumnStats nulls(uint64_t n) { return ColumnStats{std::nullopt, std::nullopt, n}; }

// Both fields are nullable; a fourth argument of false, as in tightened_a, makes a field
// non-nullable.
const TableSchema kAB = schema({field(1, "a", T::UInt32), field(2, "b", T::Int64)});

struct Case {
  const char* name;
  std::vector<Step> setup;
  TableSchema change;
  bool tighten = false;
  // The text after the common "schema evolution rejected: " prefix, compared in full.
  std::string error;  // empty: accepted
};

TEST(Evolution, AcceptedAndRejectedChanges) {
  // tightened_a makes field 1 non-nullable and tightened_b field 2; each needs
  // with_null_tightening and a proof over every live file.
  const auto tightened_a = schema({field(1, "a", T::UInt32, false), field(2, "b", T::Int64)});
  const auto tightened_b = schema({field(1, "a", T::UInt32), field(2, "b", T::Int64, false)});
  // Take the case where the caller names parent 7. declare() made schema 0, so the change's id 0
  // is renumbered to 1 while its parent stays 7. No schema 7 exists, so the checks against a
  // parent are skipped. The rejection comes instead from planning the stamped part-0001.vorn,
  // whose Int64 field cannot be read as Utf8.
  const std::vector<Case> cases = {
      // Accepted.
      {"first schema on an empty log", {}, kAB, false, ""},
      {"first schema after data", {append_ints({{"a", {1}, arrow::uint32()}})}, kAB, false, ""},
      {"widened", {declare(kAB)}, schema({field(1, "a", T::UInt64), field(2, "b", T::Int64)}), false, ""},
      {"renamed and dropped", {declare(kAB), append_ints({{"a", {1}, arrow::uint32()}, {"b", {2}}})},
       schema({field(1, "renamed", T::UInt32)}), false, ""},
      {"added nullable", {declare(kAB)}, schema({field(1, "a", T::UInt32), field(3, "c", T::Utf8)}), false, ""},
      {"added with a default", {declare(kAB)},
       schema({field(1, "a", T::UInt32), field(3, "c", T::UInt8, false, DefaultValue::UInt(9))}), false, ""},
      {"no fields", {declare(kAB)}, schema({}), false, ""},
      {"tightened without live files", {declare(kAB)}, tightened_a, true, ""},
      {"tightened, statistics prove no nulls",
       {declare(kAB), add_manifest(stamped("data/x.vorn", 0, {{1, nulls(0)}})),
        add_manifest(stamped("data/y.vorn", 0, {}, {{"a", nulls(0)}}))},
       tightened_a, true, ""},
      {"tightened, file predates the field which has a default",
       {declare(schema({field(2, "b", T::Int64)})), add_manifest(stamped("data/x.vorn", 0)),
        declare(schema({field(1, "a", T::UInt32), field(2, "b", T::Int64)}))},
       schema({field(1, "a", T::UInt32, false, DefaultValue::Int(0)), field(2, "b", T::Int64)}), true, ""},
      {"unstamped file holding a name twice that the first schema does not read",
       {append_ints({{"a", {1}}, {"x", {2}}, {"x", {3}}})}, schema({field(1, "a", T::Int64)}), false, ""},
      {"unstamped file read by its footer", {append_ints({{"a", {1}, arrow::uint32()}, {"b", {2}}}), declare(kAB)},
       schema({field(1, "a", T::UInt64), field(2, "b", T::Int64)}), false, ""},
      // Appends record a null count of 0 for every field of the schema they
      // store, which is the proof tightening asks for.
      {"tightened over files appended under the schema",
       {declare(kAB), append_ints({{"a", {1}, arrow::uint32()}, {"b", {2}}}),
        append_ints({{"a", {3}, arrow::uint32()}, {"b", {4}}})},
       tightened_a, true, ""},
      // A file from before the first schema is proven from its footer, read
      // through the first schema: the format stores no nulls, so a column
      // it stores has none, under whatever name the field has now; a field
      // it lacks is filled, with the default when the field has one.
      {"tightened over unstamped files that store the field",
       {append_ints({{"a", {1}, arrow::uint32()}}), append_ints({{"a", {2}, arrow::uint32()}, {"b", {3}}}),
        declare(kAB), declare(schema({field(1, "renamed", T::UInt32), field(2, "b", T::Int64)}))},
       schema({field(1, "renamed", T::UInt32, false), field(2, "b", T::Int64)}), true, ""},
      {"tightened over an unstamped file without the field, which has a default",
       {append_ints({{"a", {1}, arrow::uint32()}}), declare(kAB)},
       schema({field(1, "a", T::UInt32), field(2, "b", T::Int64, false, DefaultValue::Int(0))}), true, ""},
      // Files from before the first schema read through it by field id: a
      // rename leaves their values in place, and a new field that takes the
      // old name is filled with its default.
      {"an unstamped file's field renamed, its old name reused",
       {append_ints({{"a", {1}}}), declare(schema({field(1, "a", T::Int64)})),
        declare(schema({field(1, "b", T::Int64)}))},
       schema({field(1, "b", T::Int64), field(2, "a", T::Utf8, false, DefaultValue::String("-"))}), false, ""},
      // Defaults through permitted promotions.
      {"utf8 with a default to large_utf8",
       {declare(schema({field(1, "a", T::Int64), field(2, "s", T::Utf8, false, DefaultValue::String("web"))}))},
       schema({field(1, "a", T::Int64), field(2, "s", T::LargeUtf8, false, DefaultValue::String("web"))}), false, ""},
      {"int32 with a default to decimal128",
       {declare(schema({field(1, "a", T::Int64), field(2, "n", T::Int32, false, DefaultValue::Int(7))}))},
       schema({field(1, "a", T::Int64), field(2, "n", T::Decimal128, false, DefaultValue::Int(7))}), false, ""},

      // Rejected, by the checks against the parent.
      {"duplicate field ids", {}, schema({field(3, "x", T::Int64), field(3, "y", T::Int64)}), false,
       "field_id 3 appears more than once in new schema"},
      {"new non-nullable field without default", {declare(kAB)},
       schema({field(1, "a", T::UInt32), field(4, "d", T::Int64, false)}), false,
       "field_id 4 ('d'): new non-nullable field requires a literal default so pre-existing files can be read back"},
      {"narrowed", {declare(schema({field(1, "a", T::Int64)}))}, schema({field(1, "a", T::Int32)}), false,
       "field_id 1 ('a'): dtype change Int64 → Int32 is not a permitted promotion; narrowing and cross-family "
       "changes require a rewrite"},
      {"tightened without the option", {declare(kAB)}, tightened_a, false,
       "field_id 1 ('a'): nullable→non-nullable tightening requires evolve_schema_with_options with "
       "EvolveOptions.with_null_tightening() plus manifest-derived null_count proof"},
      {"tightened over an unstamped file without the field",
       {append_ints({{"a", {1}, arrow::uint32()}}), declare(kAB)}, tightened_b, true,
       "null-tightening proof failed: file 'data/part-0000.vorn' was written before field_id 2 ('b') existed and "
       "the field has no non-null default to fill with"},
      {"tightened over a file that predates the field",
       {declare(schema({field(2, "b", T::Int64)})), add_manifest(stamped("data/x.vorn", 0)), declare(kAB)},
       tightened_a, true,
       "null-tightening proof failed: file 'data/x.vorn' was written before field_id 1 ('a') existed and the field "
       "has no non-null default to fill with"},
      {"tightened without statistics", {declare(kAB), add_manifest(stamped("data/x.vorn", 0))}, tightened_a, true,
       "null-tightening proof failed: file 'data/x.vorn' has no column_stats for 'a' (field_id 1); keep the field "
       "nullable, or copy the table into a new one (declare the schema there with evolve_schema first, then append "
       "each batch of this table's scan), whose appends record null counts"},
      {"tightened over nulls", {declare(kAB), add_manifest(stamped("data/x.vorn", 0, {{1, nulls(4)}}))}, tightened_a,
       true,
       "null-tightening proof failed: file 'data/x.vorn' reports null_count=4 for 'a' (field_id 1); tightening "
       "would drop or misread 4 rows"},

      // Rejected: a declared schema must make sense on its own.
      {"duplicate names", {}, schema({field(1, "x", T::Int64), field(2, "x", T::Int64)}), false,
       "field name 'x' appears more than once in new schema"},
      {"name with a NUL", {}, schema({field(1, std::string("a\0b", 3), T::Int64)}), false,
       "field_id 1: unsafe name \"a\\0b\": contains NUL"},
      {"incompatible default", {}, schema({field(1, "x", T::UInt8, true, DefaultValue::Int(-1))}), false,
       "field_id 1 ('x'): literal default Int(-1) incompatible with dtype UInt8"},
      {"overflowing default", {}, schema({field(1, "x", T::Int8, true, DefaultValue::Int(128))}), false,
       "field_id 1 ('x'): literal default 128 overflows Int8"},
      {"NaN default", {}, schema({field(1, "x", T::Float64, true, DefaultValue::Float(std::nan("")))}), false,
       "field_id 1 ('x'): literal default Float(NaN) is not a finite number"},

      // Rejected: a live file could no longer be read.
      {"default dropped from a field older files lack",
       {declare(schema({field(1, "a", T::UInt32)})), append_ints({{"a", {1}, arrow::uint32()}}),
        declare(schema({field(1, "a", T::UInt32), field(2, "b", T::Int64, false, DefaultValue::Int(0))}))},
       schema({field(1, "a", T::UInt32), field(2, "b", T::Int64, false)}), false,
       "file 'data/part-0001.vorn' could not be read under the new schema: field_id 2 ('b') is non-nullable and "
       "has no default, but is absent from the file"},
      {"dropped, then re-added with another type",
       {declare(kAB), append_ints({{"a", {1}, arrow::uint32()}, {"b", {2}}}), declare(schema({field(1, "a", T::UInt32)}))},
       schema({field(1, "a", T::UInt32), field(2, "b", T::Utf8)}), false,
       "file 'data/part-0001.vorn' could not be read under the new schema: field_id 2 ('b'): dtype change Int64 → "
       "Utf8 is not a permitted promotion"},
      {"parent named by the caller, its slot empty",
       {declare(schema({field(1, "a", T::Int64)})), append_ints({{"a", {1}}})},
       schema({field(1, "a", T::Utf8)}, 0, 7), false,
       "file 'data/part-0001.vorn' could not be read under the new schema: field_id 1 ('a'): dtype change Int64 → "
       "Utf8 is not a permitted promotion"},
      {"unstamped file whose stored type does not promote",
       {append_ints({{"a", {1}}}), declare(schema({field(1, "a", T::Int64)})), declare(schema({field(9, "z", T::Int64)}))},
       schema({field(9, "z", T::Int64), field(1, "a", T::UInt64)}), false,
       "file 'data/part-0000.vorn' could not be read under the new schema: field_id 1 ('a'): dtype change Int64 → "
       "UInt64 is not a permitted promotion"},
      // The file stores field 1 under its first name, whatever it is called now.
      {"unstamped file of a renamed field, dropped and re-added with another type",
       {append_ints({{"a", {1}}}), declare(schema({field(1, "a", T::Int64)})),
        declare(schema({field(1, "b", T::Int64)})), declare(schema({field(9, "z", T::Int64)}))},
       schema({field(1, "b", T::Utf8), field(9, "z", T::Int64)}), false,
       "file 'data/part-0000.vorn' could not be read under the new schema: field_id 1 ('b'): dtype change Int64 → "
       "Utf8 is not a permitted promotion"},
      {"unstamped file the first schema reads, declared unreadable",
       {append_ints({{"a", {1}}})}, schema({field(1, "a", T::Utf8)}), false,
       "file 'data/part-0000.vorn' could not be read under the new schema: field_id 1 ('a'): dtype change Int64 → "
       "Utf8 is not a permitted promotion"},
      // A scan would read the first of the two alone.
      {"unstamped file holding a name the first schema reads twice",
       {append_ints({{"a", {1}}, {"a", {2}}})}, schema({field(1, "a", T::Int64)}), false,
       "file 'data/part-0000.vorn' could not be read under the new schema: stored column 'a' of field 'a' is "
       "ambiguous: the buffer holds 2 top-level columns of that name"},
  };
  // Each case gets its own directory and table, so one case's setup and commits never reach
  // another.
  for (const Case& c : cases) {
    ScratchDir tmp;
    const VornTable table = *open(tmp / "t");
    for (const Step& step : c.setup) step(table);
    // Its length is both the version an accepted change must get and the length a rejected change
    // must leave.
    const auto before = read_log(table);
    ASSERT_TRUE(before) << c.name;
    const auto options = c.tighten ? EvolveOptions::with_null_tightening() : EvolveOptions{};
    auto v = evolve_schema_with_options(table, c.change, options);
    if (c.error.empty()) {
      EXPECT_TRUE(v) << c.name << ": " << v.error().to_string();
      if (v) {
        // Versions count from 0, one per entry. After a single declare() the change commits as
        // version 1; on an empty log it commits as 0.
        EXPECT_EQ(*v, before->size()) << c.name;
      }
    } else {
      // fails_with compares the kind and the full text, so any change to the wording in
      // evolution.cc must be matched here.
      EXPECT_TRUE(zeth::testing::fails_with(v, ErrorKind::SchemaEvolution, "schema evolution rejected: " + c.error))
          << c.name;
      EXPECT_EQ(read_log(table)->size(), before->size()) << c.name << ": the log changed";
    }
  }
}

// A live data file that cannot be read fails the change with the system's
// error about that file, not as a rejection of the schema; the log stays.
TEST(Evolution, AnUnreadableDataFileIsAnIoErrorNamingIt) {
  struct Case {
    const char* name;
    std::vector<Step> setup;
    TableSchema change;
    bool tighten;
  };
  // The first case fails while planning the unstamped file onto the new first schema, which reads
  // its footer. The second fails while the footer is read to prove that field 1 holds no nulls.
  const Case cases[] = {
      {"planned onto the first schema", {append_ints({{"a", {1}, arrow::uint32()}})}, kAB, false},
      {"read for the null-tightening proof", {append_ints({{"a", {1}, arrow::uint32()}}), declare(kAB)},
       schema({field(1, "a", T::UInt32, false), field(2, "b", T::Int64)}), true},
  };
  for (const Case& c : cases) {
    ScratchDir tmp;
    const VornTable table = *open(tmp / "t");
    for (const Step& step : c.setup) step(table);
    // Each setup appended one buffer, stored as part-0000.vorn; deleting it leaves a live file
    // that the log still lists.
    remove_file("data/part-0000.vorn")(table);
    const auto before = read_log(table);
    ASSERT_TRUE(before) << c.name;
    const auto options = c.tighten ? EvolveOptions::with_null_tightening() : EvolveOptions{};
    // The error is Io and carries the file's full path under data_dir with the system's ENOENT
    // text, rather than being a schema rejection.
    EXPECT_TRUE(zeth::testing::fails_with(
        evolve_schema_with_options(table, c.change, options), ErrorKind::Io,
        "io error: " + data_dir(table) + "/part-0000.vorn: No such file or directory (os error 2)"))
        << c.name;
    EXPECT_EQ(read_log(table)->size(), before->size()) << c.name;
  }
}

class EvolutionTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = *open(tmp_ / "t"); }
  // Returns a copy of the last entry; it expects the log to read and to hold at least one entry.
  const LogEntry last() { return read_log(table_)->back(); }
  // In a schema-change entry the first action is the schema and the second the metadata, as the
  // next test checks.
  TableSchema last_schema() { return *last().actions.at(0).schema(); }

  ScratchDir tmp_;
  VornTable table_;
};

TEST_F(EvolutionTest, TheEntryCarriesTheSchemaThenTheMetadata) {
  // On an empty log the first entry is version 0, and the caller's schema_id 9 and parent 4 are
  // both replaced.
  ASSERT_EQ(evolve_schema(table_, schema({field(1, "a", T::Int64), field(2, "b", T::Int64)}, 9, 4)), 0u);
  const LogEntry e = last();
  EXPECT_EQ(e.operation, LogOperation::SchemaChange);
  EXPECT_TRUE(e.data_files_added.empty());
  EXPECT_TRUE(e.file_manifests.empty());
  EXPECT_EQ(e.row_count_delta, 0);
  ASSERT_EQ(e.actions.size(), 2u);
  // The first schema of an empty log is 0 without parent, whatever it carried.
  EXPECT_EQ(e.actions[0].schema()->schema_id, 0u);
  EXPECT_EQ(e.actions[0].schema()->parent_schema_id, std::nullopt);
  const TableMeta* meta = e.actions[1].metadata();
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->current_schema_id, 0u);
  // rfind with position 0 can match only at the start, so this checks that the generated table id
  // begins with vorn-.
  EXPECT_EQ(meta->table_id.rfind("vorn-", 0), 0u);

  // The table id is kept by later changes.
  ASSERT_EQ(evolve_schema(table_, schema({field(1, "a", T::Int64)})), 1u);
  EXPECT_EQ(last().actions[1].metadata()->table_id, meta->table_id);
}

TEST_F(EvolutionTest, Numbering) {
  ASSERT_TRUE(append(table_, make_buffer({{"a", {1}}})));
  // The append took version 0, so this change is version 1; with no schema before it, id 3 and the
  // absent parent stay.
  ASSERT_EQ(evolve_schema(table_, schema({field(1, "a", T::Int64)}, 3)), 1u);
  // After data but before any schema, the caller's numbers stay.
  EXPECT_EQ(last_schema().schema_id, 3u);
  EXPECT_EQ(last_schema().parent_schema_id, std::nullopt);

  // 0 is not above the last id 3, so it becomes 4, and the missing parent defaults to that last
  // id, 3.
  ASSERT_TRUE(evolve_schema(table_, schema({field(1, "a", T::Int64)}, 0)));
  EXPECT_EQ(last_schema().schema_id, 4u);
  EXPECT_EQ(last_schema().parent_schema_id, 3u);

  // 7 is above 4, so it stays, and only the parent is filled in, with 4.
  ASSERT_TRUE(evolve_schema(table_, schema({field(1, "a", T::Int64)}, 7)));
  EXPECT_EQ(last_schema().schema_id, 7u);
  EXPECT_EQ(last_schema().parent_schema_id, 4u);
}

TEST_F(EvolutionTest, PromotionsAreRecorded) {
  ASSERT_TRUE(evolve_schema(table_, schema({field(1, "a", T::UInt32), field(2, "b", T::Float32)})));
  SchemaField kept = field(2, "b", T::Float64);
  kept.promoted_from = PromotedFrom{42, T::Float32};  // set by the caller: stays
  // Field 1 goes from UInt32 to UInt64, a permitted promotion, so it records parent schema 0 and
  // the old type. Field 2's record was set by the caller and is not replaced, even though the
  // parent's id is 0, not 42.
  ASSERT_TRUE(evolve_schema(table_, schema({field(1, "a", T::UInt64), kept})));
  const TableSchema s = last_schema();
  EXPECT_EQ(s.fields[0].promoted_from, (PromotedFrom{0, T::UInt32}));
  EXPECT_EQ(s.fields[1].promoted_from, (PromotedFrom{42, T::Float32}));

  // A field whose type did not change records nothing.
  ASSERT_TRUE(evolve_schema(table_, schema({field(1, "a", T::UInt64)})));
  EXPECT_EQ(last_schema().fields[0].promoted_from, std::nullopt);
}

TEST_F(EvolutionTest, DefaultsAreWrittenAndReadBack) {
  ASSERT_TRUE(evolve_schema(table_, schema({field(1, "a", T::Int64)})));
  // Each default is checked against its field's type before the entry is written: UInt(5) for
  // UInt64, Float(2.0) for Float32 and a string for Utf8.
  ASSERT_TRUE(evolve_schema(table_, schema({field(1, "a", T::Int64), field(2, "u", T::UInt64, false, DefaultValue::UInt(5)),
                                            field(3, "f", T::Float32, true, DefaultValue::Float(2.0)),
                                            field(4, "s", T::Utf8, true, DefaultValue::String("n/a"))})));
  auto state = load_state(table_);
  ASSERT_TRUE(state);
  const TableSchema* s = current_schema(*state);
  ASSERT_NE(s, nullptr);
  // The UInt(5) written for field 2 is expected back from the log as Int(5).
  EXPECT_EQ(s->fields[1].default_value, DefaultValue::Int(5));
  EXPECT_EQ(s->fields[2].default_value, DefaultValue::Float(2.0));
  EXPECT_EQ(s->fields[3].default_value, DefaultValue::String("n/a"));
}

}  // namespace
}  // namespace zeth::table
