// Which audio streams an output's container holds as they are, and what the
// others become. The container itself is asked, by a trial mux through
// ffmpeg, so the answer follows the installed FFmpeg rather than a list.
#pragma once

#include <string>
#include <vector>

#include "media.h"

namespace tessarin::cli {

// One choice per stream of `input`, in order. Each trial writes a few packets
// into `trial_path`, which must carry the output's extension (the output's
// own temporary file, overwritten later by the real encode). A stream the
// container refuses, also as "experimental", is re-encoded by the
// container's default encoder with the stream's channels and sample rate,
// or the nearest rate that encoder takes. Throws HostError, naming
// `output`, if a stream can be neither copied nor re-encoded.
std::vector<AudioChoice> plan_audio(const std::string &input, const std::vector<AudioStream> &streams,
                                    const std::string &trial_path, const std::string &output);

// The line telling the user that stream `index` is re-encoded.
std::string reencode_notice(int index, const AudioStream &from, const AudioStream &to, const std::string &output);

} // namespace tessarin::cli
