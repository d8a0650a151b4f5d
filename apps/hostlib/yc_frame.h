// A host frame buffer of PIXEL_YC, with a row stride wider than the picture
// as a real host's, and the exact conversion to and from 8-bit BGR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter_records.h"

namespace tessarin::host {

class YcFrame {
public:
    // Padding columns beyond the width, as a real host leaves them.
    static constexpr int default_padding = 16;

    YcFrame(int width, int height, int padding = default_padding);

    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; } // in pixels
    PIXEL_YC *row(int r) { return pixels_.data() + static_cast<std::ptrdiff_t>(r) * stride_; }
    const PIXEL_YC *row(int r) const { return pixels_.data() + static_cast<std::ptrdiff_t>(r) * stride_; }

    // From / into interleaved 8-bit BGR rows `step` bytes apart.
    void from_bgr(const std::uint8_t *bgr, std::size_t step);
    void to_bgr(std::uint8_t *bgr, std::size_t step) const;

    // The per-frame record for this buffer (editp left null).
    FILTER_PROC_INFO proc_info(int frame_index);

private:
    int width_, height_, stride_;
    std::vector<PIXEL_YC> pixels_;
};

} // namespace tessarin::host
