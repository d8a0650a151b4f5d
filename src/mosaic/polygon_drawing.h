// Anti-aliased drawing of one cell polygon on an 8-bit, 3-channel canvas:
// byte for byte what cv::fillConvexPoly and cv::polylines (closed, thickness 1)
// give with cv::LINE_AA for the same points and shift. The build chooses the
// implementation: the library's own calls, or an exact rasteriser of ours.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace tessarin {

// cv::fillConvexPoly(canvas, points, count, colour, cv::LINE_AA, shift).
void fill_convex_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift);

// cv::polylines(canvas, &points, &count, 1, true, colour, 1, cv::LINE_AA, shift).
void outline_closed_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift);

// The fast parts of the drawing, each with a plain twin that gives the same
// bytes, chosen at run time so that the tests can run both. The library's
// drawing has none of them and draws every painting in order whatever is set.
struct DrawingKernels {
    // paint_cells draws a frame's paintings as one batch that skips the work
    // later fills overwrite; off, it paints each facet as the walk meets it.
    bool skip_overwritten = true;
    // SSE2 blends, where the build has SSE2; off, plain C++.
    bool simd = true;
    // 32-bit arithmetic for lines and fills whose coordinates fit; off,
    // 64-bit throughout.
    bool narrow = true;
    // With simd, AVX2 blends for the inner steps of lines, and the batch's
    // fill scans eight rows at a time and its marks set 32 bytes at a time,
    // where the processor has AVX2; off, SSE2 alone, the scans row by row
    // and the marks 16 bytes at a time.
    bool avx2 = true;
    // With avx2, the batch's marks set 64 bytes at a time, the last of a
    // row's under a mask, where the processor has AVX-512 BW; off, 32 bytes
    // at a time.
    bool avx512 = true;
    // With skip_overwritten, a batch with the last one's polygons and
    // painting order (a pattern held still) reuses what the batch worked
    // out of them; off, every batch is worked out afresh.
    bool reuse_plan = true;
};
extern DrawingKernels drawing_kernels;

// One frame's facet paintings in the painting's order, as the drawing calls
// get them: each painting fills its polygon from its own first vertex (the
// polygon's vertices taken from `rotation` on), then, when outlines are on,
// outlines it.
struct PaintingBatch {
    struct Polygon {
        int first, count; // into points
        int shift;        // fractional bits of the coordinates
    };
    struct Painting {
        int polygon, rotation;
        cv::Scalar fill, outline;
    };
    std::vector<cv::Point> points;
    // By vertex: the polygon on the other side of the edge that ends there
    // (from the vertex before), or -1. Only a hint to the drawing of which
    // fills can cover that edge's pixels; any values give the same bytes.
    std::vector<int> across;
    std::vector<Polygon> polygons;
    std::vector<Painting> paintings;
    bool outlines = false;
    void clear() {
        points.clear();
        across.clear();
        polygons.clear();
        paintings.clear();
    }
};

// Draws the batch with the bytes that fill_convex_aa and outline_closed_aa
// called painting by painting give. Our rasteriser leaves out what a later
// fill overwrites (drawing_kernels.skip_overwritten); the library's drawing
// makes every call.
void draw_paintings(cv::Mat &canvas, const PaintingBatch &batch);

// A painting's vertices as its drawing calls get them, from its first one
// round, in `out`.
inline void painting_points(const PaintingBatch &batch, const PaintingBatch::Painting &p, std::vector<cv::Point> &out) {
    const PaintingBatch::Polygon &polygon = batch.polygons[static_cast<std::size_t>(p.polygon)];
    const cv::Point *points = batch.points.data() + polygon.first;
    out.assign(points + p.rotation, points + polygon.count);
    out.insert(out.end(), points, points + p.rotation);
}

// Gives back the memory draw_paintings keeps from one batch to the next.
void release_drawing_memory();

// The batch drawn painting by painting with the calls above.
inline void draw_paintings_in_order(cv::Mat &canvas, const PaintingBatch &batch) {
    std::vector<cv::Point> points;
    for (const PaintingBatch::Painting &p : batch.paintings) {
        const PaintingBatch::Polygon &polygon = batch.polygons[static_cast<std::size_t>(p.polygon)];
        painting_points(batch, p, points);
        fill_convex_aa(canvas, points.data(), polygon.count, p.fill, polygon.shift);
        if (batch.outlines) outline_closed_aa(canvas, points.data(), polygon.count, p.outline, polygon.shift);
    }
}

} // namespace tessarin
