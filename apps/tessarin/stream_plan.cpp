/*
 * Decides for each input stream whether it is rendered, copied, re-encoded or left out, and words
 * the notice for the user. The decisions rest on trials, not on a table of formats:
 * first_packets() fetches a sample of each stream, muxer_takes() writes it into a container in
 * memory, and reads_back() checks that a demuxer recognises the result. Audio that cannot be
 * copied goes to plan_encoding(), which opens the container's own encoder and tries its parameters
 * on the muxer. The trials set up streams and encoders through copy_stream() and
 * audio_encoder_context(), which are open to other callers too.
 */
#include "stream_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/display.h>
}

#include "output_file.h"

namespace tessarin::cli {

using host::HostError;

namespace {

// A trial file in memory, seekable like the real one: written by the muxer,
// then read back by the demuxer.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // May lie beyond the end after a seek. A write there first fills the gap with zeros: 8 bytes
    // at 100 in a file of 40 make it 108 long.
    std::int64_t at = 0;
    static int write(void *opaque, std::uint8_t *data, int n) {
        auto *m = static_cast<MemoryFile *>(opaque);
        // Grows only when the write passes the end; after a seek back the bytes are replaced in
        // place, as when a muxer patches a size into its header.
        if (m->bytes.size() < static_cast<std::size_t>(m->at + n)) m->bytes.resize(static_cast<std::size_t>(m->at + n));
        std::memcpy(m->bytes.data() + m->at, data, static_cast<std::size_t>(n));
        m->at += n;
        return n;
    }
    static int read(void *opaque, std::uint8_t *data, int n) {
        auto *m = static_cast<MemoryFile *>(opaque);
        const std::int64_t left = static_cast<std::int64_t>(m->bytes.size()) - m->at;
        // FFmpeg wants this code at the end of the data, not a count of 0.
        if (left <= 0) return AVERROR_EOF;
        n = static_cast<int>(std::min<std::int64_t>(n, left));
        std::memcpy(data, m->bytes.data() + m->at, static_cast<std::size_t>(n));
        m->at += n;
        return n;
    }
    static std::int64_t seek(void *opaque, std::int64_t offset, int whence) {
        auto *m = static_cast<MemoryFile *>(opaque);
        const auto size = static_cast<std::int64_t>(m->bytes.size());
        // AVSEEK_SIZE asks for the file's size and must not move the position.
        if (whence & AVSEEK_SIZE) return size;
        // AVSEEK_FORCE is a flag added to the origin and has to go before the comparisons. In a
        // file of 500 bytes, SEEK_END with -20 then gives 480.
        whence &= ~AVSEEK_FORCE;
        m->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : size + offset;
        return m->at;
    }
    // The context keeps a pointer to this object, so the MemoryFile must stay where it is until
    // free_io(). The buffer comes from av_malloc() because libavformat may free or replace it.
    AVIOContext *context(bool writing) {
        const int size = 4096;
        auto *buffer = static_cast<std::uint8_t *>(av_malloc(size));
        AVIOContext *io = buffer ? avio_alloc_context(buffer, size, writing ? 1 : 0, this, writing ? nullptr : read,
                                                      writing ? write : nullptr, seek)
                                 : nullptr;
        if (!io) {
            av_free(buffer);
            throw_out_of_memory("trying the output's container");
        }
        io->seekable = AVIO_SEEKABLE_NORMAL;
        return io;
    }
};

void free_io(AVIOContext *io) {
    // avio_context_free() leaves the buffer alone, so it is freed first, and through the context,
    // since libavformat may have exchanged the one allocated at the start.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

// Whether the trial file's demuxer finds the stream with its codec again: a
// container may take any stream as opaque data that no player would know
// (MPEG-TS takes FLAC, SubRip and fonts so).
bool reads_back(MemoryFile &file, const AVCodecParameters *parameters) {
    file.at = 0;
    AVFormatContext *back = avformat_alloc_context();
    if (!back) throw_out_of_memory("trying the output's container");
    back->pb = file.context(false);
    // Kept apart because avformat_open_input() frees the format context and nulls `back` when it
    // fails, while an I/O context supplied by the caller remains the caller's to free in either
    // case.
    AVIOContext *io = back->pb;
    restrict_nested_opens(back);
    // Where the trial cannot be read back at all, the muxer's word holds.
    bool same = true;
    if (avformat_open_input(&back, nullptr, nullptr, nullptr) >= 0) {
        same = false;
        // One stream with the right codec is enough, whatever its position.
        for (unsigned i = 0; i < back->nb_streams && !same; ++i)
            same = back->streams[i]->codecpar->codec_id == parameters->codec_id;
        avformat_close_input(&back);
    }
    free_io(io);
    return same;
}

// Whether the muxer takes a stream like `parameters` (with `sample`, a
// packet of it, if there is one); `why` gets its reason if not.
bool muxer_takes(const AVOutputFormat *format, const AVStream *in, const AVCodecParameters *parameters,
                 const AVPacket *sample, std::string &why) {
    AVFormatContext *trial = nullptr;
    if (avformat_alloc_output_context2(&trial, format, nullptr, nullptr) < 0 || !trial)
        throw_out_of_memory("trying the output's container");
    MemoryFile file;
    AVStream *st = avformat_new_stream(trial, nullptr);
    if (!st) {
        avformat_free_context(trial);
        throw_out_of_memory("trying the output's container");
    }
    trial->pb = file.context(true);
    restrict_nested_opens(trial);
    copy_stream(in, st, format);
    // For a re-encoded stream the encoder's parameters replace the copied ones, while the time
    // base, metadata and the rest still come from the input stream.
    if (parameters != in->codecpar) avcodec_parameters_copy(st->codecpar, parameters);
    // Marked before the first call of the trial, so the reason given below is taken from this
    // trial's messages.
    const long mark = library_log::errors();
    int rc = avformat_write_header(trial, nullptr);
    // Without a sample only the header and the trailer are tried. The new packet shares the
    // sample's data but has its own fields, so the sample keeps its index and times.
    if (rc >= 0 && sample) {
        Packet p = new_packet();
        if (av_packet_ref(p.get(), sample) < 0) throw_out_of_memory("trying the output's container");
        p->stream_index = 0;
        p->pts = p->dts = 0;
        // Done after the header is written because the muxer may choose another time base there. A
        // duration of 1024 in 1/48000 becomes 21 in 1/1000.
        p->duration = av_rescale_q(p->duration, in->time_base, st->time_base);
        rc = av_write_frame(trial, p.get());
    }
    if (rc >= 0) rc = av_write_trailer(trial);
    if (rc < 0) {
        why = "ffmpeg: " + library_log::said_since(mark, rc);
    }
    free_io(trial->pb);
    avformat_free_context(trial);
    // Lack of memory is no refusal: taken as one, it would drop or re-encode a stream that the
    // container can hold. It is thrown only after the trial's contexts are freed.
    if (is_out_of_memory(rc)) throw_out_of_memory("trying the output's container");
    if (rc < 0) return false;
    if (in->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT && std::strcmp(format->name, "matroska") != 0) {
        // Only Matroska has a place for attached files; another muxer
        // takes one as a stream of no known kind (MPEG-TS does).
        why = std::string(format->name) + " has no place for attached files";
        return false;
    }
    // Checked only if a packet was written, since a file without one may give the demuxer nothing
    // to tell the codec by.
    if (sample && !reads_back(file, parameters)) {
        why = std::string(format->name) + " would keep it only as data of no known kind";
        return false;
    }
    return true;
}

// "aac, 48000 Hz, 2 channels".
std::string describe(AVCodecID codec, int sample_rate, int channels) {
    return std::string(avcodec_get_name(codec)) + ", " + std::to_string(sample_rate) + " Hz, " +
           std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

std::string layout_text(const AVChannelLayout &layout) {
    char text[64] = {};
    // The buffer starts zeroed, so a failed call gives an empty text.
    av_channel_layout_describe(&layout, text, sizeof text);
    return text;
}

// The rate an encoder runs at for `wanted`: the same if it can, else the
// first it lists (its own preference, as FFmpeg picks).
int rate_for(const AVCodec *codec, int wanted) {
    // No list means that the encoder names no limits. A list ends with 0; with 48000, 24000 and
    // 16000 in it, a wanted 44100 finds no match and becomes 48000.
    if (!codec->supported_samplerates) return wanted;
    for (const int *r = codec->supported_samplerates; *r; ++r)
        if (*r == wanted) return wanted;
    return codec->supported_samplerates[0] ? codec->supported_samplerates[0] : wanted;
}

AVSampleFormat format_for(const AVCodec *codec, AVSampleFormat wanted) {
    if (!codec->sample_fmts) return wanted;
    // The order here decides, not the encoder's: first the wanted format, then the same sample
    // type planar or packed, then float, 32-bit and 16-bit. Packed 16-bit audio for an encoder
    // that lists planar float and planar 16-bit thus becomes planar 16-bit. The encoder's first
    // format is the last resort.
    for (AVSampleFormat preferred : {wanted, av_get_planar_sample_fmt(wanted), av_get_packed_sample_fmt(wanted),
                                     AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32,
                                     AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16})
        for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
            if (*f == preferred) return preferred;
    return codec->sample_fmts[0];
}

// The container's own audio encoder set up for `in`; false with the
// encoder's reason if it cannot take the stream.
bool plan_encoding(const AVOutputFormat *format, const AVStream *in, AudioEncoding &encoding, std::string &why) {
    // The steps go from cheap to costly: is there a decoder, is there an encoder, does it list the
    // layout, does it open, does the muxer take its result. The first that fails gives `why`.
    const AVCodecParameters *p = in->codecpar;
    if (!avcodec_find_decoder(p->codec_id)) {
        why = "FFmpeg cannot decode " + std::string(avcodec_get_name(p->codec_id));
        return false;
    }
    // audio_codec is the muxer's default for audio, so this does not search for other codecs that
    // the container might hold.
    const AVCodec *codec = format->audio_codec == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(format->audio_codec);
    if (!codec) {
        why = std::string(format->name) + " has no audio encoder of its own";
        return false;
    }
    encoding.codec = codec;
    encoding.sample_rate = rate_for(codec, p->sample_rate);
    encoding.format = format_for(codec, static_cast<AVSampleFormat>(p->format));
    av_channel_layout_uninit(&encoding.layout);
    // A stream may give only a number of channels without their positions, or none at all. The
    // default layout for that number is used then, stereo for 2, with at least one channel.
    if (p->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || p->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&encoding.layout, std::max(1, p->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&encoding.layout, &p->ch_layout);
    // The list ends with an entry of no channels. A layout that is not listed is refused, not
    // mixed to another, whereas rate and sample format fall back to ones the encoder has.
    if (codec->ch_layouts) {
        bool listed = false;
        for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels; ++l)
            listed = listed || av_channel_layout_compare(l, &encoding.layout) == 0;
        if (!listed) {
            why = std::string(codec->name) + " takes no " + layout_text(encoding.layout) + " layout";
            return false;
        }
    }
    // The encoder must open with these, as the render will open it.
    Codec trial = audio_encoder_context(encoding, format);
    const long mark = library_log::errors();
    int rc = avcodec_open2(trial.get(), codec, nullptr);
    if (rc < 0) {
        if (is_out_of_memory(rc)) throw_out_of_memory("trying the audio encoder");
        why = "ffmpeg: " + library_log::said_since(mark, rc);
        return false;
    }
    // Taken from the opened encoder because opening it can produce extradata that the muxer needs
    // for its header. No packet has been encoded, so muxer_takes() gets no sample and the
    // read-back is skipped.
    AVCodecParameters *encoded = avcodec_parameters_alloc();
    if (!encoded) throw_out_of_memory("trying the audio encoder");
    avcodec_parameters_from_context(encoded, trial.get());
    const bool taken = muxer_takes(format, in, encoded, nullptr, why);
    avcodec_parameters_free(&encoded);
    return taken;
}

std::string kind_name(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_SUBTITLE: return "subtitle stream";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    case AVMEDIA_TYPE_VIDEO: return "video stream";
    case AVMEDIA_TYPE_AUDIO: return "audio stream";
    default: return "data stream";
    }
}

bool holds_display_matrix(const AVOutputFormat *format) {
    // These are the short names of the muxers, compared whole, not file extensions.
    for (const char *name : {"mp4", "mov", "ipod", "3gp", "3g2", "psp", "ismv", "f4v"})
        if (std::strcmp(format->name, name) == 0) return true;
    return false;
}

} // namespace

const AVOutputFormat *output_format_for(const std::string &path) {
    // By the extension alone: the name is a file, whatever it looks like.
    const std::string ext = extension_of(path);
    // Only "x" and the extension are passed, such as "x.mp4", so nothing else in the path can sway
    // the guess. A path without an extension has no format and ends in the error below.
    const AVOutputFormat *format = ext.empty() ? nullptr : av_guess_format(nullptr, ("x" + ext).c_str(), nullptr);
    if (!format) throw HostError("output " + path + ": FFmpeg has no container for " + ext);
    return format;
}

void copy_stream(const AVStream *in, AVStream *out, const AVOutputFormat *format) {
    if (int rc = avcodec_parameters_copy(out->codecpar, in->codecpar); rc < 0) throw_av(rc, "copying a stream");
    // The input's codec tag stays where the output's container has no tags,
    // agrees with it, or has none for the codec (as FFmpeg's stream copy).
    unsigned tag = in->codecpar->codec_tag, own = 0;
    // All three must hold for the tag to be dropped: the container has a tag table, the table
    // reads this tag as another codec, and it has a tag of its own for the codec. Zero leaves the
    // choice to the muxer.
    if (format->codec_tag && av_codec_get_id(format->codec_tag, tag) != in->codecpar->codec_id &&
        av_codec_get_tag2(format->codec_tag, in->codecpar->codec_id, &own))
        tag = 0;
    out->codecpar->codec_tag = tag;
    // A block size AVI's MP3 and AC-3 carry that is no block size elsewhere
    // (and would make AVI count the stream wrong), as FFmpeg's stream copy.
    AVCodecParameters *p = out->codecpar;
    if ((p->codec_id == AV_CODEC_ID_MP3 && (p->block_align == 1 || p->block_align == 1152 || p->block_align == 576)) ||
        p->codec_id == AV_CODEC_ID_AC3)
        p->block_align = 0;
    // Only a wish until the header is written: the muxer may change it, so packets must be scaled
    // to the time base the stream has after that.
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    av_dict_copy(&out->metadata, in->metadata, 0);
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData &sd = in->side_data[i];
        // The output stream gets its own memory for each piece and frees it itself, so it does not
        // depend on the input staying open.
        std::uint8_t *data = av_stream_new_side_data(out, sd.type, sd.size);
        if (!data) throw_out_of_memory("copying a stream");
        std::memcpy(data, sd.data, sd.size);
    }
}

