/*
 * Tests the three buffer entry points (decompress_buffer, decompress_buffer_columns and
 * read_buffer_schema) against bytes built by BufferBuilder, VornWriter and merge_buffers. Each
 * test builds a buffer, decodes it, and checks the result in two steps: expect_batch checks that
 * the Result holds a batch that check_batch accepts, then expect_same compares schema, row count
 * and every column. Predicates keep or drop whole blocks according to their entries' value ranges,
 * so a case expects either the block's rows or none of them. Error cases compare the exact error
 * text, including block index and file length, and it must be the first failure in footer and tree
 * order however the parallel decoding is scheduled.
 */
#include "zeth/reader/vorn_reader.h"

#include <bit>
#include <limits>

#include <arrow/api.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zeth/atlas/buffer_merge.h"
#include "zeth/strings/cross_column_group.h"
#include "zeth/reader/batch_check.h"
#include "zeth/reader/leaf_data.h"
#include "zeth/reader/reader_test_util.h"
#include "zeth/writer/vorn_writer.h"
#include "zeth/test_util.h"

namespace zeth {
namespace {

using reader::testing::BufferBuilder;
using reader::testing::json_array;
using reader::testing::leaf;
using reader::testing::node;
using reader::testing::same_array;
using D = DtypeTag;
using BatchPtr = std::shared_ptr<arrow::RecordBatch>;
using reader::testing::nn;

// The row count comes from the first column, and no columns gives 0 rows. The other columns must
// share that length, because RecordBatch::Make is not asked to validate them.
BatchPtr make_batch(std::vector<std::shared_ptr<arrow::Field>> fields, arrow::ArrayVector columns) {
  const int64_t rows = columns.empty() ? 0 : columns.front()->length();
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), rows, std::move(columns));
}

// gtest evaluates the streamed message only on failure, so got.error() is read only when there is
// no value. A failed Result returns nullptr, and the ASSERT_NE checks downstream then stop the
// case.
BatchPtr expect_batch(const Result<BatchPtr>& got) {
  EXPECT_TRUE(got.has_value()) << got.error().to_string();
  if (!got) return nullptr;
  // check_batch runs only on a successful decode. The batch is still returned after a check
  // failure, so expect_same also reports how its contents differ.
  auto st = reader::check_batch(**got);
  EXPECT_TRUE(st.has_value()) << st.error().to_string();
  return *got;
}

// ASSERT_NE and ASSERT_EQ abort only this helper, not the calling test, so the loops over cases go
// on to the next case after a fatal mismatch.
void expect_same(const BatchPtr& got, const BatchPtr& expected) {
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->schema()->Equals(*expected->schema())) << got->schema()->ToString();
  ASSERT_EQ(got->num_columns(), expected->num_columns());
  EXPECT_EQ(got->num_rows(), expected->num_rows());
  // Columns are matched by index, so the column order is part of what is checked, not only the
  // names.
  for (int i = 0; i < got->num_columns(); ++i) {
    EXPECT_TRUE(same_array(*got->column(i), *expected->column(i)))
        << got->column(i)->ToString() << "\nvs\n" << expected->column(i)->ToString();
  }
}

// The shape a buffer without a column tree decodes to when nothing is admitted: one non-null
// UInt64 column named after the caller's column name, with zero rows.
BatchPtr empty_named(const std::string& name) {
  return make_batch({nn(name, arrow::uint64())}, {json_array(arrow::uint64(), "[]")});
}

// No rows, in the batch's own schema.
BatchPtr no_rows(const BatchPtr& batch) { return arrow::RecordBatch::MakeEmpty(batch->schema()).ValueOrDie(); }

// `rows` rows of no columns.
BatchPtr rows_only(int64_t rows) { return arrow::RecordBatch::Make(arrow::schema({}), rows, arrow::ArrayVector{}); }

// a: UInt64 5, 9; b: Int32 -3, -1, stored zero-extended (words 4294967293..4294967295).
std::vector<uint8_t> two_column_buffer() {
  // Column ids 0 and 1 tie each block to its leaf. Column b's words are the low 32 bits of -3 and
  // -1, so its entry range looks large unless it is read as signed Int32.
  return BufferBuilder()
      .words(0, D::UInt64, {5, 9})
      .words(1, D::Int32, {0xFFFFFFFD, 0xFFFFFFFF})
      .columns({leaf("a", D::UInt64, 0), leaf("b", D::Int32, 1)})
      .finish();
}

// The batch two_column_buffer decodes to in full. Every case below expects either this or the same
// schema with no rows.
BatchPtr two_column_batch() {
  return make_batch({nn("a", arrow::uint64()), nn("b", arrow::int32())},
                    {json_array(arrow::uint64(), "[5, 9]"), json_array(arrow::int32(), "[-3, -1]")});
}

// Each predicate either admits the whole buffer or gives no rows, because admission is decided per
// block from the entry's range. For example, equal("a", 7) admits although no row holds 7, since 7
// lies in a's range 5..9, and gt("a", 9) excludes because 9 is a's maximum.
TEST(DecompressBuffer, PredicateDecidesBetweenEverythingAndNothing) {
  const auto buffer = two_column_buffer();
  const auto full = two_column_batch();
  // Short forms of the two comparisons used most often in the table below.
  const auto gt = [](const char* column, i128 v) { return Predicate::greater_than(column, v); };
  const auto lt = [](const char* column, i128 v) { return Predicate::less_than(column, v); };
  struct Case {
    const char* name;
    Predicate p;
    bool everything;
  };
  // lt("b", 0) is admitted only because b's range is read as -3..-1; read as the raw words it
  // would be about 4.29e9, above 0. The and_ with none() fails because its left side, equal("a",
  // 1), is outside 5..9. The or_ fails because 1 is outside a and a's minimum of 5 is not below
  // -3.
  const Case cases[] = {
      {"no filter", Predicate::none(), true},
      {"the predicate's column is not consulted", gt("nowhere", 8), true},
      {"above every range", gt("a", 9), false},
      {"above every stored word", gt("a", 4294967295), false},
      {"negative values compare as values", lt("b", 0), true},
      {"below every value", lt("b", -3), false},
      {"less than admits column a", lt("a", 6), true},
      {"equal inside a", Predicate::equal("a", 7), true},
      {"equal inside b", Predicate::equal("b", -2), true},
      {"equal between the ranges", Predicate::equal("a", 0), false},
      {"between across b", Predicate::between("b", -10, -3), true},
      {"between the ranges", Predicate::between("a", 0, 4), false},
      {"between the extremes", Predicate::between("a", kI128Min, kI128Max), true},
      {"greater than the largest i128", gt("a", kI128Max), false},
      {"less than the smallest i128", lt("a", kI128Min), false},
      {"greater than the smallest i128", gt("a", kI128Min), true},
      {"string equality always admits", Predicate::equal_str("a", "x"), true},
      {"string set always admits, even empty", Predicate::in_str("a", {}), true},
      {"and across two columns", Predicate::and_(gt("a", 8), lt("b", 0)), true},
      {"and with one side outside every range", Predicate::and_(gt("a", 8), lt("b", -3)), false},
      {"and that no entry passes", Predicate::and_(Predicate::equal("a", 1), Predicate::none()), false},
      {"or with one side passing", Predicate::or_(Predicate::equal("a", 1), Predicate::equal("b", -1)), true},
      {"or with neither side passing", Predicate::or_(Predicate::equal("a", 1), lt("a", -3)), false},
  };
  // SCOPED_TRACE adds the case name to every failure inside the iteration, since all cases share
  // one buffer and one expected batch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = expect_batch(decompress_buffer(buffer, c.p, "rows"));
    // no_rows keeps the full batch's schema, so an excluded buffer must still report columns a and
    // b with their types.
    expect_same(got, c.everything ? full : no_rows(full));
  }
}

