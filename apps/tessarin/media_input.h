// Reading a media file: its demuxer over the file, its streams, and the
// frames of its video counted from the packets (headers miscount).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "av_support.h"
#include "file_io.h"

namespace tessarin::cli {

// The file exists and is readable but holds no media FFmpeg can read; what()
// is FFmpeg's reason.
struct NotMedia : host::HostError {
    using host::HostError::HostError;
};

class MediaInput {
public:
    // Opens and probes `path`, a regular file (see open_regular_file).
    // Throws NotMedia if FFmpeg cannot read it.
    explicit MediaInput(const std::string &path);
    ~MediaInput();
    MediaInput(const MediaInput &) = delete;
    MediaInput &operator=(const MediaInput &) = delete;

    AVFormatContext *format() const { return format_; }
    const std::string &path() const { return path_; }
    // The video stream: the first one that is not a cover picture, or -1.
    int video() const { return video_; }
    AVStream *stream(int index) const { return format_->streams[index]; }

    // The next packet of any stream into `packet`; false at the end. A read
    // error of the file throws HostError ("cannot read input ..."); a
    // damaged container ends the packets and leaves its reason in damage().
    bool read(AVPacket *packet);
    const std::string &damage() const { return damage_; }

private:
    std::string path_;
    std::unique_ptr<FileIo> io_;
    AVFormatContext *format_ = nullptr;
    int video_ = -1;
    long log_mark_ = 0;
    std::string damage_;
};

// The frames of a video as its packets give them, without decoding: one a
// packet that holds data and is not marked to be dropped (the lead-in an
// edit list cuts off), with its presentation time in the stream's time base.
struct FrameCount {
    long frames = 0;
    long announced = 0;             // the header's count, 0 if none
    AVRational time_base{1, 1};
    std::vector<std::int64_t> times; // sorted; empty if the packets carry none
};
FrameCount count_frames(const std::string &path);

// Whether the counted times are those of a constant `rate`, each rounded to
// a tick of the stream's time base (Matroska's milliseconds, in which 30
// frames a second are 33 or 34 apart), and the finer time base in which a
// frame lasts exactly `step` ticks (1/3000 and 100 there). False where the
// rate is not constant or its frames already last whole ticks.
bool rounded_constant_rate(const FrameCount &count, AVRational rate, AVRational &base, std::int64_t &step);

// "a:1", "s:0", "t:0": a stream's place among those of its kind, as FFmpeg's
// stream specifiers name it.
std::string stream_label(const AVFormatContext *format, int index);

// "h264 1920x1080 at 30000/1001 fps" and "aac 48000 Hz 2 ch": what a
// stream is, in one line.
std::string stream_text(const AVStream *stream);

} // namespace tessarin::cli
