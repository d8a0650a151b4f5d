// The cell drawing done by our own rasteriser: the image library's fixed-point
// arithmetic for anti-aliased convex fills and closed outlines on 8-bit,
// 3-channel canvases, reproduced step for step (same clipping, edge stepping,
// span ends, coverage and blending), but with spans written in wide blocks and
// edge pixels blended in place. Any other canvas type goes to the library.
#include "polygon_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include <opencv2/imgproc.hpp>

namespace tessarin {

namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

// Coordinates carry 16 fractional bits inside the drawing, whatever the shift.
constexpr int frac_bits = 16;
constexpr i64 one = i64{1} << frac_bits;

// The library's arithmetic wraps where it overflows; doing the same through
// unsigned words keeps the bytes equal and the code free of undefined behaviour.
inline i64 shl(i64 v, int bits) { return static_cast<i64>(static_cast<u64>(v) << bits); }
inline i64 wrap_mul(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) * static_cast<u64>(b)); }
inline i64 wrap_add(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b)); }
inline int wrap_sub32(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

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

struct Target {
    std::uint8_t *data;
    std::size_t step;
    int cols, rows;
};

// One channel of a scalar as the library stores it: nearest integer (ties to
// even), saturated; values beyond int (and NaN) convert to INT_MIN first, so
// they give 0.
std::uint8_t colour_byte(double v) {
    const double r = std::nearbyint(v);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return 0;
    if (r <= 0) return 0;
    if (r >= 255) return 255;
    return static_cast<std::uint8_t>(r);
}

struct Colour {
    int b, g, r;
};

Colour to_colour(const cv::Scalar &s) { return {colour_byte(s[0]), colour_byte(s[1]), colour_byte(s[2])}; }

// Blends a pixel towards the colour by a/256, applied twice as the library does.
inline void blend(std::uint8_t *p, int a, const Colour &c) {
    int v = p[0];
    v += ((c.b - v) * a + 127) >> 8;
    v += ((c.b - v) * a + 127) >> 8;
    p[0] = static_cast<std::uint8_t>(v);
    v = p[1];
    v += ((c.g - v) * a + 127) >> 8;
    v += ((c.g - v) * a + 127) >> 8;
    p[1] = static_cast<std::uint8_t>(v);
    v = p[2];
    v += ((c.r - v) * a + 127) >> 8;
    v += ((c.r - v) * a + 127) >> 8;
    p[2] = static_cast<std::uint8_t>(v);
}

// Cuts a segment to the rectangle [0, w - 1] x [0, h - 1] (coordinates in
// 1/65536 pixel): first at the top or bottom, then at the sides, with the
// library's double arithmetic truncated to integers. False when nothing is left.
bool clip_segment(i64 w, i64 h, i64 &x1, i64 &y1, i64 &x2, i64 &y2) {
    const i64 right = w - 1, bottom = h - 1;
    if (w <= 0 || h <= 0) return false;
    int c1 = (x1 < 0) + (x1 > right) * 2 + (y1 < 0) * 4 + (y1 > bottom) * 8;
    int c2 = (x2 < 0) + (x2 > right) * 2 + (y2 < 0) * 4 + (y2 > bottom) * 8;
    if ((c1 & c2) == 0 && (c1 | c2) != 0) {
        if (c1 & 12) {
            const i64 a = c1 < 8 ? 0 : bottom;
            x1 += static_cast<i64>(static_cast<double>(a - y1) * static_cast<double>(x2 - x1) /
                                   static_cast<double>(y2 - y1));
            y1 = a;
            c1 = (x1 < 0) + (x1 > right) * 2;
        }
        if (c2 & 12) {
            const i64 a = c2 < 8 ? 0 : bottom;
            x2 += static_cast<i64>(static_cast<double>(a - y2) * static_cast<double>(x2 - x1) /
                                   static_cast<double>(y2 - y1));
            y2 = a;
            c2 = (x2 < 0) + (x2 > right) * 2;
        }
        if ((c1 & c2) == 0 && (c1 | c2) != 0) {
            if (c1) {
                const i64 a = c1 == 1 ? 0 : right;
                y1 += static_cast<i64>(static_cast<double>(a - x1) * static_cast<double>(y2 - y1) /
                                       static_cast<double>(x2 - x1));
                x1 = a;
                c1 = 0;
            }
            if (c2) {
                const i64 a = c2 == 1 ? 0 : right;
                y2 += static_cast<i64>(static_cast<double>(a - x2) * static_cast<double>(y2 - y1) /
                                       static_cast<double>(x2 - x1));
                x2 = a;
                c2 = 0;
            }
        }
        CV_Assert((c1 & c2) != 0 || (x1 | y1 | x2 | y2) >= 0);
    }
    return (c1 | c2) == 0;
}

// Index into the end-point table: 0, 1 or 2 steps from that end and beyond.
inline int end_index(int steps) { return steps < 2 ? steps : 2; }

// One anti-aliased line of width 1, end points in 1/65536 pixel: three pixels
// across the line at every step along its major axis.
void line_aa(const Target &t, i64 x1, i64 y1, i64 x2, i64 y2, const Colour &c) {
    if (!clip_segment(shl(t.cols, frac_bits), shl(t.rows, frac_bits), x1, y1, x2, y2)) return;
    i64 dx = x2 - x1, dy = y2 - y1;
    const i64 ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const bool x_major = ax > ay;
    // Walk the major axis upwards; (along, across) are the coordinates on the
    // major and minor axis.
    i64 a1, b1, a2, d_across, d_along;
    if (x_major) {
        if (dx < 0) std::swap(x1, x2), std::swap(y1, y2), dy = -dy;
        a1 = x1, b1 = y1, a2 = x2, d_across = dy, d_along = ax;
    } else {
        if (dy < 0) std::swap(x1, x2), std::swap(y1, y2), dx = -dx;
        a1 = y1, b1 = x1, a2 = y2, d_across = dx, d_along = ay;
    }
    const i64 step = shl(d_across, frac_bits) / (d_along | 1);
    a2 += one;
    int ecount = static_cast<int>((a2 >> frac_bits) - (a1 >> frac_bits));
    b1 = wrap_add(b1, (wrap_mul(step, -(a1 & (one - 1))) >> frac_bits) + (one >> 1));
    int slope = static_cast<int>((step >> (frac_bits - 5)) & 0x3f);
    slope ^= (step < 0 ? 0x3f : 0);
    const int i = static_cast<int>((a1 >> (frac_bits - 7)) & 0x78);
    const int j = static_cast<int>((a2 >> (frac_bits - 7)) & 0x78);
    slope = (slope & 0x20) ? 0x100 : slope_weight[slope];

    // Weights of the first two and last two steps (end-point coverage).
    int ends[9];
    {
        const int t0 = slope << 7;
        const int t1 = ((0x78 - i) | 4) * slope;
        const int t2 = (j | 4) * slope;
        ends[0] = 0;
        ends[8] = slope;
        ends[1] = ends[3] = ((((j - i) & 0x78) | 4) * slope >> 8) & 0x1ff;
        ends[2] = (t1 >> 8) & 0x1ff;
        ends[4] = ((((j - i) + 0x80) | 4) * slope >> 8) & 0x1ff;
        ends[5] = ((t1 + t0) >> 8) & 0x1ff;
        ends[6] = (t2 >> 8) & 0x1ff;
        ends[7] = ((t2 + t0) >> 8) & 0x1ff;
    }

    const unsigned along_limit = static_cast<unsigned>(x_major ? t.cols : t.rows);
    const unsigned across_limit = static_cast<unsigned>(x_major ? t.rows : t.cols);
    // Moving one pixel across the line, in bytes.
    const std::ptrdiff_t across_bytes = x_major ? static_cast<std::ptrdiff_t>(t.step) : 3;
    int along = static_cast<int>(a1 >> frac_bits);
    int scount = 0;
    for (; ecount >= 0; ++along, b1 = wrap_add(b1, step), ++scount, --ecount) {
        if (static_cast<unsigned>(along) >= along_limit) continue;
        const int across = static_cast<int>((b1 >> frac_bits) - 1);
        const int weight = ends[end_index(scount) * 3 + end_index(ecount)];
        const int dist = static_cast<int>((b1 >> (frac_bits - 5)) & 31);
        std::uint8_t *p = x_major ? t.data + static_cast<std::ptrdiff_t>(along) * 3 +
                                        static_cast<std::ptrdiff_t>(across) * static_cast<std::ptrdiff_t>(t.step)
                                  : t.data + static_cast<std::ptrdiff_t>(along) * static_cast<std::ptrdiff_t>(t.step) +
                                        static_cast<std::ptrdiff_t>(across) * 3;
        if (static_cast<unsigned>(across) < across_limit)
            blend(p, (weight * cross_profile[dist + 32] >> 8) & 0xff, c);
        if (static_cast<unsigned>(across + 1) < across_limit)
            blend(p + across_bytes, (weight * cross_profile[dist] >> 8) & 0xff, c);
        if (static_cast<unsigned>(across + 2) < across_limit)
            blend(p + 2 * across_bytes, (weight * cross_profile[63 - dist] >> 8) & 0xff, c);
    }
}

// Sixteen pixels of one colour: a whole number of 16-byte blocks.
struct SpanPattern {
    std::uint8_t bytes[48];
};

SpanPattern pattern_of(const Colour &c) {
    SpanPattern p;
    for (int k = 0; k < 16; ++k) {
        p.bytes[3 * k] = static_cast<std::uint8_t>(c.b);
        p.bytes[3 * k + 1] = static_cast<std::uint8_t>(c.g);
        p.bytes[3 * k + 2] = static_cast<std::uint8_t>(c.r);
    }
    return p;
}

// Pixels first..last of a row in the pattern's colour, 48 bytes per copy.
inline void write_span(std::uint8_t *row, int first, int last, const SpanPattern &pattern) {
    std::uint8_t *p = row + static_cast<std::ptrdiff_t>(first) * 3;
    std::size_t bytes = static_cast<std::size_t>(last - first + 1) * 3;
    while (bytes >= sizeof pattern.bytes) {
        std::memcpy(p, pattern.bytes, sizeof pattern.bytes);
        p += sizeof pattern.bytes;
        bytes -= sizeof pattern.bytes;
    }
    std::memcpy(p, pattern.bytes, bytes);
}

bool own_format(const cv::Mat &canvas) { return canvas.type() == CV_8UC3 && canvas.dims == 2; }

Target target_of(cv::Mat &canvas) { return {canvas.data, canvas.step[0], canvas.cols, canvas.rows}; }

struct Edge {
    int idx, di;
    i64 x, dx;
    int ye;
};

} // namespace