// Buffers whose rows match: negative and straddling integers, floats, tests
// on different columns. They come back whole; a test that no value of a
// range can pass still gives no rows, in the buffer's schema.
TEST(DecompressBuffer, MatchingRowsAreNeverDropped) {
  // A Float64 value is stored as its bit pattern in a 64-bit word, so the builder receives raw
  // words.
  const auto bits = [](double v) { return std::bit_cast<uint64_t>(v); };
  // Column b holds -3 and 2, so its range crosses zero. 0xFFFFFFFD is -3 as an Int32, stored
  // zero-extended.
  const auto straddling = BufferBuilder()
                              .words(0, D::Int32, {0xFFFFFFFD, 2})
                              .columns({leaf("b", D::Int32, 0)})
                              .finish();
  const auto floats = BufferBuilder()
                          .words(0, D::Float64, {bits(0.5), bits(2.5)})
                          .columns({leaf("x", D::Float64, 0)})
                          .finish();
  const auto two = BufferBuilder()
                       .words(0, D::Int64, {10, 11})
                       .words(1, D::Int64, {0, 1})
                       .columns({leaf("a", D::Int64, 0), leaf("b", D::Int64, 1)})
                       .finish();
  const auto straddling_batch = make_batch({nn("b", arrow::int32())}, {json_array(arrow::int32(), "[-3, 2]")});
  const auto floats_batch = make_batch({nn("x", arrow::float64())}, {json_array(arrow::float64(), "[0.5, 2.5]")});
  const auto two_batch = make_batch({nn("a", arrow::int64()), nn("b", arrow::int64())},
                                    {json_array(arrow::int64(), "[10, 11]"), json_array(arrow::int64(), "[0, 1]")});
  struct Case {
    const char* name;
    const std::vector<uint8_t>* buffer;
    Predicate p;
    BatchPtr expected;
  };
  // equal("x", 2) admits the float block because 2 lies between 0.5 and 2.5 even though neither
  // value is 2. equal("x", 3) and less_than("x", 0) fall outside that range. greater_than("b",
  // 2147483647) excludes because b's maximum is 2.
  const Case cases[] = {
      {"below zero in a straddling block", &straddling, Predicate::less_than("b", 0), straddling_batch},
      {"above every int32", &straddling, Predicate::greater_than("b", 2147483647), no_rows(straddling_batch)},
      {"floats between two integers", &floats, Predicate::between("x", 0, 3), floats_batch},
      {"a float range between integers", &floats, Predicate::equal("x", 2), floats_batch},
      {"no float is 3", &floats, Predicate::equal("x", 3), no_rows(floats_batch)},
      {"no float below 0", &floats, Predicate::less_than("x", 0), no_rows(floats_batch)},
      {"and of tests on different columns", &two,
       Predicate::and_(Predicate::greater_than("a", 5), Predicate::less_than("b", 3)), two_batch},
      {"and whose left side no column passes", &two,
       Predicate::and_(Predicate::greater_than("a", 11), Predicate::less_than("b", 3)), no_rows(two_batch)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The block entries carry the column tree here, so the name passed as kDefaultColumnName does
    // not show up in the expected batches.
    expect_same(expect_batch(decompress_buffer(*c.buffer, c.p, kDefaultColumnName)), c.expected);
  }
}

// A string or group entry ranges over 0..2^128-1, which reads as 0..-1.
TEST(DecompressBuffer, FullRangeEntriesFollowTheSignedTest) {
  // One UInt64 block whose entry range is overwritten to 0..kU128Max, the range the header comment
  // gives string and group entries.
  BufferBuilder b;
  b.words(0, D::UInt64, {1});
  b.last().z_min = 0;
  b.last().z_max = kU128Max;
  const auto buffer = b.columns({leaf("s", D::UInt64, 0)}).finish();
  struct Case {
    Predicate p;
    bool admitted;
  };
  // Read as signed, the range is min 0, max -1. gt(v) admits when -1 > v, lt(v) when 0 < v, and
  // between(lo, hi) when -1 >= lo and 0 <= hi. So between(-1, 0) admits and between(0, 0) does
  // not. equal(0) needs 0 <= 0 <= -1 and fails.
  const Case cases[] = {
      {Predicate::greater_than("s", -2), true}, {Predicate::greater_than("s", -1), false},
      {Predicate::less_than("s", 1), true},     {Predicate::less_than("s", 0), false},
      {Predicate::equal("s", 0), false},        {Predicate::between("s", -1, 0), true},
      {Predicate::between("s", 0, 0), false},
  };
  // Each admitted case returns the block's one row. Each excluded case returns zero rows in the
  // same schema.
  for (const auto& c : cases) {
    auto got = expect_batch(decompress_buffer(buffer, c.p, kDefaultColumnName));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->num_rows(), c.admitted ? 1 : 0);
    // The schema check runs for excluded cases too: the column keeps its non-null uint64 type when
    // it has no rows.
    EXPECT_EQ(got->schema()->ToString(), "s: uint64 not null");
  }
}

// Proves an excluded block is never decoded. The same undecodable bytes give an empty batch when
// the predicate misses the range 5..9, and an InvalidFile error when it falls inside.
TEST(DecompressBuffer, ExcludedBlocksAreNeverDecoded) {
  // Bytes that no decoder accepts, behind entries ranging over 5..9.
  BlockMeta m = BufferBuilder::meta_for(0, D::UInt64, 2, BlockStrategy::BitSlab);
  m.z_min = 5;
  m.z_max = 9;
  // block() stores the raw bytes under the given entry as they are, so the decoder sees them only
  // if the entry is admitted.
  const auto buffer = BufferBuilder().block(m, {0xEE, 0xEE, 0xEE}).columns({leaf("a", D::UInt64, 0)}).finish();
  expect_same(expect_batch(decompress_buffer(buffer, Predicate::equal("a", 100), kDefaultColumnName)),
              make_batch({nn("a", arrow::uint64())}, {json_array(arrow::uint64(), "[]")}));
  auto decoded = decompress_buffer(buffer, Predicate::equal("a", 7), kDefaultColumnName);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().kind(), ErrorKind::InvalidFile) << decoded.error().to_string();
}

