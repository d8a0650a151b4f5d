// A frame's paintings drawn as one batch, with the bytes of drawing them one
// by one in order, but with the work left out that a later fill overwrites.
//
// A painting is a fill (its edges blended as anti-aliased lines, then flat
// spans over them) and, with outlines on, the same lines blended again in
// the outline's colour. Every step changes each pixel it touches from that
// pixel's bytes alone, and a flat span sets its pixels whatever they held,
// so a pixel's final bytes follow from the last span over it and the blends
// after that. Two kinds of work are therefore lost and left out:
//  - the spans of a painting whose polygon a later painting scans again from
//    the same topmost vertex: the spans are then the same (every cell is
//    painted once for every Delaunay edge at its site, about six times);
//  - a stretch of a line of a painting whose every pixel a later painting's
//    drawn span covers (for the fill's own lines, its own span too).
// To find the second, the drawn spans mark their pixels with their rank in
// painting order, a band of rows at a time so that the marks stay in the
// cache, and each stretch of each line takes the least mark over a
// rectangle that holds its pixels. Then the rest is drawn in painting order
// with the rasteriser's own steps, so every blend meets the bytes it meets
// when every painting is drawn whole. A blend that is drawn although a later
// span covers its pixel changes nothing: so the least mark only has to be
// no greater than the marks of the stretch's own pixels, and a rectangle
// larger than the stretch does as well.
//
// All of that but the drawing follows from the polygons and the painting
// order alone, not from the colours: a batch with the last one's (a pattern
// held still, with colours sampled from a new frame) is drawn with what was
// worked out for the last one.
#include "polygon_drawing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TESSARIN_BATCH_AVX2 1
#include <immintrin.h>
#endif

#include "raster_kernels.h"

