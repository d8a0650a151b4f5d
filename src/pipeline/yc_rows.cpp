#include "yc_rows.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSARIN_ROWS_AVX2 1
#include <immintrin.h>
#endif

namespace tessarin {
namespace {

// Widest kernel in use: 1 scalar, 2 SSE2, 3 AVX2 (where the processor has it).
int kernel_limit = 3;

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

#if defined(TESSARIN_ROWS_AVX2)
// The same lane arithmetic on two blocks of eight pixels at once, one in
// each 128-bit half; every instruction used works within its half.
#if defined(__clang__) // clang has no GCC target pragma
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

inline __m256i both_halves(__m128i v) { return _mm256_broadcastsi128_si256(v); }
inline __m256i load(const void *p) { return both_halves(_mm_load_si128(static_cast<const __m128i *>(p))); }

template <int k> inline __m256i from_earlier_256(__m256i current, __m256i previous) {
    return _mm256_or_si256(_mm256_bslli_epi128(current, 2 * k), _mm256_bsrli_epi128(previous, 16 - 2 * k));
}
template <int k> inline __m256i from_later_256(__m256i current, __m256i next) {
    return _mm256_or_si256(_mm256_bsrli_epi128(current, 2 * k), _mm256_bslli_epi128(next, 16 - 2 * k));
}

struct YcToBgrConstants256 {
    __m256i luma_lanes[3], first_terms[3], second_terms[3], weights, rounding;
    explicit YcToBgrConstants256(const YcToBgrConstants &k) {
        for (int r = 0; r < 3; ++r) {
            luma_lanes[r] = both_halves(k.luma_lanes[r]);
            first_terms[r] = both_halves(k.first_terms[r]);
            second_terms[r] = both_halves(k.second_terms[r]);
        }
        weights = both_halves(k.weights);
        rounding = both_halves(k.rounding);
    }
};

void yc_to_bgr_avx2(const PIXEL_YC *source, std::uint8_t *bgr, int count) {
    static const YcToBgrConstants narrow;
    static const YcToBgrConstants256 k(narrow);
    const __m256i zero = _mm256_setzero_si256();
    const auto *in = reinterpret_cast<const std::uint8_t *>(source);
    for (int c = 0; c + 16 <= count; c += 16, in += 96, bgr += 48) {
        __m256i v[3], luma[3], first[3], second[3];
        for (int r = 0; r < 3; ++r) {
            v[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(in + 48 + 16 * r),
                                       reinterpret_cast<const __m128i *>(in + 16 * r));
            luma[r] = _mm256_and_si256(v[r], k.luma_lanes[r]);
            first[r] = _mm256_mulhi_epi16(v[r], k.first_terms[r]);
            second[r] = _mm256_mulhi_epi16(v[r], k.second_terms[r]);
        }
        __m256i out[3];
        for (int r = 0; r < 3; ++r) {
            const __m256i before = r > 0 ? luma[r - 1] : zero;
            const __m256i y = _mm256_or_si256(
                luma[r], _mm256_or_si256(from_earlier_256<1>(luma[r], before), from_earlier_256<2>(luma[r], before)));
            const __m256i after = r < 2 ? first[r + 1] : zero;
            const __m256i m = _mm256_add_epi16(_mm256_add_epi16(second[r], from_later_256<1>(first[r], after)),
                                               k.rounding);
            const __m256i low =
                _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(y, m), k.weights), 12);
            const __m256i high =
                _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(y, m), k.weights), 12);
            out[r] = _mm256_packs_epi32(low, high);
        }
        const __m256i first16 = _mm256_packus_epi16(out[0], out[1]);
        const __m256i last8 = _mm256_packus_epi16(out[2], out[2]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgr), _mm256_castsi256_si128(first16));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bgr + 16), _mm256_castsi256_si128(last8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bgr + 24), _mm256_extracti128_si256(first16, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(bgr + 40), _mm256_extracti128_si256(last8, 1));
    }
}

inline __m256i scaled_term_256(__m256i x64, __m256i k, __m256i c) {
    const __m256i quotient = _mm256_mulhi_epi16(x64, k);
    const __m256i remainder = _mm256_srli_epi16(_mm256_mullo_epi16(x64, k), 6);
    return _mm256_add_epi16(quotient, _mm256_srli_epi16(_mm256_add_epi16(remainder, c), 10));
}

// Register r of a block reads the 16 bytes from offset 0, 4 or 8, and one
// byte shuffle per term vector puts each lane's input byte in place.
//
// Most terms need no remainder step: for these, floor(K (s x + t) / 65536)
// equals floor((k x + c) / 1024) for every byte x (the pairs were searched
// for and the exhaustive test proves them), so a term is one multiply-add
// and one high multiply. Two terms have no such form, the red term of y and
// the green term of cb; they share one vector and take the exact remainder
// step, together with the red term of cr.
constexpr int window_offset[3] = {0, 4, 8};

struct DirectTerm {
    int source; // input lane relative to the output lane
    short s, t, K;
};
// Per output channel (y, cb, cr): two direct terms each.
constexpr DirectTerm direct_first[3] = {{0, 64, 18, 1875}, {+1, 80, -7, -2220}, {-1, 65, -1, -6781}};
constexpr DirectTerm direct_second[3] = {{+1, 64, 4, 9655}, {-1, 64, 2, 8224}, {-2, 64, -31, -1337}};
// The remainder-step terms (k, c) with their input lanes.
constexpr int exact_source[3] = {+2, 0, 0};
constexpr short exact_k[3] = {4918, -5449, 8224}, exact_c[3] = {354, 515, 256};

