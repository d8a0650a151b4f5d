// Cell painting: the walk over the edge set, the cells it draws and skips,
// centroid sampling, outlines, buffer handling and far-out hull vertices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cell_painting.h"
#include "drawing_kernels.h"
#include "facet_walk.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "nearest_even.h"
#include "site_layout.h"
#include "subdivision.h"

namespace {

using tessarin::SubdivisionAccess;

const cv::Vec3b green(0, 255, 0);

// ---- fixtures -------------------------------------------------------------

cv::Mat cleared(int w, int h, cv::Scalar colour = cv::Scalar(0, 255, 0, 0)) {
    cv::Mat m(h, w, CV_8UC3);
    m.setTo(colour);
    return m;
}

// Every pixel a different colour: B and G carry the low bits of column and
// row, R the high bits, so a sampled colour names its pixel.
cv::Mat labelled_source(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            m.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<std::uint8_t>(c & 255), static_cast<std::uint8_t>(r & 255),
                                              static_cast<std::uint8_t>(((c >> 8) << 4) | (r >> 8) | 0x80));
    return m;
}

// A photograph-like source: soft gradients, noise and a few shapes, with red
// never below 20 so that no source pixel is the canvas's pure green.
cv::Mat natural_source(int w, int h) {
    cv::Mat m(h, w, CV_8UC3);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            m.at<cv::Vec3b>(r, c) = cv::Vec3b(static_cast<std::uint8_t>(40 + 150 * c / w),
                                              static_cast<std::uint8_t>(60 + 120 * r / h),
                                              static_cast<std::uint8_t>(200 - 100 * (c + r) / (w + h)));
    cv::circle(m, cv::Point(w / 3, h / 2), h / 4, cv::Scalar(30, 200, 90), cv::FILLED, cv::LINE_AA);
    cv::rectangle(m, cv::Rect(w / 2, h / 5, w / 4, h / 3), cv::Scalar(220, 40, 160), cv::FILLED);
    cv::Mat noise(h, w, CV_8UC3);
    cv::RNG rng(12345);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 24);
    m += noise;
    std::vector<cv::Mat> channels;
    cv::split(m, channels);
    cv::max(channels[2], 20, channels[2]);
    cv::merge(channels, m);
    return m;
}

void install_subdivision(int w, int h, const std::vector<cv::Point2f> &sites) {
    tessarin::subdivision = std::make_unique<SubdivisionAccess>(cv::Rect(0, 0, w, h));
    for (const cv::Point2f &s : sites) tessarin::subdivision->insert(s);
    tessarin::subdivision->calcVoronoi();
}

// A small deterministic scatter (its own generator, so the fixture does not
// move when the site layouts change).
std::vector<cv::Point2f> scattered_sites(int w, int h, int count, std::uint32_t seed) {
    std::vector<cv::Point2f> sites;
    std::uint32_t s = seed;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f;
    };
    for (int i = 0; i < count; ++i) {
        const float x = next() * static_cast<float>(w - 1);
        const float y = next() * static_cast<float>(h - 1);
        sites.emplace_back(x, y);
    }
    return sites;
}

void collect_site(float x, float y, void *context) {
    static_cast<std::vector<cv::Point2f> *>(context)->emplace_back(x, y);
}

using facet_walk::Facet;
using facet_walk::facets_in_walk_order;

int live_records(const SubdivisionAccess &sub) {
    int live = 0;
    for (const auto &q : sub.qedges) live += q.isfree() ? 0 : 1;
    return live;
}

int differing_pixels(const cv::Mat &a, const cv::Mat &b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return cv::countNonZero(diff.reshape(1));
}

int largest_channel_difference(const cv::Mat &a, const cv::Mat &b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    double most = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &most);
    return static_cast<int>(most);
}

bool uniform_neighbourhood(const cv::Mat &m, int r, int c) {
    const cv::Vec3b centre = m.at<cv::Vec3b>(r, c);
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
            const int rr = r + dr, cc = c + dc;
            if (rr < 0 || cc < 0 || rr >= m.rows || cc >= m.cols) continue;
            if (m.at<cv::Vec3b>(rr, cc) != centre) return false;
        }
    return true;
}

// Vertex buffers handed out and taken back through the replaceable hooks.
struct BufferLedger {
    static inline int allocations = 0, releases = 0, attempts = 0;
    static inline int fail_at = -1; // attempt number that gets no buffer
    static inline std::set<void *> outstanding;
    static inline std::vector<std::size_t> requested; // bytes, one entry per attempt

    static void reset(int fail = -1) {
        allocations = releases = attempts = 0;
        fail_at = fail;
        outstanding.clear();
        requested.clear();
    }
    static void *allocate(std::size_t bytes) {
        requested.push_back(bytes);
        if (attempts++ == fail_at) return nullptr;
        void *p = std::malloc(bytes);
        ++allocations;
        outstanding.insert(p);
        return p;
    }
    static void release(void *p) {
        if (p != nullptr) {
            ++releases;
            outstanding.erase(p);
        }
        std::free(p);
    }
};

