// Colour: the properties a video is coded with, the choice made where it
// carries no tag, and the conversions between coded pictures and the packed
// 8-bit BGR the module works on. The conversion to BGR is set up as FFmpeg's
// own scale filter sets it up (bicubic, MPEG-2 chroma siting for 4:2:0, the
// frame's matrix and range), so that the frames the module sees are the
// ones `ffmpeg -pix_fmt bgr24` gives, but for untagged HD, which is taken as
// BT.709 as players take it, and BT.2020, which FFmpeg 5.1's filter takes
// as BT.601.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "av_support.h"

namespace tessarin::cli {

struct Colour {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

// The matrix players assume for untagged YUV of this size: BT.709 from
// 1280 columns or more than 576 lines on, BT.601 below.
AVColorSpace matrix_for_size(int width, int height);

// The colour a video coded as `format` is converted with: its tags, an
// untagged matrix chosen by size, an untagged range limited (full for the
// JPEG formats, as FFmpeg takes them). RGB pictures: the RGB matrix.
Colour decided_colour(const Colour &tagged, AVPixelFormat format, int width, int height);

// "bt709", "smpte2084", ...: FFmpeg's names, "unknown" for none.
std::string colour_text(const Colour &c);

// Bits per sample of a pixel format, and whether a transfer is HDR (PQ, HLG).
int bits_of(AVPixelFormat format);
bool is_hdr(AVColorTransferCharacteristic transfer);

// Decoded frames into packed BGR of a fixed size.
class ToBgr {
public:
    ToBgr(int width, int height) : width_(width), height_(height) {}
    // `frame`'s own matrix and range where it has them, else `fallback`'s;
    // a frame of another size is scaled to this one. Rows `step` apart.
    void convert(const AVFrame *frame, const Colour &fallback, std::uint8_t *bgr, std::size_t step);

private:
    void prepare(const AVFrame *frame, AVColorSpace matrix, AVColorRange range);

    int width_, height_;
    Scaler scaler_;
    Frame out_;
    int from_width_ = 0, from_height_ = 0, from_format_ = -1;
    AVColorSpace matrix_ = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range_ = AVCOL_RANGE_UNSPECIFIED;
};

// Packed BGR into pictures for an encoder: `format`, coded with `colour`'s
// matrix and range (the encoder's frames are tagged with all of `colour`).
class FromBgr {
public:
    FromBgr(int width, int height, AVPixelFormat format, const Colour &colour);
    // Fills `out` (allocated here if it has no buffer yet, made writable
    // if the encoder still holds it).
    void convert(const std::uint8_t *bgr, std::size_t step, AVFrame *out);

private:
    int width_, height_;
    AVPixelFormat format_;
    Colour colour_;
    Scaler scaler_;
};

} // namespace tessarin::cli
