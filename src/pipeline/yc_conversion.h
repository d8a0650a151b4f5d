// Conversion between the host frame and the working images.
#pragma once

#include "filter_records.h"

namespace tessarin {

// Host frame into source_image; every pixel of the image is written.
void yc_to_bgr(int max_w, const PIXEL_YC *ycp_edit, int w, int h);

// canvas_image into the w by h area of the host frame.
void bgr_to_yc(int max_w, PIXEL_YC *ycp_edit, int w, int h);

} // namespace tessarin
