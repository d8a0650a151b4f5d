// The cell drawing (fill_convex_aa, outline_closed_aa) against the image
// library's own calls, with every choice of the rasteriser's fast kernels
// and their plain twins, and whole paintings that leave out overwritten
// work against the plain painting order: whole canvases compared byte for
// byte. The first pass trivially in a build that draws with the library;
// they hold our rasteriser to the library in the default build.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cell_painting.h"
#include "drawing_kernels.h"
#include "library_painting.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "painting_cases.h"
#include "polygon_cases.h"
#include "polygon_drawing.h"
#include "subdivision.h"

namespace {

using polygon_cases::Calls;
using polygon_cases::Case;

// Each test runs once for every choice of the kernels that draw a polygon.
class RasterDifferential : public testing::TestWithParam<drawing_kernels::Choice> {
protected:
    void SetUp() override { selected_.emplace(GetParam().kernels); }
    void TearDown() override { selected_.reset(); }

private:
    std::optional<drawing_kernels::Selected> selected_;
};

std::string choice_name(const testing::TestParamInfo<drawing_kernels::Choice> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Kernels, RasterDifferential, testing::ValuesIn(drawing_kernels::polygon_choices), choice_name);

// Random cases of every family; tests/raster_differential runs the same
// cases by the million.
TEST_P(RasterDifferential, RandomSample) {
    int failures = 0;
    for (std::uint64_t seed = 0; seed < 60000 && failures < 5; ++seed) {
        const Case c = polygon_cases::make_case(seed);
        const std::string diff = polygon_cases::compare(c);
        if (diff.empty()) continue;
        ++failures;
        ADD_FAILURE() << polygon_cases::describe(c) << "\n  " << diff;
    }
}

struct Named {
    const char *name;
    int w, h;
    std::vector<cv::Point> points;
    int shift;
};

// Cases that each hit one rule of the arithmetic, drawn in every colour byte
// value by both calls and by the two together.
const Named named[] = {
    {"no points", 8, 8, {}, 0},
    {"one point", 8, 8, {{3, 4}}, 0},
    {"one point on a 1x1 canvas", 1, 1, {{0, 0}}, 0},
    {"two points", 8, 8, {{1, 1}, {6, 3}}, 0},
    {"triangle on a 1x1 canvas", 1, 1, {{-2, -2}, {3, 0}, {0, 3}}, 0},
    {"cell over a 1xN canvas", 1, 12, {{-5, -3}, {4, 2}, {2, 15}, {-3, 10}}, 0},
    {"cell over an Nx1 canvas", 12, 1, {{-3, -5}, {15, -1}, {9, 4}}, 0},
    {"horizontal edge on top, vertical on the left", 16, 16, {{2, 2}, {13, 2}, {2, 11}}, 0},
    {"rectangle", 16, 16, {{3, 3}, {12, 3}, {12, 9}, {3, 9}}, 0},
    {"flat polygon, zero area", 16, 16, {{1, 5}, {14, 5}, {7, 5}}, 0},
    {"repeated vertices", 16, 16, {{2, 2}, {2, 2}, {12, 4}, {12, 4}, {6, 13}, {2, 2}}, 0},
    {"sliver", 32, 16, {{-4, 3}, {36, 9}, {15, 6}}, 0},
    {"wholly above the canvas", 16, 16, {{0, -20}, {10, -18}, {5, -1}}, 0},
    {"wholly left of the canvas", 16, 16, {{-20, 0}, {-1, 8}, {-12, 15}}, 0},
    {"wholly below the canvas", 16, 16, {{0, 16}, {10, 20}, {5, 30}}, 0},
    {"tall: many rows above the canvas", 16, 16, {{-40000, -32000}, {30, 20}, {-10, 40}}, 0},
    {"hull cell reaching the margin", 24, 16, {{-32768, -32768}, {32792, -30000}, {10, 32784}}, 0},
    {"cell reaching past the last row", 16, 16, {{3, 2}, {14, 6}, {9, 300}}, 0},
    {"sub-pixel triangle", 16, 16, {{700, 300}, {3300, 900}, {1500, 3700}}, 8},
    {"sub-pixel, finest shift", 16, 16, {{70000, 30000}, {900000, 150000}, {400000, 990000}}, 16},
    {"far cell cut at the side limit", 16, 16, {{-1073741824, -2097152}, {16 << 8, 0}, {8 << 8, (16 + 32768) << 8}}, 8},
    {"shift out of range", 8, 8, {{1, 1}, {6, 1}, {3, 6}}, 17},
    {"negative shift", 8, 8, {{1, 1}, {6, 1}, {3, 6}}, -1},
};

TEST_P(RasterDifferential, NamedCasesInEveryColour) {
    for (const Named &n : named) {
        for (int value = 0; value < 256; ++value) {
            Case c;
            c.seed = 0;
            c.kind = n.name;
            c.canvas = cv::Mat(n.h, n.w, CV_8UC3);
            cv::randu(c.canvas, 0, 256);
            c.points = n.points;
            c.shift = n.shift;
            c.fill = cv::Scalar(value, 255 - value, (value * 37) & 255, 0);
            c.line = cv::Scalar(value, value, value, 0);
            for (Calls calls : {Calls::fill, Calls::outline, Calls::fill_then_outline}) {
                c.calls = calls;
                const std::string diff = polygon_cases::compare(c);
                ASSERT_TRUE(diff.empty()) << n.name << ", colour " << value << ": " << polygon_cases::describe(c)
                                          << "\n  " << diff;
            }
        }
    }
}

// Every cell of real subdivisions painted in the painting's order, fill then
// outline, over one canvas: the fringes blend over each other as in a frame.
TEST_P(RasterDifferential, WholeSubdivisionsInPaintingOrder) {
    for (const polygon_cases::RealCells &set : polygon_cases::real_cells()) {
        cv::Mat expected(set.h, set.w, CV_8UC3, cv::Scalar(0, 255, 0)), actual = expected.clone();
        int index = 0;
        for (const std::vector<cv::Point2d> &cell : set.cells) {
            std::vector<cv::Point> p;
            bool near = true;
            for (const cv::Point2d &v : cell) {
                near &= std::abs(v.x) < 32768 && std::abs(v.y) < 32768;
                p.emplace_back(static_cast<int>(std::nearbyint(v.x)), static_cast<int>(std::nearbyint(v.y)));
            }
            if (!near) continue;
            const int n = static_cast<int>(p.size());
            const cv::Scalar fill((index * 7) & 255, (index * 13) & 255, (index * 29) & 255, 0);
            const cv::Scalar line(index & 255, index & 255, index & 255, 0);
            const cv::Point *pts = p.data();
            cv::fillConvexPoly(expected, pts, n, fill, cv::LINE_AA, 0);
            cv::polylines(expected, &pts, &n, 1, true, line, 1, cv::LINE_AA, 0);
            tessarin::fill_convex_aa(actual, pts, n, fill, 0);
            tessarin::outline_closed_aa(actual, pts, n, line, 0);
            ++index;
        }
        ASSERT_GT(index, 0);
        EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0) << set.w << "x" << set.h << ", " << index << " cells";
    }
}

