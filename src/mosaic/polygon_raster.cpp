// The cell drawing done by our own rasteriser: the image library's fixed-point
// arithmetic for anti-aliased convex fills and closed outlines on 8-bit,
// 3-channel canvases, reproduced step for step (same clipping, edge stepping,
// span ends, coverage and blending), but with spans written in wide blocks and
// edge pixels blended in place. Two fast kernels, each with a plain twin of
// the same bytes chosen at run time (drawing_kernels): three pixels blended
// at a time in SSE2 lanes (plain C++ per pixel otherwise), and 32-bit
// positions for lines and fills whose coordinates fit (64-bit otherwise;
// the 32-bit editor pays for every 64-bit step). Any other canvas type goes
// to the library.
#include "polygon_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "nearest_even.h"
#include "raster_kernels.h"

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSARIN_RASTER_AVX2 1
#include <immintrin.h>
#endif

namespace tessarin {
namespace raster {

namespace {

constexpr i64 one = i64{1} << frac_bits;

// The library's arithmetic wraps where it overflows; doing the same through
// unsigned words keeps the bytes equal and the code free of undefined behaviour.
inline i64 shl(i64 v, int bits) { return static_cast<i64>(static_cast<u64>(v) << bits); }
inline i64 wrap_mul(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) * static_cast<u64>(b)); }
inline i64 wrap_add(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b)); }
inline int wrap_sub32(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// a / b truncated, for |a| and |b| below 2^53 and a quotient that fits an
// int: the quotient in double is then within a rounding of the true one,
// which lies at least 1/|b| from the next integer, so truncating it gives
// the integer quotient. A 64-bit division is a library call on a 32-bit
// processor; this is a few instructions.
inline int narrow_quotient(i64 a, i64 b) { return static_cast<int>(static_cast<double>(a) / static_cast<double>(b)); }
constexpr double exact_double = 9007199254740992.0; // 2^53
inline bool exact_in_double(i64 v) { return v > -exact_double && v < exact_double; }

// Coverage weight by slope octant, and the line's cross profile (64 steps of
// 1/32 pixel over three pixels): the values that decide every blended byte.
constexpr std::uint8_t slope_weight[32] = {181, 181, 181, 182, 182, 183, 184, 185, 187, 188, 190,
                                           192, 194, 196, 198, 201, 203, 206, 209, 211, 214, 218,
                                           221, 224, 227, 231, 235, 238, 242, 246, 250, 254};
constexpr int cross_profile[64] = {168, 177, 185, 194, 202, 210, 218, 224, 231, 236, 241, 246, 249,
                                   252, 254, 254, 254, 254, 252, 249, 246, 241, 236, 231, 224, 218,
                                   210, 202, 194, 185, 177, 168, 158, 149, 140, 131, 122, 114, 105,
                                   97,  89,  82,  75,  68,  62,  56,  50,  45,  40,  36,  32,  28,
                                   25,  22,  19,  16,  14,  12,  11,  9,   8,   7,   5,   5};

// The three pixels' weights, a0 | a1 << 8 | a2 << 16, for a coverage weight
// and a sub-pixel offset (1/32 pixel) across the line.
constexpr std::uint32_t profile_weights(int weight, int dist) {
    return static_cast<std::uint32_t>((weight * cross_profile[dist + 32] >> 8) & 0xff) |
           static_cast<std::uint32_t>((weight * cross_profile[dist] >> 8) & 0xff) << 8 |
           static_cast<std::uint32_t>((weight * cross_profile[63 - dist] >> 8) & 0xff) << 16;
}

// One channel of a scalar as the library stores it: nearest integer (ties to
// even), saturated; values beyond int (and NaN) convert to INT_MIN first, so
// they give 0.
std::uint8_t colour_byte(double v) {
    const double r = nearest_even(v);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
    if (r <= 0) return 0;
    if (r >= 255) return 255;
    return static_cast<std::uint8_t>(r);
}

// How far the other coordinate moves when one moves by `to_bound`, in the
// library's double arithmetic, truncated.
inline i64 cut_shift(i64 to_bound, i64 other_span, i64 span) {
    return static_cast<i64>(static_cast<double>(to_bound) * static_cast<double>(other_span) /
                            static_cast<double>(span));
}

// Cuts a segment to the rectangle [0, w - 1] x [0, h - 1] (coordinates in
// 1/65536 pixel): first at the top or bottom, then at the sides, with the
// library's double arithmetic truncated to integers. False when nothing is
// left; where rounding leaves a cut end outside, throws as the library does.
bool clip_segment(i64 w, i64 h, i64 &x1, i64 &y1, i64 &x2, i64 &y2) {
    const i64 right = w - 1, bottom = h - 1;
    if (w <= 0 || h <= 0) return false;
    int c1 = (x1 < 0) + (x1 > right) * 2 + (y1 < 0) * 4 + (y1 > bottom) * 8;
    int c2 = (x2 < 0) + (x2 > right) * 2 + (y2 < 0) * 4 + (y2 > bottom) * 8;
    if ((c1 & c2) == 0 && (c1 | c2) != 0) {
        if (c1 & 12) {
            const i64 a = c1 < 8 ? 0 : bottom;
            x1 += cut_shift(a - y1, x2 - x1, y2 - y1);
            y1 = a;
            c1 = (x1 < 0) + (x1 > right) * 2;
        }
        if (c2 & 12) {
            const i64 a = c2 < 8 ? 0 : bottom;
            x2 += cut_shift(a - y2, x2 - x1, y2 - y1);
            y2 = a;
            c2 = (x2 < 0) + (x2 > right) * 2;
        }
        if ((c1 & c2) == 0 && (c1 | c2) != 0) {
            if (c1) {
                const i64 a = c1 == 1 ? 0 : right;
                y1 += cut_shift(a - x1, y2 - y1, x2 - x1);
                x1 = a;
                c1 = 0;
            }
            if (c2) {
                const i64 a = c2 == 1 ? 0 : right;
                y2 += cut_shift(a - x2, y2 - y1, x2 - x1);
                x2 = a;
                c2 = 0;
            }
        }
        CV_Assert((c1 & c2) != 0 || (x1 | y1 | x2 | y2) >= 0);
    }
    return (c1 | c2) == 0;
}

// Moves a pixel towards the colour by a/256, twice, rounding as the library
// does. v + ((col - v) * a + 127 >> 8) equals (v * (256 - a) + col * a + 127) >> 8,
// whose every term is positive and at most 65407, so the three channels
// ride in 16-bit lanes of one word without carries.
inline void blend(std::uint8_t *p, unsigned a, u64 colour) {
    constexpr u64 lanes = 0x000000ff00ff00ffull, half = 0x0000007f007f007full;
    const u64 keep = 256 - a, add = colour * a + half;
    u64 v = u64{p[0]} | (u64{p[1]} << 16) | (u64{p[2]} << 32);
    v = ((v * keep + add) >> 8) & lanes;
    v = ((v * keep + add) >> 8) & lanes;
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 32);
}

