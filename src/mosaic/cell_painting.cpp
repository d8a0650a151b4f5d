#include "cell_painting.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "frame_pipeline.h"
#include "subdivision.h"

namespace tessarin {

void *(*allocate_vertex_buffer)(std::size_t bytes) = std::malloc;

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
            const double t = da / (da - db);
            cv::Point2d p(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
            if (along_x) p.x = bound; else p.y = bound;
            kept.push_back(p);
        }
    }
    polygon.swap(kept);
}

} // namespace

cv::Point sample_position(float cx, float cy, int max_column, int max_row) {
    return cv::Point(nearest_clamped(cx, max_column), nearest_clamped(cy, max_row));
}

void draw_cell(cv::Mat &canvas, const cv::Point *vertices, int count, const cv::Scalar &fill) {
    cv::fillConvexPoly(canvas, vertices, count, fill, cv::LINE_AA, 0);
    if (draw_borders) {
        const cv::Point *contour = vertices;
        const int points = count;
        const cv::Scalar outline(line_level, line_level, line_level, 0);
        cv::polylines(canvas, &contour, &points, 1, true, outline, 1, cv::LINE_AA, 0);
    }
}

void draw_clipped_cell(cv::Mat &canvas, const cv::Point2d *vertices, int count, const cv::Scalar &fill,
                       int margin) {
    std::vector<cv::Point2d> polygon(vertices, vertices + count);
    const double left = -margin, top = -margin;
    const double right = static_cast<double>(canvas.cols) + margin;
    const double bottom = static_cast<double>(canvas.rows) + margin;
    clip_against(polygon, true, left, -1.0);
    clip_against(polygon, true, right, 1.0);
    clip_against(polygon, false, top, -1.0);
    clip_against(polygon, false, bottom, 1.0);
    if (polygon.empty()) return;
    std::vector<cv::Point> rounded;
    rounded.reserve(polygon.size());
    for (const cv::Point2d &p : polygon)
        rounded.emplace_back(static_cast<int>(std::nearbyint(p.x)), static_cast<int>(std::nearbyint(p.y)));
    draw_cell(canvas, rounded.data(), static_cast<int>(rounded.size()), fill);
}

void paint_facet(int edge, const cv::Mat &source, cv::Mat &canvas) {
    const SubdivisionAccess &sub = *subdivision;
    int count = 0;
    int t = edge;
    do {
        ++count;
        t = sub.getEdge(t, cv::Subdiv2D::NEXT_AROUND_LEFT);
    } while (t != edge);

    auto *vertices = static_cast<cv::Point *>(allocate_vertex_buffer(sizeof(cv::Point) * count));
    if (vertices == nullptr) return; // only this cell is lost

    float sum_x = 0.0f, sum_y = 0.0f;
    bool complete = true, near_canvas = true;
    t = edge;
    for (int i = 0; i < count; ++i) {
        cv::Point2f v;
        if (sub.edgeOrg(t, &v) <= 0) {
            complete = false; // an unbounded cell: nothing of it is drawn
            break;
        }
        sum_x += v.x;
        sum_y += v.y;
        near_canvas &= round_vertex(v, canvas.cols, canvas.rows, vertices[i]);
        t = sub.getEdge(t, cv::Subdiv2D::NEXT_AROUND_LEFT);
    }

    if (complete) {
        const float n = static_cast<float>(count);
        const cv::Point at = sample_position(sum_x / n, sum_y / n, source.cols - 1, source.rows - 1);
        const std::uint8_t *pixel = source.ptr<std::uint8_t>(at.y) + 3 * at.x;
        const cv::Scalar fill(pixel[0], pixel[1], pixel[2], 0);
        if (near_canvas) {
            draw_cell(canvas, vertices, count, fill);
        } else {
            // Far-out vertices: the drawing calls would overflow or scan the
            // whole distance, so the cell is clipped near the canvas first.
            std::vector<cv::Point2d> exact(static_cast<std::size_t>(count));
            t = edge;
            for (int i = 0; i < count; ++i) {
                cv::Point2f v;
                sub.edgeOrg(t, &v);
                exact[static_cast<std::size_t>(i)] = cv::Point2d(v.x, v.y);
                t = sub.getEdge(t, cv::Subdiv2D::NEXT_AROUND_LEFT);
            }
            draw_clipped_cell(canvas, exact.data(), count, fill, unclipped_margin);
        }
    }
    std::free(vertices);
}

void paint_cells(const cv::Mat &source, cv::Mat &canvas) {
    if (!subdivision) return;
    const SubdivisionAccess &sub = *subdivision;
    const std::size_t total = sub.qedges.size(); // live and free records alike
    for (std::size_t i = 0; i < total; ++i) {
        if (sub.qedges[i].isfree()) continue;
        const int e = static_cast<int>(i * 4);
        paint_facet(sub.rotateEdge(e, 1), source, canvas);
        paint_facet(sub.rotateEdge(e, 3), source, canvas);
    }
}

} // namespace tessarin