// The batch drawn over copies of `start` three times: planned afresh, then
// as a pattern held still (its plan worked out further, then drawn as it
// is); each time with the bytes of `expected`.
void expect_drawn_three_times(const cv::Mat &start, const cv::Mat &expected, const tessarin::PaintingBatch &batch,
                              const std::string &what) {
    tessarin::release_drawing_memory();
    for (int time = 1; time <= 3; ++time) {
        cv::Mat actual = start.clone();
        tessarin::draw_paintings(actual, batch);
        EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0) << what << ", drawing " << time;
    }
}

// A real frame's paintings as paint_cells gathers them (far hull cells cut
// and in sub-pixel coordinates included), drawn as one batch by our drawing
// and painting by painting by the library's calls, over noise.
TEST_P(RasterDifferential, FramePaintingsAsOneBatchAgainstTheLibrary) {
    struct Frame {
        int w, h, cells;
        bool grid, borders;
    };
    const Frame frames[] = {{160, 90, 200, false, true}, {160, 90, 200, false, false}, {96, 96, 30, true, true},
                            {300, 2, 40, false, true},   {8000, 60, 40, false, true},  {1, 1, 1, false, true},
                            {64, 48, 3000, false, false}};
    for (const Frame &f : frames) {
        tessarin::cell_count = f.cells;
        tessarin::even_grid = f.grid;
        tessarin::uniformity = 0.5;
        tessarin::draw_borders = f.borders;
        tessarin::line_level = 77;
        tessarin::mwc_seed(static_cast<std::uint64_t>(f.w) * 7919 + f.cells);
        tessarin::rebuild_subdivision(f.w, f.h);
        cv::Mat source(f.h, f.w, CV_8UC3), expected(f.h, f.w, CV_8UC3);
        cv::RNG rng(f.cells);
        rng.fill(source, cv::RNG::UNIFORM, 0, 256);
        rng.fill(expected, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat start = expected.clone();
        const tessarin::PaintingBatch batch = tessarin::gather_paintings(source, start);
        ASSERT_FALSE(batch.paintings.empty());
        paint_with_library(expected, batch);
        expect_drawn_three_times(start, expected, batch,
                                 std::to_string(f.w) + "x" + std::to_string(f.h) + ", " + std::to_string(f.cells) +
                                     " cells, " + std::to_string(batch.paintings.size()) + " paintings");
    }
    tessarin::subdivision.reset();
}

// Hand-made batches of polygons no subdivision gives, each painted from
// every vertex in turn: not convex (the scan's edges can run out before its
// last row), with repeated vertices, flat, partly above, below or beside
// the canvas, and rows with no span on it. Drawn as one batch against the
// library's calls painting by painting.
TEST_P(RasterDifferential, OddPolygonsAsOneBatchAgainstTheLibrary) {
    const auto circle = [](int count) {
        std::vector<cv::Point> points;
        for (int k = 0; k < count; ++k)
            points.emplace_back(cvRound(32 + 26 * std::cos(2 * CV_PI * k / count)),
                                cvRound(24 + 20 * std::sin(2 * CV_PI * k / count)));
        return points;
    };
    const std::vector<std::vector<cv::Point>> polygons = {
        {{2, 2}, {30, 40}, {16, 8}, {4, 40}},          // arrow pointing up
        {{5, 1}, {40, 30}, {40, 2}, {5, 30}},          // bow tie
        {{3, 5}, {20, 5}, {20, 5}, {12, 25}, {3, 5}},  // repeated vertices
        {{0, 10}, {60, 10}, {30, 10}},                 // flat
        {{10, -20}, {35, 15}, {-15, 30}},              // above and left of the canvas
        {{50, 20}, {90, 45}, {40, 70}},                // right of and below it
        {{-30, 5}, {-2, 12}, {-30, 30}},               // beside it, rows without a span
        {{8, 12}, {12, 44}, {30, 20}, {10, 36}, {28, 44}},
        circle(80), // more vertices than the drawing tests at once
    };
    for (const bool outlines : {false, true}) {
        tessarin::PaintingBatch batch;
        batch.outlines = outlines;
        int index = 0;
        for (const std::vector<cv::Point> &points : polygons) {
            const int count = static_cast<int>(points.size());
            batch.polygons.push_back({static_cast<int>(batch.points.size()), count, 0});
            batch.points.insert(batch.points.end(), points.begin(), points.end());
            for (int rotation = 0; rotation < count; ++rotation, ++index)
                batch.paintings.push_back({static_cast<int>(batch.polygons.size()) - 1, rotation,
                                           cv::Scalar((index * 37) & 255, (index * 91) & 255, 255 - index, 0),
                                           cv::Scalar(index & 255, 128, 64, 0)});
        }
        cv::Mat expected(48, 64, CV_8UC3);
        cv::RNG(outlines).fill(expected, cv::RNG::UNIFORM, 0, 256);
        const cv::Mat start = expected.clone();
        paint_with_library(expected, batch);
        expect_drawn_three_times(start, expected, batch, outlines ? "outlines on" : "outlines off");
    }
}

// A batch drawn right after another: with the same geometry (a pattern held
// still) and other colours the drawing may reuse what it worked out for the
// first; changed in any one thing the drawing depends on, it must not. Each
// variant follows a drawing of the original and is held to the library's
// calls painting by painting.
TEST_P(RasterDifferential, BatchAfterAnotherAgainstTheLibrary) {
    tessarin::cell_count = 200;
    tessarin::even_grid = false;
    tessarin::uniformity = 0.5;
    tessarin::draw_borders = true;
    tessarin::line_level = 77;
    tessarin::mwc_seed(4242);
    tessarin::rebuild_subdivision(160, 90);
    cv::Mat source(90, 160, CV_8UC3), canvas(90, 160, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(source, cv::RNG::UNIFORM, 0, 256);
    const tessarin::PaintingBatch original = tessarin::gather_paintings(source, canvas);
    tessarin::subdivision.reset();
    ASSERT_GT(original.paintings.size(), 100u);

    struct Variant {
        const char *name;
        void (*change)(tessarin::PaintingBatch &, cv::Size &);
    };
    const Variant variants[] = {
        {"other colours", [](tessarin::PaintingBatch &, cv::Size &) {}},
        {"a vertex moved", [](tessarin::PaintingBatch &b, cv::Size &) {
             cv::Point &p = b.points[b.points.size() / 2];
             p += cv::Point(3, -2) * (1 << b.polygons[0].shift);
         }},
        {"a painting from its next vertex", [](tessarin::PaintingBatch &b, cv::Size &) {
             tessarin::PaintingBatch::Painting &p = b.paintings[b.paintings.size() / 2];
             p.rotation = (p.rotation + 1) % b.polygons[static_cast<std::size_t>(p.polygon)].count;
         }},
        {"a painting of another polygon", [](tessarin::PaintingBatch &b, cv::Size &) {
             b.paintings[b.paintings.size() / 3].polygon = b.paintings[0].polygon;
             b.paintings[b.paintings.size() / 3].rotation = 0;
         }},
        {"the last painting left out", [](tessarin::PaintingBatch &b, cv::Size &) { b.paintings.pop_back(); }},
        {"outlines off", [](tessarin::PaintingBatch &b, cv::Size &) { b.outlines = false; }},
        {"a larger canvas", [](tessarin::PaintingBatch &, cv::Size &size) { size += cv::Size(9, 7); }},
        {"a smaller canvas", [](tessarin::PaintingBatch &, cv::Size &size) { size -= cv::Size(40, 30); }},
    };
    for (const Variant &v : variants) {
        tessarin::PaintingBatch batch = original;
        cv::Size size(160, 90);
        v.change(batch, size);
        for (std::size_t n = 0; n < batch.paintings.size(); ++n) {
            batch.paintings[n].fill = cv::Scalar((n * 53) & 255, (n * 29) & 255, 255 - (n & 255), 0);
            batch.paintings[n].outline = cv::Scalar(n & 255, 200, 40, 0);
        }
        cv::Mat first(90, 160, CV_8UC3, cv::Scalar(0, 255, 0));
        tessarin::draw_paintings(first, original);
        cv::Mat expected(size, CV_8UC3);
        cv::RNG(7).fill(expected, cv::RNG::UNIFORM, 0, 256);
        cv::Mat actual = expected.clone();
        paint_with_library(expected, batch);
        tessarin::draw_paintings(actual, batch);
        EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0) << v.name;
    }
}

// Whole paintings of real subdivisions (random and grid layouts, borders on
// and off, far hull cells, tiny and strip frames, now and then more cells
// than pixels, canvases of noise or green) that leave out overwritten work,
// against each facet painted in order, the kernels of both sides chosen at
// random; tests/raster_differential paintings runs the same cases by the
// ten thousand.
TEST(PaintingDifferential, RandomSample) {
    int failures = 0;
    for (std::uint64_t seed = 0; seed < 400 && failures < 5; ++seed) {
        const painting_cases::Case c = painting_cases::make_case(seed);
        const std::string diff = painting_cases::compare(c);
        if (diff.empty()) continue;
        ++failures;
        ADD_FAILURE() << painting_cases::describe(c) << "\n  " << diff;
    }
}

// Canvases of other types are left to the library.
TEST(RasterDifferential, OtherCanvasTypes) {
    const std::vector<cv::Point> p = {{1, 1}, {14, 4}, {6, 13}};
    const int n = 3;
    for (int type : {CV_8UC1, CV_8UC4, CV_16UC3}) {
        cv::Mat expected(16, 16, type, cv::Scalar::all(40)), actual = expected.clone();
        const cv::Point *pts = p.data();
        cv::fillConvexPoly(expected, pts, n, cv::Scalar(200, 100, 50, 7), cv::LINE_AA, 0);
        cv::polylines(expected, &pts, &n, 1, true, cv::Scalar(9, 9, 9, 9), 1, cv::LINE_AA, 0);
        tessarin::fill_convex_aa(actual, pts, n, cv::Scalar(200, 100, 50, 7), 0);
        tessarin::outline_closed_aa(actual, pts, n, cv::Scalar(9, 9, 9, 9), 0);
        EXPECT_EQ(cv::norm(expected, actual, cv::NORM_INF), 0) << "type " << type;
    }
}

} // namespace
