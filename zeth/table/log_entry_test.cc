/*
 * Checks the log entry's JSON writer and reader from both sides. The suite covers exact output for
 * a fully populated entry, which members are left out when empty, lenient input the reader still
 * accepts, malformed input it refuses with fixed messages, raw and escaped NUL bytes, and a seeded
 * random round trip. Each test builds a LogEntry or raw text, sends it through serialize_log_entry
 * and/or parse_log_entry, and compares the entry or the error string. The helpers rich_entry,
 * entry_with and random_entry supply the inputs.
 */
#include "zeth/table/log_entry.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zeth {
namespace {

// One entry with every action, every default kind, a full manifest and
// text that needs escaping.
LogEntry rich_entry() {
  // Every member gets a non-default value, so comparing against kRichText covers each key the
  // writer can emit, including the optional file_manifests and actions lists.
  LogEntry e;
  e.version = 3;
  e.timestamp_ms = 1700000000123;
  e.operation = LogOperation::SchemaChange;
  e.data_files_added = {"data/part-0003.vorn"};
  e.data_files_removed = {"data/part-0001.vorn"};
  FileManifest m;
  m.path = "data/part-0003.vorn";
  m.partition_values = {{"day", "2024-01-01"}};
  m.spec_id = 1;
  m.schema_id = 2;
  m.row_count = 10;
  m.file_size_bytes = 4096;
  // Stats keyed by name carry both bounds and stats keyed by field id carry neither, so kRichText
  // shows unset bounds written as null rather than left out.
  m.column_stats = {{"a", {"1", "9", 0}}};
  m.column_stats_by_field_id = {{7, {std::nullopt, std::nullopt, 3}}};
  e.file_manifests = {m};

  TableSchema s;
  s.schema_id = 2;
  s.parent_schema_id = 1;
  s.change_summary = "add b..f";
  // Each of b to f has a default of a different kind: bool, negative signed, unsigned at the
  // uint64 maximum, float, and a string with a tab and a control byte. Field a carries
  // promoted_from. Together they put every DefaultValue form and control-character escaping into
  // the output.
  s.fields = {
      {.field_id = 1, .name = "a", .dtype = DtypeTag::Int64, .nullable = false,
       .promoted_from = PromotedFrom{1, DtypeTag::Int32}},
      {.field_id = 2, .name = "b", .dtype = DtypeTag::Boolean, .nullable = true,
       .default_value = DefaultValue::Bool(true), .doc = "a \"flag\""},
      {.field_id = 3, .name = "c", .dtype = DtypeTag::Int32, .nullable = true,
       .default_value = DefaultValue::Int(-1)},
      {.field_id = 4, .name = "d", .dtype = DtypeTag::UInt64, .nullable = true,
       .default_value = DefaultValue::UInt(18446744073709551615u)},
      {.field_id = 5, .name = "e", .dtype = DtypeTag::Float64, .nullable = true,
       .default_value = DefaultValue::Float(2.0)},
      {.field_id = 6, .name = "f", .dtype = DtypeTag::LargeUtf8, .nullable = true,
       .default_value = DefaultValue::String("n/a\t\x01")},
  };
  TableMeta t;
  t.table_id = "vorn-1700000000123456789";
  // The three transforms show both written forms in kRichText: identity as a bare string, and
  // bucket and truncate as a one-member object holding their argument.
  t.partition_specs = {{1,
                        {{"a", {PartitionTransform::Kind::Identity, 0}, 100},
                         {"a", {PartitionTransform::Kind::Bucket, 16}, 101},
                         {"f", {PartitionTransform::Kind::Truncate, 4}, 102}}}};
  t.current_spec_id = 1;
  t.current_schema_id = 2;
  t.clustering_columns = {"a"};
  t.properties = {{"owner", "é"}};
  // The list order is schema, metadata, unknown, and it must survive the round trip; the unknown
  // action is written as an object holding only its type.
  e.actions = {Action::Schema(s), Action::Metadata(t), Action::Unknown()};
  e.row_count_delta = -5;
  e.metadata = {{"k", "v"}};
  return e;
}

// Members appear in declaration order with two-space indentation and no final newline. The float
// default is written as 2.0, so it still reads back as a float. The map keyed by field id is
// written with string keys such as "7".
constexpr const char* kRichText = R"({
  "version": 3,
  "timestamp_ms": 1700000000123,
  "operation": "schema_change",
  "data_files_added": [
    "data/part-0003.vorn"
  ],
  "data_files_removed": [
    "data/part-0001.vorn"
  ],
  "file_manifests": [
    {
      "path": "data/part-0003.vorn",
      "partition_values": {
        "day": "2024-01-01"
      },
      "spec_id": 1,
      "schema_id": 2,
      "row_count": 10,
      "file_size_bytes": 4096,
      "column_stats": {
        "a": {
          "min": "1",
          "max": "9",
          "null_count": 0
        }
      },
      "column_stats_by_field_id": {
        "7": {
          "min": null,
          "max": null,
          "null_count": 3
        }
      }
    }
  ],
  "actions": [
    {
      "type": "schema",
      "schema_id": 2,
      "parent_schema_id": 1,
      "fields": [
        {
          "field_id": 1,
          "name": "a",
          "dtype": "int64",
          "nullable": false,
          "promoted_from": {
            "schema_id": 1,
            "dtype": "int32"
          }
        },
        {
          "field_id": 2,
          "name": "b",
          "dtype": "boolean",
          "nullable": true,
          "default": true,
          "doc": "a \"flag\""
        },
        {
          "field_id": 3,
          "name": "c",
          "dtype": "int32",
          "nullable": true,
          "default": -1
        },
        {
          "field_id": 4,
          "name": "d",
          "dtype": "uint64",
          "nullable": true,
          "default": 18446744073709551615
        },
        {
          "field_id": 5,
          "name": "e",
          "dtype": "float64",
          "nullable": true,
          "default": 2.0
        },
        {
          "field_id": 6,
          "name": "f",
          "dtype": "large_utf8",
          "nullable": true,
          "default": "n/a\t\u0001"
        }
      ],
      "change_summary": "add b..f"
    },
    {
      "type": "metadata",
      "table_id": "vorn-1700000000123456789",
      "partition_specs": [
        {
          "spec_id": 1,
          "fields": [
            {
              "source_column": "a",
              "transform": "identity",
              "field_id": 100
            },
            {
              "source_column": "a",
              "transform": {
                "bucket": 16
              },
              "field_id": 101
            },
            {
              "source_column": "f",
              "transform": {
                "truncate": 4
              },
              "field_id": 102
            }
          ]
        }
      ],
      "current_spec_id": 1,
      "current_schema_id": 2,
      "clustering_columns": [
        "a"
      ],
      "properties": {
        "owner": "é"
      }
    },
    {
      "type": "unknown"
    }
  ],
  "row_count_delta": -5,
  "metadata": {
    "k": "v"
  }
})";

