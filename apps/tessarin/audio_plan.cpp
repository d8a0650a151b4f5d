/*
 * Decides for each audio stream whether it is copied or re-encoded by running ffmpeg on a few
 * packets and looking at its exit status. plan_audio() tries a copy first, then an encode with the
 * container's default encoder, and probes the trial file to learn what that encoder produced. The
 * trials share one path and overwrite each other, so a result has to be read before the next trial
 * runs.
 */
#include "audio_plan.h"

#include "module_loader.h"

namespace tessarin::cli {

using host::HostError;

namespace {

// Runs one trial of stream `index` into `trial_path`; true if ffmpeg took it.
bool trial(const std::string &input, int index, const std::vector<std::string> &codec, int packets,
           const std::string &trial_path, std::string &why) {
    // "-y" lets each trial replace the file left by the one before, and "-nostdin" keeps ffmpeg
    // from reading the terminal. "0:a:k" counts audio streams only, so the index is not the
    // stream's number in the file.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", input,
                                     "-map", "0:a:" + std::to_string(index)};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-frames:a", std::to_string(packets), trial_path});
    int status = 0;
    run_capture(args, status, why);
    return status == 0;
}

std::string describe(const AudioStream &s) {
    return s.codec + ", " + std::to_string(s.sample_rate) + " Hz, " + std::to_string(s.channels) +
           (s.channels == 1 ? " channel" : " channels");
}

} // namespace

// Choices are pushed in stream order, so choices[k] belongs to streams[k]. The first stream that
// can be neither copied nor encoded ends the whole plan with an exception that quotes both
// refusals.
std::vector<AudioChoice> plan_audio(const std::string &input, const std::vector<AudioStream> &streams,
                                    const std::string &trial_path, const std::string &output) {
    std::vector<AudioChoice> choices;
    for (int k = 0; k < static_cast<int>(streams.size()); ++k) {
        AudioChoice choice;
        std::string refused, failed;
        // No "-strict": what the muxer calls experimental it cannot hold.
        if (!trial(input, k, {"-c", "copy"}, 1, trial_path, refused)) {
            // No encoder named: ffmpeg takes the container's default one and
            // negotiates a sample rate it supports; the result says which.
            if (!trial(input, k, {}, 3, trial_path, failed))
                throw HostError("audio stream a:" + std::to_string(k) + " (" + streams[k].codec + ") cannot go into " +
                                output + ": not as it is (ffmpeg: " + refused +
                                ") nor re-encoded (ffmpeg: " + failed + ")");
            std::vector<AudioStream> encoded;
            std::string why;
            // A successful exit is not enough: the codec, rate and channel count are checked too,
            // since the choice carries them on.
            if (!probe_audio(trial_path, encoded, why) || encoded.empty() || encoded[0].codec.empty() ||
                encoded[0].sample_rate <= 0 || encoded[0].channels <= 0)
                throw HostError("audio stream a:" + std::to_string(k) + ": cannot read back its trial encode" +
                                (why.empty() ? "" : " (ffprobe: " + why + ")"));
            choice.copy = false;
            choice.encoded = encoded[0];
        }
        choices.push_back(choice);
    }
    return choices;
}

// For a 96000 Hz flac stream that becomes 48000 Hz mp3, the line ends with "re-encoding it to mp3,
// 48000 Hz, 2 channels (mp3 cannot keep 96000 Hz)". The remarks in parentheses appear only for
// properties that changed.
std::string reencode_notice(int index, const AudioStream &from, const AudioStream &to, const std::string &output) {
    std::string line = "audio stream a:" + std::to_string(index) + " (" + describe(from) + ") cannot go into " +
                       output + " as it is; re-encoding it to " + describe(to);
    if (to.sample_rate != from.sample_rate)
        line += " (" + to.codec + " cannot keep " + std::to_string(from.sample_rate) + " Hz)";
    if (to.channels != from.channels) line += " (" + to.codec + " cannot keep the channel count)";
    return line;
}

} // namespace tessarin::cli
