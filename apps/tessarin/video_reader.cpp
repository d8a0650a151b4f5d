/*
 * Decodes one video stream, converts the wanted frames to BGR and hands the packets of the other
 * streams to a PacketSink, their times shifted to the start of the stretch. read() takes frames
 * from ready_, which fetch() fills by draining the decoder before it reads another packet. Packets
 * of other streams met on the way wait in held_ until decide() can place them against offset_,
 * bound_ and end_. Damage is noted as a packet number, not thrown at once, so frames from earlier
 * packets still come out. The caller must read until false, as that last call collects the
 * trailing packets of the other streams.
 */
#include "video_reader.h"

#include <algorithm>
#include <cerrno>

namespace tessarin::cli {

using host::HostError;

namespace {

// Compares across time bases without rescaling either side first: 1 in 1/25 and 40 in 1/1000 are
// the same moment, so neither is before the other.
bool before(std::int64_t a, AVRational a_base, std::int64_t b, AVRational b_base) {
    return av_compare_ts(a, a_base, b, b_base) < 0;
}

// Still AV_NOPTS_VALUE when the packet has neither time; decide() handles that case before
// comparing.
std::int64_t time_of(const AVPacket *p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

} // namespace

VideoProperties properties_of(const AVStream *st) {
    const AVCodecParameters *p = st->codecpar;
    VideoProperties v;
    v.width = p->width;
    v.height = p->height;
    v.format = static_cast<AVPixelFormat>(p->format);
    v.time_base = st->time_base;
    v.frame_rate = frame_rate_of(st);
    // A numerator of 0 means the container gives no aspect, so the codec's own is taken.
    v.sample_aspect = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : p->sample_aspect_ratio;
    v.tagged = {p->color_primaries, p->color_trc, p->color_space, p->color_range};
    // Needs the tags, format and size set above.
    v.colour = decided_colour(v.tagged, v.format, v.width, v.height);
    v.bits = bits_of(v.format);
    v.codec = avcodec_get_name(p->codec_id);
    return v;
}

VideoReader::VideoReader(MediaInput &input, long first, long last, bool to_end, int threads, PacketSink *others)
    : input_(input), properties_(properties_of(input.stream(input.video()))), first_(first), last_(last),
      to_end_(to_end), others_(others), to_bgr_(properties_.width, properties_.height), packet_(new_packet()) {
    AVFormatContext *format = input.format();
    const AVStream *st = input.stream(input.video());
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        const bool kept = index != input.video() && others_ && others_->wants(index);
        // The demuxer then drops these packets itself, so neither fetch() nor the closing loop of
        // read() has to handle them.
        if (index != input.video() && !kept) format->streams[i]->discard = AVDISCARD_ALL;
        keeps_others_ = keeps_others_ || kept;
    }
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        throw HostError("input " + input.path() + ": FFmpeg has no decoder for its " + properties_.codec + " video");
    decoder_ = new_codec(codec);
    if (int rc = avcodec_parameters_to_context(decoder_.get(), st->codecpar); rc < 0)
        throw_av(rc, "opening the video decoder");
    decoder_->pkt_timebase = st->time_base;
    decoder_->thread_count = threads;
    decoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // An error the decoder could conceal is still an error: a damaged
    // frame is not passed on as if it were good.
    decoder_->err_recognition |= AV_EF_EXPLODE;
    if (int rc = avcodec_open2(decoder_.get(), codec, nullptr); rc < 0)
        throw_av(rc, "opening the " + properties_.codec + " decoder");
    decoder_name_ = codec->name;
    demuxer_name_ = format->iformat->name;
    // Marked only after opening, so that messages from the set-up are not charged to a packet.
    log_mark_ = library_log::errors();
    // A start_time of 1400000 microseconds in a 1/90000 base gives an offset of 126000; a first
    // frame at 129600 then comes out at 3600, keeping its 40 ms delay. For a later first frame,
    // read() sets the offset from that frame instead.
    if (first_ == 0) {
        // The whole beginning: every stream keeps its place after the
        // file's start, as FFmpeg shifts it.
        offset_ = format->start_time == AV_NOPTS_VALUE ? 0
                                                       : av_rescale_q(format->start_time, AV_TIME_BASE_Q, st->time_base);
        offset_known_ = true;
        keep_head_ = true;
    }
}

VideoReader::~VideoReader() = default;

// Keeps only the earliest damaged packet and the first message about it. The INT64_MAX start value
// means no damage, so read() can compare without a separate flag.
void VideoReader::damaged(std::int64_t packet, const std::string &said) {
    if (packet < damage_at_) {
        damage_at_ = packet;
        damage_said_ = said;
    }
}

void VideoReader::take_log() {
    for (const library_log::Message &m : library_log::take_since(log_mark_)) {
        // Lack of memory is thrown at once: it says nothing about the file, so it must not be
        // recorded as damage.
        if (m.name == decoder_name_ && looks_out_of_memory(0, 0, m.text))
            throw_out_of_memory("decoding frame " + std::to_string(decoded()) + " of " + input_.path());
        // A message without a packet number is charged to the last packet sent: after 12 packets,
        // numbered 0 to 11, that is 11.
        if (m.name == decoder_name_) damaged(m.packet >= 0 ? m.packet : packets_sent_ - 1, m.line());
        // The demuxer reads ahead of the decoder: its damage lies in what
        // comes next.
        else if (m.name == demuxer_name_) damaged(packets_sent_, m.line());
    }
}

// The caller passes errno as it stood right after the failing call, since the log handling here
// could change it.
void VideoReader::decoder_error(int rc, int error_number) {
    std::string said;
    for (const library_log::Message &m : library_log::take_since(log_mark_)) {
        if (m.name == decoder_name_) damaged(m.packet >= 0 ? m.packet : packets_sent_ - 1, m.line());
        if (said.empty()) said = m.line();
    }
    if (looks_out_of_memory(rc, error_number, said))
        throw_out_of_memory("decoding frame " + std::to_string(decoded()) + " of " + input_.path());
    // Blames the last packet sent even when nothing was logged, with 0 as the floor if none was
    // sent yet. It changes nothing when a message above already named that packet or an earlier
    // one.
    damaged(std::max<std::int64_t>(packets_sent_ - 1, 0), said.empty() ? av_error_text(rc) : said);
}

// Appends one frame to ready_ and returns true, or sets ended_ and returns false. Decoder errors
// do not leave the loop: they are noted as damage and decoding goes on, so that frames still
// inside the decoder come out.
bool VideoReader::fetch() {
    Frame frame = new_frame();
    for (;;) {
        errno = 0;
        int rc = avcodec_receive_frame(decoder_.get(), frame.get());
        if (rc == 0) {
            // Taken before the frame is queued, so that read() already knows of damage logged
            // while decoding it.
            take_log();
            // The decoder hands frames out in presentation order, so the packet number has to
            // travel with the frame; counting frames would give the wrong packet where B-frames
            // reorder them.
            const std::int64_t packet = frame->reordered_opaque;
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT))
                damaged(packet, decoder_name_ + ": the frame decoded with errors");
            std::int64_t pts = frame->best_effort_timestamp;
            // A stream without times (raw H.264): each frame its duration,
            // or the rate's, after the one before.
            if (pts == AV_NOPTS_VALUE)
                pts = previous_pts_ == AV_NOPTS_VALUE ? 0 : previous_pts_ + nominal_duration(frame.get());
            // Times only go forward, or no muxer takes them.
            if (previous_pts_ != AV_NOPTS_VALUE && pts <= previous_pts_) pts = previous_pts_ + 1;
            // Computed after the correction above: with 100 before, a frame stamped 90 becomes 101
            // and the spacing is 1.
            if (previous_pts_ != AV_NOPTS_VALUE) previous_duration_ = pts - previous_pts_;
            previous_pts_ = pts;
            ready_.push_back({std::move(frame), pts, packet});
            return true;
        }
        if (rc == AVERROR_EOF) {
            ended_ = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN)) {
            decoder_error(rc, errno);
            continue;
        }
        if (flushed_) {
            ended_ = true;
            return false;
        }
        const bool got = input_.read(packet_.get());
        take_log();
        if (!got) {
            if (!input_.damage().empty()) damaged(packets_sent_, input_.damage());
            // A null packet starts draining: the frames the decoder held back for reordering or
            // threading come out on the next rounds. flushed_ also tells read() that the file has
            // no more packets.
            avcodec_send_packet(decoder_.get(), nullptr);
            flushed_ = true;
            continue;
        }
        if (packet_->stream_index != input_.video()) {
            route(packet_.get());
            continue;
        }
        // An empty packet would tell the decoder the stream had ended.
        if (packet_->size == 0) {
            av_packet_unref(packet_.get());
            continue;
        }
        // Numbered, so that what the decoder says of it is known to be its.
        decoder_->reordered_opaque = packets_sent_++;
        errno = 0;
        rc = avcodec_send_packet(decoder_.get(), packet_.get());
        const int error_number = errno;
        av_packet_unref(packet_.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) decoder_error(rc, error_number);
        take_log();
    }
}