#if defined(__SSE2__)
// Eight 16-bit lanes, aligned for one load.
struct alignas(16) Lanes {
    std::uint16_t v[8];
};

// The cross profile of three pixels spread over the lanes of their
// channels, by sub-pixel offset: for three pixels in a row (B, G, R of each
// in turn: p0 p0 p0 p1 p1 p1 p2 p2, the ninth channel's p2 being the last
// lane's), and for three pixels in a column read four bytes each (p0 p0 p0 0
// p1 p1 p1 0, and p2 p2 p2 0).
struct ProfileLanes {
    Lanes row[32], column_low[32], column_high[32];
    constexpr ProfileLanes() : row{}, column_low{}, column_high{} {
        for (int d = 0; d < 32; ++d) {
            const auto p0 = static_cast<std::uint16_t>(cross_profile[d + 32]);
            const auto p1 = static_cast<std::uint16_t>(cross_profile[d]);
            const auto p2 = static_cast<std::uint16_t>(cross_profile[63 - d]);
            row[d] = {{p0, p0, p0, p1, p1, p1, p2, p2}};
            column_low[d] = {{p0, p0, p0, 0, p1, p1, p1, 0}};
            column_high[d] = {{p2, p2, p2, 0, 0, 0, 0, 0}};
        }
    }
};
constexpr ProfileLanes profile_lanes;

// A pixel's weight is (weight * profile >> 8) & 0xff: the high byte of the
// product's low 16 bits (weights below 512, profile values below 256), so
// one multiply and one shift weigh every lane.
inline __m128i weighed(__m128i weight, const Lanes &profile) {
    return _mm_srli_epi16(_mm_mullo_epi16(weight, _mm_load_si128(reinterpret_cast<const __m128i *>(profile.v))), 8);
}

// The blend above for three neighbours in a row (nine bytes): eight
// channels in the 16-bit lanes of one register, the ninth as above.
inline void blend_row(std::uint8_t *p, __m128i lanes, unsigned a2, __m128i colour_lanes, unsigned red) {
    const __m128i keep = _mm_sub_epi16(_mm_set1_epi16(256), lanes);
    const __m128i add = _mm_add_epi16(_mm_mullo_epi16(colour_lanes, lanes), _mm_set1_epi16(127));
    __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, keep), add), 8);
    v = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, keep), add), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
    const unsigned keep2 = 256 - a2, add2 = red * a2 + 127;
    unsigned ninth = p[8];
    ninth = (ninth * keep2 + add2) >> 8;
    ninth = (ninth * keep2 + add2) >> 8;
    p[8] = static_cast<std::uint8_t>(ninth);
}

// The same for three pixels one above the other, each read as four bytes
// (the fourth, the next pixel's first, rides along with weight 0) and
// written as three, so that no read overlaps the writes of the step before.
// Needs a pixel to the right.
inline void blend_column(std::uint8_t *p, std::ptrdiff_t step_bytes, __m128i low, __m128i high,
                         __m128i colour_quads) {
    const __m128i all = _mm_set1_epi16(256), half = _mm_set1_epi16(127), zero = _mm_setzero_si128();
    std::uint32_t px[3];
    for (int i = 0; i < 3; ++i) std::memcpy(&px[i], p + i * step_bytes, 4);
    __m128i v_low = _mm_unpacklo_epi8(
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(px[0])), _mm_cvtsi32_si128(static_cast<int>(px[1]))),
        zero);
    __m128i v_high = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px[2])), zero);
    const __m128i keep_low = _mm_sub_epi16(all, low), keep_high = _mm_sub_epi16(all, high);
    const __m128i add_low = _mm_add_epi16(_mm_mullo_epi16(colour_quads, low), half);
    const __m128i add_high = _mm_add_epi16(_mm_mullo_epi16(colour_quads, high), half);
    for (int round = 0; round < 2; ++round) {
        v_low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v_low, keep_low), add_low), 8);
        v_high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v_high, keep_high), add_high), 8);
    }
    const __m128i out = _mm_packus_epi16(v_low, v_high);
    px[0] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(out));
    px[1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 4)));
    px[2] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
    for (int i = 0; i < 3; ++i) {
        std::uint8_t *q = p + i * step_bytes;
        const std::uint16_t blue_green = static_cast<std::uint16_t>(px[i]);
        std::memcpy(q, &blue_green, 2);
        q[2] = static_cast<std::uint8_t>(px[i] >> 16);
    }
}
#endif

// Index into the end-point table: 0, 1 or 2 steps from that end and beyond.
inline int end_index(int steps) { return steps < 2 ? steps : 2; }

// What a line's steps read, held by value: the blends store bytes, which
// could alias anything reached through a pointer or reference, and would
// make the compiler load such values again after every pixel.
struct EndWeights {
    int w[9];
};

// What the steps of one line share. Pos holds positions across the line:
// 64-bit, or 32-bit where the walk's positions fit.
template <class Pos> struct LineWalk {
    std::uint8_t *data;
    std::ptrdiff_t step_bytes;
    int along_limit;
    unsigned across_limit;
    int along0, last;
    Pos step;
    Ink ink;
};

inline i64 advance(i64 pos, i64 step) { return wrap_add(pos, step); }
inline int advance(int pos, int step) { return pos + step; }