namespace tessarin {

namespace {

using raster::i64;
using raster::Kernels;
using raster::Line;
using raster::u64;

// Steps of a line that share one least mark: the unit in which a line is
// drawn or left out.
constexpr int stretch_steps = 8;

// A drawn span marks its pixels with 1 + its rank among the drawn spans in
// painting order; 0 is no span. A stretch with no pixel on the canvas gets
// the greatest mark and is never drawn.
using Mark = std::uint16_t;
constexpr Mark no_pixel = std::numeric_limits<Mark>::max();

// The marks of a band fit this many bytes, so that they stay in the
// second-level cache while the band is marked and read: half of a 1 MiB
// one, the rest left to the spans and lines read beside them. Taller bands
// cut fewer lines in two (each part measured on its own); a band of the
// whole 1920 x 1080 canvas, or of 1024 rows at 3840, leaves that cache and
// loses more than it saves.
constexpr int band_bytes = 524288;

// Room after the least marks of the stretches and of the lines, for
// below_mask's reads.
constexpr std::size_t mask_room = 15;

struct LineEntry {
    Line line;
    int first_stretch; // into least; -1 when the line misses the canvas
    bool shared;       // the twin line across the edge measures its stretches
    bool inside;       // raster::walks_inside
};

constexpr int unknown_top = -1, tied_top = -2;

struct PolygonEntry {
    int top_vertex = unknown_top; // its only topmost vertex, or tied_top
    int first_line = -1;          // into lines
    int count = 0;                // its lines, once they are set up
    int first_group = -1;         // its span groups, linked by SpanGroup::next
    int top = 0;                  // its topmost row, cut to the canvas
    int marking_group = -1;       // its drawn group with the last painting
};

// Paintings of one polygon that scan it from the same topmost vertex: they
// fill the same spans, so only the last of them draws its spans.
struct SpanGroup {
    raster::FillRows rows;
    int polygon;
    int last;       // painting number
    int next;       // the polygon's next group, or -1
    int first_span; // into spans, the first canvas row's first
    int first_row;  // on the canvas
};

// The rows of a drawn group's spans: spans first_span .. first_span + count
// - 1, on canvas rows from first_row.
struct DrawnRows {
    int first_span, first_row, count;
};

// A stretch of steps of one line that a painting draws.
struct Run {
    int line; // into lines
    int from, to;
};

// What a painting draws: its fill's runs, then its group's spans (unless
// group is -1), then its outline's runs; runs first_run .. fill_end - 1 and
// fill_end .. end - 1.
struct PaintingWork {
    int painting, group;
    int first_run, fill_end, end;
};

// A painting as the listing of the runs takes it: its polygon's paintings
// are linked from the last.
struct PaintingOf {
    int before; // the polygon's painting before it, or -1
    int rotation;
};

// What a plan (the groups, spans, lines and least marks) is made from: the
// batch but for its colours, the canvas's size and the kernels. A pattern
// held still gives the same batch frame after frame with other colours
// only, so a batch that matches these is drawn with the last plan.
struct PlanInputs {
    bool valid = false;
    int cols = 0, rows = 0;
    Kernels k{};
    bool outlines = false;
    std::vector<cv::Point> points;
    std::vector<int> across;
    std::vector<PaintingBatch::Polygon> polygons;
    std::vector<int> painted; // each painting's polygon and rotation
};

// A drawn group's rows in one band, as the marking takes them: rows first
// .. first + count - 1 of the band, their spans from spans[span], and the
// mark. Worked out as the group is scanned (its entry and rank then at
// hand), not read back from the groups in painting order, at random.
struct BandMarking {
    int first, count, span;
    Mark mark;
};

// A line to measure.
struct BandLine {
    int line;
};

struct Scratch {
    PlanInputs plan;
    bool listed = false; // work and runs hold the plan's list
    std::vector<PolygonEntry> polygons;
    std::vector<LineEntry> lines;
    std::vector<Mark> least; // by stretch
    std::vector<SpanGroup> groups;
    std::vector<raster::FillRows> fill_rows; // by polygon, from its first vertex (set with its top_vertex)
    std::vector<raster::SpanRow> spans;
    std::vector<Mark> rank_before; // by painting: the drawn spans of the paintings before it
    std::vector<int> drawn_at;     // by painting: the group whose spans it draws, or -1
    std::vector<int> drawn;        // the groups that draw their spans, in painting order
    std::vector<DrawnRows> drawn_rows; // by rank among the drawn: their spans' rows
    std::vector<int> order;     // the painted polygons from the top of the canvas down
    std::vector<int> row_start; // by canvas row: where its polygons start in order
    std::vector<Mark> marks; // one band's, with room to read eight past its end
    // The list of each painting's work, made when a plan is drawn again.
    std::vector<PaintingWork> work;       // the paintings that draw anything, in painting order
    std::vector<Run> runs;                // their runs, each painting's in drawing order (more kept than used)
    std::vector<int> last_painting;       // by polygon, or -1
    std::vector<PaintingOf> paintings_of; // by painting
    std::vector<PaintingWork> work_of;    // by painting
    std::vector<Mark> line_least;         // by line, with room after them for below_mask
    std::vector<Mark> polygon_least;      // by polygon: the least over every stretch of its lines
    std::vector<int> drawing;             // the paintings of a new plan that draw anything, in order
    std::vector<cv::Scalar> ink_colours; // by polygon: the colour its ink was made from
    std::vector<raster::Ink> inks;       // by polygon
    std::vector<std::vector<BandMarking>> band_groups; // by band: drawn groups whose rows reach it, in painting order
    std::vector<std::vector<BandLine>> band_lines; // by band: lines whose stretches it holds
    std::vector<int> band_of_row;                  // by canvas row
    std::vector<Mark> run_least; // by a measured line's first stretch: its least so far
};

Scratch scratch;

// Resizes a buffer kept from batch to batch, growing its room by a sixteenth
// in place of the vector's doubling: the buffers stay near what the largest
// batch needed, which is what the module holds between frames.
template <class T> void resize_kept(std::vector<T> &v, std::size_t n) {
    if (n > v.capacity()) v.reserve(n + n / 16);
    v.resize(n);
}

// What a line's measuring in one band left its stretches, `least` the
// least of them: the line's least so far, kept by its first stretch, where
// a twin sharing them finds it too. (Its polygon's is taken from its lines
// after.)
[[gnu::always_inline]] inline void note_measured(Scratch &s, const BandLine &measured, Mark least) {
    Mark &so_far = s.run_least[static_cast<std::size_t>(s.lines[static_cast<std::size_t>(measured.line)].first_stretch)];
    so_far = std::min(so_far, least);
}

// The first topmost vertex of the polygon's vertices taken from `rotation` on.
int topmost_from(const cv::Point *points, int count, int rotation) {
    // From `rotation` to the end, then round from the start: no division a vertex.
    int best = rotation;
    for (int i = rotation + 1; i < count; ++i)
        if (points[i].y < points[best].y) best = i;
    for (int i = 0; i < rotation; ++i)
        if (points[i].y < points[best].y) best = i;
    return best;
}

// The least mark over rows of marks. With SIMD the rows are read eight
// marks at a time whatever their width, so more marks than asked may enter
// the least; it is then only lower, which is as good. Rows so read need
// eight marks of room after them.
class Least {
public:
    explicit Least(bool simd) : simd_(simd) {}
    void row(const Mark *p, int n) {
#if defined(__SSE2__)
        if (simd_) {
            for (int i = 0; i + 8 < n; i += 8) take(p + i);
            take(p + std::max(n - 8, 0));
            return;
        }
#endif
        for (int i = 0; i < n; ++i) least_ = std::min(least_, p[i]);
    }
    void three(const Mark *p) {
#if defined(__SSE2__)
        if (simd_) {
            take(p);
            return;
        }
#endif
        least_ = std::min({least_, p[0], p[1], p[2]});
    }
    Mark result() {
#if defined(__SSE2__)
        if (simd_) {
            lanes_ = lower(lanes_, _mm_srli_si128(lanes_, 8));
            lanes_ = lower(lanes_, _mm_srli_si128(lanes_, 4));
            lanes_ = lower(lanes_, _mm_srli_si128(lanes_, 2));
            return static_cast<Mark>(_mm_cvtsi128_si32(lanes_));
        }
#endif
        return least_;
    }

private:
    bool simd_;
    Mark least_ = no_pixel;
#if defined(__SSE2__)
    __m128i lanes_ = _mm_set1_epi16(-1);
    // min(a, b) = a - (a - b, or 0), in unsigned saturating lanes.
    static __m128i lower(__m128i a, __m128i b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
    void take(const Mark *q) { lanes_ = lower(lanes_, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q))); }
#endif
};

// Marks p[0 .. n - 1] with the mark of `eight`, in fixed-size copies only
// (the copies overlapping where n is no multiple of their size): rows of
// eight to forty marks take the same branches whatever their width, five
// copies of eight, the later ones moved back to end at the row's end, so
// that cell widths round the fill's typical ones cost no mispredicted
// branch; wider rows take one more eight at a time.
struct EightMarks {
    Mark m[8];
};

inline void set_marks(Mark *p, int n, const EightMarks &eight) {
    constexpr std::size_t size = sizeof eight.m;
    if (n >= 8) {
        const int last = n - 8;
        std::memcpy(p, eight.m, size);
        std::memcpy(p + std::min(8, last), eight.m, size);
        std::memcpy(p + std::min(16, last), eight.m, size);
        std::memcpy(p + std::min(24, last), eight.m, size);
        for (int i = 32; i < last; i += 8) std::memcpy(p + i, eight.m, size);
        std::memcpy(p + last, eight.m, size);
    } else if (n >= 4) {
        std::memcpy(p, eight.m, 4 * sizeof(Mark));
        std::memcpy(p + n - 4, eight.m, 4 * sizeof(Mark));
    } else if (n >= 2) {
        std::memcpy(p, eight.m, 2 * sizeof(Mark));
        std::memcpy(p + n - 2, eight.m, 2 * sizeof(Mark));
    } else if (n == 1) {
        *p = eight.m[0];
    }
}

// Marks the rows' spans with `mark`, row y's at marks + y * cols.
void mark_rows(Mark *marks, const raster::SpanRow *rows, int count, int cols, Mark mark) {
    EightMarks eight;
    std::fill(eight.m, eight.m + 8, mark);
    for (const raster::SpanRow *end = rows + count; rows != end; ++rows, marks += cols)
        set_marks(marks + rows->x1, rows->x2 - rows->x1 + 1, eight);
}

#if defined(TESSARIN_BATCH_AVX2)
// mark_rows in copies of sixteen marks (32 bytes): rows of sixteen to
// sixty-four marks take the same four whatever their width.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
void mark_rows_avx2(Mark *marks, const raster::SpanRow *rows, int count, int cols, Mark mark) {
    const __m256i sixteen = _mm256_set1_epi16(static_cast<short>(mark));
    const __m128i eight = _mm256_castsi256_si128(sixteen);
    const auto copy = [&](Mark *p) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), sixteen); };
    for (const raster::SpanRow *end = rows + count; rows != end; ++rows, marks += cols) {
        Mark *const p = marks + rows->x1;
        const int n = rows->x2 - rows->x1 + 1;
        if (n >= 16) {
            const int last = n - 16;
            copy(p);
            copy(p + std::min(16, last));
            copy(p + std::min(32, last));
            for (int i = 48; i < last; i += 16) copy(p + i);
            copy(p + last);
        } else if (n >= 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p), eight);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + n - 8), eight);
        } else if (n >= 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p), eight);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(p + n - 4), eight);
        } else {
            for (int i = 0; i < n; ++i) p[i] = mark;
        }
    }
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// mark_rows in copies of thirty-two marks (64 bytes), the last of a row's
// moved back to end at its end, or under a mask where the row is no wider:
// one copy for the rows of a typical cell.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,bmi2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,bmi2")
#endif
void mark_rows_avx512(Mark *marks, const raster::SpanRow *rows, int count, int cols, Mark mark) {
    const __m512i all = _mm512_set1_epi16(static_cast<short>(mark));
    for (const raster::SpanRow *end = rows + count; rows != end; ++rows, marks += cols) {
        Mark *const p = marks + rows->x1;
        const int n = rows->x2 - rows->x1 + 1;
        if (n > 32) {
            _mm512_storeu_si512(p, all);
            for (int i = 32; i < n - 32; i += 32) _mm512_storeu_si512(p + i, all);
            _mm512_storeu_si512(p + n - 32, all);
        } else {
            _mm512_mask_storeu_epi16(p, _bzhi_u32(~0u, static_cast<unsigned>(std::max(n, 0))), all);
        }
    }
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif

// The first pixel across of a line's walk at position p.
inline int across_of(u64 p) { return static_cast<int>((static_cast<i64>(p) >> raster::frac_bits) - 1); }

// The row or column across a line at step k: where its first pixel is.
int across_at(const Line &line, int k) {
    return across_of(static_cast<u64>(line.across_pos) + static_cast<u64>(static_cast<i64>(line.step) * k));
}

// The canvas rows that a line's pixels reach: both kinds worked out and one
// taken, with no branch on a line's axis (which changes at random from
// line to line).
void line_rows(const Line &line, int &lo, int &hi) {
    const int a = across_at(line, 0), b = across_at(line, line.last);
    lo = line.x_major ? std::min(a, b) : line.along0;
    hi = line.x_major ? std::max(a, b) + 2 : line.along0 + line.last;
}

// Lowers the least mark of each stretch of a line to the least over its
// pixels in rows y0..y1 - 1 (a row of three a step for a y-major line; for
// an x-major one, every row its stretch reaches over the stretch's columns);
// `marks` holds those rows (cols a row, row y0 first). Returns the least of
// those stretches' least marks after.
// The steps of a line that a band's measuring reads, as both forms of it
// walk them.
struct BandSteps {
    int k0, k1;    // drawn on the canvas (and, for a y-major line, in the band's rows)
    u64 step, pos; // the position across at k0, and a step's change of it
    // A y-major line whose three pixels a step lie on the canvas at its first
    // and last steps (it moves monotonically across) reads three a row as
    // they are.
    bool whole;
};

// False where the band holds none of the line's steps.
template <bool XMajor> inline bool band_steps(const Line &line, int cols, int rows, int y0, int y1, BandSteps &b) {
    const int along_limit = XMajor ? cols : rows;
    const int across_limit = XMajor ? rows : cols;
    b.k0 = std::max(0, -line.along0), b.k1 = std::min(line.last, along_limit - 1 - line.along0);
    if (!XMajor) b.k0 = std::max(b.k0, y0 - line.along0), b.k1 = std::min(b.k1, y1 - 1 - line.along0);
    if (b.k0 > b.k1) return false;
    b.step = static_cast<u64>(static_cast<i64>(line.step));
    b.pos = static_cast<u64>(line.across_pos) + b.step * static_cast<u64>(b.k0);
    const int first = across_of(b.pos), final = across_of(b.pos + b.step * static_cast<u64>(b.k1 - b.k0));
    b.whole = !XMajor && std::min(first, final) >= 0 && std::max(first, final) + 2 <= across_limit - 1;
    return true;
}

// The band's rows lo..hi on the canvas that an x-major stretch reaches from
// `pos`, steps ka..kb, and where the first of them holds its first step.
inline const Mark *stretch_rows(const Line &line, const Mark *marks, int cols, int rows, int y0, int y1, u64 pos,
                                u64 step, int ka, int kb, int &lo, int &hi) {
    const int a = across_of(pos), b = across_of(pos + step * static_cast<u64>(kb - ka));
    lo = std::max({std::min(a, b), 0, y0}), hi = std::min({std::max(a, b) + 2, rows - 1, y1 - 1});
    return marks + static_cast<std::ptrdiff_t>(lo - y0) * cols + line.along0 + ka;
}

template <bool XMajor, bool Simd>
Mark measure_in_band_axis(const Line &line, const Mark *marks, int cols, int rows, int y0, int y1, Mark *least) {
    const int across_limit = XMajor ? rows : cols;
    BandSteps band;
    if (!band_steps<XMajor>(line, cols, rows, y0, y1, band)) return no_pixel;
    const int k0 = band.k0, k1 = band.k1;
    const u64 step = band.step;
    u64 pos = band.pos;
    const bool whole = band.whole;
    Mark line_least = no_pixel;
    for (int st = k0 / stretch_steps; st * stretch_steps <= k1; ++st) {
        const int ka = std::max(st * stretch_steps, k0), kb = std::min(st * stretch_steps + stretch_steps - 1, k1);
        Least m(Simd);
        if (XMajor) {
            int lo, hi;
            const Mark *at = stretch_rows(line, marks, cols, rows, y0, y1, pos, step, ka, kb, lo, hi);
            for (int y = lo; y <= hi; ++y, at += cols) m.row(at, kb - ka + 1);
            pos += step * static_cast<u64>(kb - ka + 1);
        } else {
            const Mark *row = marks + static_cast<std::ptrdiff_t>(line.along0 + ka - y0) * cols;
            if (whole) {
                for (int k = ka; k <= kb; ++k, row += cols, pos += step) m.three(row + across_of(pos));
            } else {
                for (int k = ka; k <= kb; ++k, row += cols, pos += step) {
                    const int c = across_of(pos), lo = std::max(c, 0), hi = std::min(c + 2, across_limit - 1);
                    if (lo <= hi) m.row(row + lo, hi - lo + 1);
                }
            }
        }
        least[st] = std::min(least[st], m.result());
        line_least = std::min(line_least, least[st]);
    }
    return line_least;
}

#if defined(TESSARIN_BATCH_AVX2)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
// Lanes n.. of eight set, loaded from beyond_lanes + 8 - n.
alignas(16) constexpr Mark beyond_lanes[16] = {0, 0, 0, 0, 0, 0, 0, 0, no_pixel, no_pixel, no_pixel, no_pixel,
                                               no_pixel, no_pixel, no_pixel, no_pixel};

// measure_in_band_axis with the unsigned minimum of SSE4.1: a row's eight
// marks taken in one instruction and a stretch's least in one more (the
// horizontal minimum). The lanes read past a stretch's own pixels are set
// before that, so the least is the plain form's, that of its own pixels.
static_assert(stretch_steps == 8, "an x-major stretch's row is read as eight marks, a whole y-major one in eight steps");
template <bool XMajor>
Mark measure_in_band_avx2(const Line &line, const Mark *marks, int cols, int rows, int y0, int y1, Mark *least) {
    const int across_limit = XMajor ? rows : cols;
    BandSteps band;
    if (!band_steps<XMajor>(line, cols, rows, y0, y1, band)) return no_pixel;
    const int k0 = band.k0, k1 = band.k1;
    const u64 step = band.step;
    u64 pos = band.pos;
    const auto load = [](const Mark *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const bool whole = band.whole;
    Mark line_least = no_pixel;
    for (int st = k0 / stretch_steps; st * stretch_steps <= k1; ++st) {
        const int ka = std::max(st * stretch_steps, k0), kb = std::min(st * stretch_steps + stretch_steps - 1, k1);
        __m128i m = _mm_set1_epi16(-1);
        if (XMajor) {
            int lo, hi;
            const Mark *at = stretch_rows(line, marks, cols, rows, y0, y1, pos, step, ka, kb, lo, hi);
            for (int y = lo; y <= hi; ++y, at += cols) m = _mm_min_epu16(m, load(at));
            m = _mm_or_si128(m, load(beyond_lanes + 8 - (kb - ka + 1)));
            pos += step * static_cast<u64>(kb - ka + 1);
        } else {
            const Mark *row = marks + static_cast<std::ptrdiff_t>(line.along0 + ka - y0) * cols;
            // The pixel before the position's is the first (across_of() without
            // its narrowing and its subtraction, which the address takes).
            const auto at = [&](int j) {
                return load(row + static_cast<std::ptrdiff_t>(j) * cols +
                            (static_cast<i64>(pos + step * static_cast<u64>(j)) >> raster::frac_bits) - 1);
            };
            if (whole && kb - ka == 7) {
                // A whole stretch, its steps written out.
                m = _mm_min_epu16(_mm_min_epu16(_mm_min_epu16(at(0), at(1)), _mm_min_epu16(at(2), at(3))),
                                  _mm_min_epu16(_mm_min_epu16(at(4), at(5)), _mm_min_epu16(at(6), at(7))));
                m = _mm_or_si128(m, load(beyond_lanes + 8 - 3));
                pos += step * 8;
            } else if (whole) {
                for (int k = ka; k <= kb; ++k, row += cols, pos += step)
                    m = _mm_min_epu16(m, load(row + (static_cast<i64>(pos) >> raster::frac_bits) - 1));
                m = _mm_or_si128(m, load(beyond_lanes + 8 - 3));
            } else {
                Mark low = no_pixel;
                for (int k = ka; k <= kb; ++k, row += cols, pos += step) {
                    const int c = across_of(pos), lo = std::max(c, 0), hi = std::min(c + 2, across_limit - 1);
                    for (int x = lo; x <= hi; ++x) low = std::min(low, row[x]);
                }
                m = _mm_cvtsi32_si128(low);
                m = _mm_or_si128(m, load(beyond_lanes + 8 - 1));
            }
        }
        least[st] = std::min(least[st], static_cast<Mark>(_mm_cvtsi128_si32(_mm_minpos_epu16(m))));
        line_least = std::min(line_least, least[st]);
    }
    return line_least;
}

// A band's measured lines (measure_lines's loop), each measured inline.
void measure_band_avx2(Scratch &s, const std::vector<BandLine> &lines, int cols, int rows, int y0, int y1) {
    for (const BandLine &measured : lines) {
        const LineEntry &e = s.lines[static_cast<std::size_t>(measured.line)];
        Mark *least = s.least.data() + e.first_stretch;
        note_measured(s, measured, e.line.x_major ? measure_in_band_avx2<true>(e.line, s.marks.data(), cols, rows, y0, y1, least)
                                                  : measure_in_band_avx2<false>(e.line, s.marks.data(), cols, rows, y0, y1, least));
    }
}
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

Mark measure_in_band(const Line &line, const Mark *marks, int cols, int rows, int y0, int y1, bool simd, Mark *least) {
    if (line.x_major)
        return simd ? measure_in_band_axis<true, true>(line, marks, cols, rows, y0, y1, least)
                    : measure_in_band_axis<true, false>(line, marks, cols, rows, y0, y1, least);
    return simd ? measure_in_band_axis<false, true>(line, marks, cols, rows, y0, y1, least)
                : measure_in_band_axis<false, false>(line, marks, cols, rows, y0, y1, least);
}

bool same_walk(const Line &a, const Line &b) {
    return a.across_pos == b.across_pos && a.along0 == b.along0 && a.last == b.last && a.step == b.step &&
           a.x_major == b.x_major && std::equal(a.ends, a.ends + 9, b.ends);
}

// The line of polygon `other`, already set up, along the same edge from b
// to a as the line of polygon `self` from a to b; null when there is none.
// With SIMD the vertices across from `self` are found eight at a time
// where the polygon has no more (and the across list eight after its
// first): one branch where the edge lies at any place round the cell.
template <bool Simd>
const LineEntry *twin_line(const Scratch &s, const PaintingBatch &batch, int other, int self, cv::Point a, cv::Point b) {
    if (other < 0 || static_cast<std::size_t>(other) >= s.polygons.size()) return nullptr;
    const PolygonEntry &entry = s.polygons[static_cast<std::size_t>(other)];
    if (entry.first_line < 0) return nullptr;
    const PaintingBatch::Polygon &polygon = batch.polygons[static_cast<std::size_t>(other)];
    const cv::Point *points = batch.points.data() + polygon.first;
    const int *across = batch.across.data() + polygon.first;
    const auto twin_at = [&](int w) {
        return points[w] == a && points[w == 0 ? polygon.count - 1 : w - 1] == b;
    };
#if defined(__SSE2__)
    if (Simd && polygon.count <= 8 && static_cast<std::size_t>(polygon.first) + 8 <= batch.across.size()) {
        const __m128i want = _mm_set1_epi32(self);
        const __m128i low = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(across)), want);
        const __m128i high = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(across + 4)), want);
        unsigned hits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(low)) |
                                              _mm_movemask_ps(_mm_castsi128_ps(high)) << 4) &
                        ((1u << polygon.count) - 1);
        for (; hits != 0; hits &= hits - 1) {
            const int w = __builtin_ctz(hits);
            if (twin_at(w)) return &s.lines[static_cast<std::size_t>(entry.first_line + w)];
        }
        return nullptr;
    }
