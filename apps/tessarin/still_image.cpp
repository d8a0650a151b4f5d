/*
 * Decodes and encodes still pictures through OpenCV and turns what goes wrong into HostError or a
 * warning. read_image() decodes with standard error captured and then judges the captured lines.
 * write_image() encodes the whole picture in memory before it writes the first byte to the
 * caller's descriptor, so a failed encoding leaves that file untouched.
 */
#include "still_image.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "fd_io.h"
#include "module_loader.h"

namespace tessarin::cli {

using host::HostError;

// Compares exactly, so `ext` must be lower case with its dot.
bool is_image_extension(const std::string &ext) {
    for (const char *e : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".webp"})
        if (ext == e) return true;
    return false;
}

bool is_image_file(const std::string &path) {
    try {
        return cv::haveImageReader(path);
    } catch (const cv::Exception &) {
        return false;
    }
}

namespace {

bool ends_early(std::string line) {
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    return line.find("premature end") != std::string::npos;
}

} // namespace

cv::Mat read_image(const std::string &path) {
    cv::Mat image;
    // The codec libraries print their warnings to standard error themselves.
    const std::string said = capture_standard_error([&] {
        try {
            image = cv::imread(path, cv::IMREAD_COLOR);
        } catch (const cv::Exception &) {
        }
    });
    // An exception caught above leaves the image empty, as a plain decoding failure does, so both
    // end here.
    if (image.empty()) throw HostError("input " + path + " cannot be decoded as an image");
    std::istringstream lines(said);
    // Warnings wait until all lines are examined, so a truncated picture reports its error alone.
    std::vector<std::string> warnings;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // Decoded up to where its data stopped, the rest painted grey.
        if (ends_early(line)) throw HostError("input " + path + " is truncated or damaged (" + line + ")");
        warnings.push_back(line);
    }
    for (const std::string &w : warnings) std::cerr << "tessarin: warning: input " << path << ": " << w << std::endl;
    return image;
}

void write_image(int fd, const std::string &ext, const cv::Mat &bgr, const std::string &target) {
    std::vector<uchar> bytes;
    std::vector<int> params;
    // Other formats are encoded with the codec's defaults.
    if (ext == ".jpg" || ext == ".jpeg") params = {cv::IMWRITE_JPEG_QUALITY, 95};
    bool ok = false;
    try {
        ok = cv::imencode(ext, bgr, bytes, params);
    } catch (const cv::Exception &) {
    }
    if (!ok) throw HostError("cannot encode " + target + " as " + ext);
    std::size_t done = 0;
    // write() may take only part of the data, so the loop goes on from what was taken. An
    // interrupted call is repeated; a return of 0 sets no errno and is reported as EIO.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw HostError("cannot write output " + target + ": " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
}

} // namespace tessarin::cli
