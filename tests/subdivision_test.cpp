// Our exact subdivision rebuild against the image library's Subdiv2D: the
// whole storage and state compared element for element, on random site sets
// (tests/subdivision_differential runs the same cases by the hundred
// thousand), on the layouts' real ones and on the cases that take the
// library's rarer branches; and rebuild_subdivision with either builder.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delaunay_rebuild.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "site_cases.h"
#include "subdivision.h"

namespace {

using site_cases::Case;
using tessarin::SubdivisionAccess;

TEST(SubdivisionDifferential, RandomSample) {
    int failures = 0;
    for (std::uint64_t seed = 0; seed < 1500 && failures < 5; ++seed) {
        const Case c = site_cases::make_case(seed);
        const std::string diff = site_cases::compare(c);
        if (diff.empty()) continue;
        ++failures;
        ADD_FAILURE() << site_cases::describe(c) << "\n  " << diff;
    }
}

struct LayoutCase {
    const char *name;
    int w, h, cells;
    bool grid;
    double uniformity;
};
void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

class LayoutSites : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutSites, SameStorageAsTheLibrary) {
    const LayoutCase &l = GetParam();
    for (std::uint64_t key : {static_cast<std::uint64_t>(l.cells) << 32, std::uint64_t{0x0000123400000007}}) {
        SCOPED_TRACE(key);
        Case c{key, l.name, cv::Rect(0, 0, l.w, l.h),
               site_cases::layout_sites(l.w, l.h, l.cells, l.grid, l.uniformity, key)};
        EXPECT_EQ(site_cases::compare(c), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutSites,
    ::testing::Values(LayoutCase{"Vga2000Random", 640, 480, 2000, false, 0.5},
                      LayoutCase{"Vga2000Grid", 640, 480, 2000, true, 0.5},
                      LayoutCase{"FullHd20000Random", 1920, 1080, 20000, false, 0.5},
                      LayoutCase{"FullHd20000Grid", 1920, 1080, 20000, true, 0.5},
                      LayoutCase{"FullHd20000ExactLattice", 1920, 1080, 20000, true, 1.0},
                      LayoutCase{"Uhd20000Random", 3840, 2160, 20000, false, 0.5},
                      LayoutCase{"Uhd20000Grid", 3840, 2160, 20000, true, 0.0},
                      // 10201 sites at 10099 positions.
                      LayoutCase{"OnePixelCellsExact", 100, 100, 20000, true, 1.0},
                      LayoutCase{"OnePixelCellsLoose", 100, 100, 20000, true, 0.0},
                      LayoutCase{"OnePixelRandom", 100, 100, 20000, false, 0.5},
                      LayoutCase{"SinglePixelRandom", 1, 1, 50, false, 0.5},
                      LayoutCase{"SinglePixelGrid", 1, 1, 50, true, 0.0},
                      LayoutCase{"ColumnRandom", 1, 2000, 500, false, 0.5},
                      LayoutCase{"ColumnGrid", 1, 2000, 500, true, 0.5},
                      LayoutCase{"RowRandom", 2000, 1, 500, false, 0.5},
                      LayoutCase{"RowGrid", 4000, 1, 1, true, 0.0},
                      LayoutCase{"WideStrip", 8000, 60, 40, false, 0.5},
                      LayoutCase{"TallStrip", 60, 8000, 40, false, 0.5},
                      LayoutCase{"TinyFrameManySites", 3, 2, 20000, true, 0.0},
                      LayoutCase{"NoSites", 640, 480, 0, false, 0.5}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// Every prefix of a few degenerate site lists: a difference shows at the
// insertion that makes it, not only at the end.
TEST(SubdivisionDifferential, EveryPrefixOfDegenerateSites) {
    const std::vector<cv::Point2f> corners_and_borders = {
        {0, 0}, {63, 0}, {0, 47}, {63, 47}, {31.5f, 0}, {0, 23.5f}, {63, 23.5f}, {31.5f, 47}, {31.5f, 23.5f},
        {31.5f, 23.5f}, {15.75f, 11.75f}, {47.25f, 35.25f}, {0, 11.75f}, {63, 35.25f}, {15.75f, 0}, {47.25f, 47}};
    std::vector<cv::Point2f> lattice;
    for (int i = 0; i < 40; ++i) lattice.emplace_back(static_cast<float>((i * 7) % 9), static_cast<float>((i * 5) % 6));
    for (const auto &sites : {corners_and_borders, lattice}) {
        for (std::size_t n = 0; n <= sites.size(); ++n) {
            SCOPED_TRACE(n);
            Case c{n, "prefix", cv::Rect(0, 0, 64, 48), {sites.begin(), sites.begin() + static_cast<long>(n)}};
            ASSERT_EQ(site_cases::compare(c), "");
        }
    }
}

// Going on from a subdivision whose diagram was computed: the library frees
// the Voronoi vertices in index order and takes them again for new sites and
// the new diagram.
TEST(SubdivisionDifferential, GoesOnFromAComputedDiagram) {
    const std::vector<cv::Point2f> first = site_cases::layout_sites(320, 240, 300, false, 0.0, 0x0000012c00000001);
    const std::vector<cv::Point2f> more = site_cases::layout_sites(320, 240, 200, true, 0.3, 0x000000c800000002);
    SubdivisionAccess start(cv::Rect(0, 0, 320, 240));
    for (const cv::Point2f &p : first) start.insert(p);
    start.calcVoronoi();
    EXPECT_EQ(site_cases::compare_from(start, more), "");
    // Only repeated sites: the diagram stays computed.
    EXPECT_EQ(site_cases::compare_from(start, {first[3], first[7]}), "");
}

// Sites the layouts never make, for the library's error paths: outside the
// rectangle (and infinite) it throws before changing anything; a NaN passes
// its range test and walks until the walk's bound.
TEST(SubdivisionDifferential, FailsWhereTheLibraryFails) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<cv::Point2f>> lists = {
        {{1, 1}, {5, 5}}, {{0.5f, 0.5f}, {-1, 0}}, {{1, 1}, {2, 0}}, {{inf, 1}}, {{1, -inf}}, {{1, 1}, {nan, 1}}};
    for (const auto &sites : lists) {
        Case c{0, "bad sites", cv::Rect(0, 0, 2, 2), sites};
        EXPECT_EQ(site_cases::compare(c), "") << sites.back();
    }
}

// ---- rebuild_subdivision with either builder ---------------------------------

class RebuildBuilders : public ::testing::Test {
protected:
    void TearDown() override {
        tessarin::use_library_subdivision = saved_builder;
        tessarin::make_subdivision = tessarin::make_library_subdivision;
        tessarin::cell_count = saved_cells;
        tessarin::uniformity = saved_u;
        tessarin::even_grid = saved_grid;
        tessarin::subdivision.reset();
    }

    static std::unique_ptr<SubdivisionAccess> rebuilt(bool library, int w, int h) {
        tessarin::use_library_subdivision = library;
        tessarin::mwc_seed(0x000007d000000005);
        tessarin::rebuild_subdivision(w, h);
        return std::move(tessarin::subdivision);
    }

    const bool saved_builder = tessarin::use_library_subdivision;
    const int saved_cells = tessarin::cell_count;
    const double saved_u = tessarin::uniformity;
    const bool saved_grid = tessarin::even_grid;
};

TEST_F(RebuildBuilders, BothBuildersLeaveTheSameSubdivision) {
    for (bool grid : {false, true}) {
        // 20000 at random: walks long enough to be worked out ahead.
        for (int cells : {0, 1, 2000, 20000}) {
            SCOPED_TRACE(::testing::Message() << "grid " << grid << " cells " << cells);
            tessarin::cell_count = cells;
            tessarin::uniformity = 0.4;
            tessarin::even_grid = grid;
            const auto library = rebuilt(true, 640, 480);
            const auto own = rebuilt(false, 640, 480);
            ASSERT_TRUE(library && own);
            EXPECT_TRUE(own->validGeometry);
            EXPECT_EQ(site_cases::compare_subdivisions(*library, *own), "");
        }
    }
}

// A subdivision smaller than the frame: both builders throw the library's
// error at the first site outside it, and no subdivision is left.
std::unique_ptr<SubdivisionAccess> too_small(cv::Rect) { return tessarin::make_library_subdivision(cv::Rect(0, 0, 2, 2)); }

TEST_F(RebuildBuilders, BothBuildersFailAlikeAndLeaveNothing) {
    tessarin::cell_count = 100;
    tessarin::even_grid = false;
    tessarin::make_subdivision = too_small;
    for (bool library : {true, false}) {
        SCOPED_TRACE(library);
        tessarin::use_library_subdivision = library;
        tessarin::mwc_seed(1);
        try {
            tessarin::rebuild_subdivision(64, 48);
            ADD_FAILURE() << "no error";
        } catch (const cv::Exception &e) {
            EXPECT_EQ(e.code, cv::Error::StsOutOfRange);
        }
        EXPECT_FALSE(tessarin::subdivision_ready());
    }
}

} // namespace