// No blocks: no rows of the buffer's columns, as asked for; a table of no
// columns, no columns; without a column tree, the placeholder named after the
// caller's column name.
TEST(DecompressBuffer, BufferWithoutBlocksHasNoRows) {
  // No blocks and no column tree: only a footer.
  const auto no_tree = BufferBuilder().finish();
  // An atlas flagged as having no columns is written as its footer alone. It is not treated as a
  // buffer without a tree, as the failing lookup at the end shows.
  Atlas of_no_columns;
  of_no_columns.no_columns = true;
  const auto no_columns = *write_atlas(of_no_columns);
  // The leaves are listed b, a, l, but the expected batch is ordered a, b, l. That follows their
  // column ids 0, 1, 2 rather than the order of the footer.
  const auto with_tree = BufferBuilder()
                             .columns({leaf("b", D::Utf8, 1), leaf("a", D::Int64, 0),
                                       node("l", D::ListContainer, {leaf("__lengths", D::Int32, 2),
                                                                    leaf("item", D::Int64, 3)})})
                             .finish();
  // The list element field is nullable while the top-level columns are not, matching what decoding
  // produces for lists.
  const auto item = arrow::field("item", arrow::int64(), true);
  const auto columns = make_batch({nn("a", arrow::int64()), nn("b", arrow::utf8()), nn("l", arrow::list(item))},
                                  {json_array(arrow::int64(), "[]"), json_array(arrow::utf8(), "[]"),
                                   json_array(arrow::list(item), "[]")});
  const std::vector<std::string> l_and_a = {"l", "a"};
  const std::vector<std::string> none;
  struct Case {
    const char* name;
    Result<BatchPtr> got;
    BatchPtr expected;
  };
  // Every Result is computed when the array is initialised, before the loop. The loop only checks
  // them. Without a tree the placeholder takes the caller's name, and asking for no columns gives
  // a batch of zero rows and no columns.
  const Case cases[] = {
      {"no tree", decompress_buffer(no_tree, Predicate::none(), kDefaultColumnName), empty_named("value")},
      {"no tree, with a predicate", decompress_buffer(no_tree, Predicate::greater_than("a", 1), "n"),
       empty_named("n")},
      {"no tree, its one column", decompress_buffer_columns(no_tree, Predicate::none(), "n", std::vector<std::string>{"n"}),
       empty_named("n")},
      {"no tree, no columns", decompress_buffer_columns(no_tree, Predicate::none(), "n", none), rows_only(0)},
      {"tree", decompress_buffer(with_tree, Predicate::none(), "n"), columns},
      {"tree, with a predicate", decompress_buffer(with_tree, Predicate::greater_than("a", 1), "n"), columns},
      {"tree, two columns", decompress_buffer_columns(with_tree, Predicate::none(), "n", l_and_a),
       make_batch({columns->schema()->field(0), columns->schema()->field(2)}, {columns->column(0), columns->column(2)})},
      {"tree, no columns", decompress_buffer_columns(with_tree, Predicate::none(), "n", none), rows_only(0)},
      {"a table of no columns", decompress_buffer(no_columns, Predicate::none(), "n"), rows_only(0)},
      {"a table of no columns, with a predicate", decompress_buffer(no_columns, Predicate::less_than("a", 1), "n"),
       rows_only(0)},
      {"a table of no columns, no columns asked for",
       decompress_buffer_columns(no_columns, Predicate::none(), "n", none), rows_only(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same(expect_batch(c.got), c.expected);
  }
  // The schema read from the footer must equal the schema of the empty decode, so both paths build
  // the same types from the tree.
  auto schema = read_buffer_schema(with_tree);
  ASSERT_TRUE(schema.has_value());
  EXPECT_TRUE((*schema)->Equals(*columns->schema())) << (*schema)->ToString();
  auto no_fields = read_buffer_schema(no_columns);
  ASSERT_TRUE(no_fields.has_value());
  EXPECT_EQ((*no_fields)->num_fields(), 0);
  // The caller's name "n" is accepted as the placeholder only when there is no tree. A table
  // flagged as having no columns has no placeholder, so the lookup fails with FieldMissing.
  auto lacking = decompress_buffer_columns(no_columns, Predicate::none(), "n", std::vector<std::string>{"n"});
  ASSERT_FALSE(lacking.has_value());
  EXPECT_EQ(lacking.error().to_string(), "field missing: the file has no column named 'n'");
}

TEST(DecompressBufferColumns, ProjectionRules) {
  // The footer lists c before b; their ids give the batch order a, b, c.
  const auto buffer = BufferBuilder()
                          .words(0, D::UInt64, {5, 9})
                          .words(1, D::Int32, {0xFFFFFFFD, 2})
                          .words(2, D::Int64, {1, 2})
                          .columns({leaf("a", D::UInt64, 0), leaf("c", D::Int64, 2), leaf("b", D::Int32, 1)})
                          .finish();
  // b's first word 0xFFFFFFFD decodes as -3 in Int32.
  const auto a = json_array(arrow::uint64(), "[5, 9]");
  const auto b = json_array(arrow::int32(), "[-3, 2]");
  const auto c = json_array(arrow::int64(), "[1, 2]");
  struct Case {
    const char* name;
    std::vector<std::string> names;
    Predicate p;
    BatchPtr expected;
  };
  // The output follows batch order, a duplicate name appears once, and no names gives only the row
  // count. The predicate is tested against column a even when only b is returned, and equal("a",
  // 2^40) lies outside 5..9, so b comes back empty.
  const Case cases[] = {
      {"batch order, not the order asked", {"c", "b", "a"}, Predicate::none(),
       make_batch({nn("a", arrow::uint64()), nn("b", arrow::int32()), nn("c", arrow::int64())}, {a, b, c})},
      {"a name given twice gives its column once", {"b", "b"}, Predicate::none(),
       make_batch({nn("b", arrow::int32())}, {b})},
      {"no names at all: the rows", {}, Predicate::none(), rows_only(2)},
      {"the predicate admits the buffer", {"b"}, Predicate::equal("a", 9), make_batch({nn("b", arrow::int32())}, {b})},
      {"the predicate excludes the buffer", {"b"}, Predicate::equal("a", i128{1} << 40),
       make_batch({nn("b", arrow::int32())}, {json_array(arrow::int32(), "[]")})},
      {"the predicate excludes the buffer, no names", {}, Predicate::equal("a", i128{1} << 40), rows_only(0)},
  };
  // Every case decodes the same three-column buffer with the caller's name "pick".
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    expect_same(expect_batch(decompress_buffer_columns(buffer, k.p, "pick", k.names)), k.expected);
  }
  struct Unknown {
    std::vector<std::string> names;
    const char* text;
  };
  // Names must match exactly, so "A" and "a " are unknown. The error names the first unknown name
  // in the order given. "pick" is only the caller's column name and is not a column when a tree
  // exists.
  const Unknown unknown[] = {
      {{"zz", "c"}, "field missing: the file has no column named 'zz'"},
      {{"c", "A", "a "}, "field missing: the file has no column named 'A'"},
      {{"pick"}, "field missing: the file has no column named 'pick'"},
  };
  // The predicate excludes the buffer (1000 is outside a's range), yet unknown names still fail.
  // The names are checked even when no block is decoded.
  for (const auto& u : unknown) {
    EXPECT_TRUE(zeth::testing::fails_with(decompress_buffer_columns(buffer, Predicate::equal("a", 1000), "pick", u.names),
                                          ErrorKind::FieldMissing, u.text));
  }
}

// Without a column tree only the admitted blocks are read, as one column of
// the first admitted entry's type, named after the caller's column name.
TEST(DecompressBuffer, BufferWithoutColumnTree) {
  // Two UInt64 blocks of column 0 and one Int8 block of column 5, with no tree. The entry ranges
  // are 1..2, 7..7 and, for the Int8 word 255 read as signed, -1..-1.
  const auto buffer = BufferBuilder()
                          .words(0, D::UInt64, {1, 2})
                          .words(0, D::UInt64, {7})
                          .words(5, D::Int8, {255})
                          .finish();
  struct Case {
    const char* name;
    Predicate p;
    BatchPtr expected;
  };
  // With no tree the predicate's column "x" is not matched to anything, and every block's range is
  // tested. gt 5 admits only 7..7. lt 2 admits 1..2 and -1, and the first admitted type, UInt64,
  // reads 255 as 255. The and_ admits 1..2 but not 7..7, since 7 is not below 7.
  const Case cases[] = {
      {"every block as the first entry's type", Predicate::none(),
       make_batch({nn("v", arrow::uint64())}, {json_array(arrow::uint64(), "[1, 2, 7, 255]")})},
      {"only the admitted blocks", Predicate::greater_than("x", 5),
       make_batch({nn("v", arrow::uint64())}, {json_array(arrow::uint64(), "[7]")})},
      {"the int8 block read as its values", Predicate::less_than("x", 0),
       make_batch({nn("v", arrow::int8())}, {json_array(arrow::int8(), "[-1]")})},
      {"the first admitted entry decides the type", Predicate::less_than("x", 2),
       make_batch({nn("v", arrow::uint64())}, {json_array(arrow::uint64(), "[1, 2, 255]")})},
      {"and within each block", Predicate::and_(Predicate::greater_than("x", 1), Predicate::less_than("x", 7)),
       make_batch({nn("v", arrow::uint64())}, {json_array(arrow::uint64(), "[1, 2]")})},
      {"nothing admitted", Predicate::equal("x", 1000), empty_named("v")},
  };
  // The placeholder's name, the only name a projection can ask for in this buffer.
  const std::vector<std::string> its_name = {"v"};
  const std::vector<std::string> none;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole reads and reads projected to the placeholder must agree for every predicate.
    expect_same(expect_batch(decompress_buffer(buffer, c.p, "v")), c.expected);
    expect_same(expect_batch(decompress_buffer_columns(buffer, c.p, "v", its_name)), c.expected);
    // No columns: the rows the admitted blocks hold.
    expect_same(expect_batch(decompress_buffer_columns(buffer, c.p, "v", none)), rows_only(c.expected->num_rows()));
  }
  // "value" is refused here: only the caller's name "v" names the placeholder in this call.
  EXPECT_TRUE(zeth::testing::fails_with(decompress_buffer_columns(buffer, Predicate::none(), "v",
                                                                  std::vector<std::string>{"value"}),
                                        ErrorKind::FieldMissing, "field missing: the file has no column named 'value'"));
  // Without a tree the footer gives no fields. The placeholder column exists only when blocks are
  // decoded.
  EXPECT_EQ(read_buffer_schema(buffer).value()->num_fields(), 0);
}

