/*
 * Reads media through libavformat over a file the program opens itself, and answers questions from
 * packets alone, without decoding. MediaInput opens and probes in its constructor, settles on one
 * video stream and then hands out packets through read(); its log mark moves past the probing so
 * that a damage report leaves those messages out. count_frames drives such an input to its end,
 * and rounded_constant_rate works on the times gathered there.
 */
#include "media_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tessarin::cli {

using host::HostError;

MediaInput::MediaInput(const std::string &path) : path_(path) {
    io_ = FileIo::reading(open_regular_file(path), true);
    format_ = avformat_alloc_context();
    if (!format_) throw_out_of_memory("opening " + path);
    format_->pb = io_->context();
    restrict_nested_opens(format_);
    const long mark = library_log::errors();
    // The name is only a hint for the probe: the file is already open.
    int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        format_ = nullptr;
        if (is_out_of_memory(rc)) throw_out_of_memory("opening " + path);
        // A failed read of the file also surfaces as an open error, so it is ruled out before the
        // content is blamed with NotMedia.
        if (io_->failure()) throw HostError("cannot read input " + path + ": " + std::strerror(io_->failure()));
        throw NotMedia(library_log::said_since(mark, rc));
    }
    rc = avformat_find_stream_info(format_, nullptr);
    if (rc < 0) {
        if (is_out_of_memory(rc)) throw_out_of_memory("opening " + path);
        throw NotMedia(av_error_text(rc));
    }
    // The disposition test keeps the cover picture of a music file from passing as video; with no
    // other video stream, video_ stays -1.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream *st = format_->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        if (st->codecpar->width <= 0 || st->codecpar->height <= 0) continue;
        video_ = static_cast<int>(i);
        break;
    }
    log_mark_ = library_log::errors();
}

MediaInput::~MediaInput() {
    // The demuxer closes first, while io_ is still alive: members are destroyed after this body,
    // and FFmpeg leaves a caller's pb alone.
    if (format_) avformat_close_input(&format_);
}

bool MediaInput::read(AVPacket *packet) {
    for (;;) {
        int rc = av_read_frame(format_, packet);
        if (rc >= 0) return true;
        if (rc == AVERROR(EAGAIN)) continue;
        if (rc == AVERROR_EOF) return false;
        if (io_->failure()) throw HostError("cannot read input " + path_ + ": " + std::strerror(io_->failure()));
        if (is_out_of_memory(rc)) throw_out_of_memory("reading " + path_);
        // A damaged container: the caller knows where in the video it is.
        damage_ = library_log::said_since(log_mark_, rc);
        return false;
    }
}

FrameCount count_frames(const std::string &path) {
    MediaInput input(path);
    FrameCount count;
    if (input.video() < 0) return count;
    const AVStream *st = input.stream(input.video());
    count.announced = static_cast<long>(st->nb_frames);
    count.time_base = st->time_base;
    for (unsigned i = 0; i < input.format()->nb_streams; ++i)
        if (static_cast<int>(i) != input.video()) input.stream(static_cast<int>(i))->discard = AVDISCARD_ALL;
    Packet packet = new_packet();
    bool timed = true;
    while (input.read(packet.get())) {
        if (packet->stream_index == input.video() && packet->size > 0 && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            ++count.frames;
            // One packet without a time makes the whole list useless, as its places would no
            // longer match the frames; the frame count goes on regardless.
            if (packet->pts == AV_NOPTS_VALUE) timed = false;
            else if (timed) count.times.push_back(packet->pts);
        }
        av_packet_unref(packet.get());
    }
    if (!timed) count.times.clear();
    // Packets come in decoding order: with B-frames the times may run 0, 3, 1, 2.
    std::sort(count.times.begin(), count.times.end());
    return count;
}

bool rounded_constant_rate(const FrameCount &count, AVRational rate, AVRational &base, std::int64_t &step) {
    if (count.times.size() < 2 || rate.num <= 0 || rate.den <= 0) return false;
    // At 30 fps in milliseconds this is (1/30) / (1/1000) = 100/3, or 33.33 ticks. A denominator
    // of 1, as in 40/1 at 25 fps, means whole ticks and nothing to restore.
    const AVRational ticks = av_div_q(av_inv_q(rate), count.time_base); // a frame's length in ticks
    if (ticks.den == 1 || av_q2d(ticks) < 2) return false;
    const double length = av_q2d(ticks), start = static_cast<double>(count.times.front());
    // Each time is held against the first one, not its neighbour, so a slightly wrong rate adds up
    // and fails. Frame 2 at 67 passes against 66.67.
    for (std::size_t i = 0; i < count.times.size(); ++i)
        if (std::abs(static_cast<double>(count.times[i]) - start - static_cast<double>(i) * length) > 1.0) return false;
    // An AVRational holds 32-bit ints. For the 100/3 above, the base becomes 1/3000 and the step
    // 100.
    if (static_cast<std::int64_t>(count.time_base.den) * ticks.den > INT32_MAX) return false;
    av_reduce(&base.num, &base.den, count.time_base.num, static_cast<std::int64_t>(count.time_base.den) * ticks.den,
              INT32_MAX);
    step = ticks.num;
    return true;
}

std::string stream_label(const AVFormatContext *format, int index) {
    const AVMediaType type = format->streams[index]->codecpar->codec_type;
    int nth = 0;
    // The comparison adds 0 or 1: with streams v, a, a, index 2 finds one earlier audio stream and
    // gives a:1.
    for (int i = 0; i < index; ++i) nth += format->streams[i]->codecpar->codec_type == type;
    const char *kind = type == AVMEDIA_TYPE_VIDEO      ? "v"
                       : type == AVMEDIA_TYPE_AUDIO    ? "a"
                       : type == AVMEDIA_TYPE_SUBTITLE ? "s"
                       : type == AVMEDIA_TYPE_ATTACHMENT ? "t"
                                                         : "d";
    return std::string(kind) + ":" + std::to_string(nth);
}

std::string stream_text(const AVStream *st) {
    const AVCodecParameters *p = st->codecpar;
    std::string text = avcodec_get_name(p->codec_id);
    if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
        const AVRational rate = declared_frame_rate(st);
        char size[64];
        std::snprintf(size, sizeof size, " %dx%d", p->width, p->height);
        text += size;
        if (rate.num > 0) {
            std::snprintf(size, sizeof size, " at %d/%d fps", rate.num, rate.den);
            text += size;
        }
    } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
        char sound[64];
        std::snprintf(sound, sizeof sound, " %d Hz %d ch", p->sample_rate, p->ch_layout.nb_channels);
        text += sound;
    }
    return text;
}

} // namespace tessarin::cli
