// The rebuild key, apart from the classic frame pipeline so that the picture
// pipeline links it without the classic binding.
#include "frame_pipeline.h"

namespace tessarin {

std::uint64_t rebuild_key(int cells, int seed, int update_interval, int frame) {
    // INT_MIN / -1 overflows; any other quotient truncates toward zero.
    std::int32_t period_index = 0;
    if (update_interval != 0)
        period_index = (update_interval == -1) ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(frame))
                                               : frame / update_interval;
    // The sum wraps as 32-bit; both halves widen with their sign.
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(cells) + static_cast<std::uint32_t>(seed));
    return (static_cast<std::uint64_t>(static_cast<std::int64_t>(sum)) << 32) +
           static_cast<std::uint64_t>(static_cast<std::int64_t>(period_index));
}

} // namespace tessarin
