// The picture pipeline (what tessarin.auf2 paints): opaque pictures give the
// golden frames' bytes, and every picture, transparent ones included, is held
// byte for byte to the image library's four-channel drawing of the same cells.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cell_painting.h"
#include "facet_walk.h"
#include "frame_pipeline.h"
#include "golden_pictures.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "picture_mosaic.h"
#include "subdivision.h"

namespace golden {
// These overloads must live in the namespace of the case types, where googletest finds them by
// argument-dependent lookup; failures then show a case's name instead of its raw bytes.
void PrintTo(const GoldenCase &g, std::ostream *os) { *os << g.name; }
void PrintTo(const PictureCase &p, std::ostream *os) { *os << p.name; }
} // namespace golden

namespace {

using golden::Alpha;
using tessarin::PicturePattern;
using tessarin::PictureSettings;

// Serves both case types, which share these field names. The values go in by position, so their
// order must follow the members of PictureSettings.
template <class Case> PictureSettings settings_of(const Case &c) {
    return {c.cell_count, c.line_level, c.uniformity, c.update_interval, c.seed, c.draw_borders == 1,
            c.even_grid == 1};
}

// Formats a hash as a C++ literal, so that a value from a failure message can be put straight into
// a table of cases. The 21 characters and the terminator fit the 32-byte buffer.
std::string hex(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

// The picture is taken by value because mosaic_picture paints in place, so the caller's copy
// survives. The pattern is new on each call, so nothing is reused from an earlier picture.
std::vector<std::uint8_t> painted(std::vector<std::uint8_t> rgba, int w, int h, int frame, const PictureSettings &s) {
    PicturePattern pattern;
    tessarin::mosaic_picture(rgba.data(), w, h, frame, s, pattern);
    return rgba;
}

// The same cells drawn by the library on one four-channel canvas: green over
// the picture's own alpha, each cell filled with its sample pixel's (B, G, R,
// A) and outlined in (L, L, L, A), in the painting's order. A cell with
// far-out vertices is cut near the canvas by the engine's clipping and then
// drawn by the library too (a four-channel canvas goes to the library's calls),
// without borders only: `covered` is false where a case needs more.
std::vector<std::uint8_t> library_drawing(const std::vector<std::uint8_t> &rgba, int w, int h, int frame,
                                          const PictureSettings &s, bool &covered) {
    // rebuild_subdivision receives only the size; the count, evenness, grid choice and generator
    // seed are shared state and have to be set before it is called.
    tessarin::cell_count = s.cell_count;
    tessarin::uniformity = s.uniformity / 100.0;
    tessarin::even_grid = s.even_grid;
    tessarin::mwc_seed(tessarin::rebuild_key(s.cell_count, s.seed, s.update_interval, frame));
    tessarin::rebuild_subdivision(w, h);
    // This refers to the object owned by the shared pointer variable, so nothing may rebuild or
    // reset the subdivision until the walk is over.
    const tessarin::SubdivisionAccess &sub = *tessarin::subdivision;

    cv::Mat source(h, w, CV_8UC4), canvas(h, w, CV_8UC4);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const std::uint8_t *p = &rgba[4 * (static_cast<std::size_t>(r) * w + c)];
            // The picture is stored as RGBA and the library canvas as BGRA, so red and blue change
            // places here and again when the result is copied out.
            source.at<cv::Vec4b>(r, c) = cv::Vec4b(p[2], p[1], p[0], p[3]);
            canvas.at<cv::Vec4b>(r, c) = cv::Vec4b(0, 255, 0, p[3]);
        }
    covered = true;
    // The outlines below follow s.draw_borders, so the shared flag stays off during the walk.
    tessarin::draw_borders = false;
    for (const facet_walk::Facet &f : facet_walk::facets_in_walk_order(sub)) {
        if (!f.complete) continue;
        std::vector<cv::Point> points;
        std::vector<cv::Point2d> exact;
        bool near = true;
        // The sums stay in float and follow the facet's vertex order. Float addition depends on
        // precision and order, and a slightly different mean can select a neighbouring sample
        // pixel and so change a whole cell's colour.
        float sum_x = 0.0f, sum_y = 0.0f;
        for (int id : f.vertex_ids) {
            const cv::Point2f v = sub.vtx[static_cast<std::size_t>(id)].pt;
            sum_x += v.x;
            sum_y += v.y;
            exact.emplace_back(v.x, v.y);
            // Casting a float beyond the range of int is undefined, so huge values stop here; NaN
            // and infinity fail the comparison as well. Such a vertex gets a placeholder point,
            // which keeps the vertex count right but is never drawn, because `near` becomes false.
            const bool finite = std::fabs(v.x) < 1e9f && std::fabs(v.y) < 1e9f;
            const cv::Point p = finite ? cv::Point(static_cast<int>(std::nearbyint(v.x)),
                                                   static_cast<int>(std::nearbyint(v.y)))
                                       : cv::Point();
            // A single vertex beyond the margin is enough to send the whole cell through the
            // clipping.
            near &= finite && p.x >= -tessarin::unclipped_margin && p.x <= w + tessarin::unclipped_margin &&
                    p.y >= -tessarin::unclipped_margin && p.y <= h + tessarin::unclipped_margin;
            points.push_back(p);
        }
        const float n = static_cast<float>(points.size());
        const cv::Point at = tessarin::sample_position(sum_x / n, sum_y / n, w - 1, h - 1);
        const cv::Vec4b fill = source.at<cv::Vec4b>(at);
        const cv::Scalar colour(fill[0], fill[1], fill[2], fill[3]);
        const int count = static_cast<int>(points.size());
        if (!near) {
            // Once false, this stays false for the whole picture. Drawing goes on regardless, so
            // the caller must check `covered` before it compares the result.
            covered &= !s.draw_borders;
            // The clipping gets the unrounded vertices, since the rounded list may hold
            // placeholders.
            tessarin::draw_clipped_cell(canvas, exact.data(), count, colour, tessarin::unclipped_margin);
            continue;
        }
        const cv::Point *list = points.data();
        // Antialiased edges blend with what is already on the canvas, so both the order of the
        // cells and the order of fill and outline within a cell affect the bytes.
        cv::fillConvexPoly(canvas, list, count, colour, cv::LINE_AA, 0);
        if (s.draw_borders)
            cv::polylines(canvas, &list, &count, 1, true, cv::Scalar(s.line_level, s.line_level, s.line_level, fill[3]),
                          1, cv::LINE_AA, 0);
    }
    std::vector<std::uint8_t> out(rgba.size());
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const cv::Vec4b v = canvas.at<cv::Vec4b>(r, c);
            std::uint8_t *p = &out[4 * (static_cast<std::size_t>(r) * w + c)];
            p[0] = v[2];
            p[1] = v[1];
            p[2] = v[0];
            p[3] = v[3];
        }
    // `sub` dangles from here on; the pixels have already been copied into `out`.
    tessarin::subdivision.reset();
    return out;
}