TEST(DecompressBuffer, DecimalsWithAndWithoutColumnTree) {
  // The decimal words include 0, 1, all bits set, and a value with both 64-bit halves non-zero.
  const std::vector<u128> words = {0, 1, ~u128{0}, make_u128(5, 1)};
  auto expected = reader::decimal_array(words);
  ASSERT_TRUE(expected.has_value());
  BufferBuilder b;
  // Two Decimal128 blocks for column 3, two values each. They decode as one column of four rows.
  b.decimals(3, {words[0], words[1]}).decimals(3, {words[2], words[3]});
  // b is finished twice: the second buffer repeats the same blocks and adds a column tree.
  const auto flat = b.finish();
  const auto tree = b.columns({leaf("d", D::Decimal128, 3)}).finish();
  // Both reads give decimal128(38, 10). Without a tree the column takes the caller's name "d".
  // With the tree it takes the leaf's name "d" and ignores the caller's "x".
  expect_same(expect_batch(decompress_buffer(flat, Predicate::none(), "d")),
              make_batch({nn("d", arrow::decimal128(38, 10))}, {*expected}));
  expect_same(expect_batch(decompress_buffer(tree, Predicate::none(), "x")),
              make_batch({nn("d", arrow::decimal128(38, 10))}, {*expected}));
}

