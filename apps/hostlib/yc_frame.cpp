/*
 * Holds one picture in the host's YC format, converting it row by row from and to BGR and lending
 * its pixels to the module through proc_info.
 */
#include "yc_frame.h"

#include "yc_rows.h"

namespace tessarin::host {

// stride_ must be declared before pixels_, whose size is computed from it.
YcFrame::YcFrame(int width, int height, int padding)
    : width_(width), height_(height), stride_(width + padding),
      pixels_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height > 0 ? height : 0)) {}

void YcFrame::from_bgr(const std::uint8_t *bgr, std::size_t step) {
    for (int r = 0; r < height_; ++r) bgr_row_to_yc(bgr + r * step, row(r), width_);
}

void YcFrame::to_bgr(std::uint8_t *bgr, std::size_t step) const {
    for (int r = 0; r < height_; ++r) yc_row_to_bgr(row(r), bgr + r * step, width_);
}

FILTER_PROC_INFO YcFrame::proc_info(int frame_index) {
    FILTER_PROC_INFO info{};
    info.ycp_edit = pixels_.data();
    info.w = width_;
    info.h = height_;
    info.max_w = stride_;
    info.frame = frame_index;
    return info;
}

} // namespace tessarin::host