// Where two images differ first, for the failure message.
std::string first_difference(const std::vector<std::uint8_t> &a, const std::vector<std::uint8_t> &b, int w) {
    // Byte i belongs to pixel i / 4 and channel i % 4. At width 320, byte 5126 is channel 2 of
    // pixel 1281, which is x 1, y 4.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return "first at x " + std::to_string(i / 4 % w) + ", y " + std::to_string(i / 4 / w) + ", channel " +
                   std::to_string(i % 4) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "sizes differ";
}

class OpaquePicture : public testing::TestWithParam<golden::GoldenCase> {};

TEST_P(OpaquePicture, GivesTheGoldenFrameAndFullAlpha) {
    const golden::GoldenCase &g = GetParam();
    const std::vector<std::uint8_t> out =
        painted(golden::synthetic_picture(g.w, g.h, Alpha::opaque), g.w, g.h, g.frame, settings_of(g));
    const std::uint64_t hash = golden::golden_hash_of(out, g.w, g.h);
    EXPECT_EQ(hash, g.hash) << g.name << " hashes to " << hex(hash);
    std::size_t not_opaque = 0;
    // Alpha is every fourth byte, starting at index 3.
    for (std::size_t i = 3; i < out.size(); i += 4) not_opaque += out[i] != 255;
    EXPECT_EQ(not_opaque, 0u);
}

INSTANTIATE_TEST_SUITE_P(GoldenCases, OpaquePicture, testing::ValuesIn(golden::cases),
                         [](const testing::TestParamInfo<golden::GoldenCase> &info) { return info.param.name; });

class GoldenPicture : public testing::TestWithParam<golden::PictureCase> {};

