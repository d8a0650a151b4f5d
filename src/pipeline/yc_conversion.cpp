/*
 * Converts frames row by row between the host buffer and working images already sized w x h.
 */
#include "yc_conversion.h"

#include <cstddef>

#include "working_images.h"
#include "yc_rows.h"

namespace tessarin {

void yc_to_bgr(int max_w, const PIXEL_YC *ycp_edit, int w, int h) {
    // Host rows start max_w pixels apart, however narrow the frame.
    for (int r = 0; r < h; ++r)
        yc_row_to_bgr(ycp_edit + static_cast<std::ptrdiff_t>(r) * max_w, source_image.ptr<std::uint8_t>(r), w);
}

void bgr_to_yc(int max_w, PIXEL_YC *ycp_edit, int w, int h) {
    for (int r = 0; r < h; ++r)
        bgr_row_to_yc(canvas_image.ptr<std::uint8_t>(r), ycp_edit + static_cast<std::ptrdiff_t>(r) * max_w, w);
}

} // namespace tessarin