#endif
    for (int w = 0; w < polygon.count; ++w)
        if (across[w] == self && twin_at(w)) return &s.lines[static_cast<std::size_t>(entry.first_line + w)];
    return nullptr;
}

// Which paintings fill the same spans, the last of each, and the rank of
// the drawn spans; false when there are more than the marks can tell.
bool group_paintings(Scratch &s, const PaintingBatch &batch, const raster::Target &t) {
    const std::size_t paintings = batch.paintings.size();
    for (std::size_t n = 0; n < paintings; ++n) {
        const PaintingBatch::Painting &p = batch.paintings[n];
        const PaintingBatch::Polygon &polygon = batch.polygons[static_cast<std::size_t>(p.polygon)];
        // The drawing calls check the shift where they would.
        if (polygon.count > 0 || batch.outlines) CV_Assert(0 <= polygon.shift && polygon.shift <= raster::frac_bits);
        const cv::Point *points = batch.points.data() + polygon.first;
        PolygonEntry &entry = s.polygons[static_cast<std::size_t>(p.polygon)];
        // The fill's scan starts at the first topmost vertex from the
        // painting's first one: the same for all when only one is topmost.
        // Its rows are the same from any vertex: found once a polygon.
        if (entry.top_vertex == unknown_top) {
            const raster::FillRows rows = raster::fill_rows(points, polygon.count, polygon.shift, t.cols, t.rows);
            s.fill_rows[static_cast<std::size_t>(p.polygon)] = rows;
            entry.top_vertex = rows.top_tied ? tied_top : rows.imin;
        }
        const int imin = entry.top_vertex >= 0 ? entry.top_vertex : topmost_from(points, polygon.count, p.rotation);
        int g = entry.first_group;
        while (g >= 0 && s.groups[static_cast<std::size_t>(g)].rows.imin != imin) g = s.groups[static_cast<std::size_t>(g)].next;
        if (g < 0) {
            raster::FillRows rows = s.fill_rows[static_cast<std::size_t>(p.polygon)];
            rows.imin = imin;
            g = static_cast<int>(s.groups.size());
            s.groups.push_back({rows, p.polygon, 0, entry.first_group, -1, 0});
            entry.first_group = g;
        }
        s.groups[static_cast<std::size_t>(g)].last = static_cast<int>(n);
    }
    // The drawn groups in the order of their last paintings: each group's
    // painting marked first, so that the paintings are passed over once more
    // reading one number each.
    s.drawn_at.assign(paintings, -1);
    for (std::size_t g = 0; g < s.groups.size(); ++g)
        if (s.groups[g].rows.drawn) s.drawn_at[static_cast<std::size_t>(s.groups[g].last)] = static_cast<int>(g);
    s.drawn.clear();
    for (std::size_t n = 0; n < paintings; ++n) {
        s.rank_before[n] = static_cast<Mark>(s.drawn.size());
        const int g = s.drawn_at[n];
        if (g < 0) continue;
        if (s.drawn.size() + 1 >= no_pixel) return false;
        s.drawn.push_back(g);
    }
    s.rank_before[paintings] = static_cast<Mark>(s.drawn.size());
    return true;
}