// Every painting test runs with the batch that leaves out overwritten work
// and with each facet painted in order.
class Painting : public testing::TestWithParam<drawing_kernels::Choice> {
protected:
    void SetUp() override {
        selected_.emplace(GetParam().kernels);
        saved_borders_ = tessarin::draw_borders;
        saved_level_ = tessarin::line_level;
        saved_allocate_ = tessarin::allocate_vertex_buffer;
        saved_release_ = tessarin::release_vertex_buffer;
        tessarin::draw_borders = false;
        tessarin::line_level = 0;
        BufferLedger::reset();
        tessarin::allocate_vertex_buffer = BufferLedger::allocate;
        tessarin::release_vertex_buffer = BufferLedger::release;
    }
    void TearDown() override {
        tessarin::allocate_vertex_buffer = saved_allocate_;
        tessarin::release_vertex_buffer = saved_release_;
        tessarin::draw_borders = saved_borders_;
        tessarin::line_level = saved_level_;
        tessarin::subdivision.reset();
        selected_.reset();
    }

private:
    std::optional<drawing_kernels::Selected> selected_;
    bool saved_borders_ = false;
    int saved_level_ = 0;
    void *(*saved_allocate_)(std::size_t) = nullptr;
    void (*saved_release_)(void *) = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Ways, Painting, testing::ValuesIn(drawing_kernels::painting_choices),
                         [](const testing::TestParamInfo<drawing_kernels::Choice> &info) {
                             return std::string(info.param.name);
                         });

// ---- centroid sampling ------------------------------------------------------

struct SampleCase {
    float cx, cy;
    int max_column, max_row;
    int column, row;
};

TEST(SamplePosition, RoundsHalvesToEvenAndClampsEachAxisAlone) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const SampleCase cases[] = {
        {2.5f, 3.5f, 2, 8, 2, 4},     // ties to even, not away from zero
        {-0.4f, 7.5f, 2, 8, 0, 8},    // -0.4 rounds to 0; 7.5 to 8
        {0.5f, 1.5f, 10, 10, 0, 2},   // more halves
        {-0.5f, 8.5f, 10, 10, 0, 8},  // -0.5 is -0, then 0
        {9.5f, 10.4f, 10, 10, 10, 10},
        {100.0f, 4.2f, 2, 8, 2, 4},   // only x beyond the frame
        {1.4f, -30.0f, 2, 8, 1, 0},   // only y beyond the frame
        {-5.0f, 100.0f, 2, 8, 0, 8},
        {2.6f, 8.6f, 2, 8, 2, 8},     // rounds up past the last pixel
        {1e30f, -1e30f, 2, 8, 2, 0},  // far beyond int
        {2147483648.0f, -2147483904.0f, 639, 479, 639, 0}, // just beyond int
        {inf, -inf, 639, 479, 639, 0},
        {-inf, inf, 639, 479, 0, 479},
        {3e9f, 240.5f, 639, 479, 639, 240},
    };
    for (const SampleCase &s : cases) {
        const cv::Point at = tessarin::sample_position(s.cx, s.cy, s.max_column, s.max_row);
        EXPECT_EQ(at, cv::Point(s.column, s.row)) << "average (" << s.cx << ", " << s.cy << ")";
    }
}

TEST(SamplePosition, NotANumberSamplesTheFirstPixel) {
    // Decided here: an undefined average takes column or row 0.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(tessarin::sample_position(nan, 5.0f, 9, 9), cv::Point(0, 5));
    EXPECT_EQ(tessarin::sample_position(5.0f, nan, 9, 9), cv::Point(5, 0));
}

// The painting's rounding stands in for the runtime's nearbyint (slow in
// the 32-bit Windows runtime): it must give the very same double.
TEST(NearestEven, GivesTheSameBitsAsNearbyint) {
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                                  4503599627370495.5, -4503599627370495.5, 4503599627370496.0, 4503599627370497.0,
                                  9007199254740993.0, 1e300, -1e300, std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    for (int k = -3000; k <= 3000; ++k) {
        const double half = k + 0.5;
        values.insert(values.end(), {half, std::nextafter(half, 0.0), std::nextafter(half, 1e9), k / 7.0});
    }
    std::mt19937_64 random(42);
    for (int i = 0; i < 200000; ++i) {
        std::uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isnan(d)) values.push_back(d);
        values.push_back(static_cast<double>(static_cast<float>(static_cast<std::int64_t>(random() % 200000) - 100000) / 64.0f));
    }
    for (const double v : values) {
        const double want = std::nearbyint(v), got = tessarin::nearest_even(v);
        std::uint64_t want_bits, got_bits;
        std::memcpy(&want_bits, &want, sizeof want);
        std::memcpy(&got_bits, &got, sizeof got);
        ASSERT_EQ(got_bits, want_bits) << "nearest_even(" << v << ") = " << got << ", nearbyint gives " << want;
    }
    EXPECT_TRUE(std::isnan(tessarin::nearest_even(std::numeric_limits<double>::quiet_NaN())));
}

// ---- whole-frame cases ----------------------------------------------------

struct SingleSiteCase {
    int w, h;
    cv::Point2f site;
};

TEST_P(Painting, SingleSiteFillsTheFrameWithTheSampledPixelAndNoOutline) {
    const SingleSiteCase cases[] = {
        {40, 30, {13.25f, 7.5f}}, {3, 9, {1.0f, 4.0f}}, {17, 5, {0.0f, 0.0f}},
        {640, 480, {320.0f, 240.0f}}, {300, 20, {299.0f, 19.0f}},
    };
    for (const SingleSiteCase &s : cases) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " site (" << s.site.x << ", " << s.site.y << ")");
        install_subdivision(s.w, s.h, {s.site});
        const cv::Mat source = labelled_source(s.w, s.h);

        // The site's cell is the only complete ring; it is met three times.
        std::vector<Facet> cells;
        for (const Facet &f : facets_in_walk_order(*tessarin::subdivision))
            if (f.complete) cells.push_back(f);
        ASSERT_EQ(cells.size(), 3u);
        // The painting met last decides the colour.
        float sx = 0, sy = 0;
        for (int id : cells.back().vertex_ids) {
            sx += tessarin::subdivision->getVertex(id).x;
            sy += tessarin::subdivision->getVertex(id).y;
        }
        const float n = static_cast<float>(cells.back().vertex_ids.size());
        const cv::Point at = tessarin::sample_position(sx / n, sy / n, s.w - 1, s.h - 1);
        const cv::Vec3b expected = source.at<cv::Vec3b>(at);

        for (bool borders : {false, true}) {
            tessarin::draw_borders = borders;
            tessarin::line_level = 255;
            cv::Mat canvas = cleared(s.w, s.h);
            tessarin::paint_cells(source, canvas);
            EXPECT_EQ(differing_pixels(canvas, cleared(s.w, s.h, cv::Scalar(expected[0], expected[1], expected[2]))), 0)
                << "borders " << borders;
        }
    }
}

