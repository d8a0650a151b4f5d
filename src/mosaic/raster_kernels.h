// The pieces of our rasteriser that the drawing of one polygon
// (polygon_raster.cpp) and the drawing of a frame's paintings as one batch
// (polygon_batch.cpp) share: a line clipped and set up once and walked, in
// parts, any number of times, and a convex fill's spans found row by row and
// written. Internal to the build that draws with our rasteriser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <opencv2/core.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "polygon_drawing.h"

namespace tessarin::raster {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Coordinates carry 16 fractional bits inside the drawing, whatever the shift.
constexpr int frac_bits = 16;

struct Target {
    std::uint8_t *data;
    std::size_t step;
    int cols, rows;
};

// Canvases our code draws on (8-bit, 3 channels, 2-D); others go to the library.
bool own_format(const cv::Mat &canvas);
Target target_of(cv::Mat &canvas);

// Colour channels packed in 16-bit lanes (B, G, R), each as the library
// stores a scalar's channel: nearest integer (ties to even), saturated.
u64 packed_colour(const cv::Scalar &s);

// A polygon's colour in every form the blends take it, made once per polygon.
struct Ink {
    u64 packed;
#if defined(__SSE2__)
    __m128i lanes, quads;
#endif
    unsigned red;
};
Ink ink_of(u64 packed);

// The kernels of one drawing, read from drawing_kernels once per call.
struct Kernels {
    bool simd;   // SSE2 lanes (only where the build has SSE2)
    bool narrow; // 32-bit arithmetic where the coordinates fit
    // AVX2 lanes for the inner steps of lines, the batch's row scans and marks
    // (with simd, where the processor has AVX2)
    bool avx2;
    bool avx512; // the batch's marks in AVX-512 BW lanes (with avx2, where the processor has it)
};
Kernels kernels_in_use();

// One anti-aliased line of width 1, clipped to the canvas: its major axis
// ("along") is walked upwards, one pixel a step, from along0 for last + 1
// steps; across_pos (1/65536 pixel) is the position across at the first
// step and moves by `step` at each.
struct Line {
    i64 across_pos;
    int along0, last, step;
    bool x_major;
    // Coverage weights of the first two and the last two steps by how far
    // each lies from either end; the last, the slope weight, is every other
    // step's.
    std::int16_t ends[9];
};

// The line between two points in 1/65536 pixel on a canvas of cols x rows;
// false when nothing of it lies on the canvas. Throws where the library's
// clip does.
bool line_between(int cols, int rows, i64 x1, i64 y1, i64 x2, i64 y2, Kernels k, Line &line);

// Blends the line's pixels towards the ink, steps `from` to `to` only
// (0 to last for all of it).
void walk_line(const Target &t, const Line &line, int from, int to, const Ink &ink, Kernels k);

// Whether walk_line would walk every part of the line with the AVX2 steps
// for a line wholly inside (the processor having them and the kernels
// chosen): walk_inside then walks part of it the same without the tests.
bool walks_inside(const Target &t, const Line &line, Kernels k);
void walk_inside(const Target &t, const Line &line, int from, int to, const Ink &ink);

// The rows a convex fill covers and where its scan starts: the first
// topmost vertex in the order given. drawn is false when the fill draws no
// span (fewer than three points, or wholly beside the canvas). top_tied:
// another vertex is as high, so that where the scan starts depends on the
// vertex the points start from. narrow: every position the scan meets fits
// 32 bits with room (the vertices within 2^29 in 1/65536 pixel, 8192 pixels
// at shift 0): an edge's position then stays within a pixel of its ends,
// its slope's rounding moving it less than one unit a row, and its rows
// fewer than 2^16.
struct FillRows {
    int imin, first_row, last_row;
    bool drawn, top_tied, narrow;
};
FillRows fill_rows(const cv::Point *points, int count, int shift, int cols, int rows);

// A fill's span on one canvas row; x1 > x2 where it has none.
struct SpanRow {
    int x1, x2;
};

// The library's scan of a convex polygon from FillRows: the span of every
// canvas row from first_row (or 0) to last_row, cut to the canvas, into
// spans[0 .. last_row - max(first_row, 0)]. With k.avx2 the rows are
// written eight at a time, so the seven after those may be overwritten too:
// spans needs room_after_spans more.
constexpr int room_after_spans = 7;
void row_spans(int cols, const cv::Point *points, int count, int shift, const FillRows &rows, Kernels k,
               SpanRow *spans);

// Sixteen pixels of one colour: a whole number of 16-byte blocks.
struct SpanPattern {
    std::uint8_t bytes[48];
};

// Made from three words, the 24 bytes in which a pixel's three repeat
// whole, each written twice: a fill's spans start with one of these, and
// byte by byte it took the compiler some fifty instructions.
inline SpanPattern pattern_of(u64 colour) {
    const u64 pixel = (colour & 0xff) | ((colour >> 8) & 0xff00) | ((colour >> 16) & 0xff0000); // B G R
    const u64 words[3] = {
        pixel | pixel << 24 | pixel << 48,               // B G R B G R B G
        pixel >> 16 | pixel << 8 | pixel << 32 | pixel << 56, // R B G R B G R B
        pixel >> 8 | pixel << 16 | pixel << 40,          // G R B G R B G R
    };
    SpanPattern p;
    std::memcpy(p.bytes, words, sizeof words);
    std::memcpy(p.bytes + sizeof words, words, sizeof words);
    return p;
}

// Pixels first..last of a row in the pattern's colour, in fixed-size copies
// only: up to 64 pixels a fixed number of them for each range of widths
// (the copies at either end overlapping), so that the widths of one
// polygon's rows, which change little from row to row, take the same
// branches; wider rows in whole 48-byte blocks, then one last block ending
// at the span's end. Every size and offset is a multiple of 3, so
// overlapping copies agree.
inline void write_span(std::uint8_t *row, int first, int last, const SpanPattern &pattern) {
    std::uint8_t *p = row + static_cast<std::ptrdiff_t>(first) * 3;
    const std::size_t bytes = static_cast<std::size_t>(last - first + 1) * 3;
    std::uint8_t *const end = p + bytes;
    const std::uint8_t *pat = pattern.bytes;
    if (bytes >= 48) {
        if (bytes <= 96) {
            std::memcpy(p, pat, 48);
        } else if (bytes <= 192) {
            std::memcpy(p, pat, 48);
            std::memcpy(p + 48, pat, 48);
            std::memcpy(end - 96, pat, 48);
        } else {
            for (; end - p > 48; p += 48) std::memcpy(p, pat, 48);
        }
        std::memcpy(end - 48, pat, 48);
    } else if (bytes >= 24) {
        std::memcpy(p, pat, 24);
        std::memcpy(end - 24, pat, 24);
    } else if (bytes >= 12) {
        std::memcpy(p, pat, 12);
        std::memcpy(end - 12, pat, 12);
    } else if (bytes >= 6) {
        std::memcpy(p, pat, 6);
        std::memcpy(end - 6, pat, 6);
    } else {
        std::memcpy(p, pat, 3);
    }
}

} // namespace tessarin::raster
