#include "yc_rows.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessarin {
namespace {

// Right shifts of negative values floor (arithmetic shift, C++20).
inline int chroma_term(int k, int c) { return (k * c >> 6) & ~1023; }

inline std::uint8_t clamp_byte(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void yc_pixels_to_bgr(const PIXEL_YC *source, std::uint8_t *bgr, int from, int to) {
    for (int c = from; c < to; ++c) {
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

void bgr_pixels_to_yc(const std::uint8_t *bgr, PIXEL_YC *target, int from, int to) {
    for (int c = from; c < to; ++c) {
        const int b = bgr[3 * c], g = bgr[3 * c + 1], r = bgr[3 * c + 2];
        const int y = ((9655 * g + 585) >> 10) + ((4918 * r + 354) >> 10) + ((1875 * b + 523) >> 10);
        const int cb = ((515 - 5449 * g) >> 10) + ((240 - 2775 * r) >> 10) + ((8224 * b + 256) >> 10);
        const int cr = ((110 - 6887 * g) >> 10) + ((8224 * r + 256) >> 10) + ((646 - 1337 * b) >> 10);
        target[c].y = static_cast<short>(y);
        target[c].cb = static_cast<short>(cb);
        target[c].cr = static_cast<short>(cr);
    }
}

#if defined(__SSE2__)
// Eight pixels at a time without separating the channels: 24 interleaved
// 16-bit lanes in three registers, where lane j belongs to channel j % 3 of
// pixel j / 3. Neighbouring lanes of the same pixel are brought in by lane
// shifts that reach into the adjacent register, and every per-channel
// constant is a per-lane constant. Products whose high half is floor(k x /
// 65536) are exactly what the integer rules ask for, so no step rounds
// differently from the scalar loop above.

// The 16-bit lane pattern of register r (0..2) whose lane j = 8r + i takes
// values[j % 3].
inline __m128i lane_pattern(int r, short v0, short v1, short v2) {
    const short values[3] = {v0, v1, v2};
    const int j = 8 * r;
    return _mm_setr_epi16(values[j % 3], values[(j + 1) % 3], values[(j + 2) % 3], values[(j + 3) % 3],
                          values[(j + 4) % 3], values[(j + 5) % 3], values[(j + 6) % 3], values[(j + 7) % 3]);
}

// Lane j of the result holds lane j - k of the 24-lane group (zero before it).
template <int k> inline __m128i from_earlier(__m128i current, __m128i previous) {
    return _mm_or_si128(_mm_slli_si128(current, 2 * k), _mm_srli_si128(previous, 16 - 2 * k));
}
// Lane j of the result holds lane j + k of the 24-lane group (zero after it).
template <int k> inline __m128i from_later(__m128i current, __m128i next) {
    return _mm_or_si128(_mm_srli_si128(current, 2 * k), _mm_slli_si128(next, 16 - 2 * k));
}

struct YcToBgrConstants {
    __m128i luma_lanes[3];   // lanes of y
    __m128i first_terms[3];  // 28919 on cb lanes (blue), -11655 on cr lanes (green)
    __m128i second_terms[3]; // -5616 on cb lanes (green), 22881 on cr lanes (red)
    __m128i weights;         // 255 for the luma, 1024 for the chroma sum
    __m128i rounding;        // 3 (x 1024 = 3072)
    YcToBgrConstants() {
        for (int r = 0; r < 3; ++r) {
            luma_lanes[r] = lane_pattern(r, -1, 0, 0);
            first_terms[r] = lane_pattern(r, 0, 28919, -11655);
            second_terms[r] = lane_pattern(r, 0, -5616, 22881);
        }
        weights = _mm_setr_epi16(255, 1024, 255, 1024, 255, 1024, 255, 1024);
        rounding = _mm_set1_epi16(3);
    }
};

// Channel byte of every lane: clamp((255 y + 1024 (chroma + 3)) >> 12).
inline __m128i yc_lanes_to_bgr(__m128i luma, __m128i chroma, const YcToBgrConstants &k) {
    const __m128i m = _mm_add_epi16(chroma, k.rounding);
    const __m128i low = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(luma, m), k.weights), 12);
    const __m128i high = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(luma, m), k.weights), 12);
    return _mm_packs_epi32(low, high); // then packus: saturation is the clamp to 0..255
}

void yc_to_bgr_sse2(const PIXEL_YC *source, std::uint8_t *bgr, int count) {
    static const YcToBgrConstants k;
    const __m128i zero = _mm_setzero_si128();
    const auto *in = reinterpret_cast<const std::uint8_t *>(source);
    for (int c = 0; c + 8 <= count; c += 8, in += 48, bgr += 24) {
        __m128i v[3], luma[3], first[3], second[3];
        for (int r = 0; r < 3; ++r) {
            v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * r));
            luma[r] = _mm_and_si128(v[r], k.luma_lanes[r]);
            first[r] = _mm_mulhi_epi16(v[r], k.first_terms[r]);
            second[r] = _mm_mulhi_epi16(v[r], k.second_terms[r]);
        }
        __m128i out[3];
        for (int r = 0; r < 3; ++r) {
            const __m128i before = r > 0 ? luma[r - 1] : zero;
            // Each lane's own pixel's y, one or two lanes back (or its own).
            const __m128i y = _mm_or_si128(luma[r], _mm_or_si128(from_earlier<1>(luma[r], before),
                                                                  from_earlier<2>(luma[r], before)));
            // Blue takes cb's term and green cr's from the next lane; the
            // lane after red is the next pixel's y, whose term is zero.
            const __m128i after = r < 2 ? first[r + 1] : zero;
            const __m128i chroma = _mm_add_epi16(second[r], from_later<1>(first[r], after));
            out[r] = yc_lanes_to_bgr(y, chroma, k);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgr), _mm_packus_epi16(out[0], out[1]));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bgr + 16), _mm_packus_epi16(out[2], out[2]));
    }
}

