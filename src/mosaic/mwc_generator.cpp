/*
 * Keeps one generator state shared by all callers, so the numbers drawn depend on the last seed
 * and on how many draws came before.
 */
#include "mwc_generator.h"

namespace tessarin {

MwcGenerator generator = {0, 0};

namespace {
constexpr std::uint64_t multiplier = 1554115554u; // 0x5CA1EBE2
constexpr double two_to_minus_32 = 2.3283064365386963e-10;
} // namespace

void mwc_seed(std::uint64_t key) {
    if (key == 0) {
        // An all-zero state would only ever produce zeros.
        generator.value = 0xFFFFFFFFu;
        generator.carry = 0xFFFFFFFFu;
        return;
    }
    generator.value = static_cast<std::uint32_t>(key);
    generator.carry = static_cast<std::uint32_t>(key >> 32);
}

std::uint32_t mwc_next() {
    // The 64-bit multiplier widens the product; even with value and carry both 0xFFFFFFFF the sum
    // stays below 2^64.
    const std::uint64_t t = multiplier * generator.value + generator.carry;
    generator.value = static_cast<std::uint32_t>(t);
    generator.carry = static_cast<std::uint32_t>(t >> 32);
    return generator.value;
}

// Ranges from 0 to 1 - 2^-32, never 1.
double mwc_unit() { return static_cast<double>(mwc_next()) * two_to_minus_32; }

} // namespace tessarin
