// Lag-1 multiply-with-carry generator: the only source of randomness.
#pragma once

#include <cstdint>

namespace tessarin {

struct MwcGenerator {
    std::uint32_t value;
    std::uint32_t carry;
};

extern MwcGenerator generator;

void mwc_seed(std::uint64_t key);
std::uint32_t mwc_next();
double mwc_unit(); // exactly mwc_next() / 2^32

} // namespace tessarin