// At 25 frames a second in a 1/90000 base the rate gives 3600. In a coarse base it can round to 0,
// as 60 a second does in 1/10; then the last spacing is used, at least 1, so that times keep
// advancing.
std::int64_t VideoReader::nominal_duration(const AVFrame *frame) const {
    if (frame->pkt_duration > 0) return frame->pkt_duration;
    const std::int64_t nominal = av_rescale_q(1, av_inv_q(properties_.frame_rate), properties_.time_base);
    if (nominal > 0) return nominal;
    return std::max<std::int64_t>(previous_duration_, 1);
}

bool VideoReader::read(std::uint8_t *bgr, FrameTime &time) {
    if (finished_) return false;
    for (;;) {
        if (ready_.empty() && !fetch()) {
            // Damage whose frames never came out ends the video early.
            if (damage_at_ < packets_sent_) throw CorruptVideo(damage_said_, next_index_);
            break;
        }
        const long index = next_index_;
        if (index < first_) {
            // Skipped frames are decoded but not converted. The time of the latest one lets
            // decide() drop packets before the stretch while its start is still unknown.
            below_ = ready_.front().pts;
            ready_.pop_front();
            ++next_index_;
            release(false);
            continue;
        }
        if (last_ >= 0 && index > last_) break;
        if (!offset_known_) {
            offset_ = ready_.front().pts;
            offset_known_ = true;
        }
        // Set before looking ahead, because fetch() may route packets that decide() measures
        // against it.
        bound_ = ready_.front().pts;
        // A frame's duration is the distance to the next one, so one more frame is decoded even
        // after the last one wanted.
        const bool more = ready_.size() > 1 || fetch();
        const Decoded &current = ready_.front();
        const std::int64_t duration = more ? ready_[1].pts - current.pts : nominal_duration(current.frame.get());
        // With the last frame at 7200 and the next at 10800, the end is 10800. The sink is told
        // before release() can pass on a packet reaching past it.
        if ((index == last_ || !more) && !end_known_) {
            end_ = current.pts + duration;
            end_known_ = true;
            if (others_ && !to_end_) others_->ends_at(end_ - offset_, properties_.time_base);
        }
        // Checked after the look-ahead, which may have found damage in this very packet. With
        // damage at packet 7, a frame from packet 6 is delivered and one from 7 or later throws.
        if (current.packet >= damage_at_) throw CorruptVideo(damage_said_, index);
        to_bgr_.convert(current.frame.get(), properties_.colour, bgr, static_cast<std::size_t>(properties_.width) * 3);
        time = {current.pts - offset_, duration};
        ready_.pop_front();
        ++next_index_;
        release(false);
        return true;
    }
    // The end of the stretch: the other streams' packets up to its end may
    // still lie further on in the file.
    finished_ = true;
    if (keeps_others_ && end_known_) {
        const AVRational vtb = properties_.time_base;
        // One second in the video's units, allowing for other streams interleaved later in the
        // file than the video they go with.
        const std::int64_t margin = av_rescale_q(1, AVRational{1, 1}, vtb);
        while (!flushed_ && input_.read(packet_.get())) {
            const int stream = packet_->stream_index;
            if (stream == input_.video()) {
                // Judged by dts, which follows file order; pts jumps about where frames are
                // reordered.
                const bool past = packet_->dts != AV_NOPTS_VALUE && !to_end_ &&
                                  !before(packet_->dts, vtb, end_ + margin, vtb);
                av_packet_unref(packet_.get());
                if (past) break;
                continue;
            }
            route(packet_.get());
        }
    }
    release(true);
    return false;
}