// Steps k..k_to of a line along its major axis, across_pos being the
// position at k: at each, three pixels across the line take the cross
// profile at the line's sub-pixel offset, scaled by the slope weight (or by
// the end-point weights within two steps of an end). Inside says all three
// pixels of every step lie in the canvas; Simd blends them in SSE2 lanes.
template <bool XMajor, bool Inside, bool Simd, class Pos>
[[gnu::always_inline]] inline void walk_steps(const LineWalk<Pos> w, int k, const int k_to, Pos across_pos,
                                              const EndWeights ends) {
    const std::ptrdiff_t across_bytes = XMajor ? w.step_bytes : 3;
#if defined(__SSE2__)
    const __m128i colour_lanes = w.ink.lanes, colour_quads = w.ink.quads;
    const unsigned red = w.ink.red;
#endif
    for (; k <= k_to; ++k, across_pos = advance(across_pos, w.step)) {
        const int along = w.along0 + k;
        const int from_end = w.last - k;
        const int across = static_cast<int>((across_pos >> frac_bits) - 1);
        const int dist = static_cast<int>((across_pos >> (frac_bits - 5)) & 31);
        const int weight = ends.w[end_index(k) * 3 + end_index(from_end)];
        std::uint8_t *p = (XMajor ? w.data + static_cast<std::ptrdiff_t>(along) * 3
                                  : w.data + static_cast<std::ptrdiff_t>(along) * w.step_bytes) +
                          static_cast<std::ptrdiff_t>(across) * across_bytes;
#if defined(__SSE2__)
        // All three pixels at once where they lie in the canvas.
        if (Simd && !XMajor && Inside) {
            const __m128i lanes = weighed(_mm_set1_epi16(static_cast<short>(weight)), profile_lanes.row[dist]);
            blend_row(p, lanes, static_cast<unsigned>(_mm_extract_epi16(lanes, 7)), colour_lanes, red);
            continue;
        }
        if (Simd && XMajor && Inside && along + 1 < w.along_limit) {
            const __m128i weights = _mm_set1_epi16(static_cast<short>(weight));
            blend_column(p, w.step_bytes, weighed(weights, profile_lanes.column_low[dist]),
                         weighed(weights, profile_lanes.column_high[dist]), colour_quads);
            continue;
        }
#endif
        const std::uint32_t packed = profile_weights(weight, dist);
        for (int i = 0; i < 3; ++i, p += across_bytes) {
            if (!Inside && static_cast<unsigned>(across + i) >= w.across_limit) continue;
            blend(p, (packed >> (8 * i)) & 0xff, w.ink.packed);
        }
    }
}

#if defined(__SSE2__)
// The inner steps k..k_to of a line that stays inside the canvas, all of
// the slope weight: three pixels at once, the weight spread over the lanes
// once for the line.
template <bool XMajor, class Pos>
[[gnu::always_inline]] inline void walk_interior(const LineWalk<Pos> w, int k, const int k_to, Pos across_pos,
                                                 const int weight) {
    const __m128i weights = _mm_set1_epi16(static_cast<short>(weight));
    if (XMajor) {
        const __m128i colour_quads = w.ink.quads;
        std::uint8_t *column = w.data + static_cast<std::ptrdiff_t>(w.along0 + k) * 3;
        for (; k <= k_to; ++k, column += 3, across_pos = advance(across_pos, w.step)) {
            const std::ptrdiff_t across = static_cast<std::ptrdiff_t>((across_pos >> frac_bits) - 1);
            const int dist = static_cast<int>((across_pos >> (frac_bits - 5)) & 31);
            blend_column(column + across * w.step_bytes, w.step_bytes, weighed(weights, profile_lanes.column_low[dist]),
                         weighed(weights, profile_lanes.column_high[dist]), colour_quads);
        }
    } else {
        const __m128i colour_lanes = w.ink.lanes;
        const unsigned red = w.ink.red;
        std::uint8_t *row = w.data + static_cast<std::ptrdiff_t>(w.along0 + k) * w.step_bytes;
        for (; k <= k_to; ++k, row += w.step_bytes, across_pos = advance(across_pos, w.step)) {
            const std::ptrdiff_t across = static_cast<std::ptrdiff_t>((across_pos >> frac_bits) - 1);
            const int dist = static_cast<int>((across_pos >> (frac_bits - 5)) & 31);
            const __m128i lanes = weighed(weights, profile_lanes.row[dist]);
            blend_row(row + across * 3, lanes, static_cast<unsigned>(_mm_extract_epi16(lanes, 7)), colour_lanes, red);
        }
    }
}
#endif

#if defined(TESSARIN_RASTER_AVX2)
// The same inner steps with AVX2: the nine channels of three pixels in the
// sixteen lanes of one register. A row's three pixels are read and written
// as sixteen bytes (the seven after them weighed 0, so written back
// unchanged), which needs six pixels of the row from the first; a column's
// are read four bytes a pixel and written three.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

struct alignas(32) Lanes16 {
    std::uint16_t v[16];
};

// The cross profile by sub-pixel offset, spread over the channels of three
// pixels in a row (p0 p0 p0 p1 p1 p1 p2 p2 p2, then 0) and in a column read
// four bytes a pixel (p0 p0 p0 0 p1 p1 p1 0 p2 p2 p2 0, then 0).
struct ProfileLanes16 {
    Lanes16 row[32], column[32];
    constexpr ProfileLanes16() : row{}, column{} {
        for (int d = 0; d < 32; ++d) {
            const auto p0 = static_cast<std::uint16_t>(cross_profile[d + 32]);
            const auto p1 = static_cast<std::uint16_t>(cross_profile[d]);
            const auto p2 = static_cast<std::uint16_t>(cross_profile[63 - d]);
            row[d] = {{p0, p0, p0, p1, p1, p1, p2, p2, p2, 0, 0, 0, 0, 0, 0, 0}};
            column[d] = {{p0, p0, p0, 0, p1, p1, p1, 0, p2, p2, p2, 0, 0, 0, 0, 0}};
        }
    }
};
constexpr ProfileLanes16 profile_lanes16;

inline __m256i weighed16(__m256i weight, const Lanes16 &profile) {
    return _mm256_srli_epi16(
        _mm256_mullo_epi16(weight, _mm256_load_si256(reinterpret_cast<const __m256i *>(profile.v))), 8);
}

// Sixteen bytes blended twice towards the colour by their lanes' weights.
inline __m128i blended16(__m128i bytes, __m256i lanes, __m256i colour) {
    const __m256i keep = _mm256_sub_epi16(_mm256_set1_epi16(256), lanes);
    const __m256i add = _mm256_add_epi16(_mm256_mullo_epi16(colour, lanes), _mm256_set1_epi16(127));
    __m256i v = _mm256_cvtepu8_epi16(bytes);
    v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v, keep), add), 8);
    v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v, keep), add), 8);
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xd8));
}

