// The aged block pool: which objects a reduction frees, and the counts shared by several pools.

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "qelpcllib/service/blocks/blockpool.h"

namespace qpcd {
namespace {

struct Sized {
  std::int64_t bytes;
  std::int64_t MemorySize() const { return bytes; }
};

using Pool = BlockDataPool<Sized>;

/// Fills the cell of a block with an object of `bytes`, as an owner does when it needs the block.
void Need(Pool& pool, qel::TPoint2d<int> xy, std::int64_t bytes = 100) {
  auto* cell = pool.At(xy);
  ASSERT_NE(cell, nullptr);
  if (*cell) {
    cell->priority = 0;
    return;
  }
  pool.Put(*cell, new Sized{bytes});
}

TEST(BlockPool, ReductionFreesOnlyLongUnneededBlocksAndStopsAtTheLimit) {
  struct Case {
    const char* name;
    std::int64_t limit;
    bool oldFreed;
    std::uint32_t neededPriority;
  };
  for (const Case& c : {Case{"at the limit: nothing goes, all age", 300, false, 1},
                        Case{"over: only the block unneeded for two steps goes", 250, true, 1},
                        Case{"still over after every candidate: the needed stay", 0, true, 1}}) {
    SCOPED_TRACE(c.name);
    BlockMemoryCounter counter{0, 1'000'000};
    Pool pool({{0, 0}, {4, 4}}, &counter, false);
    Need(pool, {3, 3});
    pool.AgeAndReduce();
    pool.AgeAndReduce();  // (3, 3) unneeded for two reductions
    Need(pool, {0, 0});
    Need(pool, {1, 2});
    EXPECT_EQ(pool.At({3, 3})->priority, 2u);
    counter.limit = c.limit;
    pool.AgeAndReduce();
    EXPECT_EQ(!*pool.At({3, 3}), c.oldFreed);
    EXPECT_TRUE(*pool.At({0, 0}));
    EXPECT_TRUE(*pool.At({1, 2}));
    EXPECT_EQ(pool.At({0, 0})->priority, c.neededPriority);
    EXPECT_EQ(counter.used, c.oldFreed ? 200 : 300);
    EXPECT_EQ(pool.Used(), counter.used);
  }
}

TEST(BlockPool, EqualPrioritiesGoInXThenYOrder) {
  BlockMemoryCounter counter{0, 1'000'000};
  Pool pool({{0, 0}, {3, 3}}, &counter, false);
  Need(pool, {1, 0});
  Need(pool, {0, 1});
  pool.AgeAndReduce();
  // Both unneeded for one step; freeing one is enough. Column 0 comes before column 1.
  counter.limit = 150;
  pool.AgeAndReduce();
  EXPECT_FALSE(*pool.At({0, 1}));
  EXPECT_TRUE(*pool.At({1, 0}));
  EXPECT_EQ(counter.used, 100);
}

TEST(BlockPool, PoolsShareOneCountAndFreeOnlyTheirOwn) {
  static_assert(std::is_trivially_destructible_v<BlockMemoryCounter>);
  BlockMemoryCounter counter{0, 1'000'000};
  Pool a({{0, 0}, {2, 2}}, &counter, false);
  Pool b({{10, 10}, {12, 12}}, &counter, false);
  EXPECT_EQ(a.At({2, 0}), nullptr);
  EXPECT_EQ(b.At({0, 0}), nullptr);
  Need(a, {1, 1}, 40);
  Need(b, {11, 10}, 60);
  auto* grown = b.At({11, 10});
  const std::int64_t before = (*grown)->MemorySize();
  grown->Get()->bytes = 90;
  b.Recharge(before, *grown->Get());
  EXPECT_EQ(counter.used, 130);
  // Over the limit, a reduction of one pool never frees the other's objects.
  counter.limit = 0;
  a.AgeAndReduce();
  a.AgeAndReduce();
  EXPECT_FALSE(*a.At({1, 1}));
  EXPECT_TRUE(*b.At({11, 10}));
  EXPECT_EQ(counter.used, 90);
  b.DeleteAll();
  EXPECT_EQ(b.Used(), 0);
  EXPECT_EQ(counter.used, 0);
}

}  // namespace
}  // namespace qpcd