// Leaves of many blocks decode in parallel and join in footer order, for
// every value width, Booleans packed across block boundaries included.
TEST(DecompressBuffer, LeavesOfManyBlocksJoinInFooterOrder) {
  // Block sizes just below, at and above 65536, with 1 and 7 between them, so Boolean bits of
  // later blocks start partway through a byte.
  const size_t sizes[] = {65535, 1, 65536, 7, 65537};
  struct Case {
    DtypeTag tag;
    uint64_t mask;
  };
  // Each mask keeps the words within the bit width of their type: 1 bit for Boolean, 64 for Int64
  // and nanosecond timestamps.
  const Case cases[] = {{D::Boolean, 1},        {D::Int8, 0xFF},       {D::UInt16, 0xFFFF},
                        {D::Float32, 0xFFFFFFFF}, {D::Int64, ~0ULL},     {D::TimestampNanos, ~0ULL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(format_dtype(c.tag));
    BufferBuilder b;
    std::vector<uint64_t> all;
    // A fixed seed, so every run builds the same words and a failure can be reproduced.
    uint64_t x = 0x243F6A8885A308D3ULL;
    for (size_t n : sizes) {
      std::vector<uint64_t> words(n);
      for (auto& w : words) {
        // A linear congruential step. Shifting right by 17 drops the low-order bits before the
        // mask keeps the type's width.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        w = (x >> 17) & c.mask;
      }
      // Every block goes to column 9, so they all join into one leaf. all records their
      // concatenation in footer order.
      b.words(9, c.tag, words);
      all.insert(all.end(), words.begin(), words.end());
    }
    const auto buffer = b.columns({leaf("v", c.tag, 9)}).finish();
    // The expected array is built from the concatenated words, so any reordering of the parallel
    // blocks shows up as a mismatch.
    auto expected = reader::reconstruct_array(all, c.tag);
    ASSERT_TRUE(expected.has_value());
    expect_same(expect_batch(decompress_buffer(buffer, Predicate::none(), kDefaultColumnName)),
                make_batch({nn("v", dtype_to_arrow(c.tag))}, {*expected}));
  }
}

// A block may decode fewer values than its entry's row count: the values
// are taken as they come, whether the leaf's array was sized from the row
// counts (blocks that take room for their values) or joined afterwards
// (long runs, which expand too far for the row counts to be trusted).
TEST(DecompressBuffer, BlocksShorterThanTheirEntriesAreTakenAsTheyCome) {
  // One block's values, plus how far its entry's row count is raised above the number of values.
  struct Block {
    std::vector<uint64_t> words;
    uint32_t extra_rows;  // added to the entry's row count
  };
  auto run = [](uint64_t v, size_t n) { return std::vector<uint64_t>(n, v); };
  struct Case {
    const char* name;
    BlockStrategy strategy;
    std::vector<Block> blocks;
  };
  // BitSlab blocks stand for leaves sized from row counts, and Rle runs for leaves joined
  // afterwards, as the header comment describes. extra_rows inflates some entries. In the first
  // case the entries claim 5, 2, 4 and 6 rows against 3, 2, 4 and 1 values.
  const Case cases[] = {
      {"sized, short blocks first, middle and last", BlockStrategy::BitSlab,
       {{{1, 2, 3}, 2}, {{4, 5}, 0}, {{6, 7, 8, 9}, 0}, {{10}, 5}}},
      {"sized, no short block", BlockStrategy::BitSlab, {{{1, 2}, 0}, {{3}, 0}, {{4, 5, 6}, 0}}},
      {"joined, long runs", BlockStrategy::Rle, {{run(1, 65536), 3}, {run(0, 65535), 0}, {run(1, 70000), 1}}},
  };
  const DtypeTag tags[] = {D::Int16, D::Int64, D::Float32, D::Boolean, D::Decimal128};
  for (const auto& c : cases) {
    for (DtypeTag tag : tags) {
      SCOPED_TRACE(fmt::format("{}, {}", c.name, format_dtype(tag)));
      BufferBuilder b;
      std::vector<uint64_t> all;
      std::vector<u128> all_wide;
      for (const auto& block : c.blocks) {
        // Decimal128 values go through decimals(), which takes no strategy, so for this tag
        // c.strategy is not applied.
        if (tag == D::Decimal128) {
          std::vector<u128> wide(block.words.begin(), block.words.end());
          b.decimals(0, wide);
          all_wide.insert(all_wide.end(), wide.begin(), wide.end());
        } else {
          b.words(0, tag, block.words, c.strategy);
        }
        // last() is the entry just added, so the raise applies to this block only.
        b.last().row_count += block.extra_rows;
        all.insert(all.end(), block.words.begin(), block.words.end());
      }
      const auto buffer = b.columns({leaf("v", tag, 0)}).finish();
      // The expected array holds only the stored values. A reader that padded up to the inflated
      // row counts would produce a longer column and fail.
      auto expected = tag == D::Decimal128 ? reader::decimal_array(all_wide) : reader::reconstruct_array(all, tag);
      ASSERT_TRUE(expected.has_value());
      expect_same(expect_batch(decompress_buffer(buffer, Predicate::none(), kDefaultColumnName)),
                  make_batch({nn("v", dtype_to_arrow(tag))}, {*expected}));
    }
  }
}

// l's rows come from __lengths (2, 1), __bases (100, 7) and __deltas (0, 5, 0). The first list is
// 100+0 and 100+5, and the second is 7+0, giving [[100, 105], [7]]. s.x reads the word 0xFFFF as
// Int16 -1. m pairs keys 10 and 20 with true and false, one entry per row.
TEST(DecompressBuffer, NestedColumnsFromNumericLeaves) {
  const auto buffer =
      BufferBuilder()
          .words(0, D::Int32, {2, 1})
          .words(1, D::UInt64, {100, 7})
          .words(2, D::UInt64, {0, 5, 0})
          .words(3, D::Int16, {1, 0xFFFF})
          .words(4, D::Int32, {1, 1})
          .words(5, D::Int32, {10, 20})
          .words(6, D::Boolean, {1, 0})
          .columns({node("l", D::ListContainer,
                         {leaf("__lengths", D::Int32, 0), leaf("__bases", D::UInt64, 1),
                          leaf("__deltas", D::UInt64, 2)}),
                    node("s", D::StructContainer, {leaf("x", D::Int16, 3)}),
                    node("m", D::MapContainer,
                         {leaf("__lengths", D::Int32, 4), leaf("key", D::Int32, 5), leaf("value", D::Boolean, 6)})})
          .finish();
  // The list element is nullable Int64, though its leaves are UInt64 bases and deltas.
  const auto list_type = arrow::list(arrow::field("item", arrow::int64(), true));
  const auto struct_type = arrow::struct_({nn("x", arrow::int16())});
  // The map's entries field and its key and value are non-null, and keys are not sorted.
  const auto map_type = std::make_shared<arrow::MapType>(
      nn("entries", arrow::struct_({nn("key", arrow::int32()), nn("value", arrow::boolean())})), false);
  const auto expected =
      make_batch({nn("l", list_type), nn("s", struct_type), nn("m", map_type)},
                 {json_array(list_type, "[[100, 105], [7]]"), json_array(struct_type, R"([{"x": 1}, {"x": -1}])"),
                  json_array(map_type, "[[[10, true]], [[20, false]]]")});
  expect_same(expect_batch(decompress_buffer(buffer, Predicate::none(), kDefaultColumnName)), expected);
  // The schema read from the footer alone matches what decoding returns.
  auto schema = read_buffer_schema(buffer);
  ASSERT_TRUE(schema.has_value());
  EXPECT_TRUE((*schema)->Equals(*expected->schema())) << (*schema)->ToString();
}

// After decoding, both input vectors are overwritten with 0xAA and then released. The batches
// still compare equal, so the decoded arrays do not point into the input bytes.
TEST(DecompressBuffer, DecodedArraysOwnTheirMemory) {
  auto buffer = BufferBuilder()
                    .words(0, D::Int64, {1, 2, 3})
                    .words(1, D::UInt8, {4, 5, 6})
                    .columns({leaf("a", D::Int64, 0), leaf("b", D::UInt8, 1)})
                    .finish();
  auto got = expect_batch(decompress_buffer(buffer, Predicate::none(), kDefaultColumnName));
  // Without a tree the column takes the default name, which the expected batch below shows as
  // "value".
  auto flat = BufferBuilder().words(0, D::Int64, {7, 8}).finish();
  auto got_flat = expect_batch(decompress_buffer(flat, Predicate::none(), kDefaultColumnName));
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  std::fill(flat.begin(), flat.end(), 0xAA);
  buffer = {};
  flat = {};
  expect_same(got, make_batch({nn("a", arrow::int64()), nn("b", arrow::uint8())},
                              {json_array(arrow::int64(), "[1, 2, 3]"), json_array(arrow::uint8(), "[4, 5, 6]")}));
  expect_same(got_flat, make_batch({nn("value", arrow::int64())}, {json_array(arrow::int64(), "[7, 8]")}));
}

// The one stored block is garbage bytes that no decoder accepts. The schema still comes out, so
// reading it never decodes blocks.
TEST(ReadBufferSchema, FromTheFooterAlone) {
  // The block bytes are garbage: the schema never reads them.
  BlockMeta m = BufferBuilder::meta_for(0, D::Int64, 1, BlockStrategy::BitSlab);
  // Leaf u carries a tag cast from a plain number, and the schema below gives it uint64. The bases
  // and deltas list gives list<int64>, matching NestedColumnsFromNumericLeaves.
  const auto tree = BufferBuilder()
                        .block(m, {0xEE})
                        .columns({leaf("a", D::Int64, 0), leaf("u", static_cast<D>(77), 1),
                                  node("l", D::ListContainer,
                                       {leaf("__lengths", D::Int32, 2), leaf("__bases", D::UInt64, 3),
                                        leaf("__deltas", D::UInt64, 4)})})
                        .finish();
  auto schema = read_buffer_schema(tree);
  ASSERT_TRUE(schema.has_value());
  EXPECT_TRUE((*schema)->Equals(*arrow::schema(
      {nn("a", arrow::int64()), nn("u", arrow::uint64()),
       nn("l", arrow::list(arrow::field("item", arrow::int64(), true)))})))
      << (*schema)->ToString();
  // A block with no tree has no schema fields, whatever the block holds.
  auto none = read_buffer_schema(BufferBuilder().block(m, {0xEE}).finish());
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ((*none)->num_fields(), 0);
}

// A list of Int64 elements is stored as bases and deltas when its list
// array has rows and as its elements when it has none (no rows at all, or
// lists nested in lists that are all empty). Every read, the empty ones
// included, gives each column the type it has when it holds values, and
// the footer's schema says so.
TEST(DecompressBuffer, ColumnsKeepOneTypeWhateverTheirRows) {
  // Four shapes holding Int64 lists: a list, a list of lists, a map with list values and a struct
  // with a list field.
  const auto inner = arrow::list(arrow::int64());
  const auto lists = arrow::list(inner);
  const auto maps = arrow::map(arrow::int32(), inner);
  const auto st = arrow::struct_({arrow::field("x", inner)});
  const auto batch_of = [&](const char* l, const char* n, const char* m, const char* s) {
    return make_batch({nn("l", inner), nn("n", lists), nn("m", maps), nn("s", st)},
                      {json_array(inner, l), json_array(lists, n), json_array(maps, m), json_array(st, s)});
  };
  // The same columns with values, with only empty lists, and with no rows. Only the first is
  // stored as bases and deltas, as the header comment describes.
  const auto with_values = batch_of("[[1, 2]]", "[[[3], []]]", "[[[1, [4, 5]]]]", R"([{"x": [6]}])");
  const auto all_empty = batch_of("[[]]", "[[]]", "[[]]", R"([{"x": []}])");
  const auto no_rows = batch_of("[]", "[]", "[]", "[]");
  // Writing and decoding the batch with values gives the reference schema that the other two must
  // match.
  auto reference = VornWriter().compress(*with_values);
  ASSERT_TRUE(reference.has_value()) << reference.error().to_string();
  const auto expected = expect_batch(decompress_buffer(*reference, Predicate::none(), kDefaultColumnName));
  ASSERT_NE(expected, nullptr);
  // For both element-free batches, the decoded schema, the footer schema and the row count must
  // all agree with the reference and with the input.
  for (const auto& [name, batch] : {std::pair{"lists without elements", all_empty}, std::pair{"no rows", no_rows}}) {
    SCOPED_TRACE(name);
    auto buffer = VornWriter().compress(*batch);
    ASSERT_TRUE(buffer.has_value()) << buffer.error().to_string();
    auto got = expect_batch(decompress_buffer(*buffer, Predicate::none(), kDefaultColumnName));
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->schema()->Equals(*expected->schema())) << got->schema()->ToString();
    EXPECT_EQ(got->num_rows(), batch->num_rows());
    EXPECT_TRUE(read_buffer_schema(*buffer).value()->Equals(*expected->schema()));
  }
}