// One step: the three pixels at p (a row's three from p, or a column's,
// one row apart), weighed by `weights` at sub-pixel offset dist.
template <bool XMajor>
inline void step_avx2(std::uint8_t *p, std::ptrdiff_t step_bytes, __m256i weights, int dist, __m256i colour) {
    if (XMajor) {
        std::uint8_t *p1 = p + step_bytes, *p2 = p1 + step_bytes;
        std::int32_t px[3];
        std::memcpy(&px[0], p, 4);
        std::memcpy(&px[1], p1, 4);
        std::memcpy(&px[2], p2, 4);
        const __m128i out = blended16(_mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(px[0]), px[1], 1), px[2], 2),
                                      weighed16(weights, profile_lanes16.column[dist]), colour);
        const std::uint16_t blue_green[3] = {static_cast<std::uint16_t>(_mm_extract_epi16(out, 0)),
                                             static_cast<std::uint16_t>(_mm_extract_epi16(out, 2)),
                                             static_cast<std::uint16_t>(_mm_extract_epi16(out, 4))};
        std::memcpy(p, &blue_green[0], 2);
        p[2] = static_cast<std::uint8_t>(_mm_extract_epi8(out, 2));
        std::memcpy(p1, &blue_green[1], 2);
        p1[2] = static_cast<std::uint8_t>(_mm_extract_epi8(out, 6));
        std::memcpy(p2, &blue_green[2], 2);
        p2[2] = static_cast<std::uint8_t>(_mm_extract_epi8(out, 10));
    } else {
        const __m128i out = blended16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)),
                                      weighed16(weights, profile_lanes16.row[dist]), colour);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), out);
    }
}

// Steps k..k_to of a line wholly inside the canvas, with a pixel to the
// right of every column step and six pixels of the row from every row
// step's first: the end-point weights within two steps of an end, the
// slope weight between.
template <bool XMajor, class Pos>
void walk_avx2(const Target &t, const Line &line, int k, const int k_to, Pos across_pos, const Ink &ink) {
    // Everything the steps read is copied first: the blends store bytes,
    // which could alias anything reached through a reference.
    const std::ptrdiff_t step_bytes = static_cast<std::ptrdiff_t>(t.step);
    const std::ptrdiff_t along_bytes = XMajor ? 3 : step_bytes, across_bytes = XMajor ? step_bytes : 3;
    const Pos step = static_cast<Pos>(line.step);
    const int last = line.last;
    // B, G, R, 0 three times for a column; B, G, R three times for a row.
    const __m256i colour = XMajor ? _mm256_set_m128i(_mm_move_epi64(ink.quads), ink.quads)
                                  : _mm256_set_m128i(_mm_cvtsi32_si128(static_cast<int>(ink.red)), ink.lanes);
    std::uint8_t *base = t.data + static_cast<std::ptrdiff_t>(line.along0 + k) * along_bytes;
    // A pixel less across, so that the first pixel is the whole part (the
    // positions lie on the canvas, far from wrapping); the fraction stays.
    Pos less = advance(across_pos, static_cast<Pos>(-one));
    const auto first_pixel = [&] { return base + static_cast<std::ptrdiff_t>(less >> frac_bits) * across_bytes; };
    // A column's three pixels, read four bytes each: the step's own pixels
    // are read before the step before writes its own, so that each pixel
    // can be written back four bytes wide too (its fourth byte, the next
    // column's first, weighed 0 and so written back as it was read, then
    // overwritten by the next step) without a read that overlaps the last
    // step's writes.
    const auto read_column = [step_bytes](const std::uint8_t *p) {
        std::int32_t px[3];
        std::memcpy(&px[0], p, 4);
        std::memcpy(&px[1], p + step_bytes, 4);
        std::memcpy(&px[2], p + 2 * step_bytes, 4);
        return _mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(px[0]), px[1], 1), px[2], 2);
    };
    std::uint8_t *at = nullptr;
    __m128i column{};
    if (XMajor && k <= k_to) {
        at = first_pixel();
        column = read_column(at);
    }
    const auto one_step = [&](__m256i weight) {
        const int dist = static_cast<int>((less >> (frac_bits - 5)) & 31);
        if constexpr (XMajor) {
            const __m128i out = blended16(column, weighed16(weight, profile_lanes16.column[dist]), colour);
            std::uint8_t *const p = at;
            base += along_bytes;
            less = advance(less, step);
            if (k < k_to) {
                at = first_pixel();
                column = read_column(at);
            }
            const std::int32_t px[3] = {_mm_cvtsi128_si32(out), _mm_extract_epi32(out, 1), _mm_extract_epi32(out, 2)};
            std::memcpy(p, &px[0], 4);
            std::memcpy(p + step_bytes, &px[1], 4);
            std::memcpy(p + 2 * step_bytes, &px[2], 4);
        } else {
            step_avx2<XMajor>(first_pixel(), step_bytes, weight, dist, colour);
            base += along_bytes;
            less = advance(less, step);
        }
    };
    // The end-point weights are read where a step takes them (at most four
    // a walk) rather than copied whole first.
    const auto end_weight = [&](int s) {
        return _mm256_set1_epi16(static_cast<short>(line.ends[std::min(s, 2) * 3 + std::min(last - s, 2)]));
    };
    // The two steps at either end take the end-point weights, the steps
    // between the slope weight, spread over the lanes once.
    for (const int head_to = std::min(k_to, 1); k <= head_to; ++k) one_step(end_weight(k));
    const __m256i slope = _mm256_set1_epi16(static_cast<short>(line.ends[8]));
    for (const int inner_to = std::min(k_to, last - 2); k <= inner_to; ++k) one_step(slope);
    for (; k <= k_to; ++k) one_step(end_weight(k));
}