TEST_P(GoldenPicture, MatchesTheLibrarysFourChannelDrawingAndItsHash) {
    const golden::PictureCase &p = GetParam();
    const PictureSettings s = settings_of(p);
    const std::vector<std::uint8_t> picture = golden::synthetic_picture(p.w, p.h, p.alpha);
    const std::vector<std::uint8_t> out = painted(picture, p.w, p.h, p.frame, s);
    bool covered = false;
    const std::vector<std::uint8_t> reference = library_drawing(picture, p.w, p.h, p.frame, s, covered);
    // This has to stop the test before the comparison, because an uncovered reference lacks the
    // outlines of its clipped cells.
    ASSERT_TRUE(covered) << "this case has far-out cells with borders, which the reference cannot draw";
    EXPECT_TRUE(out == reference) << first_difference(out, reference, p.w);
    // The reference is built from the same subdivision code, so a change there can move both
    // drawings alike; the stored hash catches that.
    const std::uint64_t hash = golden::fnv1a_bytes(out);
    EXPECT_EQ(hash, p.hash) << p.name << " hashes to " << hex(hash);
    // Canvas, fills and outlines all take their alpha from the picture, so where it is 0
    // throughout, blending has nothing but zeros to mix.
    if (p.alpha == Alpha::transparent) {
        std::size_t visible = 0;
        for (std::size_t i = 3; i < out.size(); i += 4) visible += out[i] != 0;
        EXPECT_EQ(visible, 0u) << "a wholly transparent picture stays wholly transparent";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenPicture, testing::ValuesIn(golden::picture_cases),
                         [](const testing::TestParamInfo<golden::PictureCase> &info) { return info.param.name; });

TEST(PictureMosaic, AnOpaqueRegionShowsNoSeams) {
    // Opaque but for a 4 x 4 hole in a corner, so the alpha is painted: every
    // pixel well away from the hole keeps 255, cell edges included, where a
    // transparent canvas under the cells would show through at every edge.
    const int w = 320, h = 240;
    std::vector<std::uint8_t> picture = golden::synthetic_picture(w, h, Alpha::opaque);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) picture[4 * (static_cast<std::size_t>(r) * w + c) + 3] = 0;
    for (const bool borders : {false, true}) {
        // 2000 cells on 320 x 240 pixels average about 38 pixels each, roughly 6 x 6, so the
        // 40-pixel distance used below is several cells wide.
        const std::vector<std::uint8_t> out = painted(picture, w, h, 0, {2000, 60, 50, 1, 0, borders, false});
        std::size_t seams = 0, near_hole = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const bool away = r > 40 || c > 40;
                const std::uint8_t a = out[4 * (static_cast<std::size_t>(r) * w + c) + 3];
                (away ? seams : near_hole) += a != 255;
            }
        EXPECT_EQ(seams, 0u) << "borders " << borders;
        // Without this the seam check could pass trivially, with an alpha of 255 everywhere.
        EXPECT_GT(near_hole, 0u) << "the hole's cell is transparent";
    }
}

TEST(PictureMosaic, LeavesTheClassicPipelinesStateAsItFoundIt) {
    // Each value differs from the one passed to painted() below, so a setting that leaked into the
    // shared state would show. 0.25 is exact in binary, which allows the plain equality check.
    tessarin::cell_count = 1234;
    tessarin::line_level = 77;
    tessarin::uniformity = 0.25;
    tessarin::draw_borders = true;
    tessarin::even_grid = true;
    tessarin::rebuild_subdivision(50, 40);
    const tessarin::SubdivisionAccess *classic = tessarin::subdivision.get();
    painted(golden::synthetic_picture(64, 48, Alpha::noise), 64, 48, 0, {300, 10, 90, 1, 5, false, false});
    // Comparing addresses shows that the picture's subdivision did not take the place of the
    // classic one.
    EXPECT_EQ(tessarin::subdivision.get(), classic);
    EXPECT_EQ(tessarin::cell_count, 1234);
    EXPECT_EQ(tessarin::line_level, 77);
    EXPECT_EQ(tessarin::uniformity, 0.25);
    EXPECT_TRUE(tessarin::draw_borders);
    EXPECT_TRUE(tessarin::even_grid);
    EXPECT_FALSE(tessarin::outline_in_fill);
    tessarin::subdivision.reset();
}

