// Still pictures in and out, through OpenCV's image codecs. What the codec
// libraries print while decoding (libjpeg's "Premature end of JPEG file")
// is caught: a picture whose data ends early is an error, anything else a
// warning with our prefix.
#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace tessarin::cli {

bool is_image_extension(const std::string &ext);

// Whether OpenCV reads `path` as a picture (by its content).
bool is_image_file(const std::string &path);

// Reads an image as 8-bit BGR; throws HostError if it cannot be decoded or
// its data ends early.
cv::Mat read_image(const std::string &path);

// Encodes `bgr` in the format of `ext` (".png") into the open file `fd`.
void write_image(int fd, const std::string &ext, const cv::Mat &bgr, const std::string &target);

} // namespace tessarin::cli
