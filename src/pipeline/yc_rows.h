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

} // namespace tessarin