// Two cells split at x = 20 of a 40 by 40 frame; the outline runs down
// column 20 exactly.
TEST_P(Painting, OutlinesFollowTheBorderSwitchAndTheLineLevel) {
    install_subdivision(40, 40, {{10.0f, 20.0f}, {30.0f, 20.0f}});
    cv::Mat source(40, 40, CV_8UC3, cv::Scalar(100, 110, 120));

    auto paint = [&](bool borders, int level) {
        tessarin::draw_borders = borders;
        tessarin::line_level = level;
        cv::Mat canvas = cleared(40, 40);
        tessarin::paint_cells(source, canvas);
        return canvas;
    };
    const cv::Mat off_black = paint(false, 0), off_white = paint(false, 255);
    const cv::Mat on_black = paint(true, 0), on_white = paint(true, 255);

    EXPECT_EQ(differing_pixels(off_black, off_white), 0) << "the level matters only with borders on";
    // The one-pixel anti-aliased line on a pixel centre covers it to about
    // nine tenths; the line's two ends (rows 0 and 39) are fainter.
    auto near_level = [](cv::Vec3b v, int level) {
        for (int ch = 0; ch < 3; ++ch)
            if (std::abs(static_cast<int>(v[ch]) - level) > 15) return false;
        return true;
    };
    for (int r = 1; r < 39; ++r) {
        EXPECT_EQ(off_black.at<cv::Vec3b>(r, 20), cv::Vec3b(100, 110, 120)) << "row " << r;
        EXPECT_TRUE(near_level(on_black.at<cv::Vec3b>(r, 20), 0)) << "row " << r << " " << on_black.at<cv::Vec3b>(r, 20);
        EXPECT_TRUE(near_level(on_white.at<cv::Vec3b>(r, 20), 255)) << "row " << r << " " << on_white.at<cv::Vec3b>(r, 20);
    }
    // Away from the outline nothing changes.
    for (int c : {0, 5, 15, 25, 35, 39})
        for (int r : {0, 20, 39}) {
            EXPECT_EQ(on_black.at<cv::Vec3b>(r, c), off_black.at<cv::Vec3b>(r, c));
            EXPECT_EQ(on_white.at<cv::Vec3b>(r, c), off_black.at<cv::Vec3b>(r, c));
        }
}

TEST_P(Painting, ColoursComeFromTheSourceNeverFromTheCanvas) {
    const int w = 120, h = 90;
    install_subdivision(w, h, scattered_sites(w, h, 40, 7));
    const cv::Mat source = natural_source(w, h);
    tessarin::draw_borders = true;
    tessarin::line_level = 128;

    cv::Mat on_green = cleared(w, h);
    tessarin::paint_cells(source, on_green);
    cv::Mat on_noise(h, w, CV_8UC3);
    cv::RNG(99).fill(on_noise, cv::RNG::UNIFORM, 0, 256);
    tessarin::paint_cells(source, on_noise);

    // Interior pixels (a uniform 3 by 3 neighbourhood) carry a cell colour
    // that must not depend on what the canvas held.
    int interior = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            if (!uniform_neighbourhood(on_green, r, c)) continue;
            ++interior;
            ASSERT_EQ(on_noise.at<cv::Vec3b>(r, c), on_green.at<cv::Vec3b>(r, c)) << "row " << r << " col " << c;
            ASSERT_NE(on_green.at<cv::Vec3b>(r, c), green) << "row " << r << " col " << c;
        }
    EXPECT_GT(interior, w * h / 2);
}

TEST_P(Painting, SameSubdivisionSourceAndSettingsPaintTheSameCanvas) {
    const int w = 160, h = 120;
    install_subdivision(w, h, scattered_sites(w, h, 80, 3));
    const cv::Mat source = natural_source(w, h);
    tessarin::draw_borders = true;
    tessarin::line_level = 70;
    cv::Mat first = cleared(w, h), second = cleared(w, h);
    tessarin::paint_cells(source, first);
    tessarin::paint_cells(source, second);
    EXPECT_EQ(differing_pixels(first, second), 0);
    EXPECT_GT(differing_pixels(first, cleared(w, h)), w * h * 9 / 10);
}

// ---- the walk over the edge set -------------------------------------------

// The library reuses a deleted edge's record for the next edge it makes, so
// insertions alone (sites on existing edges included) leave only the reserved
// record 0 free. Deleting edges after the build leaves free records, with
// their stale links and points, between live ones.
class EditableSubdivision : public SubdivisionAccess {
public:
    using SubdivisionAccess::SubdivisionAccess;
    using cv::Subdiv2D::deleteEdge;
};

