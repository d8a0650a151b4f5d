// The multiply-with-carry generator behind every site pattern.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mwc_generator.h"

namespace {

using tessarin::generator;
using tessarin::mwc_next;
using tessarin::mwc_seed;
using tessarin::mwc_unit;

// A step computes a * value + carry in 64 bits; the low half becomes both value and output, the
// high half the next carry. With value 0 the first output is the carry itself, 2000, and the carry
// drops to 0. The second step gives 1554115554 * 2000 = 723 * 2^32 + 2969752992.
TEST(MwcGenerator, KeyOfCellCount2000SeedsCarryAndValue) {
    mwc_seed(std::uint64_t{2000} << 32);
    EXPECT_EQ(generator.value, 0u);
    EXPECT_EQ(generator.carry, 2000u);
    const std::uint32_t outputs[] = {2000u, 2969752992u, 3090840083u, 732901485u, 1163090336u, 2756285973u};
    const std::uint32_t carries[] = {0u, 723u, 1074592423u, 1118407270u, 265197269u, 420859265u};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mwc_next(), outputs[i]);
        EXPECT_EQ(generator.value, outputs[i]);
        EXPECT_EQ(generator.carry, carries[i]);
    }
}

// A state of value 0 and carry 0 would step to itself for ever, so key 0 seeds ones instead.
TEST(MwcGenerator, KeyZeroSeedsAllOnes) {
    mwc_seed(0);
    EXPECT_EQ(generator.value, 0xFFFFFFFFu);
    EXPECT_EQ(generator.carry, 0xFFFFFFFFu);
    // The largest possible step: a * (2^32 - 1) + (2^32 - 1) must not overflow.
    EXPECT_EQ(mwc_next(), 2740851741u);
    // With a = 1554115554 the sum is (a + 1) * (2^32 - 1): its high half is a, its low half 2^32 -
    // a - 1 = 2740851741.
    EXPECT_EQ(generator.carry, 1554115554u);
}

TEST(MwcGenerator, KeyHalvesGoToValueAndCarry) {
    mwc_seed(0x0123456789ABCDEFull);
    EXPECT_EQ(generator.value, 0x89ABCDEFu);
    EXPECT_EQ(generator.carry, 0x01234567u);
    // A low half of 0 alone is not the zero key.
    mwc_seed(std::uint64_t{1} << 32);
    EXPECT_EQ(generator.value, 0u);
    EXPECT_EQ(generator.carry, 1u);
}

struct UnitCase {
    std::uint32_t value, carry; // a state whose next output is `output`
    std::uint32_t output;
    double unit;
};

TEST(MwcGenerator, UnitIsTheUnsignedOutputOver2To32) {
    const UnitCase cases[] = {
        {0u, 0u, 0u, 0.0},
        {0u, 2000u, 2000u, 4.6566128730773926e-07},
        {2000u, 0u, 2969752992u, 0.6914495006203651}, // above 2^31: read unsigned
        {0u, 0xFFFFFFFFu, 4294967295u, 0.9999999997671694},
    };
    for (const UnitCase &c : cases) {
        SCOPED_TRACE(c.output);
        generator.value = c.value;
        generator.carry = c.carry;
        const double unit = mwc_unit();
        EXPECT_EQ(generator.value, c.output);
        EXPECT_EQ(unit, c.unit);
        // A double holds any 32-bit integer exactly and dividing by 2^32 only changes the
        // exponent, so exact equality holds.
        EXPECT_EQ(unit, c.output / 4294967296.0);
        EXPECT_LT(unit, 1.0);
    }
}

// Leaves the shared generator n steps past the seed.
std::vector<std::uint32_t> first_outputs(std::uint64_t key, int n) {
    mwc_seed(key);
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(mwc_next());
    return out;
}

TEST(MwcGenerator, SeedingAgainRestartsTheSequence) {
    const auto first = first_outputs(0x000007D000000005ull, 64);
    // Moves the shared generator on between the two equal keys, so their match shows that seeding
    // replaces the whole state.
    const auto other = first_outputs(0x000007D000000006ull, 64);
    const auto again = first_outputs(0x000007D000000005ull, 64);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}

} // namespace
