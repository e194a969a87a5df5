#include "zeth/reader/predicate.h"

#include <bit>

#include <gtest/gtest.h>

#include "zeth/reader/reader_test_util.h"

namespace zeth {
namespace {

constexpr i128 kMin = static_cast<i128>(u128{1} << 127);
constexpr i128 kMax = static_cast<i128>((u128{1} << 127) - 1);

TEST(Predicate, RangeTestTable) {
  // A string or group entry has z_min 0 and z_max all ones (-1 as signed).
  const i128 s_min = 0;
  const i128 s_max = -1;
  struct Case {
    const char* name;
    Predicate p;
    i128 z_min, z_max;
    bool expected;
  };
  const Case cases[] = {
      {"none", Predicate::none(), 5, 9, true},
      {"gt below max", Predicate::greater_than("a", 8), 5, 9, true},
      {"gt at max", Predicate::greater_than("a", 9), 5, 9, false},
      {"gt -1 admits non-negative", Predicate::greater_than("a", -1), 0, 0, true},
      {"lt above min", Predicate::less_than("a", 6), 5, 9, true},
      {"lt at min", Predicate::less_than("a", 5), 5, 9, false},
      {"eq inside", Predicate::equal("a", 9), 5, 9, true},
      {"eq outside", Predicate::equal("a", 10), 5, 9, false},
      {"between inclusive low", Predicate::between("a", 9, 20), 5, 9, true},
      {"between inclusive high", Predicate::between("a", 0, 5), 5, 9, true},
      {"between above", Predicate::between("a", 10, 20), 5, 9, false},
      {"between below", Predicate::between("a", 0, 4), 5, 9, false},
      {"string entry gt -2", Predicate::greater_than("s", -2), s_min, s_max, true},
      {"string entry gt -1", Predicate::greater_than("s", -1), s_min, s_max, false},
      {"string entry lt 1", Predicate::less_than("s", 1), s_min, s_max, true},
      {"string entry lt 0", Predicate::less_than("s", 0), s_min, s_max, false},
      {"string entry eq 0", Predicate::equal("s", 0), s_min, s_max, false},
      {"string entry between -1..0", Predicate::between("s", -1, 0), s_min, s_max, true},
      {"string entry between 0..0", Predicate::between("s", 0, 0), s_min, s_max, false},
      {"eq str always", Predicate::equal_str("s", "x"), 5, 9, true},
      {"in str always", Predicate::in_str("s", {"x", "y"}), 5, 9, true},
      {"and", Predicate::and_(Predicate::greater_than("a", 6), Predicate::less_than("a", 6)), 5, 9, true},
      {"and no", Predicate::and_(Predicate::greater_than("a", 9), Predicate::none()), 5, 9, false},
      {"or", Predicate::or_(Predicate::greater_than("a", 9), Predicate::equal("a", 7)), 5, 9, true},
      {"or no", Predicate::or_(Predicate::greater_than("a", 9), Predicate::less_than("a", 5)), 5, 9, false},
      {"extremes gt min", Predicate::greater_than("a", kMin), kMin, kMin + 1, true},
      {"extremes lt max", Predicate::less_than("a", kMax), kMax, kMax, false},
      {"extremes between all", Predicate::between("a", kMin, kMax), kMin, kMax, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(predicate_may_match(c.p, c.z_min, c.z_max), c.expected) << c.name;
  }
}

BlockMeta entry(DtypeTag tag, u128 z_min, u128 z_max) { return reader::testing::ranged(tag, z_min, z_max); }

u128 word32(int32_t v) { return static_cast<uint32_t>(v); }

TEST(Predicate, AdmittedBlocksKeepFooterOrderAndReadEachRangeInItsType) {
  const std::vector<BlockMeta> blocks = {
      entry(DtypeTag::UInt64, 10, 20),
      entry(DtypeTag::Utf8, 0, kU128Max),  // reads as 0..-1
      entry(DtypeTag::Int32, word32(-7), word32(-2)),
      entry(DtypeTag::UInt64, 30, 40),
  };
  struct Case {
    const char* name;
    Predicate p;
    std::vector<size_t> admitted;
  };
  const Case cases[] = {
      {"above 15", Predicate::greater_than("x", 15), {0, 3}},
      {"below 1", Predicate::less_than("x", 1), {1, 2}},
      {"negative values as values", Predicate::between("x", -3, -3), {2}},
      {"no filter", Predicate::none(), {0, 1, 2, 3}},
      // The blocks of one column: a row must satisfy both sides in its block.
      {"and within one block", Predicate::and_(Predicate::greater_than("x", 12), Predicate::less_than("x", 35)),
       {0, 3}},
      {"and that no block passes", Predicate::and_(Predicate::greater_than("x", 20), Predicate::less_than("x", 30)),
       {}},
      {"or", Predicate::or_(Predicate::equal("x", -7), Predicate::equal("x", 40)), {2, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(admitted_blocks(blocks, c.p), c.admitted) << c.name;
  }
}

// With a column tree a row spans every column: each comparison is tested
// against all entries, and And/Or combine the answers.
TEST(Predicate, BufferMayMatchTakesTheColumnsTogether) {
  const std::vector<BlockMeta> blocks = {
      entry(DtypeTag::Int64, 10, 11),                   // a
      entry(DtypeTag::Int64, 0, 1),                     // b
      entry(DtypeTag::Int32, word32(-3), word32(2)),    // c straddles zero
      entry(DtypeTag::Float64, std::bit_cast<uint64_t>(0.5), std::bit_cast<uint64_t>(2.5)),  // d
  };
  const i128 kFar = i128{1} << 40;  // beyond every range above
  const std::vector<BlockMeta> strings = {entry(DtypeTag::Utf8, 0, kU128Max)};
  const auto gt = [](i128 v) { return Predicate::greater_than("x", v); };
  const auto lt = [](i128 v) { return Predicate::less_than("x", v); };
  const auto eq = [](i128 v) { return Predicate::equal("x", v); };
  struct Case {
    const char* name;
    std::vector<BlockMeta> blocks;
    Predicate p;
    bool may_match;
  };
  const Case cases[] = {
      {"and across two columns", blocks, Predicate::and_(gt(5), lt(3)), true},
      {"and where one side matches nothing", blocks, Predicate::and_(gt(5), eq(kFar)), false},
      {"and where the other side matches nothing", blocks, Predicate::and_(eq(kFar), gt(5)), false},
      {"or where one side matches", blocks, Predicate::or_(eq(kFar), eq(11)), true},
      {"or where neither matches", blocks, Predicate::or_(eq(kFar), gt(kFar)), false},
      {"negative value in a straddling block", blocks, lt(-2), true},
      {"below every type's values", blocks, lt(-2147483648LL), false},
      {"above the straddling block's type", blocks, gt(2147483647), false},
      {"nested and inside or", blocks, Predicate::or_(Predicate::and_(eq(kFar), eq(0)), Predicate::and_(eq(10), lt(0))),
       true},
      {"string predicates always", blocks, Predicate::and_(Predicate::equal_str("s", "x"), Predicate::in_str("s", {})),
       true},
      {"no filter", blocks, Predicate::none(), true},
      {"string entries keep their fixed range", strings, Predicate::and_(gt(-2), lt(1)), true},
      {"string entries reject 0", strings, eq(0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buffer_may_match(c.blocks, c.p), c.may_match) << c.name;
  }
}

}  // namespace
}  // namespace zeth
