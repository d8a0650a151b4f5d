// Re-encoding one audio stream for a container that cannot hold it as it
// is: decoded, resampled to the encoder's rate, layout and sample format,
// encoded, cut to the sample at the start and end of the stretch rendered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "av_support.h"
#include "stream_plan.h"

namespace tessarin::cli {

class AudioEncoder {
public:
    // `out` is the output's stream, set up here; `write` takes each encoded
    // packet (in `out`'s codec time base, see time_base()).
    AudioEncoder(const AVStream *in, const AudioEncoding &encoding, const AVOutputFormat *format, AVStream *out,
                 const std::string &label);
    // Where the stretch rendered ends (in the output's time, `base` units):
    // the samples from there on are cut off.
    void end_at(std::int64_t end, AVRational base);
    // A packet of the input stream, its times moved to the output's start.
    void packet(AVPacket *packet, const std::function<void(AVPacket *)> &write);
    // The last samples and the encoder's delayed packets.
    void finish(const std::function<void(AVPacket *)> &write);
    AVRational time_base() const { return encoder_->time_base; }

private:
    void decoded(const AVFrame *frame, const std::function<void(AVPacket *)> &write);
    void encode(const AVFrame *frame, const std::function<void(AVPacket *)> &write);
    void drain_fifo(bool all, const std::function<void(AVPacket *)> &write);
    // Resamples `count` input samples (none: what the resampler still holds)
    // into the queue of samples waiting for the encoder.
    void resample(const std::uint8_t **in, int count);
    [[noreturn]] void fail(int rc, const std::string &doing);

    AVRational in_time_base_;
    std::string label_;
    Codec decoder_, encoder_;
    Resampler resampler_;
    AudioFifo fifo_;
    Frame frame_, chunk_;
    Packet packet_;
    int chunk_samples_ = 1024;
    std::int64_t next_pts_ = AV_NOPTS_VALUE; // in output samples
    std::int64_t end_ = AV_NOPTS_VALUE;
    AVRational end_base_{1, 1};
    long mark_;
};

} // namespace tessarin::cli
