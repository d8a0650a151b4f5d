// Reading the video: its frames decoded in presentation order and numbered
// from 0 (the decode index, which is the module's frame number), each with
// its own timestamp and duration, as BGR; and the packets of the other
// streams passed on in step, only those of the stretch of time rendered.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "colour.h"
#include "media_input.h"
#include "render.h"

namespace tessarin::cli {

// Where the packets of the streams other than the video go.
class PacketSink {
public:
    virtual ~PacketSink() = default;
    // Whether stream `stream` of the input is kept, and whether it is
    // decoded (a re-encoded stream also takes the packet that straddles a
    // boundary, and cuts it itself).
    virtual bool wants(int stream) const = 0;
    virtual bool decodes(int stream) const = 0;
    // A packet of input stream `stream`, its times moved to the output's
    // start, in the stream's own time base.
    virtual void packet(int stream, AVPacket *packet) = 0;
    // Where the stretch ends, in the output's time (`base` units): told
    // before any packet that reaches past it.
    virtual void ends_at(std::int64_t end, AVRational base) = 0;
};

// The first frame decoding failed on: what FFmpeg said, and the frame's
// decode index.
struct CorruptVideo : host::HostError {
    CorruptVideo(const std::string &said, long frame) : host::HostError(said), frame(frame) {}
    long frame;
};

struct VideoProperties {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVRational time_base{1, 25}, frame_rate{25, 1}, sample_aspect{0, 1};
    Colour tagged;  // as the stream is tagged
    Colour colour;  // as it is converted (decided_colour)
    int bits = 8;
    std::string codec;
};

VideoProperties properties_of(const AVStream *stream);

class VideoReader : public FrameSource {
public:
    // Frames `first` to `last` (-1: to the end) of `input`'s video.
    // `to_end`: the stretch runs to the end of the file, so the other
    // streams are kept to their ends too. `threads` for the decoder, 0 for
    // as many as the library likes. `others` may be null.
    VideoReader(MediaInput &input, long first, long last, bool to_end, int threads, PacketSink *others);
    ~VideoReader() override;

    bool read(std::uint8_t *bgr, FrameTime &time) override;

    const VideoProperties &properties() const { return properties_; }
    // Frames decoded so far, and whether the video's end was reached.
    long decoded() const { return next_index_ + static_cast<long>(ready_.size()); }
    bool ended() const { return ended_; }

private:
    struct Decoded {
        Frame frame;
        std::int64_t pts;
        std::int64_t packet; // the number of the packet it came from
    };
    bool fetch();
    // Damage is known by the packet it is in: an error the decoder returns
    // or logs, a frame it marks, an error of the demuxer. The frames from
    // that packet on (in decoding order) are not passed on; those before it
    // are, so that a stretch before the damage renders.
    void damaged(std::int64_t packet, const std::string &said);
    void take_log();
    void decoder_error(int rc, int error_number);
    // A frame's duration where no next frame tells it: its packet's, else
    // the stream's rate's.
    std::int64_t nominal_duration(const AVFrame *frame) const;
    void route(AVPacket *packet);
    bool decide(int stream, AVPacket *packet);
    void release(bool final);
    void forward(int stream, AVPacket *packet);

    MediaInput &input_;
    VideoProperties properties_;
    long first_, last_;
    bool to_end_;
    PacketSink *others_;
    Codec decoder_;
    ToBgr to_bgr_;
    Packet packet_;
    std::deque<Decoded> ready_;
    long next_index_ = 0;            // decode index of ready_.front()
    std::int64_t previous_pts_ = AV_NOPTS_VALUE, previous_duration_ = 0;
    bool flushed_ = false, ended_ = false, finished_ = false;
    long log_mark_;
    std::string decoder_name_, demuxer_name_;
    std::int64_t packets_sent_ = 0, damage_at_ = INT64_MAX;
    std::string damage_said_;

    // The stretch of time kept, in the video's time base: from `offset_`
    // (known once the first frame kept is decoded), to `end_` (known once
    // the frame after the last one kept is), everything before `bound_`
    // being known to lie before the end.
    bool keeps_others_ = false; // any stream but the video is passed on
    bool keep_head_ = false;    // from the first frame: whatever comes before it too
    bool offset_known_ = false, end_known_ = false;
    std::int64_t offset_ = 0, end_ = 0, bound_ = AV_NOPTS_VALUE, below_ = AV_NOPTS_VALUE;
    std::deque<std::pair<int, Packet>> held_;
};

} // namespace tessarin::cli
