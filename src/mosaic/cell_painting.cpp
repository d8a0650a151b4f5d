#include "cell_painting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "mosaic_settings.h"
#include "nearest_even.h"
#include "polygon_drawing.h"
#include "subdivision.h"

namespace tessarin {

namespace {

// The vertex buffers by default: one block kept in front of the heap and
// lent to every painting whose ring fits it, since a painting gives its
// buffer back before the next takes one. A heap call for each of the six
// paintings of every cell costs a tenth of the painting under the 32-bit
// Windows runtime. A longer ring grows the block; should the block be out,
// a buffer comes from the heap.
struct BlockCache {
    void *block = nullptr;
    std::size_t size = 0;
    bool lent = false;
    ~BlockCache() { std::free(block); }
};
BlockCache cache;

void *cached_allocate(std::size_t bytes) {
    if (cache.lent) return std::malloc(bytes);
    if (cache.block == nullptr || cache.size < bytes) {
        void *grown = std::malloc(bytes);
        if (grown == nullptr) return nullptr;
        std::free(cache.block);
        cache.block = grown;
        cache.size = bytes;
    }
    cache.lent = true;
    return cache.block;
}

void cached_release(void *buffer) {
    if (buffer != nullptr && buffer == cache.block)
        cache.lent = false;
    else
        std::free(buffer);
}

} // namespace

void *(*allocate_vertex_buffer)(std::size_t bytes) = cached_allocate;
void (*release_vertex_buffer)(void *buffer) = cached_release;

namespace {

// Nearest integer with ties to even (the processor's default rounding),
// clamped to [0, hi]; safe for any float, NaN included.
int nearest_clamped(float v, int hi) {
    const double d = v;
    if (!(d >= 0.0)) return 0;
    if (d >= hi) return hi;
    return static_cast<int>(nearest_even(d));
}

// Rounds a vertex to whole pixels; false when it lies beyond the margin in
// which the drawing calls are used unclipped (the rounded value is then unused).
bool round_vertex(cv::Point2f v, int w, int h, cv::Point &out) {
    const double x = v.x, y = v.y;
    constexpr double far = 1e9; // well inside int, well beyond any margin
    if (!(std::fabs(x) < far && std::fabs(y) < far)) {
        out = cv::Point(0, 0);
        return false;
    }
    out = cv::Point(static_cast<int>(nearest_even(x)), static_cast<int>(nearest_even(y)));
    return out.x >= -unclipped_margin && out.x <= w + unclipped_margin && out.y >= -unclipped_margin &&
           out.y <= h + unclipped_margin;
}

// One Sutherland-Hodgman pass: keeps the side where sign * (coord - bound) <= 0.
// A cut point is interpolated from the end nearer the bound, which keeps it
// accurate when the other end lies very far away.
void clip_against(std::vector<cv::Point2d> &polygon, bool along_x, double bound, double sign) {
    std::vector<cv::Point2d> kept;
    kept.reserve(polygon.size() + 2);
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const cv::Point2d a = polygon[i], b = polygon[(i + 1) % n];
        const double da = sign * ((along_x ? a.x : a.y) - bound);
        const double db = sign * ((along_x ? b.x : b.y) - bound);
        if (da <= 0) kept.push_back(a);
        if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
            const bool from_a = std::fabs(da) <= std::fabs(db);
            const cv::Point2d close_end = from_a ? a : b, other_end = from_a ? b : a;
            const double t = from_a ? da / (da - db) : db / (db - da);
            cv::Point2d p(close_end.x + (other_end.x - close_end.x) * t, close_end.y + (other_end.y - close_end.y) * t);
            if (along_x) p.x = bound; else p.y = bound;
            kept.push_back(p);
        }
    }
    polygon.swap(kept);
}

// The fill steps its edges from whole rows: a cut point's fractional y would
// be taken as the nearest row and tilt the edge. Cuts at the top and bottom
// bounds have whole y; left and right are therefore cut only this far out,
// where such a tilt stays invisible in the canvas and x still fits the
// fixed-point coordinates with at least 8 fractional bits.
constexpr double side_limit = 4194304.0;

