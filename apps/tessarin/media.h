// Media in and out: images through OpenCV's codecs, videos through Debian's
// ffmpeg and ffprobe programs over pipes carrying raw bgr24 frames.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tessarin::cli {

// A child program with optional pipes to its standard input and output; its
// standard error goes to an in-memory file read back for error messages.
class Child {
public:
    // With `merge_stderr` standard error goes into the standard output pipe.
    Child(const std::vector<std::string> &argv, bool pipe_stdin, bool pipe_stdout, bool merge_stderr = false);
    ~Child(); // kills the program if it still runs
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Writes all bytes; false if the program stopped reading.
    bool write_all(const void *data, std::size_t size);
    // Reads exactly `size` bytes; returns how many arrived before the end.
    std::size_t read_full(void *data, std::size_t size);
    void close_stdin();
    // Waits for the program; its exit status (128 + signal if killed).
    int wait();
    // Bytes written to standard error so far.
    long error_bytes() const;
    // The first or last non-empty line the program wrote to standard error.
    std::string first_error_line() const { return error_line(true); }
    std::string last_error_line() const { return error_line(false); }

private:
    std::string error_line(bool first) const;

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    int status_ = -1;
};

bool is_image_extension(const std::string &ext);
bool is_video_extension(const std::string &ext);

struct Rational {
    long num = 25, den = 1;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
    std::string text() const { return std::to_string(num) + "/" + std::to_string(den); }
};

struct AudioStream {
    std::string codec;
    int sample_rate = 0, channels = 0;
};

struct VideoInfo {
    int width = 0, height = 0;
    Rational rate;
    long frames = 0;      // frames of the first video stream
    std::string codec;    // of the first video stream
    std::vector<AudioStream> audio;
};

// Runs a program to its end; its standard output, exit status and the first
// line of its standard error.
std::string run_capture(const std::vector<std::string> &argv, int &status, std::string &first_error);

// What ffprobe tells of `path`; false if it is not a video ffmpeg can read.
bool probe_video(const std::string &path, VideoInfo &info, std::string &why);

// The audio streams of `path`, in order, appended to `streams`; false (with
// ffprobe's first error line) if ffprobe cannot read it.
bool probe_audio(const std::string &path, std::vector<AudioStream> &streams, std::string &why);

// Decodes frames [first, first + count) of the first video stream as bgr24.
class VideoReader {
public:
    VideoReader(const std::string &path, const VideoInfo &info, long first, long count);
    // Next frame into `bgr` (width * 3 bytes a row); false at the end. Throws
    // HostError naming the frame if the video turns out corrupt.
    bool read(std::uint8_t *bgr);

private:
    [[noreturn]] void fail(const std::string &ffmpeg_says);

    std::string path_;
    const VideoInfo info_;
    long first_, count_, done_ = 0;
    Child child_;
};

// What becomes of one audio stream in an output: copied packet for packet,
// or re-encoded by the container's default encoder at this rate and count.
struct AudioChoice {
    bool copy = true;
    AudioStream encoded;
};

struct VideoWriterOptions {
    int width = 0, height = 0;
    Rational rate;
    std::string codec;        // empty: the container's default choice
    std::string audio_from;   // a file whose audio streams are kept, or empty
    std::vector<AudioChoice> audio; // one per audio stream of audio_from; none: copy all
    double audio_start = 0, audio_duration = -1; // seconds; -1 the whole stream
};

// Encodes bgr24 frames into `path`; the container follows its extension.
class VideoWriter {
public:
    VideoWriter(const std::string &path, const VideoWriterOptions &options);
    void write(const std::uint8_t *bgr);
    // Flushes and waits for the encoder; throws HostError if it failed.
    void finish();

private:
    std::string target_;
    std::size_t frame_bytes_;
    Child child_;
};

// The arguments of an encode, for the curious and for tests of the choice.
std::vector<std::string> encoder_arguments(const std::string &path, const VideoWriterOptions &options);

// Reads an image as 8-bit BGR; throws HostError if it cannot be decoded.
cv::Mat read_image(const std::string &path);
// Encodes `bgr` in the format of `ext` (".png") into the open file `fd`.
void write_image(int fd, const std::string &ext, const cv::Mat &bgr, const std::string &target);

} // namespace tessarin::cli