// Either way the packet is left blank, ready for the next read. Kept ones join a single queue for
// all streams, so their file order survives the wait.
void VideoReader::route(AVPacket *packet) {
    const int stream = packet->stream_index;
    if (!others_ || !others_->wants(stream)) {
        av_packet_unref(packet);
        return;
    }
    Packet held = new_packet();
    av_packet_move_ref(held.get(), packet);
    held_.emplace_back(stream, std::move(held));
    release(false);
}

// True once the packet is dealt with (passed on or dropped); false while it
// must wait for the stretch's bounds.
bool VideoReader::decide(int stream, AVPacket *packet) {
    const AVRational tb = input_.stream(stream)->time_base, vtb = properties_.time_base;
    const std::int64_t t = time_of(packet);
    // A copied packet counts by its start, a decoded one by its end. If the stretch starts at 1000
    // ms, a packet from 990 to 1011 is dropped when copied but passed on when decoded, unless
    // keep_head_ keeps both.
    const bool decodes = others_->decodes(stream);
    // What a packet must end after, or start before, to be in a stretch.
    const std::int64_t tail = t == AV_NOPTS_VALUE ? t : t + (decodes ? std::max<std::int64_t>(packet->duration, 0) : 0);
    if (t == AV_NOPTS_VALUE) {
        if (!offset_known_) return false;
        forward(stream, packet);
        return true;
    }
    if (!offset_known_) {
        // The stretch starts after every frame decoded so far.
        return below_ != AV_NOPTS_VALUE && (decodes ? !before(below_, vtb, tail, tb) : before(t, tb, below_, vtb));
    }
    const bool starts_before = decodes ? !before(offset_, vtb, tail, tb) : before(t, tb, offset_, vtb);
    if (starts_before && !keep_head_) return true;
    if (!to_end_) {
        if (end_known_) {
            if (before(t, tb, end_, vtb)) forward(stream, packet);
            return true;
        }
        // With the end still unknown, only what lies before a frame already known to be inside may
        // pass. A decoded packet must also end by then, since the sink is promised ends_at()
        // before anything that reaches past the end.
        const bool inside = bound_ != AV_NOPTS_VALUE &&
                            (decodes ? !before(bound_, vtb, tail, tb) : before(t, tb, bound_, vtb));
        if (!inside) return false;
    }
    forward(stream, packet);
    return true;
}

void VideoReader::release(bool final) {
    // Stops at the first packet that must wait, even if later ones could be decided, to keep the
    // order. In the final call undecided packets are popped without being forwarded.
    while (!held_.empty()) {
        auto &[stream, packet] = held_.front();
        if (!decide(stream, packet.get())) {
            if (!final) return;
            // The stretch never began (no frame kept): nothing of it.
        }
        held_.pop_front();
    }
}

void VideoReader::forward(int stream, AVPacket *packet) {
    const AVRational tb = input_.stream(stream)->time_base;
    // An offset of 90000 in 1/90000 becomes 48000 for audio in 1/48000. pts and dts move by the
    // same amount, so the distance between them stays.
    const std::int64_t shift = av_rescale_q(offset_, properties_.time_base, tb);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    others_->packet(stream, packet);
}

} // namespace tessarin::cli