// A 64 by 48 lattice subdivision with every fifth edge between two sites
// deleted after the build; `deleted` tells how many.
std::unique_ptr<EditableSubdivision> subdivision_with_free_records(int &deleted) {
    std::vector<cv::Point2f> sites;
    tessarin::place_grid_sites(64, 48, 12, 1.0, collect_site, &sites);
    auto editable = std::make_unique<EditableSubdivision>(cv::Rect(0, 0, 64, 48));
    for (const cv::Point2f &s : sites) editable->insert(s);
    {
        int free_records = 0;
        for (std::size_t i = 1; i < editable->qedges.size(); ++i) free_records += editable->qedges[i].isfree() ? 1 : 0;
        EXPECT_EQ(free_records, 0) << "sites on lattice edges: deleted records are taken again at once";
    }
    // Delete every fifth edge between two sites (never one of the outer ones).
    deleted = 0;
    for (std::size_t i = 4; i < editable->qedges.size(); i += 5) {
        if (editable->qedges[i].isfree()) continue;
        const int e = static_cast<int>(i * 4);
        if (editable->edgeOrg(e) < 4 || editable->edgeDst(e) < 4) continue;
        editable->deleteEdge(e);
        ++deleted;
    }
    editable->calcVoronoi();
    return editable;
}

TEST_P(Painting, FreeRecordsPaintNothingAndEveryLiveEdgePaintsTwoFacets) {
    int deleted = 0;
    tessarin::subdivision = subdivision_with_free_records(deleted);
    const SubdivisionAccess &sub = *tessarin::subdivision;
    ASSERT_TRUE(sub.qedges[0].isfree());
    int free_records = 0;
    for (std::size_t i = 1; i < sub.qedges.size(); ++i) free_records += sub.qedges[i].isfree() ? 1 : 0;
    ASSERT_GT(deleted, 2);
    ASSERT_EQ(free_records, deleted);

    const cv::Mat source = labelled_source(64, 48);
    tessarin::draw_borders = true;
    cv::Mat canvas = cleared(64, 48);
    tessarin::paint_cells(source, canvas);

    // One buffer per facet painting, two paintings per live record, none for
    // a free one; every buffer handed back.
    EXPECT_EQ(BufferLedger::attempts, 2 * live_records(sub));
    EXPECT_EQ(BufferLedger::releases, BufferLedger::allocations);
    EXPECT_TRUE(BufferLedger::outstanding.empty());

    // The canvas is what painting the live records' facets alone gives.
    cv::Mat expected = cleared(64, 48);
    for (const Facet &f : facets_in_walk_order(sub)) tessarin::paint_facet(f.edge, source, expected);
    EXPECT_EQ(differing_pixels(canvas, expected), 0);
}

// The painting reads the quad-edges straight from the storage; every read
// must be the library's own operation, on free records (stale links and
// points) and the reserved record 0 as much as on live ones.
TEST_P(Painting, StorageReadsAgreeWithTheLibrarysQuadEdgeOperations) {
    int deleted = 0;
    const std::unique_ptr<EditableSubdivision> sub = subdivision_with_free_records(deleted);
    ASSERT_GT(deleted, 2);
    const SubdivisionAccess::QuadEdge *records = sub->qedges.data();
    for (std::size_t i = 0; i < sub->qedges.size(); ++i) {
        EXPECT_EQ(tessarin::record_is_free(sub->qedges[i]), sub->qedges[i].isfree()) << "record " << i;
        for (int rotation = 0; rotation < 4; ++rotation) {
            const int e = static_cast<int>(i * 4) + rotation;
            for (int turn = 0; turn < 4; ++turn) EXPECT_EQ(tessarin::rotated_edge(e, turn), sub->rotateEdge(e, turn));
            EXPECT_EQ(tessarin::next_around_left(records, e), sub->getEdge(e, cv::Subdiv2D::NEXT_AROUND_LEFT))
                << "edge " << e;
            EXPECT_EQ(tessarin::origin_index(records, e), sub->edgeOrg(e)) << "edge " << e;
        }
    }
}

TEST_P(Painting, EmptyOrMissingSubdivisionPaintsNothing) {
    const cv::Mat source = labelled_source(20, 10);
    cv::Mat canvas = cleared(20, 10);
    tessarin::subdivision.reset();
    tessarin::paint_cells(source, canvas);
    EXPECT_EQ(BufferLedger::attempts, 0);
    // No sites: the bounding triangle's three edges are walked, and each of
    // their six facets meets the unbounded face.
    install_subdivision(20, 10, {});
    tessarin::paint_cells(source, canvas);
    EXPECT_EQ(differing_pixels(canvas, cleared(20, 10)), 0);
    EXPECT_EQ(BufferLedger::allocations, 6);
    EXPECT_EQ(BufferLedger::releases, 6);
}

TEST_P(Painting, CellWithAMissingVertexIsNotDrawnEvenInPartAndItsBufferIsReleased) {
    install_subdivision(60, 40, scattered_sites(60, 40, 40, 11));
    const cv::Mat source = labelled_source(60, 40);
    tessarin::draw_borders = true;
    tessarin::line_level = 255;
    int missing = 0;
    std::size_t most_gathered = 0;
    for (const Facet &f : facets_in_walk_order(*tessarin::subdivision)) {
        if (f.complete) continue;
        ++missing;
        most_gathered = std::max(most_gathered, f.vertex_ids.size());
        BufferLedger::reset();
        cv::Mat canvas = cleared(60, 40);
        tessarin::paint_facet(f.edge, source, canvas);
        EXPECT_EQ(differing_pixels(canvas, cleared(60, 40)), 0) << "facet " << f.edge;
        EXPECT_EQ(BufferLedger::allocations, 1);
        EXPECT_EQ(BufferLedger::releases, 1);
        EXPECT_TRUE(BufferLedger::outstanding.empty());
    }
    EXPECT_GT(missing, 0);
    // Rings that break late: enough vertices gathered for a polygon.
    EXPECT_GE(most_gathered, 3u) << "some ring must break after vertices were already gathered";
    RecordProperty("most_gathered_before_missing", static_cast<int>(most_gathered));
}