// The most fractional bits (up to the drawing's 16) with which every
// coordinate of the cut polygon still fits an int; -1 when none does.
int fraction_bits(const std::vector<cv::Point2d> &polygon) {
    double largest = 0;
    for (const cv::Point2d &p : polygon) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    if (!(largest < 2147483520.0)) return -1; // NaN included
    int bits = 16;
    while (bits > 0 && (largest + 1.0) * static_cast<double>(1 << bits) > 2147483520.0) --bits;
    return bits;
}

} // namespace

cv::Scalar outline_colour(const cv::Scalar &fill) {
    return outline_in_fill ? fill : cv::Scalar(line_level, line_level, line_level, 0);
}

cv::Point sample_position(float cx, float cy, int max_column, int max_row) {
    return cv::Point(nearest_clamped(cx, max_column), nearest_clamped(cy, max_row));
}

namespace {

// Fill, then outline when borders are on; coordinates carry `shift`
// fractional bits.
void draw_polygon(cv::Mat &canvas, const cv::Point *vertices, int count, const cv::Scalar &fill, int shift) {
    fill_convex_aa(canvas, vertices, count, fill, shift);
    if (draw_borders) outline_closed_aa(canvas, vertices, count, outline_colour(fill), shift);
}

// The cell as the unclipped drawing would list it: every vertex rounded to
// whole pixels (exact in double for any float), then cut at the margin, in
// as many fractional bits as fit; false when nothing is left to draw.
bool clip_cell(const cv::Point2d *vertices, int count, int cols, int rows, int margin, std::vector<cv::Point> &fixed,
               int &bits) {
    if (count <= 0 || margin < 0) return false;
    std::vector<cv::Point2d> polygon;
    polygon.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        polygon.emplace_back(nearest_even(vertices[i].x), nearest_even(vertices[i].y));
    // Work in the fill grows with the rows spanned; columns far out cost
    // nothing but must stay in range.
    const double top = -static_cast<double>(margin);
    const double bottom = static_cast<double>(rows) + margin;
    const double left = -side_limit, right = static_cast<double>(cols) + side_limit;
    clip_against(polygon, true, left, -1.0);
    clip_against(polygon, true, right, 1.0);
    clip_against(polygon, false, top, -1.0);
    clip_against(polygon, false, bottom, 1.0);
    if (polygon.empty()) return false;
    // Cut points keep their position on the rounded cell's edges as closely
    // as the fixed-point coordinates allow. Whatever does not fit (a NaN
    // carried through, a margin near the int limit) never reaches the
    // conversion to int.
    bits = fraction_bits(polygon);
    if (bits < 0) return false;
    const double scale = static_cast<double>(1 << bits);
    fixed.clear();
    fixed.reserve(polygon.size());
    for (const cv::Point2d &p : polygon)
        fixed.emplace_back(static_cast<int>(nearest_even(p.x * scale)), static_cast<int>(nearest_even(p.y * scale)));
    return true;
}

} // namespace

void draw_cell(cv::Mat &canvas, const cv::Point *vertices, int count, const cv::Scalar &fill) {
    draw_polygon(canvas, vertices, count, fill, 0);
}

void draw_clipped_cell(cv::Mat &canvas, const cv::Point2d *vertices, int count, const cv::Scalar &fill,
                       int margin) {
    std::vector<cv::Point> fixed;
    int bits = 0;
    if (clip_cell(vertices, count, canvas.cols, canvas.rows, margin, fixed, bits))
        draw_polygon(canvas, fixed.data(), static_cast<int>(fixed.size()), fill, bits);
}