void fill_convex_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift) {
    if (!own_format(canvas)) {
        cv::fillConvexPoly(canvas, points, count, colour, cv::LINE_AA, shift);
        return;
    }
    if (!points || count <= 0) return;
    CV_Assert(0 <= shift && shift <= frac_bits);
    const Target t = target_of(canvas);
    const Colour c = to_colour(colour);
    const int up = frac_bits - shift;
    const int delta = 1 << shift >> 1;

    // Every edge as an anti-aliased line, from the last vertex round, while
    // finding the bounds and the first topmost vertex.
    i64 xmin = points[0].x, xmax = xmin, ymin = points[0].y, ymax = ymin;
    int imin = 0;
    i64 px = shl(points[count - 1].x, up), py = shl(points[count - 1].y, up);
    for (int i = 0; i < count; ++i) {
        const i64 x = points[i].x, y = points[i].y;
        if (y < ymin) ymin = y, imin = i;
        if (y > ymax) ymax = y;
        if (x > xmax) xmax = x;
        if (x < xmin) xmin = x;
        const i64 qx = shl(x, up), qy = shl(y, up);
        line_aa(t, px, py, qx, qy, c);
        px = qx, py = qy;
    }

    xmin = (xmin + delta) >> shift;
    xmax = (xmax + delta) >> shift;
    ymin = (ymin + delta) >> shift;
    ymax = (ymax + delta) >> shift;
    if (count < 3 || static_cast<int>(xmax) < 0 || static_cast<int>(ymax) < 0 || static_cast<int>(xmin) >= t.cols ||
        static_cast<int>(ymin) >= t.rows)
        return;
    const int last_row = static_cast<int>(std::min<i64>(ymax, t.rows - 1));
    const int first_row = static_cast<int>(ymin);

    // The spans between a left and a right chain of edges walked down from
    // the top vertex; the chains share one budget of edges. Each edge starts
    // at its upper vertex's x and steps by its rounded slope per row.
    Edge edge[2];
    edge[0].idx = edge[1].idx = imin;
    edge[0].ye = edge[1].ye = first_row;
    edge[0].di = 1;
    edge[1].di = count - 1;
    edge[0].x = edge[1].x = -one;
    edge[0].dx = edge[1].dx = 0;
    int edges = count;
    const SpanPattern pattern = pattern_of(c);

    int y = first_row;
    do {
        // The last row keeps the slopes it came with.
        if (y < last_row || y == first_row) {
            for (Edge &e : edge) {
                if (y < e.ye) continue;
                int idx0 = e.idx;
                int idx = idx0 + e.di;
                if (idx >= count) idx -= count;
                while (edges-- > 0) {
                    const int ty = static_cast<int>((points[idx].y + static_cast<i64>(delta)) >> shift);
                    if (ty > y) {
                        const i64 xs = shl(points[idx0].x, up), xe = shl(points[idx].x, up);
                        const int rows = wrap_sub32(ty, y);
                        e.ye = ty;
                        e.dx = wrap_add(wrap_mul(xe - xs, 2), rows) / (2 * static_cast<i64>(rows));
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
            const bool swapped = edge[0].x > edge[1].x;
            const Edge &left = edge[swapped ? 1 : 0], &right = edge[swapped ? 0 : 1];
            int x1 = static_cast<int>(wrap_add(left.x, one - 1) >> frac_bits);
            int x2 = static_cast<int>(right.x >> frac_bits);
            if (x2 >= 0 && x1 < t.cols) {
                if (x1 < 0) x1 = 0;
                if (x2 >= t.cols) x2 = t.cols - 1;
                if (x1 <= x2) write_span(t.data + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(t.step),
                                         x1, x2, pattern);
            }
            edge[0].x = wrap_add(edge[0].x, edge[0].dx);
            edge[1].x = wrap_add(edge[1].x, edge[1].dx);
        } else {
            // Rows above the canvas draw nothing: go straight to the first row
            // at which an edge changes or the canvas begins.
            const int next = std::min({0, edge[0].ye, edge[1].ye});
            const i64 rows = next > y ? static_cast<i64>(next) - y : 1;
            edge[0].x = wrap_add(edge[0].x, wrap_mul(edge[0].dx, rows));
            edge[1].x = wrap_add(edge[1].x, wrap_mul(edge[1].dx, rows));
            y = static_cast<int>(y + rows - 1);
        }
    } while (++y <= last_row);
}

void outline_closed_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift) {
    if (!own_format(canvas)) {
        cv::polylines(canvas, &points, &count, 1, true, colour, 1, cv::LINE_AA, shift);
        return;
    }
    CV_Assert(0 <= shift && shift <= frac_bits);
    if (!points || count <= 0) return;
    const Target t = target_of(canvas);
    const Colour c = to_colour(colour);
    const int up = frac_bits - shift;
    i64 px = shl(points[count - 1].x, up), py = shl(points[count - 1].y, up);
    for (int i = 0; i < count; ++i) {
        const i64 qx = shl(points[i].x, up), qy = shl(points[i].y, up);
        line_aa(t, px, py, qx, qy, c);
        px = qx, py = qy;
    }
}

} // namespace tessarin