// The spans of each group's last painting on the canvas rows, in painting
// order (the order in which they are drawn), each group also listed in the
// bands its rows reach.
void scan_groups(Scratch &s, const PaintingBatch &batch, const raster::Target &t, Kernels k, int band_rows) {
    const std::size_t bands = static_cast<std::size_t>((t.rows + band_rows - 1) / band_rows);
    s.band_groups.resize(bands);
    for (std::vector<BandMarking> &groups : s.band_groups) groups.clear();
    // Room for every group's rows at once: one call in place of one a group
    // (each writes its rows before the next group's, so what it writes past
    // its own is written again). The spans are only ever grown: every row is
    // written before it is read, so rows kept from the last batch need no
    // clearing.
    std::size_t rows = 0;
    for (const int group : s.drawn) {
        const SpanGroup &g = s.groups[static_cast<std::size_t>(group)];
        rows += static_cast<std::size_t>(g.rows.last_row - std::max(g.rows.first_row, 0) + 1);
    }
    if (s.spans.size() < rows + raster::room_after_spans) resize_kept(s.spans, rows + raster::room_after_spans);
    int next_span = 0;
    resize_kept(s.drawn_rows, s.drawn.size());
    DrawnRows *drawn_rows = s.drawn_rows.data();
    // Each polygon's last drawn group: the first met from the end.
    for (auto i = s.drawn.rbegin(); i != s.drawn.rend(); ++i) {
        int &marking = s.polygons[static_cast<std::size_t>(s.groups[static_cast<std::size_t>(*i)].polygon)].marking_group;
        if (marking < 0) marking = *i;
    }
    for (const int group : s.drawn) {
        SpanGroup &g = s.groups[static_cast<std::size_t>(group)];
        const PaintingBatch::Polygon &polygon = batch.polygons[static_cast<std::size_t>(g.polygon)];
        g.first_row = std::max(g.rows.first_row, 0);
        g.first_span = next_span;
        next_span += g.rows.last_row - g.first_row + 1;
        *drawn_rows++ = {g.first_span, g.first_row, g.rows.last_row - g.first_row + 1};
        raster::row_spans(t.cols, batch.points.data() + polygon.first, polygon.count, polygon.shift, g.rows, k,
                          s.spans.data() + g.first_span);
        // Of a polygon's groups only the last marks its pixels: the others'
        // spans, the same polygon scanned from another vertex, lie under its
        // spans nearly pixel for pixel, and a mark left out only leaves an
        // earlier, lower one, which can at most have a stretch drawn that
        // need not be.
        if (s.polygons[static_cast<std::size_t>(g.polygon)].marking_group != group) continue;
        const Mark mark = static_cast<Mark>(s.rank_before[static_cast<std::size_t>(g.last)] + 1);
        for (int b = g.first_row / band_rows; b <= g.rows.last_row / band_rows; ++b) {
            const int y0 = b * band_rows;
            const int first = std::max(g.first_row, y0), end = std::min(g.rows.last_row, y0 + band_rows - 1);
            s.band_groups[static_cast<std::size_t>(b)].push_back(
                {first - y0, end - first + 1, g.first_span + (first - g.first_row), mark});
        }
    }
}