// A cell inside the frame whose ring lacks one vertex (its dual edge's origin
// reference cleared): every painting of it stops there, so nothing of it is
// drawn, neither the vertices gathered before the gap nor an outline, and the
// cleared canvas stays in its interior.
TEST_P(Painting, SiteCellWithAMissingVertexStaysUnpainted) {
    const int w = 120, h = 90;
    install_subdivision(w, h, scattered_sites(w, h, 40, 5));
    SubdivisionAccess &sub = *tessarin::subdivision;
    const cv::Mat source = natural_source(w, h);
    tessarin::draw_borders = true;
    tessarin::line_level = 255;

    // The complete cell lying well inside the frame with the most vertices.
    const Facet *chosen = nullptr;
    std::vector<Facet> facets = facets_in_walk_order(sub);
    for (const Facet &f : facets) {
        if (!f.complete) continue;
        bool inside = true;
        for (int id : f.vertex_ids) {
            const cv::Point2f v = sub.getVertex(id);
            inside &= v.x > 10 && v.y > 10 && v.x < w - 10 && v.y < h - 10;
        }
        if (inside && (chosen == nullptr || f.vertex_ids.size() > chosen->vertex_ids.size())) chosen = &f;
    }
    ASSERT_NE(chosen, nullptr);
    ASSERT_GE(chosen->vertex_ids.size(), 4u);
    std::vector<cv::Point> polygon;
    for (int id : chosen->vertex_ids) {
        const cv::Point2f v = sub.getVertex(id);
        polygon.emplace_back(static_cast<int>(std::nearbyint(v.x)), static_cast<int>(std::nearbyint(v.y)));
    }
    // The ring's dual edges; the gap goes after the first two vertices.
    std::vector<int> ring;
    for (int t = chosen->edge;;) {
        ring.push_back(t);
        t = sub.getEdge(t, cv::Subdiv2D::NEXT_AROUND_LEFT);
        if (t == chosen->edge) break;
    }
    const int gap = ring[2];
    sub.qedges[static_cast<std::size_t>(gap >> 2)].pt[gap & 3] = 0;

    for (int start : ring) {
        BufferLedger::reset();
        cv::Mat canvas = cleared(w, h);
        tessarin::paint_facet(start, source, canvas);
        EXPECT_EQ(differing_pixels(canvas, cleared(w, h)), 0) << "painting from edge " << start;
        EXPECT_EQ(BufferLedger::releases, 1);
        EXPECT_TRUE(BufferLedger::outstanding.empty());
    }

    BufferLedger::reset();
    cv::Mat canvas = cleared(w, h);
    tessarin::paint_cells(source, canvas);
    EXPECT_EQ(BufferLedger::releases, BufferLedger::allocations);
    int inside = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const double depth = cv::pointPolygonTest(polygon, cv::Point2f(static_cast<float>(c), static_cast<float>(r)), true);
            if (depth > 2.0) {
                ++inside;
                EXPECT_EQ(canvas.at<cv::Vec3b>(r, c), green) << "row " << r << " col " << c;
            } else if (depth < -2.0) {
                EXPECT_NE(canvas.at<cv::Vec3b>(r, c), green) << "row " << r << " col " << c;
            }
        }
    EXPECT_GT(inside, 10);
}

// A site ringed by 300 others: its cell has 300 vertices, a ring longer
// than any other painting meets, which the one walk per painting gathers in
// full. The painting of that cell takes a buffer of exactly 300 vertices and
// draws what the library's own calls draw for the ring found by its own
// navigation.
TEST_P(Painting, LongRingIsGatheredWholeInOneBufferOfItsSize) {
    const int w = 240, h = 240, ring = 300;
    std::vector<cv::Point2f> sites = {{120.0f, 120.0f}};
    for (int k = 0; k < ring; ++k) {
        const double a = 2.0 * CV_PI * k / ring;
        sites.emplace_back(static_cast<float>(120.0 + 100.0 * std::cos(a)), static_cast<float>(120.0 + 100.0 * std::sin(a)));
    }
    install_subdivision(w, h, sites);
    const SubdivisionAccess &sub = *tessarin::subdivision;
    const cv::Mat source = natural_source(w, h);
    tessarin::draw_borders = true;
    tessarin::line_level = 210;

    int long_rings = 0;
    for (const Facet &f : facets_in_walk_order(sub)) {
        if (!f.complete || f.vertex_ids.size() != static_cast<std::size_t>(ring)) continue;
        ++long_rings;
        std::vector<cv::Point> polygon;
        float sx = 0, sy = 0;
        for (int id : f.vertex_ids) {
            const cv::Point2f v = sub.getVertex(id);
            sx += v.x;
            sy += v.y;
            polygon.emplace_back(cvRound(v.x), cvRound(v.y));
        }
        const float n = static_cast<float>(ring);
        const cv::Vec3b c = source.at<cv::Vec3b>(tessarin::sample_position(sx / n, sy / n, w - 1, h - 1));
        cv::Mat expected = cleared(w, h);
        cv::fillConvexPoly(expected, polygon.data(), ring, cv::Scalar(c[0], c[1], c[2], 0), cv::LINE_AA, 0);
        const cv::Point *contour = polygon.data();
        cv::polylines(expected, &contour, &ring, 1, true, cv::Scalar(210, 210, 210, 0), 1, cv::LINE_AA, 0);

        BufferLedger::reset();
        cv::Mat canvas = cleared(w, h);
        tessarin::paint_facet(f.edge, source, canvas);
        EXPECT_EQ(BufferLedger::requested, std::vector<std::size_t>{ring * sizeof(cv::Point)});
        EXPECT_EQ(BufferLedger::releases, 1);
        EXPECT_EQ(differing_pixels(canvas, expected), 0) << "painting from edge " << f.edge;
    }
    EXPECT_EQ(long_rings, ring) << "the centre's cell, painted once per edge at the centre";
}