namespace {

// The origins of the ring being painted, kept from painting to painting so
// that each ring is walked once; it grows to the longest ring met and stays.
std::vector<cv::Point2f> ring_origins;

// Takes the vertex buffer of one painting at the cell's size, as every
// painting does, drawn or not; gives it back however the painting ends (a
// drawing call can throw when memory runs out). Null when refused: only
// this painting is lost.
struct VertexBuffer {
    cv::Point *points;
    explicit VertexBuffer(int count)
        : points(static_cast<cv::Point *>(allocate_vertex_buffer(sizeof(cv::Point) * static_cast<std::size_t>(count)))) {}
    ~VertexBuffer() {
        if (points != nullptr) release_vertex_buffer(points);
    }
    VertexBuffer(const VertexBuffer &) = delete;
    VertexBuffer &operator=(const VertexBuffer &) = delete;
};

// The source pixel at the average of a cell's vertices, and its colour.
cv::Point sampled_pixel(const cv::Mat &source, float sum_x, float sum_y, int count) {
    const float n = static_cast<float>(count);
    return sample_position(sum_x / n, sum_y / n, source.cols - 1, source.rows - 1);
}

cv::Scalar colour_at(const cv::Mat &source, cv::Point at) {
    const std::uint8_t *pixel = source.ptr<std::uint8_t>(at.y) + 3 * at.x;
    return cv::Scalar(pixel[0], pixel[1], pixel[2], 0);
}

} // namespace

void paint_facet(int edge, const cv::Mat &source, cv::Mat &canvas) {
    const SubdivisionAccess &sub = *subdivision;
    const SubdivisionAccess::QuadEdge *const records = sub.qedges.data();
    const SubdivisionAccess::Vertex *const points = sub.vtx.data();

    // One walk around the facet: its vertex count, and its origins and their
    // sums up to the first missing one.
    ring_origins.clear();
    int count = 0;
    bool complete = true;
    float sum_x = 0.0f, sum_y = 0.0f;
    int t = edge;
    do {
        if (complete) {
            const int id = origin_index(records, t);
            if (id <= 0) {
                complete = false; // an unbounded cell: nothing of it is drawn
            } else {
                const cv::Point2f v = points[id].pt;
                sum_x += v.x;
                sum_y += v.y;
                ring_origins.push_back(v);
            }
        }
        ++count;
        t = next_around_left(records, t);
    } while (t != edge);

    const VertexBuffer buffer(count);
    cv::Point *const vertices = buffer.points;
    if (vertices == nullptr || !complete) return;

    bool near_canvas = true;
    for (int i = 0; i < count; ++i)
        near_canvas &= round_vertex(ring_origins[static_cast<std::size_t>(i)], canvas.cols, canvas.rows, vertices[i]);

    const cv::Scalar fill = colour_at(source, sampled_pixel(source, sum_x, sum_y, count));
    if (near_canvas) {
        draw_cell(canvas, vertices, count, fill);
    } else {
        // Far-out vertices: the drawing calls would overflow or scan the
        // whole distance, so the cell is clipped near the canvas first.
        std::vector<cv::Point2d> exact;
        exact.reserve(static_cast<std::size_t>(count));
        for (const cv::Point2f &v : ring_origins) exact.emplace_back(v.x, v.y);
        draw_clipped_cell(canvas, exact.data(), count, fill, unclipped_margin);
    }
}