// Every polygon's lines, set up once for all its paintings, from the top of
// the canvas down so that neighbouring lines lie near each other in memory.
// A line along the same edge as one of the cell across, walked the same
// way, shares that one's stretches. Each line is listed for the measuring
// as it is set up, where whether it is shared is already known: a line
// with stretches of its own in the bands its rows reach (none when it has
// no row on the canvas: nothing to measure); a shared one is not listed.
void set_up_lines(Scratch &s, const PaintingBatch &batch, const raster::Target &t, Kernels k, int band_rows) {
    // The painted polygons by their topmost canvas row, counted into one
    // bucket a row (the order within a row is any).
    const std::size_t buckets = static_cast<std::size_t>(std::max(t.rows, 1));
    s.row_start.assign(buckets + 1, 0);
    for (std::size_t i = 0; i < batch.polygons.size(); ++i) {
        PolygonEntry &entry = s.polygons[i];
        if (entry.first_group < 0) continue; // no painting
        entry.top = std::clamp(s.groups[static_cast<std::size_t>(entry.first_group)].rows.first_row, 0,
                               static_cast<int>(buckets) - 1);
        ++s.row_start[static_cast<std::size_t>(entry.top) + 1];
    }
    for (std::size_t r = 0; r < buckets; ++r) s.row_start[r + 1] += s.row_start[r];
    resize_kept(s.order, static_cast<std::size_t>(s.row_start[buckets]));
    for (std::size_t i = 0; i < batch.polygons.size(); ++i) {
        const PolygonEntry &entry = s.polygons[i];
        if (entry.first_group >= 0) s.order[static_cast<std::size_t>(s.row_start[static_cast<std::size_t>(entry.top)]++)] = static_cast<int>(i);
    }
    const std::size_t bands = s.band_groups.size();
    s.band_lines.resize(bands);
    for (std::vector<BandLine> &lines : s.band_lines) lines.clear();
    // A table in place of two divisions a line.
    s.band_of_row.resize(static_cast<std::size_t>(t.rows));
    for (int y = 0; y < t.rows; ++y) s.band_of_row[static_cast<std::size_t>(y)] = y / band_rows;
    const bool have_across = batch.across.size() == batch.points.size();
    // Every line is set up where it stays (no copy of it made on the way),
    // so the lines are made room for at once.
    std::size_t line_count = 0;
    for (const int i : s.order) line_count += static_cast<std::size_t>(std::max(batch.polygons[static_cast<std::size_t>(i)].count, 0));
    resize_kept(s.lines, line_count);
    int next_line = 0;
    int stretches = 0;
    for (const int i : s.order) {
        PolygonEntry &entry = s.polygons[static_cast<std::size_t>(i)];
        const PaintingBatch::Polygon &polygon = batch.polygons[static_cast<std::size_t>(i)];
        const cv::Point *points = batch.points.data() + polygon.first;
        const int *across = have_across ? batch.across.data() + polygon.first : nullptr;
        const int up = raster::frac_bits - polygon.shift;
        entry.first_line = next_line;
        entry.count = polygon.count;
        const i64 right = (i64{t.cols} << raster::frac_bits) - 1, bottom = (i64{t.rows} << raster::frac_bits) - 1;
        const auto on_canvas = [&](cv::Point p) {
            const i64 x = i64{p.x} << up, y = i64{p.y} << up;
            return x >= 0 && x <= right && y >= 0 && y <= bottom;
        };
        for (int v = 0; v < polygon.count; ++v) {
            const cv::Point a = points[v == 0 ? polygon.count - 1 : v - 1], b = points[v];
            LineEntry &e = s.lines[static_cast<std::size_t>(next_line++)];
            e.first_stretch = -1;
            e.shared = false;
            const LineEntry *twin = !across ? nullptr
                                    : k.simd ? twin_line<true>(s, batch, across[v], i, a, b)
                                             : twin_line<false>(s, batch, across[v], i, a, b);
            if (twin && (twin->first_stretch < 0 || batch.polygons[static_cast<std::size_t>(across[v])].shift != polygon.shift))
                twin = nullptr;
            // Wholly on the canvas the line is set up the same from either
            // end: the twin's walk is this one's.
            // A shared walk is the twin's, and so is whether it stays inside.
            const int line = next_line - 1;
            if (twin && on_canvas(a) && on_canvas(b)) {
                e.line = twin->line;
                e.first_stretch = twin->first_stretch;
                e.shared = true;
                e.inside = twin->inside;
            } else if (raster::line_between(t.cols, t.rows, i64{a.x} << up, i64{a.y} << up, i64{b.x} << up,
                                            i64{b.y} << up, k, e.line)) {
                if (twin && same_walk(twin->line, e.line)) {
                    e.first_stretch = twin->first_stretch;
                    e.shared = true;
                    e.inside = twin->inside;
                } else {
                    e.first_stretch = stretches;
                    stretches += e.line.last / stretch_steps + 1;
                    e.inside = raster::walks_inside(t, e.line, k);
                    int lo, hi;
                    line_rows(e.line, lo, hi);
                    lo = std::max(lo, 0), hi = std::min(hi, t.rows - 1);
                    if (lo <= hi) {
                        const int first_band = s.band_of_row[static_cast<std::size_t>(lo)];
                        const int last_band = s.band_of_row[static_cast<std::size_t>(hi)];
                        for (int b = first_band; b <= last_band; ++b)
                            s.band_lines[static_cast<std::size_t>(b)].push_back({line});
                    }
                }
            } else {
                e.inside = false;
            }
        }
    }
    s.least.assign(static_cast<std::size_t>(stretches) + mask_room, no_pixel);
}