TEST_P(Painting, AllocationFailureSkipsExactlyThatOneCell) {
    const int w = 120, h = 90;
    install_subdivision(w, h, scattered_sites(w, h, 30, 5));
    const cv::Mat source = natural_source(w, h);
    tessarin::draw_borders = true;
    tessarin::line_level = 40;
    const std::vector<Facet> facets = facets_in_walk_order(*tessarin::subdivision);
    const int total = static_cast<int>(facets.size());

    std::vector<int> first_complete_cells; // first painting of a few cells
    for (int i = 0; i < total && first_complete_cells.size() < 3; ++i)
        if (facets[static_cast<std::size_t>(i)].complete) first_complete_cells.push_back(i);
    ASSERT_FALSE(first_complete_cells.empty());

    for (int failing : {first_complete_cells[0], first_complete_cells.back(), total / 2, total - 1}) {
        SCOPED_TRACE(testing::Message() << "painting " << failing << " of " << total << " gets no buffer");
        BufferLedger::reset(failing);
        cv::Mat canvas = cleared(w, h);
        tessarin::paint_cells(source, canvas);
        EXPECT_EQ(BufferLedger::attempts, total) << "the walk goes on after the failure";
        EXPECT_EQ(BufferLedger::releases, total - 1);
        EXPECT_TRUE(BufferLedger::outstanding.empty());

        // The frame every other painting makes, in the same order.
        BufferLedger::reset();
        cv::Mat expected = cleared(w, h);
        for (int i = 0; i < total; ++i)
            if (i != failing) tessarin::paint_facet(facets[static_cast<std::size_t>(i)].edge, source, expected);
        EXPECT_EQ(differing_pixels(canvas, expected), 0);
    }
}

// ---- coverage on a photograph-like frame ----------------------------------

struct CoverageCase {
    int w, h, cells;
    bool grid;
    double uniformity;
};

TEST_P(Painting, GreenSurvivesOnlyAsAFringeShareAlongCellEdges) {
    const CoverageCase cases[] = {{320, 240, 400, false, 0.5}, {320, 240, 400, true, 0.5}, {200, 150, 60, true, 1.0}};
    for (const CoverageCase &k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " cells " << k.cells << (k.grid ? " grid" : " random"));
        tessarin::cell_count = k.cells;
        tessarin::even_grid = k.grid;
        tessarin::uniformity = k.uniformity;
        tessarin::mwc_seed(0x123456789abcull);
        tessarin::rebuild_subdivision(k.w, k.h);
        const cv::Mat source = natural_source(k.w, k.h);
        for (bool borders : {false, true}) {
            tessarin::draw_borders = borders;
            tessarin::line_level = 90;
            // The same painting over green and over magenta: where they differ,
            // some of the cleared canvas shows through.
            cv::Mat on_green = cleared(k.w, k.h), on_magenta = cleared(k.w, k.h, cv::Scalar(255, 0, 255, 0));
            tessarin::paint_cells(source, on_green);
            tessarin::paint_cells(source, on_magenta);
            int fringe = 0, largest_share = 0;
            for (int r = 0; r < k.h; ++r)
                for (int c = 0; c < k.w; ++c) {
                    const cv::Vec3b g = on_green.at<cv::Vec3b>(r, c), m = on_magenta.at<cv::Vec3b>(r, c);
                    ASSERT_NE(g, green) << "row " << r << " col " << c;
                    if (g == m) continue;
                    ++fringe;
                    largest_share = std::max(largest_share, static_cast<int>(g[1]) - static_cast<int>(m[1]));
                    ASSERT_FALSE(uniform_neighbourhood(on_green, r, c))
                        << "green shows through inside a cell at row " << r << " col " << c;
                }
            // A share of a fringe pixel, never the whole of one. Observed: none
            // at all; every pixel centre lies in some cell, whose fill sets it
            // fully, and the repeated fringes cover the rest.
            EXPECT_LT(largest_share, 255);
            EXPECT_LT(fringe, k.w * k.h / 4);
            const std::string key = std::to_string(k.w) + "x" + std::to_string(k.h) + (k.grid ? "_grid" : "_random") +
                                    (borders ? "_borders" : "_plain");
            RecordProperty(key + "_fringe_pixels", fringe);
            RecordProperty(key + "_largest_green_share", largest_share);
        }
    }
}

// ---- far-out hull vertices --------------------------------------------------

