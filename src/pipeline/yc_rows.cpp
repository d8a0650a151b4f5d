#include "yc_rows.h"

namespace tessarin {
namespace {

// Right shifts of negative values floor (arithmetic shift, C++20).
inline int chroma_term(int k, int c) { return (k * c >> 6) & ~1023; }

inline std::uint8_t clamp_byte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

} // namespace

void yc_row_to_bgr(const PIXEL_YC *source, std::uint8_t *bgr, int width) {
    for (int c = 0; c < width; ++c) {
        const int y = source[c].y, cb = source[c].cb, cr = source[c].cr;
        const int luma = 255 * y;
        // 3072 rounds by three quarters of an output step, once per channel.
        const int b = (luma + chroma_term(28919, cb) + 3072) >> 12;
        const int g = (luma + chroma_term(-5616, cb) + chroma_term(-11655, cr) + 3072) >> 12;
        const int r = (luma + chroma_term(22881, cr) + 3072) >> 12;
        bgr[3 * c] = clamp_byte(b);
        bgr[3 * c + 1] = clamp_byte(g);
        bgr[3 * c + 2] = clamp_byte(r);
    }
}

void bgr_row_to_yc(const std::uint8_t *bgr, PIXEL_YC *target, int width) {
    for (int c = 0; c < width; ++c) {
        const int b = bgr[3 * c], g = bgr[3 * c + 1], r = bgr[3 * c + 2];
        const int y = ((9655 * g + 585) >> 10) + ((4918 * r + 354) >> 10) + ((1875 * b + 523) >> 10);
        const int cb = ((515 - 5449 * g) >> 10) + ((240 - 2775 * r) >> 10) + ((8224 * b + 256) >> 10);
        const int cr = ((110 - 6887 * g) >> 10) + ((8224 * r + 256) >> 10) + ((646 - 1337 * b) >> 10);
        target[c].y = static_cast<short>(y);
        target[c].cb = static_cast<short>(cb);
        target[c].cr = static_cast<short>(cr);
    }
}

} // namespace tessarin