// The least mark of every stretch: the drawn spans mark their rows a band
// at a time, in painting order, and the lines that reach the band measure
// their stretches in it.
void measure_lines(Scratch &s, const raster::Target &t, Kernels k, int band_rows) {
    const std::size_t bands = s.band_groups.size();
    // no_pixel for a line that measures nothing.
    s.run_least.assign(s.least.size(), no_pixel);
    s.marks.resize(static_cast<std::size_t>(band_rows) * static_cast<std::size_t>(t.cols) + 8);
    for (std::size_t b = 0; b < bands; ++b) {
        const int y0 = static_cast<int>(b) * band_rows, y1 = std::min(y0 + band_rows, t.rows);
        std::fill(s.marks.begin(), s.marks.begin() + static_cast<std::ptrdiff_t>(y1 - y0) * t.cols, Mark{0});
#if defined(TESSARIN_BATCH_AVX2)
        const auto mark = k.avx512 ? mark_rows_avx512 : k.avx2 ? mark_rows_avx2 : mark_rows;
#else
        const auto mark = mark_rows;
#endif
        for (const BandMarking &m : s.band_groups[b])
            mark(s.marks.data() + static_cast<std::ptrdiff_t>(m.first) * t.cols, s.spans.data() + m.span, m.count,
                 t.cols, m.mark);
        // A measured line's least is the least of what each band leaves its
        // stretches (each stretch's last band leaves its final mark).
#if defined(TESSARIN_BATCH_AVX2)
        if (k.avx2) {
            measure_band_avx2(s, s.band_lines[b], t.cols, t.rows, y0, y1);
            continue;
        }
#endif
        for (const BandLine &measured : s.band_lines[b]) {
            const LineEntry &e = s.lines[static_cast<std::size_t>(measured.line)];
            note_measured(s, measured, measure_in_band(e.line, s.marks.data(), t.cols, t.rows, y0, y1, k.simd,
                                                       s.least.data() + e.first_stretch));
        }
    }
}

// Bit i set where p[i] < below, for i < n <= 64. With SIMD sixteen marks
// are compared at a time, so p needs fifteen marks of room after p[n - 1].
template <bool Simd> [[gnu::always_inline]] inline u64 below_mask(const Mark *p, int n, Mark below) {
    u64 m = 0;
#if defined(__SSE2__)
    if (Simd) {
        const __m128i limit = _mm_set1_epi16(static_cast<short>(below)), zero = _mm_setzero_si128();
        for (int i = 0; i < n; i += 16) {
            // below - p[i], saturated, is 0 exactly where p[i] >= below.
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 8));
            const __m128i at_least = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_subs_epu16(limit, low), zero),
                                                     _mm_cmpeq_epi16(_mm_subs_epu16(limit, high), zero));
            m |= static_cast<u64>(~_mm_movemask_epi8(at_least) & 0xffff) << i;
        }
        return n == 64 ? m : m & ((u64{1} << n) - 1);
    }
#endif
    for (int i = 0; i < n; ++i) m |= u64{p[i] < below} << i;
    return m;
}

// The runs of a line's stretches whose least mark lies below `below`, each
// unbroken row of them as take(from, to), the steps it holds: found from a
// mask of the stretches below where there are few enough, with no branch a
// stretch.
template <bool Simd, class Take>
[[gnu::always_inline]] inline void each_run(const Mark *least, int last, Mark below, const Take &take) {
    const int stretches = last / stretch_steps + 1;
    const auto run = [&](int st, int end) { take(st * stretch_steps, std::min(end * stretch_steps - 1, last)); };
    if (stretches <= 64) {
        for (u64 bits = below_mask<Simd>(least, stretches, below); bits != 0;) {
            const int st = __builtin_ctzll(bits);
            // The row's end: the first clear bit from st (all 64 set only from 0).
            const u64 clear = ~(bits >> st);
            const int end = clear == 0 ? 64 : st + __builtin_ctzll(clear);
            run(st, end);
            bits = end == 64 ? 0 : bits & (~u64{0} << end);
        }
        return;
    }
    for (int st = 0; st < stretches;) {
        if (least[st] >= below) {
            ++st;
            continue;
        }
        int end = st + 1;
        while (end < stretches && least[end] < below) ++end;
        run(st, end);
        st = end;
    }
}

// Runs added to the end of `runs`, which only ever grows, so that no batch
// writes them twice; the count says how many are this batch's.
class RunList {
public:
    explicit RunList(std::vector<Run> &runs) : runs_(runs) {}
    void add(const Run &r) {
        if (static_cast<std::size_t>(size_) == runs_.size()) runs_.resize(std::max<std::size_t>(2 * runs_.size(), 256));
        runs_[static_cast<std::size_t>(size_++)] = r;
    }
    int size() const { return size_; }

private:
    std::vector<Run> &runs_;
    int size_ = 0;
};

// A polygon's lines from a painting's first vertex round whose least mark
// lies below `below`, as take(vertex): found from a mask of the lines' least
// marks (line_least, with room after them for below_mask) where the polygon
// has few enough.
template <bool Simd, class Take>
[[gnu::always_inline]] inline void each_line_below(const Mark *line_least, int count, int rotation, Mark below,
                                                   const Take &take) {
    if (count <= 64) {
        const u64 bits = below_mask<Simd>(line_least, count, below);
        const u64 from_first = bits & (~u64{0} << rotation), before_first = bits & ((u64{1} << rotation) - 1);
        for (u64 b = from_first; b != 0; b &= b - 1) take(__builtin_ctzll(b));
        for (u64 b = before_first; b != 0; b &= b - 1) take(__builtin_ctzll(b));
        return;
    }
    for (int v = 0, i = rotation; v < count; ++v, i = i + 1 == count ? 0 : i + 1)
        if (line_least[i] < below) take(i);
}

// The marks below which painting n's lines still show: its fill's where no
// span of a later painting, nor its own, covers; its outline's where none of
// a later painting does.
struct LineBounds {
    Mark fill, outline;
};
inline LineBounds line_bounds(const Scratch &s, std::size_t n) {
    return {static_cast<Mark>(s.rank_before[n] + 1), static_cast<Mark>(s.rank_before[n + 1] + 1)};
}