// Complete cells of a few small subdivisions that reach out of the canvas but
// stay drawable as listed.
std::vector<std::vector<cv::Point2f>> far_reaching_hull_cells(int w, int h) {
    std::vector<std::vector<cv::Point2f>> cells;
    const std::vector<std::vector<cv::Point2f>> layouts = {
        {{w * 0.5f, h * 0.5f}},
        {{1.0f, 1.0f}, {w - 2.0f, 2.5f}, {w * 0.5f, h - 1.0f}},
        scattered_sites(w, h, 5, 21),
        scattered_sites(w, h, 9, 4),
        {{0.0f, h * 0.5f}, {w * 0.3f, h * 0.52f}, {w * 0.6f, h * 0.49f}, {w - 1.0f, h * 0.51f}},
    };
    for (const auto &sites : layouts) {
        install_subdivision(w, h, sites);
        const SubdivisionAccess &sub = *tessarin::subdivision;
        for (const Facet &f : facets_in_walk_order(sub)) {
            if (!f.complete) continue;
            std::vector<cv::Point2f> polygon;
            bool outside = false;
            for (int id : f.vertex_ids) {
                const cv::Point2f v = sub.getVertex(id);
                polygon.push_back(v);
                outside |= v.x < -200 || v.y < -200 || v.x > w + 200 || v.y > h + 200;
            }
            const bool drawable = std::all_of(polygon.begin(), polygon.end(), [&](cv::Point2f v) {
                return std::fabs(v.x) < tessarin::unclipped_margin && std::fabs(v.y) < tessarin::unclipped_margin;
            });
            if (outside && drawable) cells.push_back(polygon);
        }
    }
    tessarin::subdivision.reset();
    return cells;
}

// Largest per-channel difference and number of differing pixels between the
// unclipped drawing and the clipped one, over several margins, with and
// without outline.
struct ClipComparison {
    int largest = 0;
    int most_pixels = 0;
};

ClipComparison compare_clipped(const std::vector<std::vector<cv::Point2f>> &cells, int w, int h) {
    ClipComparison seen;
    for (bool borders : {false, true}) {
        tessarin::draw_borders = borders;
        tessarin::line_level = 200;
        for (int margin : {4, 16, 300, 5000}) {
            for (std::size_t k = 0; k < cells.size(); ++k) {
                std::vector<cv::Point> rounded;
                std::vector<cv::Point2d> exact;
                for (const cv::Point2f &v : cells[k]) {
                    rounded.emplace_back(static_cast<int>(std::nearbyint(static_cast<double>(v.x))),
                                         static_cast<int>(std::nearbyint(static_cast<double>(v.y))));
                    exact.emplace_back(v.x, v.y);
                }
                const cv::Scalar fill(30 + 20 * static_cast<double>(k % 10), 90, 240, 0);
                cv::Mat unclipped = cleared(w, h), clipped = cleared(w, h);
                tessarin::draw_cell(unclipped, rounded.data(), static_cast<int>(rounded.size()), fill);
                tessarin::draw_clipped_cell(clipped, exact.data(), static_cast<int>(exact.size()), fill, margin);
                seen.largest = std::max(seen.largest, largest_channel_difference(unclipped, clipped));
                cv::Mat diff;
                cv::absdiff(unclipped, clipped, diff);
                cv::Mat per_pixel;
                cv::transform(diff, per_pixel, cv::Matx13f(1, 1, 1));
                seen.most_pixels = std::max(seen.most_pixels, cv::countNonZero(per_pixel));
            }
        }
    }
    return seen;
}

// The library's fill is not exact area coverage: it steps each edge from its
// upper end in 16.16 fixed point and decides pixels at the row's edge
// positions, so a cut edge that starts elsewhere can flip a pixel whose
// boundary the edge meets within a rounding step. On hull cells of real
// subdivisions the clipped drawing (cut at a margin of 4 to 5000) differs
// from the unclipped one in at most 5 isolated pixels by at most 22 levels
// per channel (bound asserted: 5 pixels, 24 levels). Clipping the float
// vertices and rounding the cut points, as a first version did, differed by
// up to 138 levels along whole edges.
TEST_P(Painting, ClippedDrawingMatchesTheUnclippedOneInsideTheCanvas) {
    const int w = 160, h = 120;
    const auto cells = far_reaching_hull_cells(w, h);
    ASSERT_GE(cells.size(), 20u);
    const ClipComparison seen = compare_clipped(cells, w, h);
    RecordProperty("largest_channel_difference", seen.largest);
    EXPECT_LE(seen.largest, 24);
    EXPECT_LE(seen.most_pixels, 5);
}

// Edges some 32000 rows long: here the unclipped fill itself drifts from the
// true edge (0.13 pixel after 32536 rows for the last triangle, from the
// rounding of its per-row step), while the clipped one starts near the
// canvas. Observed: up to 59 levels per channel along such an edge, in at
// most 41 pixels (bound asserted: 60 levels, 48 pixels).
TEST_P(Painting, ClippedDrawingOfVeryLongEdgesStaysCloseToTheUnclippedOne) {
    const int w = 160, h = 120;
    const std::vector<std::vector<cv::Point2f>> cells = {
        {{-32000.3f, h * 0.25f}, {w * 0.75f, h * 0.4f}, {-32000.3f, h * 0.9f}},
        {{-30000.7f, -31000.2f}, {w + 32000.4f, h * 0.5f}, {w * 0.5f, h + 32700.6f}},
        {{w * 0.5f, -32500.5f}, {w + 32100.5f, -32500.5f}, {w * 0.6f, h * 0.7f}},
    };
    const ClipComparison seen = compare_clipped(cells, w, h);
    RecordProperty("largest_channel_difference", seen.largest);
    EXPECT_LE(seen.largest, 60);
    EXPECT_LE(seen.most_pixels, 48);
}