// The eight positions x, x + d, ..., x + 7d (adds only: a multiply's
// latency would stand at the start of every run).
inline __m256i eight_rows(int x, int d) {
    const __m256i one_d = _mm256_set1_epi32(d), two_d = _mm256_add_epi32(one_d, one_d);
    const __m256i four_d = _mm256_add_epi32(two_d, two_d);
    const __m256i odd = _mm256_setr_epi32(0, -1, 0, -1, 0, -1, 0, -1), twos = _mm256_setr_epi32(0, 0, -1, -1, 0, 0, -1, -1);
    const __m256i fours = _mm256_setr_epi32(0, 0, 0, 0, -1, -1, -1, -1);
    const __m256i steps = _mm256_add_epi32(_mm256_add_epi32(_mm256_and_si256(odd, one_d), _mm256_and_si256(twos, two_d)),
                                           _mm256_and_si256(fours, four_d));
    return _mm256_add_epi32(_mm256_set1_epi32(x), steps);
}

// Rows 0..n - 1 of a run of a fill's scan whose edges stand at xa and xb
// (32-bit positions) and move by da and db a row: each row's span cut to
// the canvas, {0, -1} where it has none, eight rows at a time, so that up
// to seven rows after the run are written too (with what are no spans of
// theirs): out needs that room.
void run_spans_avx2(SpanRow *out, int n, int xa, int xb, int da, int db, int cols) {
    __m256i a = eight_rows(xa, da), b = eight_rows(xb, db);
    const __m256i a8 = _mm256_set1_epi32(static_cast<int>(8u * static_cast<unsigned>(da)));
    const __m256i b8 = _mm256_set1_epi32(static_cast<int>(8u * static_cast<unsigned>(db)));
    const __m256i round_up = _mm256_set1_epi32(static_cast<int>(one - 1)), zero = _mm256_setzero_si256();
    const __m256i right = _mm256_set1_epi32(cols - 1);
    for (int i = 0; i < n; i += 8, out += 8) {
        __m256i x1 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_min_epi32(a, b), round_up), frac_bits);
        __m256i x2 = _mm256_srai_epi32(_mm256_max_epi32(a, b), frac_bits);
        x1 = _mm256_max_epi32(x1, zero);
        x2 = _mm256_min_epi32(x2, right);
        const __m256i none = _mm256_cmpgt_epi32(x1, x2);
        x1 = _mm256_andnot_si256(none, x1);
        x2 = _mm256_or_si256(none, x2);
        // Rows 0, 1, 4, 5 and 2, 3, 6, 7 as x1, x2 pairs; then in order.
        const __m256i low = _mm256_unpacklo_epi32(x1, x2), high = _mm256_unpackhi_epi32(x1, x2);
        const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
        const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), first);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4), second);
        a = _mm256_add_epi32(a, a8);
        b = _mm256_add_epi32(b, b8);
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool have_avx2() {
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}

bool have_avx512bw() {
    static const bool present = __builtin_cpu_supports("avx512bw");
    return present;
}
#endif

// Steps k..k_end (on the canvas along the major axis) of a line whose
// positions across are held in Pos.
template <bool XMajor, bool Simd, class Pos>
void walk_range(const Target &t, const Line &line, int k, int k_end, Pos across_pos, bool inside, const Ink &ink,
                [[maybe_unused]] bool avx2) {
    const int along_limit = XMajor ? t.cols : t.rows;
    const int across_limit = XMajor ? t.rows : t.cols;
#if defined(TESSARIN_RASTER_AVX2)
    if (Simd && avx2 && inside) {
        // A column's pixels are read four bytes wide, so they need a pixel to
        // their right; a row's sixteen, six pixels of the row from the first.
        const auto first_pixel = [&](int step) {
            return static_cast<int>(
                (advance(across_pos, static_cast<Pos>(line.step) * static_cast<Pos>(step - k)) >> frac_bits) - 1);
        };
        if (XMajor ? k_end <= along_limit - 2 - line.along0
                   : std::max(first_pixel(k), first_pixel(k_end)) + 6 <= t.cols) {
            walk_avx2<XMajor>(t, line, k, k_end, across_pos, ink);
            return;
        }
    }
#endif
    const LineWalk<Pos> w{t.data, static_cast<std::ptrdiff_t>(t.step), along_limit, static_cast<unsigned>(across_limit),
                          line.along0, line.last, static_cast<Pos>(line.step), ink};
    EndWeights ends;
    for (int i = 0; i < 9; ++i) ends.w[i] = line.ends[i];
    if (!inside) {
        walk_steps<XMajor, false, Simd>(w, k, k_end, across_pos, ends);
        return;
    }
#if defined(__SSE2__)
    if (Simd) {
        // The two steps at either end take the end-point weights; a column of
        // pixels is read four bytes wide, so it needs a pixel to its right.
        const int inner_from = std::max(k, 2);
        const int inner_to =
            std::min(line.last - 2, XMajor ? std::min(k_end, along_limit - 2 - line.along0) : k_end);
        if (inner_from <= inner_to) {
            const auto at = [&](int step) {
                return static_cast<Pos>(advance(across_pos, static_cast<Pos>(line.step) * static_cast<Pos>(step - k)));
            };
            walk_steps<XMajor, true, true>(w, k, inner_from - 1, across_pos, ends);
            walk_interior<XMajor>(w, inner_from, inner_to, at(inner_from), ends.w[8]);
            walk_steps<XMajor, true, true>(w, inner_to + 1, k_end, at(inner_to + 1), ends);
            return;
        }
    }
#endif
    walk_steps<XMajor, true, Simd>(w, k, k_end, across_pos, ends);
}

template <bool XMajor>
void walk_line_axis(const Target &t, const Line &line, int from, int to, const Ink &ink, Kernels kernels) {
    const int along_limit = XMajor ? t.cols : t.rows;
    const int across_limit = XMajor ? t.rows : t.cols;
    // Steps outside the canvas along the axis blend nothing but still move on.
    const int k = std::max(from, line.along0 < 0 ? -line.along0 : 0);
    const int k_end = std::min({to, line.last, along_limit - 1 - line.along0});
    if (k > k_end) return;
    const i64 first_pos = wrap_add(line.across_pos, wrap_mul(line.step, k));
    const i64 final_pos = wrap_add(line.across_pos, wrap_mul(line.step, k_end));
    // The line moves monotonically across: its first and last steps bound it.
    const i64 first = (first_pos >> frac_bits) - 1, final = (final_pos >> frac_bits) - 1;
    const bool inside = std::min(first, final) >= 0 && std::max(first, final) + 2 < across_limit;
    // 32-bit positions where every position of the walk fits with room.
    constexpr i64 fits = i64{1} << 30;
    const bool narrow = kernels.narrow && first_pos > -fits && first_pos < fits && final_pos > -fits && final_pos < fits;
#if defined(__SSE2__)
    if (kernels.simd) {
        if (narrow)
            walk_range<XMajor, true>(t, line, k, k_end, static_cast<int>(first_pos), inside, ink, kernels.avx2);
        else
            walk_range<XMajor, true>(t, line, k, k_end, first_pos, inside, ink, kernels.avx2);
        return;
    }
#endif
    if (narrow)
        walk_range<XMajor, false>(t, line, k, k_end, static_cast<int>(first_pos), inside, ink, false);
    else
        walk_range<XMajor, false>(t, line, k, k_end, first_pos, inside, ink, false);
}

