// One host frame in, its Voronoi mosaic out.
#pragma once

#include <cstdint>

#include "filter_records.h"

namespace tessarin {

// The key of the previous frame, kept between frames.
extern std::uint64_t previous_key;

// Rebuilds so far in this process, for tests and benchmarks.
extern std::uint64_t rebuild_count;

// The key that decides whether the site pattern is rebuilt.
std::uint64_t rebuild_key(int cell_count, int seed, int update_interval, int frame);

// Rewrites the host frame in place. 1 for a finished frame, 0 for a frame
// that could not be processed (the host's pixels are then left as they were).
int run_mosaic(FILTER_PROC_INFO *fpip, FILTER *fp);

} // namespace tessarin
