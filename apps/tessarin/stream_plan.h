// Which streams of the input an output keeps, and how: the video rendered;
// every other audio stream copied where the output's muxer takes it as it
// is, else re-encoded to the container's own audio codec; subtitles and
// attachments copied where the muxer takes them, else left out; data
// streams and further video streams left out. The muxer itself is asked (a
// header written into memory), so the answer follows the installed FFmpeg
// rather than a list that would go stale with its releases.
#pragma once

#include <string>
#include <vector>

#include "av_support.h"
#include "media_input.h"

namespace tessarin::cli {

struct AudioEncoding {
    const AVCodec *codec = nullptr;
    int sample_rate = 0;
    AVChannelLayout layout{};
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
};

struct StreamChoice {
    enum Kind { Render, Copy, Encode, Drop };
    Kind kind = Drop;
    AudioEncoding encoding; // for Encode
    std::string notice;     // the line telling the user, if any
};

struct StreamPlan {
    const AVOutputFormat *format = nullptr;
    std::vector<StreamChoice> streams; // one per input stream, in order
};

// The container of an output, by its extension. Throws HostError.
const AVOutputFormat *output_format_for(const std::string &path);

// The plan for `input` (whose video is rendered) written into `output`.
// Throws HostError, naming `output`, for an audio stream that can be neither
// copied nor re-encoded.
StreamPlan plan_streams(const MediaInput &input, const std::string &output);

// A new stream of `out` carrying `in` as it is: its codec parameters (with
// the codec tag kept only where the container agrees with it), time base,
// language, title and other metadata, disposition and side data.
void copy_stream(const AVStream *in, AVStream *out, const AVOutputFormat *format);

// Sets up `codec` for an encoder of the output: the global header where the
// container wants it.
void prepare_encoder(AVCodecContext *codec, const AVOutputFormat *format);

// The context of `encoding`'s encoder for the output, not yet opened: the
// plan's trial opens the same set-up as the render does.
Codec audio_encoder_context(const AudioEncoding &encoding, const AVOutputFormat *format);

} // namespace tessarin::cli