struct BgrToYcConstants {
    // Three terms per output lane, each (k x + c) >> 10 on one input byte:
    // own lane; then one lane later (green, red) or earlier; then two later,
    // one earlier or two earlier, so every lane of every register is used.
    __m128i k_own[3], c_own[3], k_second[3], c_second[3], k_third[3], c_third[3];
    __m128i lanes_0[3], lanes_1[3], lanes_2[3];
    BgrToYcConstants() {
        for (int r = 0; r < 3; ++r) {
            k_own[r] = lane_pattern(r, 1875, -5449, 8224);
            c_own[r] = lane_pattern(r, 523, 515, 256);
            k_second[r] = lane_pattern(r, 9655, -2775, -6887);
            c_second[r] = lane_pattern(r, 585, 240, 110);
            k_third[r] = lane_pattern(r, 4918, 8224, -1337);
            c_third[r] = lane_pattern(r, 354, 256, 646);
            lanes_0[r] = lane_pattern(r, -1, 0, 0);
            lanes_1[r] = lane_pattern(r, 0, -1, 0);
            lanes_2[r] = lane_pattern(r, 0, 0, -1);
        }
    }
};

// floor((k x + c) / 1024) for x = 64 x' with x' in 0..255 and 0 <= c < 1024:
// the high half of 64 k x' is floor(k x' / 1024), its low half 64 times the
// remainder, and the remainder plus c carries at most one.
inline __m128i scaled_term(__m128i x64, __m128i k, __m128i c) {
    const __m128i quotient = _mm_mulhi_epi16(x64, k);
    const __m128i remainder = _mm_srli_epi16(_mm_mullo_epi16(x64, k), 6);
    return _mm_add_epi16(quotient, _mm_srli_epi16(_mm_add_epi16(remainder, c), 10));
}

void bgr_to_yc_sse2(const std::uint8_t *bgr, PIXEL_YC *target, int count) {
    static const BgrToYcConstants k;
    const __m128i zero = _mm_setzero_si128();
    auto *out = reinterpret_cast<std::uint8_t *>(target);
    for (int c = 0; c + 8 <= count; c += 8, bgr += 24, out += 48) {
        const __m128i first16 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr));
        const __m128i last8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bgr + 16));
        const __m128i x[3] = {_mm_slli_epi16(_mm_unpacklo_epi8(first16, zero), 6),
                              _mm_slli_epi16(_mm_unpackhi_epi8(first16, zero), 6),
                              _mm_slli_epi16(_mm_unpacklo_epi8(last8, zero), 6)};
        for (int r = 0; r < 3; ++r) {
            const __m128i before = r > 0 ? x[r - 1] : zero;
            const __m128i after = r < 2 ? x[r + 1] : zero;
            const __m128i next1 = from_later<1>(x[r], after), next2 = from_later<2>(x[r], after);
            const __m128i prev1 = from_earlier<1>(x[r], before), prev2 = from_earlier<2>(x[r], before);
            // y: G one later, R two later; cb: R one later, B one earlier;
            // cr: G one earlier, B two earlier.
            const __m128i second = _mm_or_si128(_mm_andnot_si128(k.lanes_2[r], next1),
                                                _mm_and_si128(k.lanes_2[r], prev1));
            const __m128i third = _mm_or_si128(_mm_and_si128(k.lanes_0[r], next2),
                                               _mm_or_si128(_mm_and_si128(k.lanes_1[r], prev1),
                                                            _mm_and_si128(k.lanes_2[r], prev2)));
            const __m128i sum = _mm_add_epi16(
                scaled_term(x[r], k.k_own[r], k.c_own[r]),
                _mm_add_epi16(scaled_term(second, k.k_second[r], k.c_second[r]),
                              scaled_term(third, k.k_third[r], k.c_third[r])));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * r), sum);
        }
    }
}
#endif

} // namespace

void yc_row_to_bgr(const PIXEL_YC *source, std::uint8_t *bgr, int width) {
    int done = 0;
#if defined(__SSE2__)
    static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC packs three 16-bit values");
    if (width >= 8) {
        done = width & ~7;
        yc_to_bgr_sse2(source, bgr, done);
    }
#endif
    yc_pixels_to_bgr(source, bgr, done, width);
}

void bgr_row_to_yc(const std::uint8_t *bgr, PIXEL_YC *target, int width) {
    int done = 0;
#if defined(__SSE2__)
    if (width >= 8) {
        done = width & ~7;
        bgr_to_yc_sse2(bgr, target, done);
    }
#endif
    bgr_pixels_to_yc(bgr, target, done, width);
}

} // namespace tessarin