// What each painting draws, worked out from the plan so that the drawing
// passes over the paintings that draw nothing and reads only the lines it
// walks. Listed polygon by polygon, from the top of the canvas down as the
// lines and their stretches lie in memory, each polygon's paintings in
// turn; then gathered in painting order.
template <bool Simd> void list_work(Scratch &s, const PaintingBatch &batch) {
    const std::size_t paintings = batch.paintings.size();
    // Each polygon's paintings, linked from its last.
    s.last_painting.assign(batch.polygons.size(), -1);
    resize_kept(s.paintings_of, paintings);
    for (std::size_t n = 0; n < paintings; ++n) {
        const PaintingBatch::Painting &p = batch.paintings[n];
        int &last = s.last_painting[static_cast<std::size_t>(p.polygon)];
        s.paintings_of[n] = {last, p.rotation};
        last = static_cast<int>(n);
    }
    resize_kept(s.work_of, paintings);
    const Mark *least = s.least.data();
    RunList runs(s.runs);
    for (const int i : s.order) {
        const PolygonEntry &entry = s.polygons[static_cast<std::size_t>(i)];
        const Mark polygon_least = s.polygon_least[static_cast<std::size_t>(i)];
        const int count = batch.polygons[static_cast<std::size_t>(i)].count;
        const LineEntry *lines = s.lines.data() + entry.first_line;
        const auto each_line = [&](int rotation, Mark below) {
            each_line_below<Simd>(s.line_least.data() + entry.first_line, count, rotation, below, [&](int v) {
                const int line = entry.first_line + v;
                each_run<Simd>(least + lines[v].first_stretch, lines[v].line.last, below,
                               [&](int from, int to) { runs.add({line, from, to}); });
            });
        };
        for (int painting = s.last_painting[static_cast<std::size_t>(i)]; painting >= 0;) {
            const std::size_t n = static_cast<std::size_t>(painting);
            const PaintingOf of = s.paintings_of[n];
            painting = of.before;
            const LineBounds bounds = line_bounds(s, n);
            PaintingWork w{static_cast<int>(n), s.drawn_at[n], runs.size(), 0, 0};
            if (polygon_least < bounds.fill) each_line(of.rotation, bounds.fill);
            w.fill_end = runs.size();
            if (batch.outlines && polygon_least < bounds.outline) each_line(of.rotation, bounds.outline);
            w.end = runs.size();
            s.work_of[n] = w;
        }
    }
    s.work.clear();
    for (const PaintingWork &w : s.work_of)
        if (w.group >= 0 || w.end > w.first_run) s.work.push_back(w);
}

// Walks steps from..to of a line.
void walk(const raster::Target &t, const LineEntry &e, int from, int to, const raster::Ink &ink, Kernels k) {
    if (e.inside)
        raster::walk_inside(t, e.line, from, to, ink);
    else
        raster::walk_line(t, e.line, from, to, ink, k);
}

// Walks the stretches of a line whose least mark lies below `below`.
template <bool Simd>
void draw_line(const raster::Target &t, const LineEntry &e, const Mark *least, Mark below, const raster::Ink &ink,
               Kernels k) {
    each_run<Simd>(least, e.line.last, below, [&](int from, int to) { walk(t, e, from, to, ink, k); });
}

// Walks runs first .. end - 1.
void draw_runs(const raster::Target &t, const Scratch &s, int first, int end, const raster::Ink &ink, Kernels k) {
    for (int r = first; r < end; ++r) {
        const Run run = s.runs[static_cast<std::size_t>(r)];
        walk(t, s.lines[static_cast<std::size_t>(run.line)], run.from, run.to, ink, k);
    }
}

// The bounds are copied first: the spans' bytes could alias anything read
// through a reference, which would be loaded again after every row.
void draw_spans(const raster::Target &t, const Scratch &s, const DrawnRows g, raster::u64 colour) {
    const raster::SpanRow *rows = s.spans.data() + g.first_span;
    const raster::SpanRow *const end = rows + g.count;
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(t.step);
    std::uint8_t *row = t.data + static_cast<std::ptrdiff_t>(g.first_row) * step;
    const raster::SpanPattern pattern = raster::pattern_of(colour);
    for (; rows != end; ++rows, row += step) {
        const raster::SpanRow r = *rows;
        if (r.x1 <= r.x2) raster::write_span(row, r.x1, r.x2, pattern);
    }
}

// The inks of a batch's paintings: each polygon's fill ink, and the
// outline's, kept from the last painting that had the same colour (a
// polygon's paintings mostly share theirs).
class Inks {
public:
    Inks(Scratch &s, std::size_t polygons) : s_(s) {
        s.ink_colours.assign(polygons, cv::Scalar::all(none));
        resize_kept(s.inks, polygons);
    }
    const raster::Ink &fill(const PaintingBatch::Painting &p) {
        const std::size_t polygon = static_cast<std::size_t>(p.polygon);
        return ink_for(s_.ink_colours[polygon], s_.inks[polygon], p.fill);
    }
    const raster::Ink &outline(const PaintingBatch::Painting &p) {
        return ink_for(outline_colour_, outline_ink_, p.outline);
    }

private:
    // No colour equals NaN, so every first use makes its ink.
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();
    static const raster::Ink &ink_for(cv::Scalar &known, raster::Ink &ink, const cv::Scalar &colour) {
        if (!(known == colour)) {
            known = colour;
            ink = raster::ink_of(raster::packed_colour(colour));
        }
        return ink;
    }
    Scratch &s_;
    cv::Scalar outline_colour_ = cv::Scalar::all(none);
    raster::Ink outline_ink_{};
};

// What is left, in painting order.
template <bool Simd> void draw_left_over(Scratch &s, const PaintingBatch &batch, const raster::Target &t, Kernels k) {
    const std::size_t paintings = batch.paintings.size();
    // The paintings that draw anything, picked first with no branch a
    // painting: whether one draws changes at random from one to the next, and
    // each such branch missed held up the loads of the paintings after it. A
    // painting draws its group's spans or a line where its polygon's least
    // lies below the bound of its outline, or else of its fill (the higher
    // of the two).
    resize_kept(s.drawing, paintings);
    std::size_t drawing = 0;
    const Mark *polygon_least = s.polygon_least.data();
    const Mark *rank_after = s.rank_before.data() + (batch.outlines ? 1 : 0);
    for (std::size_t n = 0; n < paintings; ++n) {
        const Mark least = polygon_least[static_cast<std::size_t>(batch.paintings[n].polygon)];
        s.drawing[drawing] = static_cast<int>(n);
        drawing += static_cast<std::size_t>((s.rank_before[n + 1] != s.rank_before[n]) | (least <= rank_after[n]));
    }
    const auto polygon_of = [&](std::size_t d) {
        return static_cast<std::size_t>(batch.paintings[static_cast<std::size_t>(s.drawing[d])].polygon);
    };
    Inks inks(s, batch.polygons.size());
    for (std::size_t d = 0; d < drawing; ++d) {
        const std::size_t n = static_cast<std::size_t>(s.drawing[d]);
        const PaintingBatch::Painting &p = batch.paintings[n];
        const PolygonEntry &entry = s.polygons[static_cast<std::size_t>(p.polygon)];
        // The drawing paintings' polygons lie anywhere on the canvas, and the
        // canvas's writes push their lines out of the cache: asked for ahead,
        // the lines (and their least marks) of the one after next, and the
        // polygon entry of the one two after that, which that needs.
        if (d + 2 < drawing) {
            const PolygonEntry &ahead = s.polygons[polygon_of(d + 2)];
            const char *from = reinterpret_cast<const char *>(s.lines.data() + ahead.first_line);
            const char *const to = reinterpret_cast<const char *>(s.lines.data() + ahead.first_line + ahead.count);
            if (from < to) __builtin_prefetch(to - 1);
            for (; from < to; from += 64) __builtin_prefetch(from);
            __builtin_prefetch(s.line_least.data() + ahead.first_line);
        }
        if (d + 4 < drawing) __builtin_prefetch(s.polygons.data() + polygon_of(d + 4));
        const LineBounds bounds = line_bounds(s, n);
        // Whether it draws its group's spans (as the group's last painting),
        // and their rows, are read by its rank, in order, not from the group.
        const bool spans = bounds.outline != bounds.fill;
        const Mark least = polygon_least[static_cast<std::size_t>(p.polygon)];
        const bool fill_lines = least < bounds.fill, outline_lines = batch.outlines && least < bounds.outline;
        const int count = entry.count;
        const LineEntry *lines = s.lines.data() + entry.first_line;
        const auto each_line = [&](const raster::Ink &ink, Mark below) {
            each_line_below<Simd>(s.line_least.data() + entry.first_line, count, p.rotation, below, [&](int i) {
                draw_line<Simd>(t, lines[i], s.least.data() + lines[i].first_stretch, below, ink, k);
            });
        };
        const raster::Ink &fill = inks.fill(p);
        if (fill_lines) each_line(fill, bounds.fill);
        if (spans) draw_spans(t, s, s.drawn_rows[s.rank_before[n]], fill.packed);
        if (outline_lines) each_line(inks.outline(p), bounds.outline);
    }
}