// Every edge from the last vertex round, coordinates raised by `up` bits to
// 1/65536 pixel.
void closed_outline(const Target &t, const cv::Point *points, int count, int up, const Ink &ink, Kernels k) {
    i64 px = shl(points[count - 1].x, up), py = shl(points[count - 1].y, up);
    for (int i = 0; i < count; ++i) {
        const i64 qx = shl(points[i].x, up), qy = shl(points[i].y, up);
        Line line;
        if (line_between(t.cols, t.rows, px, py, qx, qy, k, line)) walk_line(t, line, 0, line.last, ink, k);
        px = qx, py = qy;
    }
}

struct Edge {
    int idx, di;
    i64 x, dx;
    int ye;
};

// The span writers: colour into the canvas, or each row's span kept for
// the batch (row_spans).
struct ColourSpans {
    static constexpr bool every_row = false;
    std::uint8_t *data;
    std::ptrdiff_t step_bytes;
    SpanPattern pattern;
    void operator()(int y, int x1, int x2) const {
        write_span(data + static_cast<std::ptrdiff_t>(y) * step_bytes, x1, x2, pattern);
    }
};

// Every row the scan meets gets its span, {0, -1} where it has none: no
// branch a row, and only the rows after the scan's end to be cleared.
struct RowSpans {
    static constexpr bool every_row = true;
    SpanRow *spans; // row first_row at spans[0]
    int first_row;
    bool avx2; // runs of 32-bit positions eight rows at a time (run_spans_avx2)
    void operator()(int y, int x1, int x2) const {
        const bool some = x1 <= x2;
        spans[y - first_row] = {some ? x1 : 0, some ? x2 : -1};
    }
};

// The rows first..last of the scan between two changes of an edge, both
// edges held in Pos: each row's span between them, cut to the canvas.
template <class Pos, class Write>
[[gnu::always_inline]] inline void scan_run(int y, int run_last, Pos &xa, Pos &xb, Pos da, Pos db, int cols,
                                            const Write &write) {
    for (;; ++y) {
        const int x1 = static_cast<int>(advance(std::min(xa, xb), static_cast<Pos>(one - 1)) >> frac_bits);
        const int x2 = static_cast<int>(std::max(xa, xb) >> frac_bits);
        // Cut to the canvas, a span is empty exactly when it misses it.
        if (Write::every_row || (x2 >= 0 && x1 < cols && x1 <= x2)) write(y, std::max(x1, 0), std::min(x2, cols - 1));
        xa = advance(xa, da);
        xb = advance(xb, db);
        if (y == run_last) break;
    }
}

// The library's scan of a convex polygon: a left and a right chain of edges
// walked down from the first topmost vertex, sharing one budget of edges;
// each edge starts at its upper vertex's x and steps by its rounded slope
// per row, and the last row keeps the slopes it came with. Writes the span
// of every row from first_row to last_row that lies on the canvas. Narrow:
// the edges' positions are stepped in 32 bits when the polygon's
// coordinates are small enough that every position fits. Returns the row
// it stopped before: last_row + 1, or sooner where the edges ran out.
template <class Write>
int scan_polygon(int cols, const cv::Point *points, int count, int shift, const FillRows &rows, bool narrow,
                 const Write &write) {
    const int up = frac_bits - shift;
    const i64 delta = 1 << shift >> 1;
    const int first_row = rows.first_row, last_row = rows.last_row;
    Edge edge[2];
    edge[0].idx = edge[1].idx = rows.imin;
    edge[0].ye = edge[1].ye = first_row;
    edge[0].di = 1;
    edge[1].di = count - 1;
    edge[0].x = edge[1].x = -one;
    edge[0].dx = edge[1].dx = 0;
    int edges = count;

    int y = first_row;
    do {
        if (y < last_row || y == first_row) {
            for (Edge &e : edge) {
                if (y < e.ye) continue;
                int idx0 = e.idx;
                int idx = idx0 + e.di;
                if (idx >= count) idx -= count;
                while (edges-- > 0) {
                    const int ty = static_cast<int>((points[idx].y + delta) >> shift);
                    if (ty > y) {
                        const i64 xs = shl(points[idx0].x, up), xe = shl(points[idx].x, up);
                        const int span_rows = wrap_sub32(ty, y);
                        const i64 twice = wrap_add(wrap_mul(xe - xs, 2), span_rows);
                        e.ye = ty;
                        e.dx = narrow ? narrow_quotient(twice, 2 * static_cast<i64>(span_rows))
                                      : twice / (2 * static_cast<i64>(span_rows));
                        e.x = xs;
                        e.idx = idx;
                        break;
                    }
                    idx0 = idx;
                    idx += e.di;
                    if (idx >= count) idx -= count;
                }
            }
        }
        if (edges < 0) break;

        if (y >= 0) {
            // The rows up to the next change of an edge, or to the last row
            // (which keeps its slopes), only step the two edges: one run
            // with them held in registers.
            const int next_change = std::min(edge[0].ye, edge[1].ye);
            const int run_last = next_change >= last_row ? last_row : std::max(next_change - 1, y);
            if (narrow) {
                int xa = static_cast<int>(edge[0].x), xb = static_cast<int>(edge[1].x);
                const int da = static_cast<int>(edge[0].dx), db = static_cast<int>(edge[1].dx);
#if defined(TESSARIN_RASTER_AVX2)
                if constexpr (std::is_same_v<Write, RowSpans>) {
                    if (write.avx2) {
                        const int n = run_last - y + 1;
                        run_spans_avx2(write.spans + (y - write.first_row), n, xa, xb, da, db, cols);
                        // The positions after the run's rows, as the steps row by row leave them.
                        xa = static_cast<int>(static_cast<unsigned>(xa) + static_cast<unsigned>(n) * static_cast<unsigned>(da));
                        xb = static_cast<int>(static_cast<unsigned>(xb) + static_cast<unsigned>(n) * static_cast<unsigned>(db));
                    } else {
                        scan_run<int>(y, run_last, xa, xb, da, db, cols, write);
                    }
                } else
#endif
                {
                    scan_run<int>(y, run_last, xa, xb, da, db, cols, write);
                }
                edge[0].x = xa;
                edge[1].x = xb;
            } else {
                scan_run<i64>(y, run_last, edge[0].x, edge[1].x, edge[0].dx, edge[1].dx, cols, write);
            }
            y = run_last;
        } else {
            // Rows above the canvas draw nothing: go straight to the first row
            // at which an edge changes or the canvas begins.
            const int next = std::min({0, edge[0].ye, edge[1].ye});
            const i64 skipped = next > y ? static_cast<i64>(next) - y : 1;
            edge[0].x = wrap_add(edge[0].x, wrap_mul(edge[0].dx, skipped));
            edge[1].x = wrap_add(edge[1].x, wrap_mul(edge[1].dx, skipped));
            y = static_cast<int>(y + skipped - 1);
        }
    } while (++y <= last_row);
    return y;
}

} // namespace

