/*
 * Checks packed BCD conversion both ways, digits above nine included.
 */
#include <gtest/gtest.h>

#include "disc/records.h"

namespace zemo {
namespace {

TEST(Bcd, ConvertsBothWays)
{
    EXPECT_EQ(toBcd(59), 0x59);
    EXPECT_EQ(toBcd(0), 0x00);
    EXPECT_EQ(toBcd(100), 0xA0);
    EXPECT_EQ(fromBcd(0x74), 74);
    // A counts as ten tens, B as eleven units: 100 + 11.
    EXPECT_EQ(fromBcd(0xAB), 111);
    const SplitBcd s = splitBcd(0xA5);
    EXPECT_EQ(s.tens, 10);
    EXPECT_EQ(s.units, 5);
}

}  // namespace
}  // namespace zemo
