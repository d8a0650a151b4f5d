#include "cell_painting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "mosaic_settings.h"
#include "polygon_drawing.h"
#include "subdivision.h"

namespace tessarin {

void *(*allocate_vertex_buffer)(std::size_t bytes) = std::malloc;
void (*release_vertex_buffer)(void *buffer) = std::free;

namespace {

// Nearest integer with ties to even (the processor's default rounding),
// clamped to [0, hi]; safe for any float, NaN included.
int nearest_clamped(float v, int hi) {
    const double d = v;
    if (!(d >= 0.0)) return 0;
    if (d >= hi) return hi;
    return static_cast<int>(std::nearbyint(d));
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
    out = cv::Point(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)));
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

// Fill, then outline when borders are on; coordinates carry `shift`
// fractional bits.
void draw_polygon(cv::Mat &canvas, const cv::Point *vertices, int count, const cv::Scalar &fill, int shift) {
    fill_convex_aa(canvas, vertices, count, fill, shift);
    if (draw_borders)
        outline_closed_aa(canvas, vertices, count,
                          outline_in_fill ? fill : cv::Scalar(line_level, line_level, line_level, 0), shift);
}

} // namespace

cv::Point sample_position(float cx, float cy, int max_column, int max_row) {
    return cv::Point(nearest_clamped(cx, max_column), nearest_clamped(cy, max_row));
}

void draw_cell(cv::Mat &canvas, const cv::Point *vertices, int count, const cv::Scalar &fill) {
    draw_polygon(canvas, vertices, count, fill, 0);
}

void draw_clipped_cell(cv::Mat &canvas, const cv::Point2d *vertices, int count, const cv::Scalar &fill,
                       int margin) {
    if (count <= 0 || margin < 0) return;
    // The cell as the unclipped drawing would list it: every vertex rounded to
    // whole pixels (exact in double for any float), then cut at the margin.
    std::vector<cv::Point2d> polygon;
    polygon.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        polygon.emplace_back(std::nearbyint(vertices[i].x), std::nearbyint(vertices[i].y));
    // Work in the fill grows with the rows spanned; columns far out cost
    // nothing but must stay in range.
    const double top = -static_cast<double>(margin);
    const double bottom = static_cast<double>(canvas.rows) + margin;
    const double left = -side_limit, right = static_cast<double>(canvas.cols) + side_limit;
    clip_against(polygon, true, left, -1.0);
    clip_against(polygon, true, right, 1.0);
    clip_against(polygon, false, top, -1.0);
    clip_against(polygon, false, bottom, 1.0);
    if (polygon.empty()) return;
    // Cut points keep their position on the rounded cell's edges as closely
    // as the fixed-point coordinates allow. Whatever does not fit (a NaN
    // carried through, a margin near the int limit) never reaches the
    // conversion to int.
    const int bits = fraction_bits(polygon);
    if (bits < 0) return;
    const double scale = static_cast<double>(1 << bits);
    std::vector<cv::Point> fixed;
    fixed.reserve(polygon.size());
    for (const cv::Point2d &p : polygon)
        fixed.emplace_back(static_cast<int>(std::nearbyint(p.x * scale)), static_cast<int>(std::nearbyint(p.y * scale)));
    draw_polygon(canvas, fixed.data(), static_cast<int>(fixed.size()), fill, bits);
}

namespace {

// The origins of the ring being painted, kept from painting to painting so
// that each ring is walked once; it grows to the longest ring met and stays.
std::vector<cv::Point2f> ring_origins;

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

    // The buffer is taken for every painting, drawn or not, at the cell's size.
    auto *vertices = static_cast<cv::Point *>(allocate_vertex_buffer(sizeof(cv::Point) * count));
    if (vertices == nullptr) return; // only this cell is lost
    // Released however the painting ends: a drawing call can throw when memory runs out.
    struct Release {
        cv::Point *buffer;
        ~Release() { release_vertex_buffer(buffer); }
    } release{vertices};
    if (!complete) return;

    bool near_canvas = true;
    for (int i = 0; i < count; ++i)
        near_canvas &= round_vertex(ring_origins[static_cast<std::size_t>(i)], canvas.cols, canvas.rows, vertices[i]);

    const float n = static_cast<float>(count);
    const cv::Point at = sample_position(sum_x / n, sum_y / n, source.cols - 1, source.rows - 1);
    const std::uint8_t *pixel = source.ptr<std::uint8_t>(at.y) + 3 * at.x;
    const cv::Scalar fill(pixel[0], pixel[1], pixel[2], 0);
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

void paint_cells(const cv::Mat &source, cv::Mat &canvas) {
    if (!subdivision) return;
    const SubdivisionAccess &sub = *subdivision;
    const std::size_t total = sub.qedges.size(); // live and free records alike
    for (std::size_t i = 0; i < total; ++i) {
        if (record_is_free(sub.qedges[i])) continue;
        const int e = static_cast<int>(i * 4);
        paint_facet(rotated_edge(e, 1), source, canvas);
        paint_facet(rotated_edge(e, 3), source, canvas);
    }
}

} // namespace tessarin
