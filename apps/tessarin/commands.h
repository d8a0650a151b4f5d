// The commands, and the sources and sinks of frames they share.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "media.h"
#include "output_file.h"
#include "render.h"

namespace tessarin::cli {

// One still picture, handed out `count` times.
class ImageSource : public FrameSource {
public:
    ImageSource(cv::Mat image, long count) : image_(std::move(image)), left_(count) {}
    bool read(std::uint8_t *bgr) override {
        if (left_ <= 0) return false;
        --left_;
        const std::size_t row = static_cast<std::size_t>(image_.cols) * 3;
        for (int r = 0; r < image_.rows; ++r) std::memcpy(bgr + r * row, image_.ptr(r), row);
        return true;
    }

private:
    cv::Mat image_;
    long left_;
};

class VideoSource : public FrameSource {
public:
    VideoSource(const std::string &path, const VideoInfo &info, long first, long count)
        : reader_(path, info, first, count) {}
    bool read(std::uint8_t *bgr) override { return reader_.read(bgr); }

private:
    VideoReader reader_;
};

// The one frame of an image output, encoded when it arrives.
class ImageSink : public FrameSink {
public:
    ImageSink(OutputFile &file, int width, int height) : file_(file), width_(width), height_(height) {}
    void write(const std::uint8_t *bgr, long) override {
        cv::Mat frame(height_, width_, CV_8UC3, const_cast<std::uint8_t *>(bgr));
        write_image(file_.fd(), extension_of(file_.target()), frame, file_.target());
    }

private:
    OutputFile &file_;
    int width_, height_;
};

class VideoSink : public FrameSink {
public:
    VideoSink(OutputFile &file, const VideoWriterOptions &options) : writer_(file.temp_path(), options) {}
    void write(const std::uint8_t *bgr, long) override { writer_.write(bgr); }
    void finish() { writer_.finish(); }

private:
    VideoWriter writer_;
};

int default_jobs();

int run_demo(const std::string &directory, int jobs, const std::string &module_path);

// Throws HostError unless `path` is a file that can be read.
void check_input(const std::string &path);

// Prints `count` (at most one a frame) names and frame ranges covering the
// video, one "NAME FIRST:LAST" line each, for `render --frames`.
int run_parts(long count, const std::string &input, const std::string &prefix);
// Joins rendered parts, in the order given, by stream copy.
int run_join(const std::vector<std::string> &parts, const std::string &output, bool overwrite);

} // namespace tessarin::cli