void prepare_encoder(AVCodecContext *codec, const AVOutputFormat *format) {
    // Such containers keep the codec's headers once in the file header and not in the packets. The
    // flag counts only if it is set before the encoder is opened.
    if (format->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

// Returns the context configured but not yet opened; plan_encoding() opens it itself.
Codec audio_encoder_context(const AudioEncoding &encoding, const AVOutputFormat *format) {
    Codec codec = new_codec(encoding.codec);
    codec->sample_rate = encoding.sample_rate;
    codec->sample_fmt = encoding.format;
    // Timestamps thus count samples: a frame of 1024 samples moves the time on by 1024.
    codec->time_base = {1, encoding.sample_rate};
    av_channel_layout_copy(&codec->ch_layout, &encoding.layout);
    prepare_encoder(codec.get(), format);
    return codec;
}

namespace {

// The first packet of every stream but the video, from the first thousands
// of the file (a subtitle may come later, or never).
std::vector<Packet> first_packets(const std::string &path, int video) {
    // Opens the file a second time, so the caller's own input keeps its reading position.
    MediaInput input(path);
    const unsigned n = input.format()->nb_streams;
    // Lets the demuxer skip video packets where it can; the loop still tests for them, as not
    // every demuxer has to.
    if (video >= 0) input.stream(video)->discard = AVDISCARD_ALL;
    std::vector<Packet> first(n);
    unsigned missing = n - (video >= 0 ? 1 : 0);
    Packet p = new_packet();
    // Ends as soon as each stream has its packet, after 5000 packets, or at the end of the file. A
    // stream not seen by then keeps an empty entry, which muxer_takes() accepts as no sample.
    for (int read = 0; missing > 0 && read < 5000 && input.read(p.get()); ++read) {
        const auto s = static_cast<unsigned>(p->stream_index);
        // Streams can appear while reading, with an index past the size taken at the start, and
        // empty packets would try nothing.
        if (static_cast<int>(s) != video && s < n && !first[s] && p->size > 0) {
            first[s] = new_packet();
            // Moves the data and leaves `p` blank, so the unref below does no harm to the kept
            // packet.
            av_packet_move_ref(first[s].get(), p.get());
            --missing;
        }
        av_packet_unref(p.get());
    }
    return first;
}

} // namespace

// The plan holds one choice for each input stream, in the same order, so the input's stream index
// also finds the choice. Branches that leave a stream out set only its notice.
StreamPlan plan_streams(const MediaInput &input, const std::string &output) {
    StreamPlan plan;
    plan.format = output_format_for(output);
    const AVFormatContext *format = input.format();
    const std::vector<Packet> samples = first_packets(input.path(), input.video());
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        const AVStream *st = format->streams[i];
        const AVCodecParameters *p = st->codecpar;
        const std::string label = stream_label(format, index), codec = avcodec_get_name(p->codec_id);
        StreamChoice choice;
        std::string refused;
        if (index == input.video()) {
            choice.kind = StreamChoice::Render;
            // Of FFmpeg 5.1's muxers only the MP4 family stores the turn.
            const auto *matrix =
                reinterpret_cast<const std::int32_t *>(av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
            if (matrix && !holds_display_matrix(plan.format)) {
                char degrees[32];
                // av_display_rotation_get() counts counterclockwise; the minus turns it into the
                // clockwise angle of the message, so -90 is shown as 90.
                std::snprintf(degrees, sizeof degrees, "%g", -av_display_rotation_get(matrix));
                choice.notice = "the video's turn (" + std::string(degrees) + " degrees clockwise, its display matrix) cannot go into " +
                                output + "; it plays unturned (.mp4 and .mov keep it)";
            }
        } else if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            const bool cover = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
            choice.notice = "video stream " + label + " (" + codec + (cover ? ", a cover picture" : "") +
                            ") is left out: one video stream is rendered";
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            // Copying is tried first because it loses nothing. Audio that can be neither copied
            // nor encoded stops the plan with both reasons, unlike subtitles and attachments,
            // which are left out with a notice.
            if (muxer_takes(plan.format, st, p, samples[i].get(), refused)) {
                choice.kind = StreamChoice::Copy;
            } else {
                std::string failed;
                if (!plan_encoding(plan.format, st, choice.encoding, failed))
                    throw HostError("audio stream " + label + " (" + codec + ") cannot go into " + output +
                                    ": not as it is (" + refused + ") nor re-encoded (" + failed + ")");
                choice.kind = StreamChoice::Encode;
                const AudioEncoding &e = choice.encoding;
                choice.notice = "audio stream " + label + " (" +
                                describe(p->codec_id, p->sample_rate, p->ch_layout.nb_channels) + ") cannot go into " +
                                output + " as it is; re-encoding it to " +
                                describe(e.codec->id, e.sample_rate, e.layout.nb_channels);
                // A changed rate gets its own remark, for example when 44100 Hz goes to an encoder
                // that starts its list with 48000.
                if (e.sample_rate != p->sample_rate)
                    choice.notice += " (" + std::string(avcodec_get_name(e.codec->id)) + " cannot keep " +
                                     std::to_string(p->sample_rate) + " Hz)";
            }
        } else if (p->codec_type == AVMEDIA_TYPE_SUBTITLE || p->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
            if (muxer_takes(plan.format, st, p, samples[i].get(), refused)) {
                choice.kind = StreamChoice::Copy;
            } else {
                // Attached files usually carry their name in this entry; without it the notice
                // gives only the label and the codec.
                const AVDictionaryEntry *name = av_dict_get(st->metadata, "filename", nullptr, 0);
                choice.notice = kind_name(p->codec_type) + " " + label + " (" + codec +
                                (name ? ", " + std::string(name->value) : "") + ") cannot go into " + output +
                                "; left out (" + refused + ")";
            }
        } else {
            // Data streams are left out without a trial, even where the container could hold them.
            choice.notice = "data stream " + label + " (" + codec + ") is left out";
        }
        plan.streams.push_back(std::move(choice));
    }
    return plan;
}

} // namespace tessarin::cli
