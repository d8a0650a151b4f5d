// The two BGR images the pipeline keeps between frames.
#pragma once

#include <opencv2/core.hpp>

namespace tessarin {

extern cv::Mat source_image; // the frame converted to BGR
extern cv::Mat canvas_image; // the painted mosaic

} // namespace tessarin