// Reading back uses the defaulted operator==, so every member, including each action's variant
// alternative, must survive unchanged.
TEST(LogEntry, RichEntryWritesExactTextAndReadsBack) {
  auto text = serialize_log_entry(rich_entry());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, kRichText);
  auto back = parse_log_entry(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, rich_entry());
}

// Empty file_manifests and actions lists are left out, while empty data-file arrays and the
// metadata map are still written as [] and {}.
TEST(LogEntry, AppendAndSchemaChangeShapes) {
  LogEntry append;
  append.operation = LogOperation::Append;
  append.version = 1;
  append.data_files_added = {"data/part-0001.vorn"};
  // With schema_id unset, the expected manifest has no schema_id key, while spec_id and the empty
  // maps still appear as 0 and {}.
  append.file_manifests = {FileManifest{.path = "data/part-0001.vorn", .row_count = 4}};
  append.row_count_delta = 4;
  EXPECT_EQ(*serialize_log_entry(append), R"({
  "version": 1,
  "timestamp_ms": 0,
  "operation": "append",
  "data_files_added": [
    "data/part-0001.vorn"
  ],
  "data_files_removed": [],
  "file_manifests": [
    {
      "path": "data/part-0001.vorn",
      "partition_values": {},
      "spec_id": 0,
      "row_count": 4,
      "file_size_bytes": 0,
      "column_stats": {},
      "column_stats_by_field_id": {}
    }
  ],
  "row_count_delta": 4,
  "metadata": {}
})");

  LogEntry change;
  change.operation = LogOperation::SchemaChange;
  // Both bodies are default apart from the table id, which shows that the writer omits an unset
  // parent_schema_id, change_summary and current_schema_id.
  change.actions = {Action::Schema(TableSchema{}), Action::Metadata(TableMeta{.table_id = "vorn-0000000000000000"})};
  EXPECT_EQ(*serialize_log_entry(change), R"({
  "version": 0,
  "timestamp_ms": 0,
  "operation": "schema_change",
  "data_files_added": [],
  "data_files_removed": [],
  "actions": [
    {
      "type": "schema",
      "schema_id": 0,
      "fields": []
    },
    {
      "type": "metadata",
      "table_id": "vorn-0000000000000000",
      "partition_specs": [],
      "current_spec_id": 0,
      "clustering_columns": [],
      "properties": {}
    }
  ],
  "row_count_delta": 0,
  "metadata": {}
})");
}