// What is left, in painting order, from the list of each painting's work.
void draw_listed(Scratch &s, const PaintingBatch &batch, const raster::Target &t, Kernels k) {
    Inks inks(s, batch.polygons.size());
    const std::size_t works = s.work.size();
    for (std::size_t i = 0; i < works; ++i) {
        const PaintingWork &w = s.work[i];
        // What the paintings ahead read, asked for early: the runs of the
        // one after next, the lines and the spans' group of the next.
        if (i + 2 < works) __builtin_prefetch(s.runs.data() + s.work[i + 2].first_run);
        if (i + 1 < works) {
            const PaintingWork &next = s.work[i + 1];
            for (int r = next.first_run; r < next.end; ++r) {
                const LineEntry *entry = s.lines.data() + s.runs[static_cast<std::size_t>(r)].line;
                const char *line = reinterpret_cast<const char *>(entry);
                __builtin_prefetch(line);
                __builtin_prefetch(line + sizeof(LineEntry) - 1);
            }
            if (next.group >= 0) __builtin_prefetch(s.drawn_rows.data() + s.rank_before[static_cast<std::size_t>(next.painting)]);
        }
        const PaintingBatch::Painting &p = batch.paintings[static_cast<std::size_t>(w.painting)];
        if (w.group >= 0 || w.fill_end > w.first_run) {
            const raster::Ink &fill = inks.fill(p);
            draw_runs(t, s, w.first_run, w.fill_end, fill, k);
            if (w.group >= 0) draw_spans(t, s, s.drawn_rows[s.rank_before[static_cast<std::size_t>(w.painting)]], fill.packed);
        }
        if (w.end > w.fill_end) draw_runs(t, s, w.fill_end, w.end, inks.outline(p), k);
    }
}

bool same_plan_inputs(const PlanInputs &p, const PaintingBatch &batch, const raster::Target &t, Kernels k) {
    if (!p.valid || p.cols != t.cols || p.rows != t.rows || p.k.simd != k.simd || p.k.narrow != k.narrow ||
        p.k.avx2 != k.avx2 || p.k.avx512 != k.avx512 || p.outlines != batch.outlines || p.points != batch.points || p.across != batch.across ||
        p.polygons.size() != batch.polygons.size() || p.painted.size() != 2 * batch.paintings.size())
        return false;
    for (std::size_t i = 0; i < p.polygons.size(); ++i) {
        const PaintingBatch::Polygon &a = p.polygons[i], &b = batch.polygons[i];
        if (a.first != b.first || a.count != b.count || a.shift != b.shift) return false;
    }
    for (std::size_t n = 0; n < batch.paintings.size(); ++n)
        if (p.painted[2 * n] != batch.paintings[n].polygon || p.painted[2 * n + 1] != batch.paintings[n].rotation)
            return false;
    return true;
}

void remember_plan_inputs(PlanInputs &p, const PaintingBatch &batch, const raster::Target &t, Kernels k) {
    p.cols = t.cols;
    p.rows = t.rows;
    p.k = k;
    p.outlines = batch.outlines;
    p.points = batch.points;
    p.across = batch.across;
    p.polygons = batch.polygons;
    resize_kept(p.painted, 2 * batch.paintings.size());
    for (std::size_t n = 0; n < batch.paintings.size(); ++n) {
        p.painted[2 * n] = batch.paintings[n].polygon;
        p.painted[2 * n + 1] = batch.paintings[n].rotation;
    }
    p.valid = true;
}

// Plans the batch afresh; false when it is to be drawn in order instead.
bool plan(Scratch &s, const PaintingBatch &batch, const raster::Target &t, Kernels k) {
    s.polygons.assign(batch.polygons.size(), PolygonEntry{});
    s.least.clear();
    s.groups.clear();
    resize_kept(s.fill_rows, batch.polygons.size());
    resize_kept(s.rank_before, batch.paintings.size() + 1);
    if (!group_paintings(s, batch, t)) return false;
    const int band_rows = std::clamp(band_bytes / static_cast<int>(sizeof(Mark)) / std::max(t.cols, 1), 1, 1024);
    scan_groups(s, batch, t, k, band_rows);
    set_up_lines(s, batch, t, k, band_rows);
    measure_lines(s, t, k, band_rows);
    // The lines' least marks side by side, for the drawing's tests of each
    // painting's lines at once; no_pixel where a line misses the canvas. A
    // shared line's is that of the line whose stretches it shares, kept by
    // their first. Each polygon's least is the least of its lines', found
    // here, a polygon's lines in a row, in place of lowered by every
    // measuring (its entry read at random).
    resize_kept(s.line_least, s.lines.size() + mask_room);
    s.polygon_least.assign(s.polygons.size(), no_pixel);
    for (const int i : s.order) {
        const PolygonEntry &entry = s.polygons[static_cast<std::size_t>(i)];
        Mark polygon_least = no_pixel;
        for (int l = entry.first_line; l < entry.first_line + entry.count; ++l) {
            const LineEntry &e = s.lines[static_cast<std::size_t>(l)];
            const Mark least = e.first_stretch >= 0 ? s.run_least[static_cast<std::size_t>(e.first_stretch)] : no_pixel;
            s.line_least[static_cast<std::size_t>(l)] = least;
            polygon_least = std::min(polygon_least, least);
        }
        s.polygon_least[static_cast<std::size_t>(i)] = polygon_least;
    }
    std::fill(s.line_least.end() - mask_room, s.line_least.end(), no_pixel);
    s.listed = false;
    return true;
}

} // namespace

void release_drawing_memory() { scratch = Scratch{}; }

void draw_paintings(cv::Mat &canvas, const PaintingBatch &batch) {
    if (!raster::own_format(canvas) || !drawing_kernels.skip_overwritten) {
        draw_paintings_in_order(canvas, batch);
        return;
    }
    const raster::Target t = raster::target_of(canvas);
    const Kernels k = raster::kernels_in_use();
    Scratch &s = scratch;
    if (!(drawing_kernels.reuse_plan && same_plan_inputs(s.plan, batch, t, k))) {
        // Invalid until the plan is whole, should making it throw.
        s.plan.valid = false;
        if (!plan(s, batch, t, k)) {
            draw_paintings_in_order(canvas, batch);
            return;
        }
        if (drawing_kernels.reuse_plan) remember_plan_inputs(s.plan, batch, t, k);
        k.simd ? draw_left_over<true>(s, batch, t, k) : draw_left_over<false>(s, batch, t, k);
        return;
    }
    // A plan drawn again (a pattern held still) is drawn from the list of
    // each painting's work: made once, it costs about what it saves in one
    // drawing, and saves that in every drawing after.
    if (!s.listed) {
        k.simd ? list_work<true>(s, batch) : list_work<false>(s, batch);
        s.listed = true;
    }
    draw_listed(s, batch, t, k);
}

} // namespace tessarin
