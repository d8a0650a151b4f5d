// One host frame in, its Voronoi mosaic out.
#pragma once

#include <cstdint>

#include "filter_records.h"
#include "pipeline_state.h"

namespace tessarin {

// The key of the previous frame, kept between frames.
extern std::uint64_t previous_key;

// Rebuilds so far in this process, for tests and benchmarks.
extern std::uint64_t rebuild_count;

// The key that decides whether the site pattern is rebuilt.
std::uint64_t rebuild_key(int cell_count, int seed, int update_interval, int frame);

} // namespace tessarin
