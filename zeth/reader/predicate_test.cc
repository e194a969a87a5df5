#include "zeth/reader/predicate.h"

#include <gtest/gtest.h>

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

TEST(Predicate, AdmittedBlocksKeepFooterOrderAndReadRangesAsSigned) {
  std::vector<BlockMeta> blocks(3);
  blocks[0].z_min = 10;
  blocks[0].z_max = 20;
  blocks[1].z_min = 0;
  blocks[1].z_max = kU128Max;  // a string entry
  blocks[2].z_min = 30;
  blocks[2].z_max = 40;
  EXPECT_EQ(admitted_blocks(blocks, Predicate::greater_than("x", 15)), (std::vector<size_t>{0, 2}));
  EXPECT_EQ(admitted_blocks(blocks, Predicate::less_than("x", 1)), (std::vector<size_t>{1}));
  EXPECT_EQ(admitted_blocks(blocks, Predicate::none()), (std::vector<size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace zeth