TEST(PictureMosaic, RebuildsExactlyWhenTheClassicPipelineWould) {
    const int w = 96, h = 64;
    const std::vector<std::uint8_t> picture = golden::synthetic_picture(w, h, Alpha::opaque);
    PicturePattern pattern;
    // One pattern passes through all the steps, so each expectation depends on the step before and
    // the order matters. With interval 3, frames 0 and 2 share period 0 and frame 3 starts period
    // 1. The step "cells, same key" changes both cells and seed, from 200 and 1 to 201 and 0, to
    // show that the cell count counts even where the key does not move.
    struct Step {
        const char *what;
        PictureSettings s; // cells, line level, evenness, interval, seed, borders, grid
        int w, h, frame;
        bool rebuilds;
    };
    // Each step changes one thing from the one before.
    const Step steps[] = {
        {"first picture", {200, 0, 50, 3, 0, false, false}, w, h, 0, true},
        {"same period", {200, 0, 50, 3, 0, false, false}, w, h, 2, false},
        {"next period", {200, 0, 50, 3, 0, false, false}, w, h, 3, true},
        {"line level and borders", {200, 90, 50, 3, 0, true, false}, w, h, 4, false},
        {"evenness, random layout", {200, 90, 51, 3, 0, true, false}, w, h, 4, true},
        {"grid", {200, 90, 51, 3, 0, true, true}, w, h, 4, true},
        {"seed", {200, 90, 51, 3, 1, true, true}, w, h, 4, true},
        {"size", {200, 90, 51, 3, 1, true, true}, w - 1, h, 4, true},
        {"size back", {200, 90, 51, 3, 1, true, true}, w, h, 4, true},
        {"cells, same key", {201, 90, 51, 3, 0, true, true}, w, h, 4, true},
        {"interval 0", {201, 90, 51, 0, 0, true, true}, w, h, 4, true},
        {"interval 0, another frame", {201, 90, 51, 0, 0, true, true}, w, h, 99, false},
    };
    for (const Step &step : steps) {
        // For the step with width 95 this takes the first 4 * 95 * 64 = 24320 bytes, so its rows
        // no longer line up with the source picture. That does no harm, as both paintings start
        // from the same bytes.
        std::vector<std::uint8_t> rgba(picture.begin(), picture.begin() + 4 * step.w * step.h);
        // The return value tells whether the call rebuilt the pattern.
        EXPECT_EQ(tessarin::mosaic_picture(rgba.data(), step.w, step.h, step.frame, step.s, pattern), step.rebuilds)
            << step.what;
        // Reusing the pattern never changes a picture.
        PicturePattern fresh;
        std::vector<std::uint8_t> again(picture.begin(), picture.begin() + 4 * step.w * step.h);
        tessarin::mosaic_picture(again.data(), step.w, step.h, step.frame, step.s, fresh);
        EXPECT_TRUE(rgba == again) << step.what;
    }
    EXPECT_GT(tessarin::pattern_bytes(pattern), tessarin::pattern_bytes(PicturePattern{}));
}

TEST(PictureMosaic, AFailedRebuildLeavesNoPatternAndTheNextPictureRebuilds) {
    const int w = 64, h = 48;
    const std::vector<std::uint8_t> picture = golden::synthetic_picture(w, h, Alpha::disc);
    const PictureSettings s{150, 0, 50, 1, 0, false, false};
    // Painted while the real factory is still in place, as the result a recovered pattern must
    // reproduce.
    const std::vector<std::uint8_t> expected = painted(picture, w, h, 0, s);
    PicturePattern pattern;
    const auto original = tessarin::make_subdivision;
    // The return type is spelled out because a body that only throws would be deduced as void.
    tessarin::make_subdivision = [](cv::Rect) -> std::unique_ptr<tessarin::SubdivisionAccess> {
        throw std::bad_alloc();
    };
    std::vector<std::uint8_t> rgba = picture;
    // EXPECT rather than ASSERT, so that the test carries on to the next line and restores the
    // factory even if this check fails; otherwise later tests would inherit the throwing one.
    EXPECT_THROW(tessarin::mosaic_picture(rgba.data(), w, h, 0, s, pattern), std::bad_alloc);
    tessarin::make_subdivision = original;
    EXPECT_EQ(pattern.subdivision, nullptr);
    // The failed call was given this buffer to paint in place, so the retry starts from a new
    // copy.
    rgba = picture;
    // Settings, size and frame are the same as in the failed call, so true here means that the
    // failure was not remembered as a finished pattern.
    EXPECT_TRUE(tessarin::mosaic_picture(rgba.data(), w, h, 0, s, pattern));
    EXPECT_TRUE(rgba == expected);
}

} // namespace