namespace {

// The paintings of one frame gathered for draw_paintings. Every painting of
// a cell walks the same ring of dual edges from another of its edges (the
// walk is a function of the edge it starts from), so each ring is walked
// once, at the first painting that meets it; a later painting that starts
// on one of its edges takes its vertices from there on.
struct Ring {
    int first, count; // into ring_edges and ring_points
    bool complete, near;
    int polygon; // in the batch, for a complete ring near the canvas
};

struct Gathering {
    PaintingBatch batch;
    std::vector<Ring> rings;
    std::vector<int> ring_edges;
    std::vector<cv::Point2f> ring_points;
    std::vector<int> ring_of_site; // by point index: the last ring walked for that site's cell, or -1
    std::vector<cv::Point> clipped;
    std::vector<cv::Point2d> exact;
    std::vector<cv::Point> sampled; // by painting: the source pixel of its colour
};

Gathering gathering;

// The entry of ring_of_site for a point index, or null for one out of range.
int *ring_slot(Gathering &g, int site) {
    return site >= 0 && static_cast<std::size_t>(site) < g.ring_of_site.size()
               ? &g.ring_of_site[static_cast<std::size_t>(site)]
               : nullptr;
}

// The ring that starts at `edge`, walked anew.
Ring walk_ring(Gathering &g, const SubdivisionAccess &sub, int edge, const cv::Mat &canvas) {
    const SubdivisionAccess::QuadEdge *const records = sub.qedges.data();
    Ring ring{static_cast<int>(g.ring_edges.size()), 0, true, true, -1};
    int t = edge;
    do {
        const int id = origin_index(records, t);
        ring.complete &= id > 0;
        g.ring_edges.push_back(t);
        g.ring_points.push_back(id > 0 ? sub.vtx[static_cast<std::size_t>(id)].pt : cv::Point2f());
        ++ring.count;
        t = next_around_left(records, t);
    } while (t != edge);
    if (!ring.complete) return ring;
    // The vertices in whole pixels, as the drawing calls get them.
    const std::size_t first_point = g.batch.points.size();
    for (int i = 0; i < ring.count; ++i) {
        cv::Point p;
        ring.near &= round_vertex(g.ring_points[static_cast<std::size_t>(ring.first + i)], canvas.cols, canvas.rows, p);
        g.batch.points.push_back(p);
    }
    if (ring.near) {
        ring.polygon = static_cast<int>(g.batch.polygons.size());
        g.batch.polygons.push_back({static_cast<int>(first_point), ring.count, 0});
        g.batch.across.resize(g.batch.points.size(), -1); // set once every ring is known
    } else {
        g.batch.points.resize(first_point);
    }
    return ring;
}

// Each near polygon's neighbour across each of its edges: the edge ending at
// vertex i is the dual edge before it in the ring, and across it lies the
// cell of the other end of its Delaunay edge.
void find_neighbours(Gathering &g, const SubdivisionAccess &sub) {
    for (const Ring &ring : g.rings) {
        if (ring.polygon < 0) continue;
        int *across = g.batch.across.data() + g.batch.polygons[static_cast<std::size_t>(ring.polygon)].first;
        for (int i = 0; i < ring.count; ++i) {
            const int dual = g.ring_edges[static_cast<std::size_t>(ring.first + (i == 0 ? ring.count - 1 : i - 1))];
            const int other = sub.qedges[static_cast<std::size_t>(dual >> 2)].pt[(dual & 3) == 1 ? 2 : 0];
            const int *const slot = ring_slot(g, other);
            const int r = slot ? *slot : -1;
            across[i] = r >= 0 ? g.rings[static_cast<std::size_t>(r)].polygon : -1;
        }
    }
}

// One facet painting into the batch, as paint_facet would draw it.
void gather_facet(Gathering &g, const SubdivisionAccess &sub, int edge, int site, const cv::Mat &source,
                  const cv::Mat &canvas) {
    int *const slot = ring_slot(g, site);
    int ring_index = slot ? *slot : -1;
    int rotation = -1;
    if (ring_index >= 0) {
        const Ring &r = g.rings[static_cast<std::size_t>(ring_index)];
        const int *edges = g.ring_edges.data() + r.first;
        rotation = static_cast<int>(std::find(edges, edges + r.count, edge) - edges);
        if (rotation == r.count) rotation = -1;
    }
    if (rotation < 0) {
        ring_index = static_cast<int>(g.rings.size());
        g.rings.push_back(walk_ring(g, sub, edge, canvas));
        if (slot) *slot = ring_index;
        rotation = 0;
    }
    const Ring ring = g.rings[static_cast<std::size_t>(ring_index)];

    const VertexBuffer buffer(ring.count);
    if (buffer.points == nullptr || !ring.complete) return;
    // The sums in this painting's order, so that they round as its own walk's.
    const cv::Point2f *points = g.ring_points.data() + ring.first;
    float sum_x = 0.0f, sum_y = 0.0f;
    for (int i = rotation; i < ring.count; ++i) sum_x += points[i].x, sum_y += points[i].y;
    for (int i = 0; i < rotation; ++i) sum_x += points[i].x, sum_y += points[i].y;
    const cv::Point sampled = sampled_pixel(source, sum_x, sum_y, ring.count);
    int polygon = ring.polygon;
    if (!ring.near) {
        // Far-out vertices: cut near the canvas from this painting's first vertex, as paint_facet cuts them.
        g.exact.clear();
        for (int i = 0; i < ring.count; ++i) {
            const cv::Point2f v = points[(rotation + i) % ring.count];
            g.exact.emplace_back(v.x, v.y);
        }
        int bits = 0;
        if (!clip_cell(g.exact.data(), ring.count, canvas.cols, canvas.rows, unclipped_margin, g.clipped, bits)) return;
        polygon = static_cast<int>(g.batch.polygons.size());
        g.batch.polygons.push_back(
            {static_cast<int>(g.batch.points.size()), static_cast<int>(g.clipped.size()), bits});
        g.batch.points.insert(g.batch.points.end(), g.clipped.begin(), g.clipped.end());
        g.batch.across.resize(g.batch.points.size(), -1);
        rotation = 0;
    }
    // The colour is read once all are known: the reads then overlap.
    g.batch.paintings.push_back({polygon, rotation, cv::Scalar(), cv::Scalar()});
    g.sampled.push_back(sampled);
}

} // namespace

