// Exact integer conversion between the host's YC pixels and 8-bit BGR,
// one row at a time. Hosts share it so that colours survive a round trip.
#pragma once

#include <cstdint>

#include "filter_records.h"

namespace tessarin {

// BGR bytes (3 per pixel) from `width` YC pixels.
void yc_row_to_bgr(const PIXEL_YC *source, std::uint8_t *bgr, int width);

// `width` YC pixels from BGR bytes (3 per pixel).
void bgr_row_to_yc(const std::uint8_t *bgr, PIXEL_YC *target, int width);

// The row kernels this build and processor offer: 1 scalar, 2 SSE2, 3 AVX2.
// Every kernel gives the same bytes; tests and benchmarks compare them.
int row_kernel_levels();
// Uses no kernel wider than `level` from now on (3, the default, is widest).
void limit_row_kernels(int level);

} // namespace tessarin
