/*
 * Chooses the matrix and range for a video and converts pictures to and from packed BGR with
 * swscale. decided_colour() fills in missing tags, ToBgr converts decoded frames and FromBgr makes
 * pictures for an encoder. Both classes get their scaler from open_scaler() and then set matrix
 * and range on it. ToBgr rebuilds its scaler when the incoming frames change, while FromBgr keeps
 * the one made in its constructor.
 */
#include "colour.h"

#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tessarin::cli {

using host::HostError;

// Either dimension can decide: 1280x720 and 1024x768 give BT.709, while 720x576 stays with BT.601.
AVColorSpace matrix_for_size(int width, int height) {
    return width >= 1280 || height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

namespace {

bool is_rgb(AVPixelFormat format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

// These formats imply full range by themselves, so decided_colour() can set it where the range tag
// is missing.
bool is_jpeg_range_format(AVPixelFormat format) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

// The coefficients swscale has for a matrix; the ones it lacks (the RGB
// "matrix" of a mistagged picture, YCgCo) fall back to BT.601 as in FFmpeg.
const int *coefficients(AVColorSpace matrix) { return sws_getCoefficients(static_cast<int>(matrix)); }

std::string name_of(AVPixelFormat format) {
    const char *name = av_get_pix_fmt_name(format);
    return name ? name : "?";
}

// A conversion set up as FFmpeg's scale filter sets it up; `source_range`
// the frame's range, if it has one. In slice threads (the same bits as one
// thread) where threads can be had, else in this one.
Scaler open_scaler(int src_w, int src_h, AVPixelFormat src, int dst_w, int dst_h, AVPixelFormat dst,
                   AVColorRange source_range) {
    int rc = 0;
    // 0 lets swscale choose the number of threads and 1 is the fallback. Each round starts with a
    // new context, since the one that failed to initialise is freed at the end of its round.
    for (int threads : {0, 1}) {
        Scaler s(sws_alloc_context());
        if (!s) throw_out_of_memory("setting up the colour conversion");
        av_opt_set_int(s.get(), "srcw", src_w, 0);
        av_opt_set_int(s.get(), "srch", src_h, 0);
        av_opt_set_int(s.get(), "src_format", src, 0);
        av_opt_set_int(s.get(), "dstw", dst_w, 0);
        av_opt_set_int(s.get(), "dsth", dst_h, 0);
        av_opt_set_int(s.get(), "dst_format", dst, 0);
        av_opt_set_int(s.get(), "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(s.get(), "threads", threads, 0);
        // 4:2:0 chroma sited as in MPEG-2, FFmpeg's convention.
        if (src == AV_PIX_FMT_YUV420P) av_opt_set_int(s.get(), "src_v_chr_pos", 128, 0);
        // Chroma position is in 1/256 of a luma line, so 128 puts the sample halfway between two
        // lines.
        if (dst == AV_PIX_FMT_YUV420P) av_opt_set_int(s.get(), "dst_v_chr_pos", 128, 0);
        // An unspecified range leaves the option alone, so swscale keeps its own default for the
        // format.
        if (source_range != AVCOL_RANGE_UNSPECIFIED)
            av_opt_set_int(s.get(), "src_range", source_range == AVCOL_RANGE_JPEG, 0);
        if ((rc = sws_init_context(s.get(), nullptr, nullptr)) >= 0) return s;
        // No thread to be had (a limit on memory or processes): one thread.
        if (rc != AVERROR(EAGAIN) && !is_out_of_memory(rc)) break;
    }
    // EAGAIN here means that threads could not be started, so it is turned into ENOMEM and
    // throw_av() reports a lack of resources.
    if (rc == AVERROR(EAGAIN)) rc = AVERROR(ENOMEM);
    throw_av(rc, "cannot convert " + name_of(src) + " pictures to " + name_of(dst));
}

// Does nothing on purpose: it is the free callback for pixels that the caller owns.
void keep_buffer(void *, std::uint8_t *) {}

// A picture over packed BGR rows that belong to someone else.
Frame bgr_picture(const std::uint8_t *bgr, std::size_t step, int width, int height) {
    Frame f = new_frame();
    f->format = AV_PIX_FMT_BGR24;
    f->width = width;
    f->height = height;
    // The buffer covers step * height bytes, for example 5760 * 1080 = 6220800 for packed
    // 1920x1080. The frame only borrows them, so the caller's memory must outlive it. The const is
    // cast away because the same wrapper serves as source and as destination.
    f->buf[0] = av_buffer_create(const_cast<std::uint8_t *>(bgr), step * static_cast<std::size_t>(height), keep_buffer,
                                 nullptr, 0);
    if (!f->buf[0]) throw_out_of_memory("converting a picture");
    f->data[0] = f->buf[0]->data;
    f->linesize[0] = static_cast<int>(step);
    return f;
}

} // namespace

Colour decided_colour(const Colour &tagged, AVPixelFormat format, int width, int height) {
    Colour c = tagged;
    // RGB pictures have no YUV matrix to choose, so any tagged matrix and range are overridden
    // before the size rule is reached.
    if (is_rgb(format)) {
        c.matrix = AVCOL_SPC_RGB;
        c.range = AVCOL_RANGE_JPEG;
        return c;
    }
    // An RGB matrix on a YUV format contradicts itself and is treated like a missing tag. An
    // untagged 1920x1080 yuv420p video ends up as BT.709 with limited range.
    if (c.matrix == AVCOL_SPC_UNSPECIFIED || c.matrix == AVCOL_SPC_RESERVED || c.matrix == AVCOL_SPC_RGB)
        c.matrix = matrix_for_size(width, height);
    if (c.range == AVCOL_RANGE_UNSPECIFIED)
        c.range = is_jpeg_range_format(format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return c;
}

std::string colour_text(const Colour &c) {
    // The name functions return null for values they do not know, and a std::string must not be
    // built from null.
    auto name = [](const char *n) { return std::string(n ? n : "unknown"); };
    return "matrix " + name(av_color_space_name(c.matrix)) + ", range " + name(av_color_range_name(c.range)) +
           ", primaries " + name(av_color_primaries_name(c.primaries)) + ", transfer " +
           name(av_color_transfer_name(c.transfer));
}

// Reads the depth of the first component, so yuv420p10 gives 10. A format without a descriptor
// counts as 8 bits.
int bits_of(AVPixelFormat format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    return d ? d->comp[0].depth : 8;
}

bool is_hdr(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

// Setting up a scaler is costly, so it is kept until the frame's size, format, matrix or range
// differs from the last one.
void ToBgr::prepare(const AVFrame *frame, AVColorSpace matrix, AVColorRange range) {
    if (scaler_ && frame->width == from_width_ && frame->height == from_height_ && frame->format == from_format_ &&
        matrix == matrix_ && range == range_)
        return;
    Scaler s = open_scaler(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width_, height_,
                           AV_PIX_FMT_BGR24, range);
    int *inv_table = nullptr, *table = nullptr, in_full = 0, out_full = 0, brightness = 0, contrast = 0, saturation = 0;
    // The current settings are read first because the setter takes all of them at once;
    // brightness, contrast and saturation go back unchanged.
    sws_getColorspaceDetails(s.get(), &inv_table, &in_full, &table, &out_full, &brightness, &contrast, &saturation);
    const int *matrix_table = coefficients(matrix);
    if (range != AVCOL_RANGE_UNSPECIFIED) in_full = range == AVCOL_RANGE_JPEG;
    sws_setColorspaceDetails(s.get(), matrix_table, in_full, matrix_table, out_full, brightness, contrast, saturation);
    // The members change only after the new scaler is complete. If open_scaler() throws, the old
    // scaler and the values describing it still match.
    scaler_ = std::move(s);
    from_width_ = frame->width;
    from_height_ = frame->height;
    from_format_ = frame->format;
    matrix_ = matrix;
    range_ = range;
}

void ToBgr::convert(const AVFrame *frame, const Colour &fallback, std::uint8_t *bgr, std::size_t step) {
    // A matrix tagged on the frame wins over the fallback, so a stream whose tags change midway is
    // converted frame by frame with the right one.
    const bool tagged = frame->colorspace != AVCOL_SPC_UNSPECIFIED && frame->colorspace != AVCOL_SPC_RESERVED;
    prepare(frame, tagged ? frame->colorspace : fallback.matrix, frame->color_range);
    // The direct path needs rows without padding, with both row length and address aligned for the
    // CPU. With an alignment of 32, a width of 1920 gives 5760 bytes and qualifies, while 1366
    // gives 4098 and takes the copy below.
    const std::size_t row = static_cast<std::size_t>(width_) * 3, align = static_cast<std::size_t>(av_cpu_max_align());
    if (step == row && row % align == 0 && reinterpret_cast<std::uintptr_t>(bgr) % align == 0) {
        // Laid out as the picture below would be: straight into place.
        Frame direct = bgr_picture(bgr, step, width_, height_);
        if (int rc = sws_scale_frame(scaler_.get(), direct.get(), frame); rc < 0) throw_av(rc, "converting a picture");
        return;
    }
    // Allocated once and reused, since the output size is fixed for the life of the object.
    if (!out_) {
        // An output picture laid out as the scale filter's own.
        out_ = new_frame();
        out_->format = AV_PIX_FMT_BGR24;
        out_->width = width_;
        out_->height = height_;
        if (int rc = av_frame_get_buffer(out_.get(), 0); rc < 0) throw_av(rc, "allocating a picture");
    }
    if (int rc = sws_scale_frame(scaler_.get(), out_.get(), frame); rc < 0) throw_av(rc, "converting a picture");
    // Rows are copied one at a time because the two strides can differ. Only width * 3 bytes are
    // written per row, so padding in the caller's buffer is left untouched.
    for (int y = 0; y < height_; ++y)
        std::memcpy(bgr + static_cast<std::size_t>(y) * step, out_->data[0] + static_cast<std::ptrdiff_t>(y) * out_->linesize[0],
                    row);
}

// The scaler is set up once, so every picture passed to convert() must have this width and height.
FromBgr::FromBgr(int width, int height, AVPixelFormat format, const Colour &colour)
    : width_(width), height_(height), format_(format), colour_(colour) {
    Scaler s = open_scaler(width, height, AV_PIX_FMT_BGR24, width, height, format, AVCOL_RANGE_UNSPECIFIED);
    int *inv_table = nullptr, *table = nullptr, in_full = 0, out_full = 0, brightness = 0, contrast = 0, saturation = 0;
    sws_getColorspaceDetails(s.get(), &inv_table, &in_full, &table, &out_full, &brightness, &contrast, &saturation);
    // Only a YUV target needs the chosen matrix and range; for RGB output swscale's own settings
    // stay.
    if (!is_rgb(format)) {
        table = const_cast<int *>(coefficients(colour.matrix));
        out_full = colour.range == AVCOL_RANGE_JPEG;
    }
    sws_setColorspaceDetails(s.get(), inv_table, in_full, table, out_full, brightness, contrast, saturation);
    scaler_ = std::move(s);
}

// On the first call `out` gets its buffer here. Later calls reuse it, but if the encoder still
// holds a reference, av_frame_make_writable() moves `out` to a new buffer so that the picture
// being encoded is not overwritten.
void FromBgr::convert(const std::uint8_t *bgr, std::size_t step, AVFrame *out) {
    if (!out->buf[0]) {
        out->format = format_;
        out->width = width_;
        out->height = height_;
        if (int rc = av_frame_get_buffer(out, 0); rc < 0) throw_av(rc, "allocating a picture");
    } else if (int rc = av_frame_make_writable(out); rc < 0) {
        throw_av(rc, "allocating a picture");
    }
    // This wrapper copies no pixels and is gone when the call returns, so `bgr` has to stay valid
    // only until then.
    Frame in = bgr_picture(bgr, step, width_, height_);
    if (int rc = sws_scale_frame(scaler_.get(), out, in.get()); rc < 0) throw_av(rc, "converting a picture");
    // The tags describe how the samples were just coded; matrix and range must be the values the
    // constructor gave the scaler, or players would show wrong colours.
    out->color_primaries = colour_.primaries;
    out->color_trc = colour_.transfer;
    out->colorspace = colour_.matrix;
    out->color_range = colour_.range;
}

} // namespace tessarin::cli