TEST(DecompressBuffer, FooterErrorsPassUnchanged) {
  // 15 zero bytes: too short for a footer, so every entry point fails before reading any block.
  const std::vector<uint8_t> tiny(15);
  const std::vector<std::string> names = {"a"};
  const std::string text = "invalid vorn file: file too small for vorn footer";
  auto a = decompress_buffer(tiny, Predicate::none(), kDefaultColumnName);
  auto b = decompress_buffer_columns(tiny, Predicate::none(), kDefaultColumnName, names);
  auto c = read_buffer_schema(tiny);
  ASSERT_FALSE(a.has_value());
  ASSERT_FALSE(b.has_value());
  ASSERT_FALSE(c.has_value());
  // All three calls must pass on the footer reader's error text unchanged, with no wrapping or
  // rewording.
  EXPECT_EQ(a.error().to_string(), text);
  EXPECT_EQ(b.error().to_string(), text);
  EXPECT_EQ(c.error().to_string(), text);
}

// Builds a non-null utf8 array. A failed append is recorded as a test failure rather than thrown.
std::shared_ptr<arrow::Array> strings(const std::vector<std::string>& rows) {
  arrow::StringBuilder b;
  EXPECT_TRUE(b.AppendValues(rows).ok());
  return *b.Finish();
}

// A merged buffer as earlier releases wrote it: every entry over a copy of
// its own block, entries that shared a block included.
std::vector<uint8_t> copy_per_entry(Bytes merged) {
  // Each entry's extent runs from its offset to the next larger offset among all entries, or to
  // the start of the footer. Entries that share an offset each get their own copy. With shared
  // offset 100, next offset 300 and footer at 500, both entries copy bytes 100..299 and get new,
  // separate offsets.
  const Atlas original = *read_atlas(merged);
  Atlas atlas = original;
  const uint64_t start = footer_start(merged);
  std::vector<uint8_t> out;
  for (BlockMeta& m : atlas.blocks) {
    uint64_t end = start;
    for (const BlockMeta& other : original.blocks) {
      if (other.offset > m.offset) end = std::min(end, other.offset);
    }
    const uint64_t from = m.offset;
    m.offset = out.size();
    // out grows in footer order, and each entry's new offset is out's size just before its bytes
    // are appended.
    out.insert(out.end(), merged.begin() + from, merged.begin() + end);
  }
  // The rewritten footer goes after all copied block bytes, so footer_start of the result follows
  // the copies.
  auto footer = *write_atlas(atlas);
  out.insert(out.end(), footer.begin(), footer.end());
  return out;
}

