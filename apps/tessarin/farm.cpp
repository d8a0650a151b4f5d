// Rendering one video on several machines: `parts` splits the frames into
// ranges for `render --frames`, `join` puts the rendered parts back together
// with FFmpeg's concat demuxer, copying the streams. Spreading the parts over
// machines is left to an existing tool (GNU parallel, docs/cli.md).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "module_loader.h"

namespace tessarin::cli {

using host::HostError;

namespace {

VideoInfo probed(const std::string &path) {
    check_input(path);
    VideoInfo info;
    std::string why;
    if (!probe_video(path, info, why))
        throw HostError(path + " is not a video" + (why.empty() ? "" : " (" + why + ")"));
    return info;
}

std::string audio_text(const VideoInfo &v) {
    std::string text;
    for (const AudioStream &a : v.audio)
        text += (text.empty() ? "" : ", ") + a.codec + " " + std::to_string(a.sample_rate) + " Hz " +
                std::to_string(a.channels) + " ch";
    return text.empty() ? "no audio" : text;
}

std::string video_text(const VideoInfo &v) {
    return v.codec + " " + std::to_string(v.width) + "x" + std::to_string(v.height) + " at " + v.rate.text() +
           " fps, " + audio_text(v);
}

// A path as the concat demuxer's list takes it: absolute, quoted, and with
// the file protocol named (the list itself arrives through a pipe).
std::string list_entry(const std::string &path) {
    char *full = realpath(path.c_str(), nullptr);
    if (full == nullptr) throw HostError("cannot read part " + path);
    std::string quoted = "'file:";
    for (const char *c = full; *c; ++c) quoted += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
    std::free(full);
    return quoted + "'";
}

} // namespace

int run_parts(long count, const std::string &input, const std::string &prefix) {
    const VideoInfo video = probed(input);
    const long parts = std::min(count, video.frames);
    if (parts < count)
        std::cerr << "tessarin: " << input << " has " << video.frames << " frames: " << parts << " parts of one"
                  << std::endl;
    // Zero-padded numbers, so that the shell lists the parts in frame order.
    const int digits = static_cast<int>(std::to_string(parts).size());
    for (long i = 0; i < parts; ++i) {
        const long first = video.frames * i / parts, last = video.frames * (i + 1) / parts - 1;
        char number[32];
        std::snprintf(number, sizeof number, "%0*ld", digits, i + 1);
        std::cout << prefix << "-" << number << " " << first << ":" << last << "\n";
    }
    return 0;
}

int run_join(const std::vector<std::string> &parts, const std::string &output, bool overwrite) {
    if (!is_video_extension(extension_of(output)))
        throw HostError("output " + output + ": use .mp4 .mkv .mov .avi .webm for the joined video");
    for (const std::string &part : parts) check_output_target(part, output, overwrite);
    std::vector<VideoInfo> infos;
    for (const std::string &part : parts) {
        infos.push_back(probed(part));
        // Stream copy needs the same streams throughout.
        if (video_text(infos.back()) != video_text(infos.front()))
            throw HostError("part " + part + " (" + video_text(infos.back()) + ") does not match " + parts.front() +
                            " (" + video_text(infos.front()) + ")");
    }
    // Each part lasts exactly its frames: audio packets running past a
    // part's last frame would otherwise push every later part back.
    std::string list = "ffconcat version 1.0\n";
    long frames = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Rational &r = infos[i].rate;
        const long long micros = (static_cast<long long>(infos[i].frames) * r.den * 1000000 + r.num / 2) / r.num;
        list += "file " + list_entry(parts[i]) + "\nduration " + std::to_string(micros) + "us\n";
        frames += infos[i].frames;
    }

    install_interrupt_cleanup();
    OutputFile file(output, overwrite);
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-f", "concat",
                                     "-safe", "0", "-protocol_whitelist", "file,pipe", "-i", "pipe:0",
                                     "-map", "0", "-c", "copy"};
    const std::string ext = extension_of(output);
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(file.temp_path());
    {
        Child child(args, true, false);
        child.write_all(list.data(), list.size());
        child.close_stdin();
        if (child.wait() != 0) {
            std::string why = child.first_error_line();
            throw HostError("joining failed" + (why.empty() ? std::string() : " (ffmpeg: " + why + ")"));
        }
    }
    VideoInfo joined;
    std::string why;
    if (!probe_video(file.temp_path(), joined, why) || joined.frames != frames)
        throw HostError("joining failed: " + std::to_string(frames) + " frames in the parts, " +
                        std::to_string(joined.frames) + " in the result");
    file.commit();
    std::cout << parts.size() << (parts.size() == 1 ? " part, " : " parts, ") << frames << " frames -> " << output
              << std::endl;
    return 0;
}

} // namespace tessarin::cli
