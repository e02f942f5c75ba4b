/*
 * Checks how a Flags set combines, tests and clears bits, the zero enumerator included.
 */
#include "common/global/flags.h"

#include "gtest/gtest.h"

namespace VKX {
namespace {

enum Option { None = 0, A = 1, B = 2, C = 8 };
using Options = Flags<Option>;
VKX_DECLARE_OPERATORS_FOR_FLAGS(Options)

TEST(FlagsTest, CombineAndTest) {
  Options o = A | C;
  EXPECT_EQ(o.toInt(), 9);
  EXPECT_TRUE(o.testFlag(A));
  EXPECT_FALSE(o.testFlag(B));
  EXPECT_FALSE(o.testFlag(None));
  EXPECT_TRUE(Options().testFlag(None));
  EXPECT_TRUE(static_cast<bool>(o & C));
  EXPECT_FALSE(static_cast<bool>(o & B));
  o &= ~Options(A);
  EXPECT_EQ(o, Options(C));
  // An enumerator on the left takes the macro's second operator: 2 | 8 = 10.
  EXPECT_EQ((B | o).toInt(), 10);
}

}  // namespace
}  // namespace VKX
