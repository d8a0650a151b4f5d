// Rendering one video on several machines: `parts` splits the frames into
// ranges for `render --frames`, `join` puts the rendered parts back together
// in this process, copying every stream's packets with each part placed
// where the one before it ends. Spreading the parts over machines is left to
// an existing tool (GNU parallel, docs/cli.md).
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "commands.h"
#include "media_input.h"
#include "media_writer.h"
#include "module_loader.h"
#include "stream_plan.h"

namespace tessarin::cli {

using host::HostError;

namespace {

std::unique_ptr<MediaInput> open_video(const std::string &path, const std::string &what) {
    check_input(path, what);
    std::unique_ptr<MediaInput> input;
    try {
        input = std::make_unique<MediaInput>(path);
    } catch (const NotMedia &e) {
        throw HostError(path + " is not a video (" + e.what() + ")");
    }
    if (input->video() < 0) throw HostError(path + " is not a video (no video stream)");
    return input;
}

// What a part holds, in one line: its video, with its rate or without (a
// part of a clip of varying rate has a rate of its own), then the rest.
std::string part_text(const MediaInput &input, bool with_rate) {
    const AVStream *video = input.stream(input.video());
    std::string text = stream_text(video);
    if (!with_rate) text = text.substr(0, text.find(" at "));
    std::string others;
    bool audio = false;
    for (unsigned i = 0; i < input.format()->nb_streams; ++i) {
        const AVStream *st = input.stream(static_cast<int>(i));
        if (st == video) continue;
        const AVMediaType type = st->codecpar->codec_type;
        audio = audio || type == AVMEDIA_TYPE_AUDIO;
        others += ", " + stream_text(st);
        if (type == AVMEDIA_TYPE_SUBTITLE) others += " subtitles";
        if (type == AVMEDIA_TYPE_ATTACHMENT) others += " attachment";
        if (type == AVMEDIA_TYPE_VIDEO) others += " video";
    }
    return text + (audio ? "" : ", no audio") + others;
}

} // namespace

int run_parts(long count, const std::string &input, const std::string &prefix) {
    open_video(input, "input");
    const long frames = count_frames(input).frames;
    if (frames <= 0) throw HostError(input + " is not a video (no frames)");
    const long parts = std::min(count, frames);
    if (parts < count)
        std::cerr << "tessarin: " << input << " has " << frames << " frames: " << parts << " parts of one" << std::endl;
    // Zero-padded numbers, so that the shell lists the parts in frame order.
    const int digits = static_cast<int>(std::to_string(parts).size());
    for (long i = 0; i < parts; ++i) {
        const long first = frames * i / parts, last = frames * (i + 1) / parts - 1;
        char number[32];
        std::snprintf(number, sizeof number, "%0*ld", digits, i + 1);
        std::cout << prefix << "-" << number << " " << first << ":" << last << "\n";
    }
    return 0;
}

int run_join(const std::vector<std::string> &parts, const std::string &output, bool overwrite) {
    if (!is_video_extension(extension_of(output)))
        throw HostError("output " + output + ": use .mp4 .mkv .mov .avi .webm .ts for the joined video");
    for (const std::string &part : parts) check_output_target(part, output, overwrite);
    std::vector<std::unique_ptr<MediaInput>> inputs;
    for (const std::string &part : parts) {
        inputs.push_back(open_video(part, "part"));
        // Stream copy needs the same streams throughout.
        if (part_text(*inputs.back(), false) != part_text(*inputs.front(), false))
            throw HostError("part " + part + " (" + part_text(*inputs.back(), true) + ") does not match " +
                            parts.front() + " (" + part_text(*inputs.front(), true) + ")");
    }

    install_interrupt_cleanup();
    OutputFile file(output, overwrite);
    const AVOutputFormat *format = output_format_for(output);
    Muxer muxer(file, format);
    const MediaInput &first = *inputs.front();
    std::vector<AVStream *> streams;
    for (unsigned i = 0; i < first.format()->nb_streams; ++i) {
        AVStream *out = muxer.new_stream();
        copy_stream(first.stream(static_cast<int>(i)), out, format);
        streams.push_back(out);
    }
    av_dict_copy(&muxer.context()->metadata, first.format()->metadata, 0);
    muxer.start();

    // Each part's video starts where the one before it ended (the first
    // keeps its own times); its other streams move with it.
    const AVRational base = first.stream(first.video())->time_base;
    std::int64_t place = AV_NOPTS_VALUE;
    std::vector<std::int64_t> last_dts(streams.size(), AV_NOPTS_VALUE);
    long frames = 0;
    Packet packet = new_packet();
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        MediaInput &part = *inputs[k];
        const AVStream *video = part.stream(part.video());
        const AVRational vtb = video->time_base;
        const std::int64_t origin = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
        const std::int64_t frame_duration = av_rescale_q(1, av_inv_q(frame_rate_of(video)), vtb);
        if (place == AV_NOPTS_VALUE) place = av_rescale_q(origin, vtb, base);
        std::int64_t end = origin;
        while (part.read(packet.get())) {
            const int s = packet->stream_index;
            const AVStream *in = part.stream(s);
            const std::int64_t shift = av_rescale_q(place, base, in->time_base) - av_rescale_q(origin, vtb, in->time_base);
            if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
            if (s == part.video() && packet->pts != AV_NOPTS_VALUE) {
                const std::int64_t duration = packet->duration > 0 ? packet->duration : frame_duration;
                end = std::max(end, packet->pts - shift + duration);
                if (packet->size > 0 && !(packet->flags & AV_PKT_FLAG_DISCARD)) ++frames;
            }
            AVStream *out = streams[static_cast<std::size_t>(s)];
            av_packet_rescale_ts(packet.get(), in->time_base, out->time_base);
            // A re-encoded part's audio starts with its encoder's priming,
            // before the end of the part before it: such a packet is left out.
            std::int64_t &previous = last_dts[static_cast<std::size_t>(s)];
            if (s != part.video() && packet->dts != AV_NOPTS_VALUE && previous != AV_NOPTS_VALUE &&
                packet->dts <= previous) {
                av_packet_unref(packet.get());
                continue;
            }
            if (packet->dts != AV_NOPTS_VALUE) previous = packet->dts;
            packet->stream_index = out->index;
            packet->pos = -1;
            muxer.write(packet.get(), "joining " + parts[k]);
        }
        if (!part.damage().empty()) throw HostError("part " + parts[k] + " is damaged" + ffmpeg_says(part.damage()));
        place += av_rescale_q(end - origin, vtb, base);
    }
    muxer.finish();
    file.commit();
    std::cout << parts.size() << (parts.size() == 1 ? " part, " : " parts, ") << frames << " frames -> " << output
              << std::endl;
    return 0;
}

} // namespace tessarin::cli
