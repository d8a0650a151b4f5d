// Writing a video: the output's muxer over its temporary file, the rendered
// frames encoded with the input's colour, times and side data, the other
// streams copied or re-encoded as planned. Every write is checked, the
// trailer and the last flush included: a failure anywhere fails the render.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_encoder.h"
#include "colour.h"
#include "file_io.h"
#include "output_file.h"
#include "render.h"
#include "stream_plan.h"
#include "video_reader.h"

namespace tessarin::cli {

bool is_video_extension(const std::string &ext);

// The output's container over the temporary file of an OutputFile.
class Muxer {
public:
    Muxer(OutputFile &file, const AVOutputFormat *format);
    ~Muxer();
    Muxer(const Muxer &) = delete;
    Muxer &operator=(const Muxer &) = delete;

    AVFormatContext *context() const { return context_; }
    AVStream *new_stream();
    // The header; throws HostError naming the output.
    void start();
    // One packet, interleaved with the other streams'; `where` says in the
    // message where the output was ("at frame 12").
    void write(AVPacket *packet, const std::string &where);
    // The trailer (an index, a moved header) and the final flush.
    void finish();

private:
    [[noreturn]] void fail(int rc, const std::string &when);

    OutputFile &file_;
    std::unique_ptr<FileIo> io_;
    AVFormatContext *context_ = nullptr;
    long mark_ = 0;
};

// The rendered video stream.
struct VideoOutput {
    int width = 0, height = 0;
    AVRational time_base{1, 25}, frame_rate{25, 1}, sample_aspect{0, 1};
    // For a clip whose times are a constant rate rounded to its container's
    // ticks: the finer time base and the frame's length in it, to which the
    // times are put back (see rounded_constant_rate).
    AVRational encode_base{0, 1};
    std::int64_t step = 0;
    Colour colour;      // decided: the matrix and range the frames are coded with
    std::string codec;  // an encoder's name; empty for the container's choice
    const AVStream *from = nullptr; // the input stream: metadata, disposition, side data
};

// The container's choice of encoder: VP9 for WebM, else H.264.
std::string default_video_codec(const std::string &output);

class VideoWriter : public FrameSink, public PacketSink {
public:
    // With `input` and `plan`, the input's other streams are written as
    // planned, and its chapters that overlap [chapters_from, chapters_to)
    // (AV_TIME_BASE units of the input) shifted by chapters_from.
    VideoWriter(OutputFile &file, const VideoOutput &video, const MediaInput *input = nullptr,
                const StreamPlan *plan = nullptr, std::int64_t chapters_from = 0,
                std::int64_t chapters_to = INT64_MAX);
    ~VideoWriter() override;

    void write(const std::uint8_t *bgr, long frame, const FrameTime &time) override;
    void finish(const std::function<void(long)> &progress) override;
    long frames_finished() const override { return finished_; }

    bool wants(int stream) const override;
    bool decodes(int stream) const override;
    void packet(int stream, AVPacket *packet) override;
    void ends_at(std::int64_t end, AVRational base) override;

private:
    void open_video(const VideoOutput &video);
    void add_streams(const VideoOutput &video, const MediaInput &input, const StreamPlan &plan);
    void add_chapters(const AVFormatContext *input, std::int64_t from, std::int64_t to);
    // Encodes `frame` (null: the encoder's last frames) and writes what comes out.
    void send(const AVFrame *frame, const std::function<void(long)> *progress);

    OutputFile &file_;
    Muxer muxer_;
    const MediaInput *input_;
    Codec encoder_;
    AVStream *video_ = nullptr;
    std::unique_ptr<FromBgr> from_bgr_;
    Frame picture_;
    Packet packet_;
    AVRational source_time_base_{1, 25};
    bool on_grid_ = false;          // a container of fixed frame slots (AVI)
    std::int64_t step_ = 0, anchor_ = AV_NOPTS_VALUE;
    std::int64_t last_pts_ = AV_NOPTS_VALUE;
    std::map<std::int64_t, std::int64_t> durations_; // by encoder pts
    long finished_ = 0, frame_ = 0;
    std::map<int, AVStream *> copied_;                       // input stream -> output stream
    std::map<int, std::pair<std::unique_ptr<AudioEncoder>, AVStream *>> encoded_;
};

} // namespace tessarin::cli