bool own_format(const cv::Mat &canvas) { return canvas.type() == CV_8UC3 && canvas.dims == 2; }

Target target_of(cv::Mat &canvas) { return {canvas.data, canvas.step[0], canvas.cols, canvas.rows}; }

u64 packed_colour(const cv::Scalar &s) {
    return u64{colour_byte(s[0])} | (u64{colour_byte(s[1])} << 16) | (u64{colour_byte(s[2])} << 32);
}

Ink ink_of(u64 packed) {
    const unsigned red = static_cast<unsigned>(packed >> 32);
#if defined(__SSE2__)
    const short b = static_cast<short>(packed & 0xff), g = static_cast<short>((packed >> 16) & 0xff),
                r = static_cast<short>(red);
    // B, G, R, B, G, R, B, G for a row of pixels; B, G, R, 0 twice for a column read four bytes a pixel.
    return {packed, _mm_setr_epi16(b, g, r, b, g, r, b, g), _mm_setr_epi16(b, g, r, 0, b, g, r, 0), red};
#else
    return {packed, red};
#endif
}

Kernels kernels_in_use() {
#if defined(TESSARIN_RASTER_AVX2)
    const bool avx2 = drawing_kernels.simd && drawing_kernels.avx2 && have_avx2();
    return {drawing_kernels.simd, drawing_kernels.narrow, avx2, avx2 && drawing_kernels.avx512 && have_avx512bw()};
#elif defined(__SSE2__)
    return {drawing_kernels.simd, drawing_kernels.narrow, false, false};
#else
    return {false, drawing_kernels.narrow, false, false};
#endif
}

namespace {

// A clipped line's walk, its arithmetic in Int: 64-bit, or 32-bit for a line
// wholly inside a canvas below 16384 pixels a side, where every value fits.
// The products of the step and a fraction (below 2^32) are 64-bit in both.
template <class Int> void set_up_line(Int x1, Int y1, Int x2, Int y2, Kernels k, Line &line) {
    constexpr Int one_ = Int{1} << frac_bits;
    Int dx = x2 - x1, dy = y2 - y1;
    const Int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const bool x_major = ax > ay;
    // Walk the major axis upwards; "along" is the major axis, "across" the other.
    Int a1, b1, a2, d_across, d_along;
    if (x_major) {
        if (dx < 0) std::swap(x1, x2), std::swap(y1, y2), dy = -dy;
        a1 = x1, b1 = y1, a2 = x2, d_across = dy, d_along = ax;
    } else {
        if (dy < 0) std::swap(x1, x2), std::swap(y1, y2), dx = -dx;
        a1 = y1, b1 = x1, a2 = y2, d_across = dx, d_along = ay;
    }
    const i64 scaled = shl(d_across, frac_bits), divisor = d_along | 1;
    const i64 step = k.narrow && exact_in_double(scaled) && exact_in_double(divisor) ? narrow_quotient(scaled, divisor)
                                                                                    : scaled / divisor;
    a2 += one_;
    const int last = static_cast<int>((a2 >> frac_bits) - (a1 >> frac_bits));
    b1 = static_cast<Int>(b1 + ((step * -static_cast<i64>(a1 & (one_ - 1))) >> frac_bits) + (one_ >> 1));
    int slope = static_cast<int>((step >> (frac_bits - 5)) & 0x3f);
    slope ^= (step < 0 ? 0x3f : 0);
    const int i = static_cast<int>((a1 >> (frac_bits - 7)) & 0x78);
    const int j = static_cast<int>((a2 >> (frac_bits - 7)) & 0x78);
    slope = (slope & 0x20) ? 0x100 : slope_weight[slope];

    // Weights of the first two and last two steps (end-point coverage).
    int ends[9];
    const int t0 = slope << 7, t1 = ((0x78 - i) | 4) * slope, t2 = (j | 4) * slope;
    ends[0] = 0;
    ends[8] = slope;
    ends[1] = ends[3] = ((((j - i) & 0x78) | 4) * slope >> 8) & 0x1ff;
    ends[2] = (t1 >> 8) & 0x1ff;
    ends[4] = ((((j - i) + 0x80) | 4) * slope >> 8) & 0x1ff;
    ends[5] = ((t1 + t0) >> 8) & 0x1ff;
    ends[6] = (t2 >> 8) & 0x1ff;
    ends[7] = ((t2 + t0) >> 8) & 0x1ff;
    for (int e = 0; e < 9; ++e) line.ends[e] = static_cast<std::int16_t>(ends[e]); // all below 512

    line.across_pos = b1;
    line.along0 = static_cast<int>(a1 >> frac_bits);
    line.last = last;
    line.step = static_cast<int>(step); // |d_across| <= d_along: at most one pixel a step
    line.x_major = x_major;
}

} // namespace