const PaintingBatch &gather_paintings(const cv::Mat &source, const cv::Mat &canvas) {
    Gathering &g = gathering;
    g.batch.clear();
    g.batch.outlines = draw_borders;
    g.rings.clear();
    g.ring_edges.clear();
    g.ring_points.clear();
    g.sampled.clear();
    if (!subdivision) return g.batch;
    const SubdivisionAccess &sub = *subdivision;
    g.ring_of_site.assign(sub.vtx.size(), -1);
    for (std::size_t i = 0; i < sub.qedges.size(); ++i) { // live and free records alike
        const SubdivisionAccess::QuadEdge &record = sub.qedges[i];
        if (record_is_free(record)) continue;
        const int e = static_cast<int>(i * 4);
        // The facet of the edge turned by 1 is its origin's cell, by 3 its destination's.
        gather_facet(g, sub, rotated_edge(e, 1), record.pt[0], source, canvas);
        gather_facet(g, sub, rotated_edge(e, 3), record.pt[2], source, canvas);
    }
    for (std::size_t n = 0; n < g.batch.paintings.size(); ++n) {
        PaintingBatch::Painting &p = g.batch.paintings[n];
        p.fill = colour_at(source, g.sampled[n]);
        p.outline = outline_colour(p.fill);
    }
    find_neighbours(g, sub);
    return g.batch;
}

void release_painting_memory() {
    gathering = Gathering{};
    ring_origins = std::vector<cv::Point2f>{};
    release_drawing_memory();
}

void paint_cells(const cv::Mat &source, cv::Mat &canvas) {
    if (!subdivision) return;
    if (drawing_kernels.skip_overwritten) {
        draw_paintings(canvas, gather_paintings(source, canvas));
        return;
    }
    // The plain order: each facet painted as the walk meets it.
    const SubdivisionAccess &sub = *subdivision;
    for (std::size_t i = 0; i < sub.qedges.size(); ++i) { // live and free records alike
        if (record_is_free(sub.qedges[i])) continue;
        const int e = static_cast<int>(i * 4);
        paint_facet(rotated_edge(e, 1), source, canvas);
        paint_facet(rotated_edge(e, 3), source, canvas);
    }
}

DrawingKernels drawing_kernels;

} // namespace tessarin