struct BgrToYcLanes {
    __m256i pick_exact[3], pick_first[3], pick_second[3];
    __m256i exact_k_lanes[3], exact_c_lanes[3];
    __m256i first_s[3], first_t[3], first_K[3], second_s[3], second_t[3], second_K[3];
    BgrToYcLanes() {
        for (int r = 0; r < 3; ++r) {
            alignas(16) std::int8_t a[16], b[16], c[16];
            alignas(16) short ek[8], ec[8], fs[8], ft[8], fk[8], ss[8], st[8], sk[8];
            for (int i = 0; i < 8; ++i) {
                const int j = 8 * r + i, ch = j % 3, o = window_offset[r];
                a[2 * i] = static_cast<std::int8_t>(j + exact_source[ch] - o);
                b[2 * i] = static_cast<std::int8_t>(j + direct_first[ch].source - o);
                c[2 * i] = static_cast<std::int8_t>(j + direct_second[ch].source - o);
                a[2 * i + 1] = b[2 * i + 1] = c[2 * i + 1] = -128; // zero high byte
                ek[i] = exact_k[ch];
                ec[i] = exact_c[ch];
                fs[i] = direct_first[ch].s;
                ft[i] = direct_first[ch].t;
                fk[i] = direct_first[ch].K;
                ss[i] = direct_second[ch].s;
                st[i] = direct_second[ch].t;
                sk[i] = direct_second[ch].K;
            }
            pick_exact[r] = load(a);
            pick_first[r] = load(b);
            pick_second[r] = load(c);
            exact_k_lanes[r] = load(ek);
            exact_c_lanes[r] = load(ec);
            first_s[r] = load(fs);
            first_t[r] = load(ft);
            first_K[r] = load(fk);
            second_s[r] = load(ss);
            second_t[r] = load(st);
            second_K[r] = load(sk);
        }
    }
};

inline __m256i direct_term_256(__m256i x, __m256i s, __m256i t, __m256i K) {
    return _mm256_mulhi_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, s), t), K);
}

void bgr_to_yc_avx2(const std::uint8_t *bgr, PIXEL_YC *target, int count) {
    static const BgrToYcLanes k;
    auto *out = reinterpret_cast<std::uint8_t *>(target);
    for (int c = 0; c + 16 <= count; c += 16, bgr += 48, out += 96) {
        for (int r = 0; r < 3; ++r) {
            const std::uint8_t *at = bgr + window_offset[r];
            const __m256i window = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(at + 24),
                                                       reinterpret_cast<const __m128i *>(at));
            const __m256i exact = _mm256_slli_epi16(_mm256_shuffle_epi8(window, k.pick_exact[r]), 6);
            const __m256i first = _mm256_shuffle_epi8(window, k.pick_first[r]);
            const __m256i second = _mm256_shuffle_epi8(window, k.pick_second[r]);
            const __m256i sum = _mm256_add_epi16(
                scaled_term_256(exact, k.exact_k_lanes[r], k.exact_c_lanes[r]),
                _mm256_add_epi16(direct_term_256(first, k.first_s[r], k.first_t[r], k.first_K[r]),
                                 direct_term_256(second, k.second_s[r], k.second_t[r], k.second_K[r])));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * r), _mm256_castsi256_si128(sum));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 48 + 16 * r), _mm256_extracti128_si256(sum, 1));
        }
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool have_avx2() {
    static const bool present = __builtin_cpu_supports("avx2");
    return present && kernel_limit >= 3;
}
#endif
#endif

} // namespace

void yc_row_to_bgr(const PIXEL_YC *source, std::uint8_t *bgr, int width) {
    int done = 0;
#if defined(__SSE2__)
    static_assert(sizeof(PIXEL_YC) == 6, "PIXEL_YC packs three 16-bit values");
#if defined(TESSARIN_ROWS_AVX2)
    if (width >= 16 && have_avx2()) {
        done = width & ~15;
        yc_to_bgr_avx2(source, bgr, done);
    }
#endif
    if (width - done >= 8 && kernel_limit >= 2) {
        const int eight = (width - done) & ~7;
        yc_to_bgr_sse2(source + done, bgr + 3 * done, eight);
        done += eight;
    }
#endif
    yc_pixels_to_bgr(source, bgr, done, width);
}

void bgr_row_to_yc(const std::uint8_t *bgr, PIXEL_YC *target, int width) {
    int done = 0;
#if defined(__SSE2__)
#if defined(TESSARIN_ROWS_AVX2)
    if (width >= 16 && have_avx2()) {
        done = width & ~15;
        bgr_to_yc_avx2(bgr, target, done);
    }
#endif
    if (width - done >= 8 && kernel_limit >= 2) {
        const int eight = (width - done) & ~7;
        bgr_to_yc_sse2(bgr + 3 * done, target + done, eight);
        done += eight;
    }
#endif
    bgr_pixels_to_yc(bgr, target, done, width);
}

int row_kernel_levels() {
#if defined(TESSARIN_ROWS_AVX2)
    return __builtin_cpu_supports("avx2") ? 3 : 2;
#elif defined(__SSE2__)
    return 2;
#else
    return 1;
#endif
}

void limit_row_kernels(int level) { kernel_limit = level; }

} // namespace tessarin
