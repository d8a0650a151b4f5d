// Small helpers over FFmpeg's C libraries: owners that free what the
// libraries allocate, their error codes as one-line text, and their log,
// kept (never printed) so that a failure can quote what the library said.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "module_loader.h"

namespace tessarin::cli {

struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct ScaleFree {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};
struct ResampleFree {
    void operator()(SwrContext *s) const { swr_free(&s); }
};
struct FifoFree {
    void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Scaler = std::unique_ptr<SwsContext, ScaleFree>;
using Resampler = std::unique_ptr<SwrContext, ResampleFree>;
using AudioFifo = std::unique_ptr<AVAudioFifo, FifoFree>;

// New packets, frames and codec contexts; an allocation that fails throws
// HostError saying so.
Packet new_packet();
Frame new_frame();
Codec new_codec(const AVCodec *codec);

// A video stream's frame rate as its container declares it: the average
// rate, else the base rate, else {0, 1} when neither is a rate.
AVRational declared_frame_rate(const AVStream *st);
// The rate frames are timed at: the declared one, else 25 a second.
AVRational frame_rate_of(const AVStream *st);

// A library error code as text ("Invalid data found when processing input").
std::string av_error_text(int code);
bool is_out_of_memory(int code);
// Whether a failed call most likely ran out of memory: its code says so,
// the errno it left does, or what the library logged (a frame buffer that
// could not be had, a malloc of an external library). Libraries that
// report a failed allocation as a generic error are told apart so.
bool looks_out_of_memory(int code, int error_number, const std::string &said);

// The HostError for a failed call: an allocation failure is reported as the
// lack of memory it is, whatever was being done; anything else as
// "`doing`: the code's text".
[[noreturn]] void throw_av(int code, const std::string &doing);

// Throws the out-of-memory HostError for `doing` (a std::bad_alloc caught).
[[noreturn]] void throw_out_of_memory(const std::string &doing);

// The libraries' log. Nothing is printed; messages at error level are kept
// with the name of the object that logged them ("h264", "mp4") and, for a
// decoder, the reordered_opaque of the context that logged: a frame thread
// logs with its own copy, which holds the number given to the packet it
// decodes, so that an error is known to belong to that packet.
namespace library_log {

struct Message {
    long number;
    std::string name, text;
    std::int64_t packet; // the decoder's packet number, -1 if not a decoder
    std::string line() const { return (name.empty() ? "" : name + ": ") + text; }
};

void install();
// A running count of error messages, to tell whether any came since.
long errors();
// The error messages after number `since`; `since` moves past them.
std::vector<Message> take_since(long &since);
// The last error message since `since`, as "name: message", or "".
std::string last_error_since(long since);
// That message, or the text of the failed call's `code` where none came.
std::string said_since(long since, int code);

} // namespace library_log

// " (ffmpeg: message)" for a message that is not empty, else "".
std::string ffmpeg_says(const std::string &message);

} // namespace tessarin::cli