// The six required members, then `extra` (each starting with a comma).
std::string entry_with(std::string_view extra, std::string_view operation = "\"append\"") {
  // Operation is spliced in as raw JSON, so a case can pass a non-string; extra goes just before
  // the closing brace.
  return std::string(R"({"version":1,"timestamp_ms":2,"operation":)") + std::string(operation) +
         R"(,"data_files_added":[],"data_files_removed":[],"row_count_delta":-3)" + std::string(extra) + "}";
}

TEST(LogEntry, ReadsLenientForms) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const LogEntry&)> check;
  };
  // Accepted forms include unknown top-level members, which are skipped. An unknown action type
  // becomes Unknown even with other members, and the type may follow the schema members. A
  // repeated map key keeps its last value, ids up to UINT32_MAX are accepted, and a field may be a
  // positional array with an integer dtype.
  const Case cases[] = {
      {"required members only", entry_with(""),
       [](const LogEntry& e) {
         EXPECT_EQ(e.version, 1u);
         EXPECT_EQ(e.row_count_delta, -3);
         // Absent optional members read as empty, matching what the writer leaves out.
         EXPECT_TRUE(e.file_manifests.empty() && e.actions.empty() && e.metadata.empty());
       }},
      {"unknown top-level member", entry_with(R"(,"extra":{"deep":[1,{"x":null}]})"), [](const LogEntry&) {}},
      {"every operation name", entry_with("", "\"delete\""),
       [](const LogEntry& e) { EXPECT_EQ(e.operation, LogOperation::Delete); }},
      {"unknown action kind with members", entry_with(R"(,"actions":[{"a":[1],"type":"rename","b":{}}])"),
       [](const LogEntry& e) { EXPECT_EQ(e.actions.at(0).kind(), Action::Kind::Unknown); }},
      {"type after the schema members", entry_with(R"(,"actions":[{"schema_id":4,"fields":[],"type":"schema"}])"),
       [](const LogEntry& e) { EXPECT_EQ(e.actions.at(0).schema()->schema_id, 4u); }},
      {"manifest with only a path", entry_with(R"(,"file_manifests":[{"path":"data/x.vorn","schema_id":null}])"),
       [](const LogEntry& e) {
         // A null schema_id reads as unset, so this manifest equals one holding only its path.
         EXPECT_EQ(e.file_manifests.at(0), FileManifest{.path = "data/x.vorn"});
       }},
      {"stats keyed by field id", entry_with(R"(,"file_manifests":[{"path":"p","column_stats_by_field_id":{"7":{}}}])"),
       [](const LogEntry& e) {
         // An empty stats object reads as a default ColumnStats, and the key "7" becomes field id
         // 7.
         EXPECT_EQ(e.file_manifests.at(0).column_stats_by_field_id.at(7), ColumnStats{});
       }},
      {"last value wins in maps", entry_with(R"(,"metadata":{"k":"1","k":"2"})"),
       [](const LogEntry& e) { EXPECT_EQ(e.metadata.at("k"), "2"); }},
      {"huge ids are only numbers",
       entry_with(R"(,"file_manifests":[{"path":"p","spec_id":4294967295,"schema_id":4294967295,)"
                  R"("column_stats_by_field_id":{"4294967295":{}}}],)"
                  R"("actions":[{"type":"schema","schema_id":4294967295,"fields":[]}])"),
       [](const LogEntry& e) { EXPECT_EQ(e.file_manifests.at(0).column_stats_by_field_id.count(UINT32_MAX), 1u); }},
      {"dtype as variant index inside an action",
       entry_with(R"(,"actions":[{"type":"schema","schema_id":0,"fields":[[1,"a",18,true]]}])"),
       [](const LogEntry& e) { EXPECT_EQ(e.actions.at(0).schema()->fields.at(0).dtype, DtypeTag::Utf8); }},
      {"metadata action without members",
       entry_with(R"(,"actions":[{"type":"metadata"}])"),
       [](const LogEntry& e) {
         const TableMeta* m = e.actions.at(0).metadata();
         ASSERT_TRUE(m);
         // The reader gives a metadata action with no table_id a generated id starting with
         // "vorn-"; every other member stays default.
         EXPECT_TRUE(m->table_id.starts_with("vorn-"));
         EXPECT_EQ(*m, TableMeta{.table_id = m->table_id});
       }},
  };
  // ASSERT_TRUE stops at the first case that fails to parse, so the message names that case; later
  // cases run only if it passes.
  for (const Case& c : cases) {
    auto e = parse_log_entry(c.text);
    ASSERT_TRUE(e) << c.name << ": " << e.error();
    c.check(*e);
  }
}

