// The commands, and the sources and sinks of frames they share.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "module_loader.h"
#include "output_file.h"
#include "render.h"
#include "still_image.h"

namespace tessarin::cli {

// A malformed command line: an option's value out of its range.
struct UsageError : host::HostError {
    using host::HostError::HostError;
};

// One still picture, handed out `count` times at 25 frames a second.
class ImageSource : public FrameSource {
public:
    ImageSource(cv::Mat image, long count) : image_(std::move(image)), left_(count) {}
    bool read(std::uint8_t *bgr, FrameTime &time) override {
        if (left_ <= 0) return false;
        --left_;
        const std::size_t row = static_cast<std::size_t>(image_.cols) * 3;
        for (int r = 0; r < image_.rows; ++r) std::memcpy(bgr + r * row, image_.ptr(r), row);
        time = {next_++, 1};
        return true;
    }

private:
    cv::Mat image_;
    long left_;
    std::int64_t next_ = 0;
};

// The one frame of an image output, encoded when it arrives.
class ImageSink : public FrameSink {
public:
    ImageSink(OutputFile &file, int width, int height) : file_(file), width_(width), height_(height) {}
    void write(const std::uint8_t *bgr, long, const FrameTime &) override {
        cv::Mat frame(height_, width_, CV_8UC3, const_cast<std::uint8_t *>(bgr));
        write_image(file_.fd(), extension_of(file_.target()), frame, file_.target());
        ++written_;
    }
    long frames_finished() const override { return written_; }

private:
    OutputFile &file_;
    int width_, height_;
    long written_ = 0;
};

int default_jobs();

int run_demo(const std::string &directory, int jobs, const std::string &module_path);

// Throws HostError unless `path` is a regular file that can be read; `what`
// names it in the message ("input", "part").
void check_input(const std::string &path, const std::string &what = "input");

// Prints `count` (at most one a frame) names and frame ranges covering the
// video, one "NAME FIRST:LAST" line each, for `render --frames`.
int run_parts(long count, const std::string &input, const std::string &prefix);
// Joins rendered parts, in the order given, by stream copy.
int run_join(const std::vector<std::string> &parts, const std::string &output, bool overwrite);

} // namespace tessarin::cli
