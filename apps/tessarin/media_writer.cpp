/*
 * Turns BGR frames and the input's own packets into a finished media file. VideoWriter's
 * constructor lays out metadata, chapters and streams and only then has the Muxer write the
 * header, since the container's layout is fixed from there on. Afterwards write() sends frames
 * through the colour conversion and the encoder, packet() passes on or re-encodes the other
 * streams, and both meet in Muxer::write, which interleaves them. finish() must come last: it
 * drains the encoders before the trailer. Timestamps change base on the way, from source to
 * encoder to output stream.
 */
#include "media_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "fd_io.h"

namespace tessarin::cli {

using host::HostError;

bool is_video_extension(const std::string &ext) {
    for (const char *e : {".mp4", ".m4v", ".mkv", ".mov", ".avi", ".webm", ".ts"})
        if (ext == e) return true;
    return false;
}

std::string default_video_codec(const std::string &output) {
    return extension_of(output) == ".webm" ? "libvpx-vp9" : "libx264";
}

Muxer::Muxer(OutputFile &file, const AVOutputFormat *format) : file_(file), io_(FileIo::writing(file.fd())) {
    if (avformat_alloc_output_context2(&context_, format, nullptr, nullptr) < 0 || !context_)
        throw_out_of_memory("opening output " + file.target());
    context_->pb = io_->context();
    // Tells libavformat that the caller owns pb, so it neither opens nor closes it.
    context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The URL must be av_malloc memory because the context frees it. It names the temporary file,
    // where the data really is when the muxer reopens it by name.
    av_freep(&context_->url);
    context_->url = av_strdup(file.temp_path().c_str());
    if (!context_->url) throw_out_of_memory("opening output " + file.target());
    // The MP4 muxer reads its own file back to put the index in front.
    restrict_nested_opens(context_, true);
}

Muxer::~Muxer() {
    if (context_) avformat_free_context(context_);
}

AVStream *Muxer::new_stream() {
    AVStream *st = avformat_new_stream(context_, nullptr);
    if (!st) throw_out_of_memory("opening output " + file_.target());
    return st;
}

void Muxer::fail(int rc, const std::string &when) {
    // The file's errno comes first, as FFmpeg's own code says less; `rc` may even be non-negative
    // here when only io_ has noted the failure.
    if (io_->failure())
        throw HostError("cannot write output " + file_.target() + when + ": " + std::strerror(io_->failure()));
    if (is_out_of_memory(rc)) throw_out_of_memory("writing output " + file_.target());
    std::string said = library_log::last_error_since(mark_);
    throw HostError("cannot write output " + file_.target() + when + ": " + av_error_text(rc) + ffmpeg_says(said));
}

void Muxer::start() {
    AVDictionary *options = nullptr;
    const std::string ext = extension_of(file_.target());
    if (ext == ".mp4" || ext == ".m4v" || ext == ".mov") av_dict_set(&options, "movflags", "+faststart", 0);
    mark_ = library_log::errors();
    int rc = avformat_write_header(context_, &options);
    av_dict_free(&options);
    // Out to the file at once: a full disk stops the render before it starts.
    if (rc >= 0) {
        avio_flush(context_->pb);
        rc = context_->pb->error;
    }
    if (rc < 0 || io_->failure()) fail(rc, "");
}

void Muxer::write(AVPacket *packet, const std::string &where) {
    // Takes over the packet's reference and leaves it blank, even on error, so a caller's later
    // unref does no harm. It may hold packets back to order them by decoding time.
    int rc = av_interleaved_write_frame(context_, packet);
    if (rc < 0 || io_->failure()) fail(rc, " " + where);
}

void Muxer::finish() {
    // Also writes out the packets still held for interleaving, so this may be the first call to
    // meet a full disk; the flush then pushes out pb's own buffer.
    int rc = av_write_trailer(context_);
    if (rc >= 0) {
        avio_flush(context_->pb);
        rc = context_->pb->error;
    }
    if (rc < 0 || io_->failure()) fail(rc, " while finishing it");
}

namespace {

// What a player needs of the rendered stream's side data; what describes
// the old bitstream (its buffer model, Dolby Vision's layers) is not.
bool keeps_side_data(AVPacketSideDataType type) {
    switch (type) {
    case AV_PKT_DATA_DISPLAYMATRIX:
    case AV_PKT_DATA_STEREO3D:
    case AV_PKT_DATA_SPHERICAL:
    case AV_PKT_DATA_MASTERING_DISPLAY_METADATA:
    case AV_PKT_DATA_CONTENT_LIGHT_LEVEL:
    case AV_PKT_DATA_ICC_PROFILE:
        return true;
    default:
        return false;
    }
}

AVPixelFormat pixel_format_for(const AVCodec *codec, int width, int height) {
    const std::string name = codec->name;
    if (name == "libx264" || name == "libx265")
        // 4:2:0 needs even sizes; an odd-sized frame keeps its size in 4:4:4.
        return width % 2 == 0 && height % 2 == 0 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV444P;
    if (name == "libvpx-vp9") return AV_PIX_FMT_YUV420P;
    if (!codec->pix_fmts) return AV_PIX_FMT_BGR24;
    // The encoder's format nearest to BGR: RGB if it takes one (lossless).
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
}

} // namespace

VideoWriter::VideoWriter(OutputFile &file, const VideoOutput &video, const MediaInput *input, const StreamPlan *plan,
                         std::int64_t chapters_from, std::int64_t chapters_to)
    : file_(file), muxer_(file, plan ? plan->format : output_format_for(file.target())), input_(input),
      picture_(new_frame()), packet_(new_packet()) {
    AVFormatContext *out = muxer_.context();
    if (input) {
        av_dict_copy(&out->metadata, input->format()->metadata, 0);
        add_chapters(input->format(), chapters_from, chapters_to);
    }
    // Set after the copy so that it replaces the input's own encoder tag.
    av_dict_set(&out->metadata, "encoder", LIBAVFORMAT_IDENT, 0);
    // Without a plan the file holds the rendered stream alone, even if an input gave its tags and
    // chapters.
    if (input && plan) {
        add_streams(video, *input, *plan);
    } else {
        open_video(video);
    }
    muxer_.start();
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::open_video(const VideoOutput &video) {
    const AVOutputFormat *format = muxer_.context()->oformat;
    const std::string name = video.codec.empty() ? default_video_codec(file_.target()) : video.codec;
    const AVCodec *codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) throw HostError("Unknown encoder '" + name + "'");
    if (codec->type != AVMEDIA_TYPE_VIDEO) throw HostError("encoder " + name + " is not a video encoder");
    const AVPixelFormat pixels = pixel_format_for(codec, video.width, video.height);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(pixels);
    const bool rgb = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
    Colour colour = video.colour;
    // No YUV matrix applies to an RGB encoder; the source's matrix would be a false tag.
    if (rgb) {
        colour.matrix = AVCOL_SPC_RGB;
        colour.range = AVCOL_RANGE_UNSPECIFIED;
    } else if (colour.matrix == AVCOL_SPC_RGB || colour.matrix == AVCOL_SPC_UNSPECIFIED) {
        // From RGB (a picture, the demo, an RGB clip): the matrix players
        // assume for the size, said in the tags.
        colour.matrix = matrix_for_size(video.width, video.height);
        colour.range = AVCOL_RANGE_MPEG;
    }

    encoder_ = new_codec(codec);
    encoder_->width = video.width;
    encoder_->height = video.height;
    encoder_->pix_fmt = pixels;
    source_time_base_ = video.time_base;
    // AVI has a slot per frame at a fixed rate: the times go onto that grid.
    on_grid_ = std::strcmp(format->name, "avi") == 0;
    // r_frame_rate is the stream's base rate, on which each frame time should fall; at 25/1 a slot
    // lasts 1/25 s and pts counts slots.
    AVRational grid = video.from && video.from->r_frame_rate.num > 0 ? video.from->r_frame_rate : video.frame_rate;
    encoder_->time_base = video.time_base;
    // The AVI grid wins over the finer base; step_ then stays 0, which turns off the snapping in
    // write().
    if (on_grid_) {
        encoder_->time_base = av_inv_q(grid);
    } else if (video.encode_base.num > 0 && video.step > 0) {
        encoder_->time_base = video.encode_base;
        step_ = video.step;
    }
    encoder_->framerate = video.frame_rate;
    encoder_->sample_aspect_ratio = video.sample_aspect;
    encoder_->color_primaries = colour.primaries;
    encoder_->color_trc = colour.transfer;
    encoder_->colorspace = colour.matrix;
    encoder_->color_range = colour.range;
    encoder_->thread_count = 0;
    encoder_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    prepare_encoder(encoder_.get(), format);
    AVDictionary *options = nullptr;
    if (name == "libx264" || name == "libx265") {
        av_dict_set(&options, "crf", "16", 0);
        av_dict_set(&options, "preset", "medium", 0);
    } else if (name == "libvpx-vp9") {
        av_dict_set(&options, "crf", "20", 0);
        // libvpx takes crf as constant quality only with a zero bit rate; otherwise the rate caps
        // it.
        av_dict_set(&options, "b", "0", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    }
    const long mark = library_log::errors();
    int rc = 0, error_number = 0;
    // An external library's own complaints (x264's failed allocations) go
    // into the one line.
    std::string printed = capture_standard_error([&] {
        // errno is cleared first and read right after the call, so a leftover or later value is
        // not taken for the encoder's.
        errno = 0;
        rc = avcodec_open2(encoder_.get(), codec, &options);
        error_number = errno;
    });
    av_dict_free(&options);
    if (rc < 0) {
        std::string said = library_log::last_error_since(mark);
        printed = printed.substr(0, printed.find('\n'));
        if (looks_out_of_memory(rc, error_number, said + printed)) throw_out_of_memory("opening the " + name + " encoder");
        throw HostError("cannot open the " + name + " encoder for " + file_.target() +
                        ffmpeg_says(!said.empty() ? said : !printed.empty() ? printed : av_error_text(rc)));
    }
    // Built from the same pixel format and colour as the encoder's tags; were they to differ,
    // players would show wrong colours.
    from_bgr_ = std::make_unique<FromBgr>(video.width, video.height, pixels, colour);

    video_ = muxer_.new_stream();
    if (video.from) {
        video_->disposition = video.from->disposition;
        av_dict_copy(&video_->metadata, video.from->metadata, 0);
        for (int i = 0; i < video.from->nb_side_data; ++i) {
            const AVPacketSideData &sd = video.from->side_data[i];
            if (!keeps_side_data(sd.type)) continue;
            // The stream owns this new buffer, so the bytes are copied and the input keeps its
            // own.
            std::uint8_t *data = av_stream_new_side_data(video_, sd.type, sd.size);
            if (!data) throw_out_of_memory("opening output " + file_.target());
            std::memcpy(data, sd.data, sd.size);
        }
    }
    av_dict_set(&video_->metadata, "encoder", (std::string(LIBAVCODEC_IDENT) + " " + name).c_str(), 0);
    // Needs the opened encoder, since avcodec_open2 is what fills in the codec headers kept as
    // extradata.
    if (int rc2 = avcodec_parameters_from_context(video_->codecpar, encoder_.get()); rc2 < 0)
        throw_av(rc2, "opening output " + file_.target());
    // A wish only: the muxer may pick another base when writing the header, so send() rescales to
    // whatever stands here later.
    video_->time_base = encoder_->time_base;
    video_->avg_frame_rate = video.frame_rate;
    video_->sample_aspect_ratio = video.sample_aspect;
}

void VideoWriter::add_streams(const VideoOutput &video, const MediaInput &input, const StreamPlan &plan) {
    const AVFormatContext *in = input.format();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        // The plan is indexed by input stream and needs an entry for each. Output indexes can
        // differ: if stream 1 of 0, 1, 2 is dropped, input 2 becomes output 1, which is why the
        // maps keep the output stream.
        const StreamChoice &choice = plan.streams[i];
        const AVStream *st = in->streams[i];
        if (choice.kind == StreamChoice::Render) {
            open_video(video);
        } else if (choice.kind == StreamChoice::Copy) {
            AVStream *out = muxer_.new_stream();
            copy_stream(st, out, plan.format);
            copied_[index] = out;
        } else if (choice.kind == StreamChoice::Encode) {
            AVStream *out = muxer_.new_stream();
            auto encoder =
                std::make_unique<AudioEncoder>(st, choice.encoding, plan.format, out, stream_label(in, index));
            encoded_[index] = {std::move(encoder), out};
        }
    }
}

void VideoWriter::add_chapters(const AVFormatContext *input, std::int64_t from, std::int64_t to) {
    AVFormatContext *out = muxer_.context();
    for (unsigned i = 0; i < input->nb_chapters; ++i) {
        const AVChapter *c = input->chapters[i];
        const std::int64_t shift = av_rescale_q(from, AV_TIME_BASE_Q, c->time_base);
        // INT64_MAX means no end and is kept out of the rescaling, which could overflow.
        const std::int64_t limit = to == INT64_MAX ? INT64_MAX : av_rescale_q(to, AV_TIME_BASE_Q, c->time_base);
        // For the range 10 s to 20 s, a chapter of 5 to 15 s becomes 0 to 5, one of 15 to 25
        // becomes 5 to 10, and one starting at 20 is dropped.
        if (c->end <= shift || c->start >= limit) continue;
        auto *kept = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        if (!kept || av_dynarray_add_nofree(&out->chapters, reinterpret_cast<int *>(&out->nb_chapters), kept) < 0) {
            // On failure the array has not taken the chapter, so it is freed here; once added, it
            // belongs to the output context.
            av_free(kept);
            throw_out_of_memory("copying the chapters");
        }
        kept->id = c->id;
        kept->time_base = c->time_base;
        kept->start = std::max<std::int64_t>(c->start, shift) - shift;
        kept->end = std::min(c->end, limit) - shift;
        av_dict_copy(&kept->metadata, c->metadata, 0);
    }
}

// The rendered stream is in neither map, so the answer for it is false.
bool VideoWriter::wants(int stream) const { return copied_.count(stream) > 0 || encoded_.count(stream) > 0; }

bool VideoWriter::decodes(int stream) const { return encoded_.count(stream) > 0; }

void VideoWriter::ends_at(std::int64_t end, AVRational base) {
    for (auto &[stream, e] : encoded_) e.first->end_at(end, base);
}

void VideoWriter::packet(int stream, AVPacket *packet) {
    const std::string where = "at frame " + std::to_string(frame_);
    const AVRational in_base = input_->stream(stream)->time_base;
    if (auto c = copied_.find(stream); c != copied_.end()) {
        packet->stream_index = c->second->index;
        packet->pos = -1;
        av_packet_rescale_ts(packet, in_base, c->second->time_base);
        muxer_.write(packet, where);
        return;
    }
    auto e = encoded_.find(stream);
    if (e == encoded_.end()) {
        // A dropped stream's packet is still released, so the caller gets a blank packet back on
        // each path that returns.
        av_packet_unref(packet);
        return;
    }
    AudioEncoder &encoder = *e->second.first;
    AVStream *out = e->second.second;
    encoder.packet(packet, [&](AVPacket *p) {
        p->stream_index = out->index;
        av_packet_rescale_ts(p, encoder.time_base(), out->time_base);
        muxer_.write(p, where);
    });
    av_packet_unref(packet);
}

void VideoWriter::send(const AVFrame *frame, const std::function<void(long)> *progress) {
    const std::string where = frame ? "at frame " + std::to_string(frame_) : "at the end";
    int rc = avcodec_send_frame(encoder_.get(), frame);
    // One frame may yield no packet or several. EAGAIN ends the loop when the encoder wants more
    // input, EOF after the null frame; any other code, also one from avcodec_send_frame, is an
    // error.
    while (rc >= 0 && (rc = avcodec_receive_packet(encoder_.get(), packet_.get())) == 0) {
        // The frame's own duration: the encoder keeps only its time.
        if (auto d = durations_.find(packet_->pts); d != durations_.end()) {
            // The keys are pts in the encoder's base, so this comes before the rescaling; erasing
            // leaves just the frames still inside the encoder.
            packet_->duration = d->second;
            durations_.erase(d);
        }
        packet_->stream_index = video_->index;
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
        muxer_.write(packet_.get(), where);
        av_packet_unref(packet_.get());
        // Counts packets handed to the muxer, so it trails the frames given to write() while the
        // encoder looks ahead.
        ++finished_;
        if (progress) (*progress)(finished_);
    }
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    if (is_out_of_memory(rc)) throw_out_of_memory("encoding frame " + std::to_string(frame_));
    throw HostError("encoding failed " + where + ffmpeg_says(av_error_text(rc)));
}

void VideoWriter::write(const std::uint8_t *bgr, long frame, const FrameTime &time) {
    frame_ = frame;
    from_bgr_->convert(bgr, static_cast<std::size_t>(encoder_->width) * 3, picture_.get());
    std::int64_t pts = av_rescale_q(time.pts, source_time_base_, encoder_->time_base);
    std::int64_t duration = av_rescale_q(time.duration, source_time_base_, encoder_->time_base);
    if (step_ > 0) {
        // Each frame back on its place of the constant rate.
        if (anchor_ == AV_NOPTS_VALUE) anchor_ = pts;
        // With base 1/3000 and step 100, millisecond times 0, 33, 67 arrive as 0, 99, 201 and
        // leave as 0, 100, 200; a length of 99 becomes 100. Counting from the first frame keeps
        // rounding errors from adding up.
        pts = anchor_ + std::llround(static_cast<double>(pts - anchor_) / static_cast<double>(step_)) * step_;
        duration = std::max<std::int64_t>(1, std::llround(static_cast<double>(duration) / static_cast<double>(step_))) * step_;
    }
    // Encoders need rising times. Two frames rounded onto slot 4 of an AVI grid become 4 and 5.
    if (last_pts_ != AV_NOPTS_VALUE && pts <= last_pts_) pts = last_pts_ + 1;
    last_pts_ = pts;
    picture_->pts = pts;
    picture_->pkt_duration = std::max<std::int64_t>(duration, 1);
    durations_[pts] = picture_->pkt_duration;
    picture_->pict_type = AV_PICTURE_TYPE_NONE;
    send(picture_.get(), nullptr);
}

void VideoWriter::finish(const std::function<void(long)> &progress) {
    progress(finished_);
    // The frames the encoder held back for its look-ahead.
    if (encoder_) send(nullptr, &progress);
    // The audio encoders may still give packets when they are finished, and these have to reach
    // the muxer before its trailer.
    for (auto &[stream, e] : encoded_) {
        AVStream *out = e.second;
        AudioEncoder &encoder = *e.first;
        encoder.finish([&](AVPacket *p) {
            p->stream_index = out->index;
            av_packet_rescale_ts(p, encoder.time_base(), out->time_base);
            muxer_.write(p, "at the end");
        });
    }
    muxer_.finish();
    progress(finished_);
}

} // namespace tessarin::cli