TEST(LogEntry, MalformedEntries) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // exact, or a prefix when it ends in '*'
  };
  // A repeated struct member fails, unlike a repeated map key. 1.0, 1e3 and a number past u64 all
  // count as floats. Map keys for field ids must be plain u32 decimals with no sign or leading
  // zero. A nesting depth of 200 exceeds the reader's cap.
  const Case cases[] = {
      {"not JSON", "{\"version\":", "*"},
      {"trailing text", entry_with("") + " x", "*"},
      {"byte order mark", "\xEF\xBB\xBF" + entry_with(""), "byte order mark before the value"},
      {"not an object", "[1,2]", "invalid type: sequence, expected struct LogEntry"},
      {"missing version", R"({"timestamp_ms":2})", "missing field `version`"},
      {"missing row_count_delta",
       R"({"version":1,"timestamp_ms":2,"operation":"append","data_files_added":[],"data_files_removed":[]})",
       "missing field `row_count_delta`"},
      {"repeated version", entry_with(R"(,"version":1)"), "duplicate field `version`"},
      {"unknown operation", entry_with("", "\"truncate\""),
       "unknown variant `truncate`, expected one of `create`, `append`, `delete`, `compact`, `schema_change`, "
       "`metadata`"},
      {"operation in another case", entry_with("", "\"Append\""), "unknown variant `Append`*"},
      {"operation not a string", entry_with("", "{\"append\":null}"),
       "invalid type: map, expected variant identifier"},
      {"fractional version", R"({"version":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {"exponent version", R"({"version":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {"negative timestamp", R"({"version":1,"timestamp_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {"version past u64", R"({"version":18446744073709551616})", "invalid type: floating point*"},
      {"row_count_delta past i64", R"({"row_count_delta":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"metadata null", entry_with(R"(,"metadata":null)"), "invalid type: null, expected a map"},
      {"manifests null", entry_with(R"(,"file_manifests":null)"), "invalid type: null, expected a sequence"},
      {"metadata value not text", entry_with(R"(,"metadata":{"k":1})"),
       "invalid type: integer `1`, expected a string"},
      {"action without type", entry_with(R"(,"actions":[{"schema_id":0}])"), "missing field `type`"},
      {"action with two types", entry_with(R"(,"actions":[{"type":"schema","type":"schema"}])"),
       "duplicate field `type`"},
      {"action type not a string", entry_with(R"(,"actions":[{"type":1}])"),
       "invalid type: integer `1`, expected a string"},
      {"action not an object", entry_with(R"(,"actions":["schema"])"),
       "invalid type: string \"schema\", expected internally tagged enum Action"},
      {"schema action without fields", entry_with(R"(,"actions":[{"type":"schema","schema_id":0}])"),
       "missing field `fields`"},
      {"schema action missing both", entry_with(R"(,"actions":[{"type":"schema"}])"), "missing field `schema_id`"},
      {"schema id past u32", entry_with(R"(,"actions":[{"type":"schema","schema_id":4294967296,"fields":[]}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {"manifest without path", entry_with(R"(,"file_manifests":[{"row_count":1}])"), "missing field `path`"},
      {"manifest as array", entry_with(R"(,"file_manifests":[["p"]])"),
       "invalid type: sequence, expected struct FileManifest"},
      {"negative row_count", entry_with(R"(,"file_manifests":[{"path":"p","row_count":-1}])"),
       "invalid value: integer `-1`, expected u64"},
      {"repeated manifest member", entry_with(R"(,"file_manifests":[{"path":"p","spec_id":0,"spec_id":0}])"),
       "duplicate field `spec_id`"},
      {"stats key not a number", entry_with(R"(,"file_manifests":[{"path":"p","column_stats_by_field_id":{"x":{}}}])"),
       "invalid value: string \"x\", expected u32"},
      {"stats key negative", entry_with(R"(,"file_manifests":[{"path":"p","column_stats_by_field_id":{"-1":{}}}])"),
       "invalid value: string \"-1\", expected u32"},
      {"stats key past u32",
       entry_with(R"(,"file_manifests":[{"path":"p","column_stats_by_field_id":{"4294967296":{}}}])"),
       "invalid value: string \"4294967296\", expected u32"},
      {"stats key with leading zero",
       entry_with(R"(,"file_manifests":[{"path":"p","column_stats_by_field_id":{"07":{}}}])"),
       "invalid value: string \"07\", expected u32"},
      {"stats not an object", entry_with(R"(,"file_manifests":[{"path":"p","column_stats":{"a":[]}}])"),
       "invalid type: sequence, expected struct ColumnStats"},
      {"stats null_count null", entry_with(R"(,"file_manifests":[{"path":"p","column_stats":{"a":{"null_count":null}}}])"),
       "invalid type: null, expected u64"},
      {"absolute added path", R"({"data_files_added":["/etc/passwd"]})", "unsafe path \"/etc/passwd\": absolute"},
      {"climbing removed path", R"({"data_files_removed":["data/../../x"]})",
       "unsafe path \"data/../../x\": leaves the table root"},
      {"manifest path with NUL", entry_with(R"(,"file_manifests":[{"path":"data/a\u0000.vorn"}])"),
       "unsafe path \"data/a\\0.vorn\": contains NUL"},
      {"empty path", R"({"data_files_added":[""]})", "unsafe path \"\": empty"},
      {"field name with NUL",
       entry_with(R"(,"actions":[{"type":"schema","schema_id":0,"fields":[[1,"a\u0000b","utf8",true]]}])"),
       "unsafe name \"a\\0b\": contains NUL"},
      {"nesting past the cap", entry_with(",\"extra\":" + std::string(200, '[') + std::string(200, ']')),
       "recursion limit exceeded"},
  };
  // A case whose error is only "*" accepts any message, since the prefix it checks is empty.
  for (const Case& c : cases) {
    auto e = parse_log_entry(c.text);
    ASSERT_FALSE(e) << c.name;
    // For example, "unknown variant `Append`*" matches the full message without spelling out the
    // list of expected names that follows it.
    if (c.error.ends_with('*')) {
      EXPECT_TRUE(e.error().starts_with(c.error.substr(0, c.error.size() - 1))) << c.name << ": " << e.error();
    } else {
      EXPECT_EQ(e.error(), c.error) << c.name;
    }
  }
}

// The whole file is the one value: bytes after a NUL count like any others.
TEST(LogEntry, WholeTextIsOneValue) {
  using namespace std::string_literals;
  const std::string entry = entry_with("");
  const auto nul_at = [](size_t line, size_t column) {
    return fmt::format(
        "[json.exception.parse_error.101] parse error at line {}, column {}: syntax error while parsing value - "
        "unexpected control character U+0000 (NUL); expected end of input",
        line, column);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted; exact, or a prefix when it ends in '*'
  };
  // The s suffix keeps embedded NUL bytes in each std::string; a plain literal converted to
  // std::string would stop at the first NUL. A raw NUL after the value is reported as a parse
  // error, not treated as the end of input.
  const Case cases[] = {
      {"whitespace around the value", " \t\r\n" + entry + "\n\r\t ", ""},
      {"escaped NUL inside a string", entry_with(R"(,"metadata":{"k":"\u0000"})"), ""},
      {"junk after a NUL", entry + "\0 this is not JSON {{{"s, nul_at(1, entry.size() + 1)},
      {"NUL alone after the value", entry + "\0"s, nul_at(1, entry.size() + 1)},
      {"NUL after trailing whitespace", entry + "\n  \0\n"s, nul_at(2, 3)},
      {"NUL before the value", "\0"s + entry, "*"},
      {"NUL between members", "{\"version\":1,\0\"timestamp_ms\":2}"s, "*"},
      {"raw NUL inside a string", entry_with(",\"metadata\":{\"k\":\"a\0b\"}"s), "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parse_log_entry(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(e) << e.error();
    } else if (c.error.ends_with('*')) {
      ASSERT_FALSE(e);
      EXPECT_TRUE(e.error().starts_with(c.error.substr(0, c.error.size() - 1))) << e.error();
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error(), c.error);
    }
  }
  EXPECT_EQ(parse_log_entry(entry_with(R"(,"metadata":{"k":"\u0000"})"))->metadata.at("k"), "\0"s);
}

// The writer rejects with the same message the reader would give, so it cannot produce an entry
// the reader refuses.
TEST(LogEntry, WriterRefusesWhatTheReaderRefuses) {
  LogEntry e;
  e.data_files_added = {"../x"};
  EXPECT_EQ(serialize_log_entry(e).error(), "unsafe path \"../x\": leaves the table root");
  // The byte 0xFF never occurs in UTF-8, so this path fails the writer's encoding check.
  e.data_files_added = {"data/\xff"};
  EXPECT_EQ(serialize_log_entry(e).error(), "text is not valid UTF-8");
}

// Random entries over every record and value kind: whatever the writer
// produces reads back equal.
std::string random_text(std::mt19937_64& rng) {
  // The pieces cover quotes, backslashes, newline, a control byte, slash, space and multibyte
  // characters. Only whole pieces are joined, so the result is always valid UTF-8, and none holds
  // '.', so no ".." segment can form.
  static constexpr std::string_view kPieces[] = {"a", "Z", "0", "é", "\"", "\\", "\n", "\x01", "/", " ", "日"};
  std::string s;
  // Zero to four pieces, so the text may be empty.
  for (size_t n = rng() % 5; n > 0; --n) s += kPieces[rng() % std::size(kPieces)];
  return s;
}

// The "data/" prefix keeps the path relative, and the trailing "x" keeps it non-empty even when
// random_text returns nothing.
std::string random_path(std::mt19937_64& rng) { return "data/" + random_text(rng) + "x"; }

DefaultValue random_default(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0: return DefaultValue::Bool(rng() % 2);
    // Shifting right by 0 to 63 bits spreads values from full 64-bit magnitudes down to 0 or -1.
    case 1: return DefaultValue::Int(static_cast<int64_t>(rng()) >> (rng() % 64));
    // The top bit is always set, so the value is above INT64_MAX and can only be held as unsigned.
    case 2: return DefaultValue::UInt(rng() | (uint64_t{1} << 63));
    case 3: {
      double d;
      uint64_t bits = rng();
      std::memcpy(&d, &bits, sizeof d);
      // A random bit pattern can be an infinity or NaN; JSON numbers have neither, and NaN never
      // compares equal, so both are replaced.
      if (!std::isfinite(d)) d = 0.5;
      return DefaultValue::Float(d);
    }
    default: return DefaultValue::String(random_text(rng));
  }
}

// The value is computed before the call, so it draws from rng even when the coin then drops it.
template <class T>
std::optional<T> maybe(std::mt19937_64& rng, T v) {
  return rng() % 2 ? std::optional<T>(std::move(v)) : std::nullopt;
}

LogEntry random_entry(std::mt19937_64& rng) {
  LogEntry e;
  // Full 64-bit values check that large numbers are written and read without loss.
  e.version = rng();
  e.timestamp_ms = rng();
  // The modulus 6 spans all six LogOperation values.
  e.operation = static_cast<LogOperation>(rng() % 6);
  for (size_t n = rng() % 3; n > 0; --n) e.data_files_added.push_back(random_path(rng));
  for (size_t n = rng() % 3; n > 0; --n) e.data_files_removed.push_back(random_path(rng));
  for (size_t n = rng() % 3; n > 0; --n) {
    FileManifest m{.path = random_path(rng),
                   .spec_id = static_cast<uint32_t>(rng()),
                   .schema_id = maybe(rng, static_cast<uint32_t>(rng())),
                   .row_count = rng(),
                   .file_size_bytes = rng()};
    m.partition_values[random_text(rng)] = random_text(rng);
    ColumnStats st{maybe(rng, random_text(rng)), maybe(rng, random_text(rng)), rng()};
    m.column_stats[random_text(rng)] = st;
    // The same stats are stored under a name and under a field id drawn from the whole u32 range.
    m.column_stats_by_field_id[static_cast<uint32_t>(rng())] = st;
    e.file_manifests.push_back(std::move(m));
  }
  for (size_t n = rng() % 4; n > 0; --n) {
    switch (rng() % 3) {
      case 0: {
        // Positional order is schema_id, parent_schema_id, fields and change_summary.
        TableSchema s{static_cast<uint32_t>(rng()), maybe(rng, static_cast<uint32_t>(rng())), {},
                      maybe(rng, random_text(rng))};
        for (size_t k = rng() % 3; k > 0; --k) {
          s.fields.push_back({.field_id = static_cast<uint32_t>(rng()),
                              .name = random_text(rng),
                              .dtype = kAllDtypeTags[rng() % kDtypeTagCount],
                              .nullable = rng() % 2 == 0,
                              .default_value = maybe(rng, random_default(rng)),
                              .doc = maybe(rng, random_text(rng)),
                              .promoted_from = maybe(rng, PromotedFrom{static_cast<uint32_t>(rng()),
                                                                       kAllDtypeTags[rng() % kDtypeTagCount]})});
        }
        e.actions.push_back(Action::Schema(std::move(s)));
        break;
      }
      case 1: {
        TableMeta t{.table_id = random_text(rng),
                    .current_spec_id = static_cast<uint32_t>(rng()),
                    .current_schema_id = maybe(rng, static_cast<uint32_t>(rng()))};
        PartitionSpec partitioning{static_cast<uint32_t>(rng()), {}};
        for (size_t k = rng() % 3; k > 0; --k) {
          auto kind = static_cast<PartitionTransform::Kind>(rng() % 7);
          // Only kinds from Bucket upward get an argument; the others keep 0, because kRichText
          // shows identity written as a bare string with no argument.
          uint32_t arg = kind >= PartitionTransform::Kind::Bucket ? static_cast<uint32_t>(rng()) : 0;
          partitioning.fields.push_back({random_text(rng), {kind, arg}, static_cast<uint32_t>(rng())});
        }
        t.partition_specs.push_back(std::move(partitioning));
        t.clustering_columns.push_back(random_text(rng));
        t.properties[random_text(rng)] = random_text(rng);
        e.actions.push_back(Action::Metadata(std::move(t)));
        break;
      }
      default: e.actions.push_back(Action::Unknown());
    }
  }
  // The full 64-bit pattern reinterpreted as signed includes negative deltas.
  e.row_count_delta = static_cast<int64_t>(rng());
  e.metadata[random_text(rng)] = random_text(rng);
  return e;
}

TEST(LogEntry, AnyWrittenEntryReadsBackEqual) {
  // A fixed seed makes each run draw the same 300 entries, and failures print the written text.
  std::mt19937_64 rng(13);
  for (int i = 0; i < 300; ++i) {
    LogEntry e = random_entry(rng);
    auto text = serialize_log_entry(e);
    ASSERT_TRUE(text) << text.error();
    auto back = parse_log_entry(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, e) << *text;
  }
}

}  // namespace
}  // namespace zeth
