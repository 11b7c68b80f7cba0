/*
 * Checks that the random numbers repeat from run to run, match the standard minstd_rand generator
 * scaled by unitOf, and stay below 1.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/platform.h"

namespace zemo {
namespace {

TEST(Random, DrawsTheSameSequenceEveryRun)
{
    Random a;
    Random b;
    std::minstd_rand reference;
    std::vector<float> first;
    for (int i = 0; i < 1000; ++i) {
        const float v = a.next();
        EXPECT_EQ(v, b.next());
        EXPECT_EQ(v, Random::unitOf(reference()));
        first.push_back(v);
    }
    // After a reset the sequence must start over from its first value.
    a.reset();
    for (const float v : first)
        ASSERT_EQ(a.next(), v);
}

TEST(Random, StaysBelowOne)
{
    struct Case {
        std::uint_fast32_t x;
        float low;
        float high;
    };
    // The generator yields 1 to 2147483646. Converted to float, the topmost values round up to
    // 2147483648, so the scaling must hold them below 1.
    const Case cases[] = {
        {1, 0.0F, 0.0F},
        {1073741824, 0.49F, 0.51F},
        {2147483600, 0.99F, 0.99999995F},  // the top values no longer round up to 1
        {2147483646, 0.99F, 0.99999995F},
    };
    for (const auto& c : cases) {
        const float v = Random::unitOf(c.x);
        EXPECT_GE(v, c.low) << c.x;
        EXPECT_LE(v, c.high) << c.x;
        EXPECT_LT(v, 1.0F) << c.x;
    }
}

}  // namespace
}  // namespace zemo
