#include "stream_plan.h"

#include <algorithm>
#include <cstring>

#include "output_file.h"

namespace tessarin::cli {

using host::HostError;

namespace {

// The seekable output a trial header goes to: counted, not kept.
struct Discard {
    std::int64_t at = 0, size = 0;
    static int write(void *opaque, std::uint8_t *, int n) {
        auto *d = static_cast<Discard *>(opaque);
        d->at += n;
        d->size = std::max(d->size, d->at);
        return n;
    }
    static std::int64_t seek(void *opaque, std::int64_t offset, int whence) {
        auto *d = static_cast<Discard *>(opaque);
        if (whence & AVSEEK_SIZE) return d->size;
        whence &= ~AVSEEK_FORCE;
        d->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? d->at + offset : d->size + offset;
        return d->at;
    }
};

// Whether the muxer takes a stream like `parameters`; `why` gets its reason
// if not.
bool muxer_takes(const AVOutputFormat *format, const AVStream *in, const AVCodecParameters *parameters,
                 std::string &why) {
    AVFormatContext *trial = nullptr;
    if (avformat_alloc_output_context2(&trial, format, nullptr, nullptr) < 0 || !trial)
        throw_out_of_memory("trying the output's container");
    Discard sink;
    const int size = 4096;
    auto *buffer = static_cast<std::uint8_t *>(av_malloc(size));
    AVIOContext *io = buffer ? avio_alloc_context(buffer, size, 1, &sink, nullptr, Discard::write, Discard::seek) : nullptr;
    AVStream *st = io ? avformat_new_stream(trial, nullptr) : nullptr;
    if (!st) {
        if (io) avio_context_free(&io);
        av_free(buffer);
        avformat_free_context(trial);
        throw_out_of_memory("trying the output's container");
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    trial->pb = io;
    restrict_nested_opens(trial);
    copy_stream(in, st, format);
    if (parameters != in->codecpar) avcodec_parameters_copy(st->codecpar, parameters);
    const long mark = library_log::errors();
    int rc = avformat_write_header(trial, nullptr);
    if (rc >= 0) rc = av_write_trailer(trial);
    if (rc < 0) {
        why = library_log::last_error_since(mark);
        if (why.empty()) why = av_error_text(rc);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    avformat_free_context(trial);
    if (is_out_of_memory(rc)) throw_out_of_memory("trying the output's container");
    return rc >= 0;
}

std::string describe(const AVCodecParameters *p) {
    return std::string(avcodec_get_name(p->codec_id)) + ", " + std::to_string(p->sample_rate) + " Hz, " +
           std::to_string(p->ch_layout.nb_channels) + (p->ch_layout.nb_channels == 1 ? " channel" : " channels");
}

std::string layout_text(const AVChannelLayout &layout) {
    char text[64] = {};
    av_channel_layout_describe(&layout, text, sizeof text);
    return text;
}

// The rate an encoder runs at for `wanted`: the same if it can, else the
// first it lists (its own preference, as FFmpeg picks).
int rate_for(const AVCodec *codec, int wanted) {
    if (!codec->supported_samplerates) return wanted;
    for (const int *r = codec->supported_samplerates; *r; ++r)
        if (*r == wanted) return wanted;
    return codec->supported_samplerates[0] ? codec->supported_samplerates[0] : wanted;
}

AVSampleFormat format_for(const AVCodec *codec, AVSampleFormat wanted) {
    if (!codec->sample_fmts) return wanted;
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
    const AVCodecParameters *p = in->codecpar;
    if (!avcodec_find_decoder(p->codec_id)) {
        why = "FFmpeg cannot decode " + std::string(avcodec_get_name(p->codec_id));
        return false;
    }
    const AVCodec *codec = format->audio_codec == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(format->audio_codec);
    if (!codec) {
        why = std::string(format->name) + " has no audio encoder of its own";
        return false;
    }
    encoding.codec = codec;
    encoding.sample_rate = rate_for(codec, p->sample_rate);
    encoding.format = format_for(codec, static_cast<AVSampleFormat>(p->format));
    av_channel_layout_uninit(&encoding.layout);
    if (p->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || p->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&encoding.layout, std::max(1, p->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&encoding.layout, &p->ch_layout);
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
    Codec trial = new_codec(codec);
    trial->sample_rate = encoding.sample_rate;
    trial->sample_fmt = encoding.format;
    trial->time_base = {1, encoding.sample_rate};
    av_channel_layout_copy(&trial->ch_layout, &encoding.layout);
    prepare_encoder(trial.get(), format);
    const long mark = library_log::errors();
    int rc = avcodec_open2(trial.get(), codec, nullptr);
    if (rc < 0) {
        if (is_out_of_memory(rc)) throw_out_of_memory("trying the audio encoder");
        why = library_log::last_error_since(mark);
        if (why.empty()) why = av_error_text(rc);
        return false;
    }
    AVCodecParameters *encoded = avcodec_parameters_alloc();
    if (!encoded) throw_out_of_memory("trying the audio encoder");
    avcodec_parameters_from_context(encoded, trial.get());
    const bool taken = muxer_takes(format, in, encoded, why);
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

} // namespace

const AVOutputFormat *output_format_for(const std::string &path) {
    // By the extension alone: the name is a file, whatever it looks like.
    const std::string ext = extension_of(path);
    const AVOutputFormat *format = ext.empty() ? nullptr : av_guess_format(nullptr, ("x" + ext).c_str(), nullptr);
    if (!format) throw HostError("output " + path + ": FFmpeg has no container for " + ext);
    return format;
}

void copy_stream(const AVStream *in, AVStream *out, const AVOutputFormat *format) {
    if (int rc = avcodec_parameters_copy(out->codecpar, in->codecpar); rc < 0) throw_av(rc, "copying a stream");
    // The input's codec tag stays where the output's container has no tags,
    // agrees with it, or has none for the codec (as FFmpeg's stream copy).
    unsigned tag = in->codecpar->codec_tag, own = 0;
    if (format->codec_tag && av_codec_get_id(format->codec_tag, tag) != in->codecpar->codec_id &&
        av_codec_get_tag2(format->codec_tag, in->codecpar->codec_id, &own))
        tag = 0;
    out->codecpar->codec_tag = tag;
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    av_dict_copy(&out->metadata, in->metadata, 0);
    for (int i = 0; i < in->nb_side_data; ++i) {
        const AVPacketSideData &sd = in->side_data[i];
        std::uint8_t *data = av_stream_new_side_data(out, sd.type, sd.size);
        if (!data) throw_out_of_memory("copying a stream");
        std::memcpy(data, sd.data, sd.size);
    }
}

void prepare_encoder(AVCodecContext *codec, const AVOutputFormat *format) {
    if (format->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

StreamPlan plan_streams(const MediaInput &input, const std::string &output) {
    StreamPlan plan;
    plan.format = output_format_for(output);
    const AVFormatContext *format = input.format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        const AVStream *st = format->streams[i];
        const AVCodecParameters *p = st->codecpar;
        const std::string label = stream_label(format, index), codec = avcodec_get_name(p->codec_id);
        StreamChoice choice;
        std::string refused;
        if (index == input.video()) {
            choice.kind = StreamChoice::Render;
        } else if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            const bool cover = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
            choice.notice = "video stream " + label + " (" + codec + (cover ? ", a cover picture" : "") +
                            ") is left out: one video stream is rendered";
        } else if (p->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (muxer_takes(plan.format, st, p, refused)) {
                choice.kind = StreamChoice::Copy;
            } else {
                std::string failed;
                if (!plan_encoding(plan.format, st, choice.encoding, failed))
                    throw HostError("audio stream " + label + " (" + codec + ") cannot go into " + output +
                                    ": not as it is" + ffmpeg_says(refused) + " nor re-encoded" + ffmpeg_says(failed));
                choice.kind = StreamChoice::Encode;
                const AudioEncoding &e = choice.encoding;
                std::string to = std::string(avcodec_get_name(e.codec->id)) + ", " + std::to_string(e.sample_rate) +
                                 " Hz, " + std::to_string(e.layout.nb_channels) +
                                 (e.layout.nb_channels == 1 ? " channel" : " channels");
                choice.notice = "audio stream " + label + " (" + describe(p) + ") cannot go into " + output +
                                " as it is; re-encoding it to " + to;
                if (e.sample_rate != p->sample_rate)
                    choice.notice += " (" + std::string(avcodec_get_name(e.codec->id)) + " cannot keep " +
                                     std::to_string(p->sample_rate) + " Hz)";
            }
        } else if (p->codec_type == AVMEDIA_TYPE_SUBTITLE || p->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
            if (muxer_takes(plan.format, st, p, refused)) {
                choice.kind = StreamChoice::Copy;
            } else {
                const AVDictionaryEntry *name = av_dict_get(st->metadata, "filename", nullptr, 0);
                choice.notice = kind_name(p->codec_type) + " " + label + " (" + codec +
                                (name ? ", " + std::string(name->value) : "") + ") cannot go into " + output +
                                "; left out" + ffmpeg_says(refused);
            }
        } else {
            choice.notice = "data stream " + label + " (" + codec + ") is left out";
        }
        plan.streams.push_back(std::move(choice));
    }
    return plan;
}

} // namespace tessarin::cli