bool line_between(int cols, int rows, i64 x1, i64 y1, i64 x2, i64 y2, Kernels k, Line &line) {
    const i64 right = shl(cols, frac_bits) - 1, bottom = shl(rows, frac_bits) - 1;
    // Wholly inside, the clip changes nothing.
    const bool inside = x1 >= 0 && x1 <= right && x2 >= 0 && x2 <= right && y1 >= 0 && y1 <= bottom && y2 >= 0 &&
                        y2 <= bottom;
    if (k.narrow && inside && cols < 16384 && rows < 16384) {
        set_up_line<int>(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2), static_cast<int>(y2), k, line);
        return true;
    }
    if (!clip_segment(shl(cols, frac_bits), shl(rows, frac_bits), x1, y1, x2, y2)) return false;
    set_up_line<i64>(x1, y1, x2, y2, k, line);
    return true;
}

void walk_line(const Target &t, const Line &line, int from, int to, const Ink &ink, Kernels k) {
    if (line.x_major)
        walk_line_axis<true>(t, line, from, to, ink, k);
    else
        walk_line_axis<false>(t, line, from, to, ink, k);
}

bool walks_inside(const Target &t, const Line &line, Kernels k) {
#if defined(TESSARIN_RASTER_AVX2)
    if (!(k.simd && k.narrow && k.avx2)) return false;
    // walk_line's tests (along, one step stricter for a y-major line) for
    // steps 0..last; the line moves monotonically across, so they hold for
    // any part of it.
    const int along_limit = line.x_major ? t.cols : t.rows, across_limit = line.x_major ? t.rows : t.cols;
    if (line.along0 < 0 || line.last > along_limit - 2 - line.along0) return false;
    const i64 first_pos = line.across_pos, final_pos = wrap_add(line.across_pos, wrap_mul(line.step, line.last));
    constexpr i64 fits = i64{1} << 30;
    if (!(first_pos > -fits && first_pos < fits && final_pos > -fits && final_pos < fits)) return false;
    const i64 first = (first_pos >> frac_bits) - 1, final = (final_pos >> frac_bits) - 1;
    if (std::min(first, final) < 0 || std::max(first, final) + 2 >= across_limit) return false;
    return line.x_major || std::max(first, final) + 6 <= t.cols;
#else
    static_cast<void>(t), static_cast<void>(line), static_cast<void>(k);
    return false;
#endif
}

void walk_inside(const Target &t, const Line &line, int from, int to, const Ink &ink) {
#if defined(TESSARIN_RASTER_AVX2)
    const int pos = static_cast<int>(wrap_add(line.across_pos, wrap_mul(line.step, from)));
    if (line.x_major)
        walk_avx2<true>(t, line, from, to, pos, ink);
    else
        walk_avx2<false>(t, line, from, to, pos, ink);
#else
    static_cast<void>(t), static_cast<void>(line), static_cast<void>(from), static_cast<void>(to), static_cast<void>(ink);
#endif
}

FillRows fill_rows(const cv::Point *points, int count, int shift, int cols, int rows) {
    FillRows r{0, 0, -1, false, false, false};
    if (!points || count <= 0) return r;
    const int delta = 1 << shift >> 1;
    // The bounds, the first topmost vertex and how many are as high.
    i64 xmin = points[0].x, xmax = xmin, ymin = points[0].y, ymax = ymin;
    int topmost = 0;
    for (int i = 0; i < count; ++i) {
        const i64 x = points[i].x, y = points[i].y;
        if (y < ymin) ymin = y, r.imin = i, topmost = 0;
        topmost += y == ymin;
        if (y > ymax) ymax = y;
        if (x > xmax) xmax = x;
        if (x < xmin) xmin = x;
    }
    r.top_tied = topmost > 1;
    const i64 limit = i64{1} << (29 - (frac_bits - shift));
    r.narrow = xmin > -limit && xmax < limit && ymin > -limit && ymax < limit;
    xmin = (xmin + delta) >> shift;
    xmax = (xmax + delta) >> shift;
    ymin = (ymin + delta) >> shift;
    ymax = (ymax + delta) >> shift;
    r.drawn = !(count < 3 || static_cast<int>(xmax) < 0 || static_cast<int>(ymax) < 0 ||
                static_cast<int>(xmin) >= cols || static_cast<int>(ymin) >= rows);
    r.first_row = static_cast<int>(ymin);
    r.last_row = static_cast<int>(std::min<i64>(ymax, rows - 1));
    return r;
}

void row_spans(int cols, const cv::Point *points, int count, int shift, const FillRows &rows, Kernels k,
               SpanRow *spans) {
    if (!rows.drawn) return;
    // The scan writes no row above the canvas, and every canvas row from
    // there until it stops.
    const int first = std::max(rows.first_row, 0);
    const int end = scan_polygon(cols, points, count, shift, rows, k.narrow && rows.narrow, RowSpans{spans, first, k.avx2});
    std::fill(spans + (std::max(end, first) - first), spans + (rows.last_row - first + 1), SpanRow{0, -1});
}

namespace {

void fill_spans(const Target &t, const cv::Point *points, int count, int shift, const FillRows &rows, u64 colour,
                Kernels k) {
    if (!rows.drawn) return;
    const ColourSpans write{t.data, static_cast<std::ptrdiff_t>(t.step), pattern_of(colour)};
    scan_polygon(t.cols, points, count, shift, rows, k.narrow && rows.narrow, write);
}

} // namespace

} // namespace raster

using namespace raster;

void fill_convex_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift) {
    if (!own_format(canvas)) {
        cv::fillConvexPoly(canvas, points, count, colour, cv::LINE_AA, shift);
        return;
    }
    if (!points || count <= 0) return;
    CV_Assert(0 <= shift && shift <= frac_bits);
    const Target t = target_of(canvas);
    const Kernels k = kernels_in_use();
    const Ink ink = ink_of(packed_colour(colour));
    // Every edge as an anti-aliased line from the last vertex round, then
    // the spans over them.
    closed_outline(t, points, count, frac_bits - shift, ink, k);
    fill_spans(t, points, count, shift, fill_rows(points, count, shift, t.cols, t.rows), ink.packed, k);
}

void outline_closed_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift) {
    if (!own_format(canvas)) {
        cv::polylines(canvas, &points, &count, 1, true, colour, 1, cv::LINE_AA, shift);
        return;
    }
    CV_Assert(0 <= shift && shift <= frac_bits);
    if (!points || count <= 0) return;
    const Target t = target_of(canvas);
    const Kernels k = kernels_in_use();
    closed_outline(t, points, count, frac_bits - shift, ink_of(packed_colour(colour)), k);
}

} // namespace tessarin