// A wide strip puts hull vertices more than 32768 pixels out, so the walk
// draws those cells clipped; drawing every cell as listed instead (slow, but
// still within range here) must give nearly the same frame.
TEST_P(Painting, StripWithFarHullCellsMatchesTheUnclippedPainting) {
    const int w = 8000, h = 60;
    tessarin::cell_count = 40;
    tessarin::even_grid = false;
    tessarin::uniformity = 0.5;
    tessarin::mwc_seed(0);
    tessarin::rebuild_subdivision(w, h);
    const SubdivisionAccess &sub = *tessarin::subdivision;
    const cv::Mat source = natural_source(w, h);
    tessarin::draw_borders = true;
    tessarin::line_level = 100;

    cv::Mat painted = cleared(w, h);
    tessarin::paint_cells(source, painted);

    cv::Mat listed = cleared(w, h);
    int far_paintings = 0;
    for (const Facet &f : facets_in_walk_order(sub)) {
        if (!f.complete) continue;
        std::vector<cv::Point> vertices;
        float sx = 0, sy = 0;
        bool far = false;
        for (int id : f.vertex_ids) {
            const cv::Point2f v = sub.getVertex(id);
            sx += v.x;
            sy += v.y;
            vertices.emplace_back(static_cast<int>(std::nearbyint(static_cast<double>(v.x))),
                                  static_cast<int>(std::nearbyint(static_cast<double>(v.y))));
            far |= std::abs(vertices.back().x) > w + tessarin::unclipped_margin ||
                   std::abs(vertices.back().y) > h + tessarin::unclipped_margin;
        }
        far_paintings += far ? 1 : 0;
        const float n = static_cast<float>(vertices.size());
        const cv::Vec3b colour = source.at<cv::Vec3b>(tessarin::sample_position(sx / n, sy / n, w - 1, h - 1));
        tessarin::draw_cell(listed, vertices.data(), static_cast<int>(vertices.size()),
                            cv::Scalar(colour[0], colour[1], colour[2], 0));
    }
    ASSERT_GT(far_paintings, 5) << "the fixture must reach the clipped drawing";
    // Observed: identical. Bound asserted as for single hull cells above.
    EXPECT_LE(largest_channel_difference(painted, listed), 24);
    EXPECT_LE(differing_pixels(painted, listed), 5);
}

struct FarCellCase {
    const char *name;
    cv::Point2f a, b, c;
    bool sample_last_pixel; // else the first
};

// The single site's triangle with its corners moved out to extreme distances:
// it still covers the frame, so the frame takes one colour and no outline
// shows; converting and drawing must neither overflow nor scan the distance.
TEST_P(Painting, CellsWithVerticesBeyondTheIntRangePaintTheirPartInsideTheCanvas) {
    const FarCellCase cases[] = {
        {"balanced 1e30", {-1e30f, -1e30f}, {2e30f, -1e30f}, {-1e30f, 2e30f}, false},
        {"balanced 3e9", {-3e9f, -3e9f}, {6e9f, -3e9f}, {-3e9f, 6e9f}, false},
        {"near 1e30", {-50.0f, -50.0f}, {1e30f, -50.0f}, {-50.0f, 1e30f}, true},
        {"just beyond int", {-50.0f, -50.0f}, {2147483648.0f, -50.0f}, {-50.0f, 2147483648.0f}, true},
        {"near int max", {-50.0f, -50.0f}, {2147483520.0f, -50.0f}, {-50.0f, 2147483520.0f}, true},
        {"beyond the margin", {-40000.0f, -40000.0f}, {90000.0f, -40000.0f}, {-40000.0f, 90000.0f}, true},
        {"beyond the margin, balanced", {-40000.0f, -40000.0f}, {80000.0f, -40000.0f}, {-40000.0f, 80000.0f}, false},
    };
    const int w = 64, h = 48;
    const cv::Mat source = labelled_source(w, h);
    for (const FarCellCase &k : cases) {
        SCOPED_TRACE(k.name);
        install_subdivision(w, h, {{20.0f, 30.0f}});
        std::vector<int> ids;
        for (const Facet &f : facets_in_walk_order(*tessarin::subdivision))
            if (f.complete)
                for (int id : f.vertex_ids)
                    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        ASSERT_EQ(ids.size(), 3u);
        tessarin::subdivision->vtx[static_cast<std::size_t>(ids[0])].pt = k.a;
        tessarin::subdivision->vtx[static_cast<std::size_t>(ids[1])].pt = k.b;
        tessarin::subdivision->vtx[static_cast<std::size_t>(ids[2])].pt = k.c;

        const cv::Vec3b expected = k.sample_last_pixel ? source.at<cv::Vec3b>(h - 1, w - 1) : source.at<cv::Vec3b>(0, 0);
        for (bool borders : {false, true}) {
            tessarin::draw_borders = borders;
            tessarin::line_level = 255;
            cv::Mat canvas = cleared(w, h);
            tessarin::paint_cells(source, canvas);
            EXPECT_EQ(differing_pixels(canvas, cleared(w, h, cv::Scalar(expected[0], expected[1], expected[2]))), 0)
                << "borders " << borders;
        }
    }
}

TEST_P(Painting, ClippedDrawingRejectsWhatCannotBeConverted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = 1e300;
    cv::Mat canvas = cleared(32, 32);
    const cv::Point2d with_nan[] = {{nan, 0}, {40, 0}, {0, 40}};
    tessarin::draw_clipped_cell(canvas, with_nan, 3, cv::Scalar(1, 2, 3, 0), 16);
    const cv::Point2d enormous[] = {{-huge, -huge}, {huge, -huge}, {0, huge}};
    tessarin::draw_clipped_cell(canvas, enormous, 3, cv::Scalar(1, 2, 3, 0), 16);
    // Nothing is asserted about what a NaN polygon draws beyond not failing;
    // the enormous one covers the canvas.
    EXPECT_EQ(canvas.at<cv::Vec3b>(16, 16), cv::Vec3b(1, 2, 3));
}

} // namespace