// Merged buffers read back as the concatenation of their inputs, with and
// without a column tree, whole and projected: group blocks shared by their
// members' entries, as merge_buffers keeps them, and copied once per member
// entry, as earlier releases merged them.
TEST(DecompressBuffer, MergedGroupCopiesReadBack) {
  using Rows = std::vector<std::string>;
  // An Int64 column "n" (id 0), then one group of the members (ids 1..).
  auto input = [](const std::vector<Rows>& member_rows, bool tree) {
    // Member k gets column id k+1 and leaf s{k+1}. Column n keeps id 0.
    std::vector<string_compressor::GroupMember> members;
    std::vector<ColumnDescriptor> columns = {leaf("n", D::Int64, 0)};
    for (size_t k = 0; k < member_rows.size(); ++k) {
      const auto id = static_cast<uint16_t>(k + 1);
      members.push_back({id, strings(member_rows[k])});
      columns.push_back(leaf(fmt::format("s{}", id), D::Utf8, id));
    }
    // One compressed group block holding every member's strings.
    auto bytes = string_compressor::compress_cross_column_group(members, 1);
    EXPECT_TRUE(bytes.has_value());
    BufferBuilder b;
    // n gets as many rows as the first member, all 7.
    b.words(0, D::Int64, std::vector<uint64_t>(member_rows.front().size(), 7));
    // With the range 7..7, less_than("x", 1) excludes the n block, while string entries, read as
    // 0..-1, are admitted since 0 < 1.
    b.last().z_min = b.last().z_max = 7;  // even without rows: out of the string entries' test below
    // The group block is stored once, under the first member's entry, with that member's row
    // count.
    b.block(BufferBuilder::meta_for(1, D::Utf8, member_rows[0].size(), BlockStrategy::SimdLz4), *bytes);
    const uint64_t offset = b.last().offset;
    // Every other member gets an entry at the same offset and adds no bytes of its own.
    for (size_t k = 1; k < members.size(); ++k) {
      BlockMeta m = BufferBuilder::meta_for(members[k].column_id, D::Utf8, member_rows[k].size(), BlockStrategy::SimdLz4);
      m.offset = offset;
      b.entry(m);
    }
    if (tree) b.columns(columns);
    return b.finish();
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Rows>> inputs;  // per input, each member's rows
  };
  const Case cases[] = {
      {"two members, the same input twice", {{{"a", "b"}, {"c", "d"}}, {{"a", "b"}, {"c", "d"}}}},
      {"three members, three inputs", {{{"a"}, {"b"}, {"c"}}, {{"d", "e"}, {"f", "g"}, {"h", "i"}}, {{"a"}, {"b"}, {"c"}}}},
      {"an input without rows", {{{"x", "y"}, {"z", ""}}, {{}, {}}}},
  };
  // Every case runs with and without a column tree.
  for (bool tree : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{}{}", c.name, tree ? "" : ", no tree"));
      std::vector<std::vector<uint8_t>> inputs;
      for (const auto& rows : c.inputs) inputs.push_back(input(rows, tree));
      // Bytes are built from the owned vectors, which stay alive in inputs for the whole merge.
      const std::vector<Bytes> views(inputs.begin(), inputs.end());
      // merge_buffers keeps each group block shared by its members' entries, as the header comment
      // says. copy_per_entry then gives the same data with separate copies.
      auto shared = merge_buffers(views);
      ASSERT_TRUE(shared.has_value()) << shared.error().to_string();
      // Every input in a case has the same number of members, so the first input's count applies
      // to all.
      const size_t members = c.inputs.front().size();
      // Member k's rows of every input, in input order.
      auto member_column = [&](size_t k) {
        Rows all;
        for (const auto& rows : c.inputs) all.insert(all.end(), rows[k].begin(), rows[k].end());
        return strings(all);
      };
      // Both layouts must read back identically. Their sizes differ when any block is shared, and
      // that difference labels the trace.
      for (const auto& merged : {*shared, copy_per_entry(*shared)}) {
        SCOPED_TRACE(merged.size() == shared->size() ? "shared blocks" : "a copy per entry");
        // Without a tree every admitted string entry becomes one utf8 column "v". Entries come in
        // footer order: each input's members in turn.
        if (!tree) {
          // Every string entry (the numeric ones are not admitted), in footer
          // order: each input's members in turn.
          Rows all;
          for (const auto& rows : c.inputs) {
            for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
          }
          expect_same(expect_batch(decompress_buffer(merged, Predicate::less_than("x", 1), "v")),
                      make_batch({nn("v", arrow::utf8())}, {strings(all)}));
          continue;
        }
        auto got = expect_batch(decompress_buffer(merged, Predicate::none(), kDefaultColumnName));
        ASSERT_NE(got, nullptr);
        // Column 0 is n, and member k is column k+1.
        ASSERT_EQ(got->num_columns(), static_cast<int>(members + 1));
        for (size_t k = 0; k < members; ++k) {
          const auto expected = member_column(k);
          EXPECT_TRUE(same_array(*got->column(static_cast<int>(k + 1)), *expected));
          const std::vector<std::string> one = {fmt::format("s{}", k + 1)};
          // Projecting one member must give the same strings as the whole read, for both layouts.
          auto projected = expect_batch(decompress_buffer_columns(merged, Predicate::none(), kDefaultColumnName, one));
          ASSERT_NE(projected, nullptr);
          EXPECT_TRUE(same_array(*projected->column(0), *expected));
        }
      }
    }
  }
}

// Damaged buffers: an error naming the fault, never a batch.
TEST(DecompressBuffer, MalformedBuffers) {
  // A group block of two members with three rows each, behind entries that
  // give each member `rows`: the members' rows together are its ceiling.
  auto group_of = [](uint32_t rows, bool tree) {
    // Both members, with ids 0 and 1, have three rows. With rows = 3 the ceiling 3+3 = 6 holds all
    // six. With rows = 2 the ceiling is 2+2 = 4, which the expected error names.
    const std::vector<string_compressor::GroupMember> members = {
        {0, json_array(arrow::utf8(), R"(["a", "b", "c"])")}, {1, json_array(arrow::utf8(), R"(["d", "e", "f"])")}};
    auto bytes = string_compressor::compress_cross_column_group(members, 0);
    EXPECT_TRUE(bytes.has_value());
    BufferBuilder b;
    BlockMeta m = BufferBuilder::meta_for(0, D::Utf8, rows, BlockStrategy::SimdLz4);
    b.block(m, *bytes);
    // The second entry reuses the same meta with column 1 at offset 0, so both entries point at
    // the one group block.
    m.column_id = 1;
    m.offset = 0;
    b.entry(m);
    if (tree) b.columns({leaf("a", D::Utf8, 0), leaf("b", D::Utf8, 1)});
    return b.finish();
  };
  for (bool tree : {true, false}) {
    SCOPED_TRACE(tree ? "group, tree" : "group, no tree");
    // A ceiling that exactly fits the group's rows must decode with or without a tree.
    EXPECT_TRUE(decompress_buffer(group_of(3, tree), Predicate::none(), kDefaultColumnName).has_value());
    auto got = decompress_buffer(group_of(2, tree), Predicate::none(), kDefaultColumnName);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().to_string(), "invalid vorn file: string block holds more rows than the 4 allowed");
  }

  // A valid two-value block, then a one-row entry at the given offset. That entry is block 1 in
  // the error text.
  auto with_offset = [](uint64_t offset, bool tree) {
    BufferBuilder b;
    b.words(0, D::UInt64, {1, 2});
    BlockMeta m = BufferBuilder::meta_for(0, D::UInt64, 1, BlockStrategy::BitSlab);
    m.offset = offset;
    b.entry(m);
    if (tree) b.columns({leaf("a", D::UInt64, 0)});
    return b.finish();
  };
  // The lengths are measured with offset 0 and used for the other offsets. The expected texts
  // assume the footer's size does not depend on the offset value.
  const size_t len = with_offset(0, true).size();
  const size_t flat_len = with_offset(0, false).size();
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    std::string text;  // a prefix when it ends in '*'
  };
  // An offset equal to the file length is rejected, so every block must start inside the file. An
  // offset of all ones is rejected with the same message as the smaller ones. The other cases
  // cover a block with more values than its entry claims, columns of different lengths, list
  // lengths of 5 over 2 elements, and types the blocks cannot form.
  const Case cases[] = {
      {"offset at the end", with_offset(len, true),
       fmt::format("invalid vorn file: block 1 offset {} exceeds file length {}", len, len)},
      {"offset past the end", with_offset(len + 1, true),
       fmt::format("invalid vorn file: block 1 offset {} exceeds file length {}", len + 1, len)},
      {"offset that would wrap", with_offset(~0ULL, true),
       fmt::format("invalid vorn file: block 1 offset 18446744073709551615 exceeds file length {}", len)},
      {"offset at the end, no tree", with_offset(flat_len, false),
       fmt::format("invalid vorn file: block 1 offset {} exceeds file length {}", flat_len, flat_len)},
      {"more values than the entry's row count",
       [] {
         BufferBuilder b;
         b.words(0, D::UInt64, {1, 2, 3});
         b.last().row_count = 2;
         return b.columns({leaf("a", D::UInt64, 0)}).finish();
       }(),
       "invalid vorn file: *"},
      {"columns of different lengths",
       BufferBuilder()
           .words(0, D::UInt64, {1, 2, 3})
           .words(1, D::UInt64, {1, 2})
           .columns({leaf("a", D::UInt64, 0), leaf("b", D::UInt64, 1)})
           .finish(),
       "arrow error: column 'b' has 2 rows, the batch 3"},
      {"list lengths that overrun the elements",
       BufferBuilder()
           .words(0, D::Int32, {5})
           .words(1, D::Int64, {1, 2})
           .columns({node("l", D::ListContainer, {leaf("__lengths", D::Int32, 0), leaf("item", D::Int64, 1)})})
           .finish(),
       "arrow error: list offsets run to 5 but the elements hold 2"},
      {"a leaf read as a type its blocks cannot form",
       BufferBuilder().words(0, D::UInt64, {1}).columns({leaf("a", D::Utf8, 0)}).finish(),
       "internal: reconstruct_array: unsupported dtype_tag Utf8"},
      {"no tree, first entry of a container type",
       BufferBuilder().words(0, D::StructContainer, {1}).finish(),
       "internal: reconstruct_array: unsupported dtype_tag StructContainer"},
      {"no tree, a group block under a Binary entry",
       [&] {
         // Starts from the no-tree group buffer and relabels every entry as Binary. The same bytes
         // are then read by the Binary string path, which rejects them.
         auto buffer = group_of(3, false);
         auto atlas = read_atlas(buffer);
         EXPECT_TRUE(atlas.has_value());
         for (auto& m : atlas->blocks) m.dtype_tag = D::Binary;
         BufferBuilder b;
         // Everything before the footer becomes the first entry's block, and the second entry
         // still shares its offset.
         b.block(atlas->blocks[0], std::vector<uint8_t>(buffer.begin(), buffer.begin() + footer_start(buffer)));
         b.entry(atlas->blocks[1]);
         return b.finish();
       }(),
       "invalid vorn file: unknown string sub_strategy: 0x0e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every malformed buffer must fail. None may yield a partial batch.
    auto got = decompress_buffer(c.buffer, Predicate::none(), kDefaultColumnName);
    ASSERT_FALSE(got.has_value());
    const std::string text = got.error().to_string();
    // A trailing '*' marks an expected prefix. Only the rest of the text is compared.
    if (c.text.ends_with('*')) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1))) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

// The first failing block in footer order within a leaf, and the first
// failing leaf in tree order, is the error, however the work is scheduled.
TEST(DecompressBuffer, FirstErrorIsReportedInOrder) {
  // A one-row entry at offset 2^40, far past the end of any buffer built here.
  auto bad_offset = [](uint16_t column_id) {
    BlockMeta m = BufferBuilder::meta_for(column_id, D::UInt64, 1, BlockStrategy::BitSlab);
    m.offset = 1ULL << 40;
    return m;
  };
  // The test repeats because the order of parallel work can differ between runs, and every run
  // must report the same error.
  for (int round = 0; round < 20; ++round) {
    BufferBuilder b;
    b.words(0, D::UInt64, {1});        // 0
    b.entry(bad_offset(1));            // 1: leaf b, later in the tree
    b.words(0, D::UInt64, {2});        // 2
    b.entry(bad_offset(0));            // 3: leaf a's first failure
    b.block(BufferBuilder::meta_for(0, D::UInt64, 1, BlockStrategy::BitSlab), {7, 0});  // 4: unknown tag
    const auto buffer = b.columns({leaf("a", D::UInt64, 0), leaf("b", D::UInt64, 1)}).finish();
    // Block 1 comes first in the footer, but it belongs to leaf b, which follows a in the tree.
    // Leaf a's blocks are 0, 2, 3 and 4, and its first failure is block 3, ahead of block 4's bad
    // tag.
    auto got = decompress_buffer(buffer, Predicate::none(), kDefaultColumnName);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().to_string(),
              fmt::format("invalid vorn file: block 3 offset {} exceeds file length {}", 1ULL << 40, buffer.size()));
  }
}

// Bigger leaves start first, but the error is still the first failing leaf
// in tree order: here the small leaf "a" before the big leaf "b".
TEST(DecompressBuffer, FirstErrorIsInTreeOrderWhicheverLeafStartsFirst) {
  // 200000 values make leaf b much bigger than a, so b starts first.
  std::vector<uint64_t> many(200000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = i * 2654435761u;
  BlockMeta far = BufferBuilder::meta_for(0, D::UInt64, 1, BlockStrategy::BitSlab);
  far.offset = 1ULL << 40;
  BufferBuilder b;
  b.words(1, D::UInt64, many);                                                       // 0: b, big
  b.block(BufferBuilder::meta_for(1, D::UInt64, 1, BlockStrategy::BitSlab), {7, 0});  // 1: b fails
  b.entry(far);                                                                      // 2: a fails
  // a comes first in the tree although its failing entry, block 2, comes after b's failing block 1
  // in the footer.
  const auto buffer = b.columns({leaf("a", D::UInt64, 0), leaf("b", D::UInt64, 1)}).finish();
  for (int round = 0; round < 5; ++round) {
    auto got = decompress_buffer(buffer, Predicate::none(), kDefaultColumnName);
    ASSERT_FALSE(got.has_value());
    // Block 2 is reported, not block 1: tree order decides, whichever leaf starts or fails first.
    EXPECT_EQ(got.error().to_string(),
              fmt::format("invalid vorn file: block 2 offset {} exceeds file length {}", 1ULL << 40, buffer.size()));
  }
}

TEST(DecompressBuffer, EveryTruncatedPrefixFails) {
  // Several blocks for one leaf, an Rle block and a list, so truncations fall in many different
  // parts of the buffer.
  const auto buffer = BufferBuilder()
                          .words(0, D::UInt64, {5, 9, 11})
                          .words(0, D::UInt64, {1})
                          .words(1, D::Int32, {1, 2, 3, 4}, BlockStrategy::Rle)
                          .words(2, D::Int32, {1, 1, 0, 2})
                          .words(3, D::Float64, {1, 2, 3, 4})
                          .columns({leaf("a", D::UInt64, 0), leaf("b", D::Int32, 1),
                                    node("l", D::ListContainer,
                                         {leaf("__lengths", D::Int32, 2), leaf("item", D::Float64, 3)})})
                          .finish();
  // The whole buffer must decode first, so every failure below comes from the truncation.
  ASSERT_TRUE(decompress_buffer(buffer, Predicate::none(), kDefaultColumnName).has_value());
  // Every length from 0 up to one byte short, including cuts inside the footer and inside block
  // bytes.
  for (size_t n = 0; n < buffer.size(); ++n) {
    const Bytes prefix(buffer.data(), n);
    EXPECT_FALSE(decompress_buffer(prefix, Predicate::none(), kDefaultColumnName).has_value()) << n;
    // The schema read must fail too, since a cut anywhere moves or damages the footer it reads.
    EXPECT_FALSE(read_buffer_schema(prefix).has_value()) << n;
  }
}

}  // namespace
}  // namespace zeth
