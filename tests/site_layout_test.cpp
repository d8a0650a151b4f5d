// Where the sites go (random and staggered grid layouts) and the Delaunay
// subdivision that the rebuild makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "site_layout.h"
#include "site_vertices.h"
#include "subdivision.h"

namespace {

using tessarin::GridShape;
using tessarin_test::inserted_sites;
using tessarin::grid_shape;

// The high 32 bits of a key are the carry and the low 32 the value. With value 0 the first output
// is the carry itself, 2000, which makes the first expected site easy to work out by hand.
constexpr std::uint64_t key_2000 = std::uint64_t{2000} << 32; // value 0, carry 2000

// Matches the callback that both layouts report their sites to; context must point to the vector
// that receives them, in the order they are placed.
void collect(float x, float y, void *context) { static_cast<std::vector<cv::Point2f> *>(context)->emplace_back(x, y); }

// Seeds the global generator first, so the result depends on the arguments alone. The generator is
// left advanced on purpose: callers compare its state afterwards to count the outputs used.
std::vector<cv::Point2f> grid_sites(int w, int h, int cells, double u, std::uint64_t key = key_2000) {
    tessarin::mwc_seed(key);
    std::vector<cv::Point2f> sites;
    tessarin::place_grid_sites(w, h, cells, u, collect, &sites);
    return sites;
}

// As grid_sites, but there is no evenness to pass, since the random layout does not use it.
std::vector<cv::Point2f> random_sites(int w, int h, int cells, std::uint64_t key = key_2000) {
    tessarin::mwc_seed(key);
    std::vector<cv::Point2f> sites;
    tessarin::place_random_sites(w, h, cells, collect, &sites);
    return sites;
}

// Generator state after `outputs` steps from `key`.
tessarin::MwcGenerator state_after(std::uint64_t key, std::size_t outputs) {
    // The generator is a single global, and callers compare its live state with the one returned
    // here. Without saving and restoring it, this replay would overwrite the very state under
    // test.
    const tessarin::MwcGenerator saved = tessarin::generator;
    tessarin::mwc_seed(key);
    for (std::size_t i = 0; i < outputs; ++i) tessarin::mwc_next();
    const tessarin::MwcGenerator after = tessarin::generator;
    tessarin::generator = saved;
    return after;
}

// One frame and cell count with the lattice expected from it: g is the ideal spacing sqrt(w * h /
// cells), cols and rows are the rounded counts, and the cell sizes are the frame divided by those
// counts in single precision.
struct ShapeCase {
    const char *label;
    int w, h, cells;
    double g;
    int cols, rows;
    float cell_width, cell_height;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type; failures then show the label instead of raw bytes.
void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.label; }

class GridShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(GridShapes, MatchesTheExpectedLattice) {
    const ShapeCase &c = GetParam();
    const GridShape s = grid_shape(c.w, c.h, c.cells);
    // Exact comparison is intended, as a last-bit difference in the spacing or cell size would
    // move sites. It also holds for ZeroCells, where both sides are infinity.
    EXPECT_EQ(s.g, c.g);
    EXPECT_EQ(s.cols, c.cols);
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.cell_width, c.cell_width);
    EXPECT_EQ(s.cell_height, c.cell_height);
    // The layout places (rows + 1) x (cols + 1) sites, two outputs each.
    const auto sites = grid_sites(c.w, c.h, c.cells, 0.0);
    EXPECT_EQ(sites.size(), static_cast<std::size_t>(c.rows + 1) * (c.cols + 1));
    // For Vga2000 that is 40 x 53 = 2120 sites and so 4240 outputs. Comparing the whole state
    // shows that neither more nor fewer were drawn.
    const tessarin::MwcGenerator want = state_after(key_2000, 2 * sites.size());
    EXPECT_EQ(tessarin::generator.value, want.value);
    EXPECT_EQ(tessarin::generator.carry, want.carry);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, GridShapes,
    ::testing::Values(
        ShapeCase{"Vga2000", 640, 480, 2000, 12.393546707863734, 52, 39, 12.307692527770996f, 12.307692527770996f},
        ShapeCase{"FullHd2000", 1920, 1080, 2000, 32.19937887599697, 60, 34, 32.0f, 31.764705657958984f},
        // float(float(1 / 37) * 640), not float(640 / 37) = 17.29729652404785.
        ShapeCase{"Vga1000", 640, 480, 1000, std::sqrt(307.2), 37, 27, 17.297298431396484f, 17.77777862548828f},
        ShapeCase{"TieOneAndAHalf", 9, 12, 3, 6.0, 2, 2, 4.5f, 6.0f},
        ShapeCase{"TieTwoAndAHalf", 25, 100, 25, 10.0, 2, 10, 12.5f, 10.0f},
        ShapeCase{"ClampedTo100", 100, 100, 20000, std::sqrt(0.5), 100, 100, 1.0f, 1.0f},
        ShapeCase{"Vga20000", 640, 480, 20000, std::sqrt(15.36), 163, 122, 3.926380157470703f, 3.9344260692596436f},
        ShapeCase{"Vga4", 640, 480, 4, std::sqrt(76800.0), 2, 2, 320.0f, 240.0f},
        ShapeCase{"Vga1", 640, 480, 1, std::sqrt(307200.0), 1, 1, 640.0f, 480.0f},
        // h / g is exactly 0.5, which rounds to no row: one row is used instead.
        ShapeCase{"NoRowRoundsUp", 640, 160, 1, 320.0, 2, 1, 320.0f, 160.0f},
        ShapeCase{"NoColumnRoundsUp", 160, 640, 1, 320.0, 1, 2, 160.0f, 320.0f},
        ShapeCase{"ZeroCells", 640, 480, 0, INFINITY, 1, 1, 640.0f, 480.0f}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.label); });

TEST(GridShape, WorkedExampleQuotients) {
    const GridShape s = grid_shape(640, 480, 2000);
    EXPECT_EQ(640 / s.g, 51.63977794943222);
    EXPECT_EQ(480 / s.g, 38.72983346207417);
    EXPECT_EQ(100 / grid_shape(100, 100, 20000).g, 141.42135623730948);
}

// Only the counts are checked, not g. One row and one column still mean (1 + 1) x (1 + 1) = 4
// sites.
TEST(GridShape, NegativeCellCountStillGivesOneCell) {
    const GridShape s = grid_shape(640, 480, -3);
    EXPECT_EQ(s.cols, 1);
    EXPECT_EQ(s.rows, 1);
}

TEST(GridLayout, WorkedExampleFirstSites) {
    const auto sites = grid_sites(640, 480, 2000, 0.5);
    ASSERT_EQ(sites.size(), 2120u);
    // x of the first site was -3.0769202709198 and y of the second
    // -2.0268189907073975 before the clamp.
    EXPECT_EQ(sites[0], cv::Point2f(0.0f, 1.1781507730484009f));
    // Each offset is cell size x (1 - evenness) x (r - 0.5), with r the output scaled to 0..1 and
    // x drawn before y. Here r is about 0.7196, so x = 12.3077 + 6.1538 x 0.2196 = 13.659.
    EXPECT_EQ(sites[1], cv::Point2f(13.659337043762207f, 0.0f));
    EXPECT_EQ(sites[2], cv::Point2f(23.20494270324707f, 0.8722944259643555f));
}

TEST(RandomLayout, WorkedExampleFirstSites) {
    const auto sites = random_sites(640, 480, 2000);
    ASSERT_EQ(sites.size(), 2000u);
    // The first output is 2000, so x = 2000 / 2^32 x 640 = 0.000298. The outputs are the same ones
    // the grid example above uses, in the same x, y order.
    EXPECT_EQ(sites[0], cv::Point2f(0.0002980232238769531f, 331.895751953125f));
    EXPECT_EQ(sites[1], cv::Point2f(460.5710754394531f, 81.90812683105469f));
    EXPECT_EQ(sites[2], cv::Point2f(173.31396484375f, 308.0389709472656f));
}

TEST(GridLayout, FullEvennessGivesTheExactLatticeWhateverTheSeed) {
    // Cells are 320 x 240. The middle row is shifted by 160, so its last site would be at 800 and
    // is clamped to 639; the bottom row at 480 is clamped to 479.
    const std::vector<cv::Point2f> four = {{0, 0},     {320, 0},   {639, 0},   {160, 240}, {480, 240},
                                           {639, 240}, {0, 479},   {320, 479}, {639, 479}};
    // One 640 x 480 cell: the second row is shifted by 320, and its sites at 320 and 960 end at
    // 320 and 639.
    const std::vector<cv::Point2f> one = {{0, 0}, {639, 0}, {320, 479}, {639, 479}};
    // At evenness 1 the random offset is multiplied by zero, so no key may change the result. The
    // element type is spelled out because std::uint64_t and the ull literals can be different
    // types, which would defeat deduction.
    for (std::uint64_t key : std::initializer_list<std::uint64_t>{key_2000, std::uint64_t{0}, 0xFFFFFFFFFFFFFFFFull, 0x1234567800000042ull}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(grid_sites(640, 480, 4, 1.0, key), four);
        EXPECT_EQ(grid_sites(640, 480, 1, 1.0, key), one);
    }
}

TEST(GridLayout, OddRowsShiftByHalfACell) {
    const auto sites = grid_sites(640, 480, 2000, 1.0);
    ASSERT_EQ(sites.size(), 2120u);
    // Each row holds 53 sites, so index 53 starts row 1, 106 starts row 2, and 2119 = 39 x 53 + 52
    // is the last site. The shift is half of 12.3077; even rows start at 0 again.
    EXPECT_EQ(sites[53], cv::Point2f(6.153846263885498f, 12.307692527770996f)); // row 1, column 0
    EXPECT_EQ(sites[106], cv::Point2f(0.0f, static_cast<float>(2 * 12.307692527770996)));
    EXPECT_EQ(sites[2119], cv::Point2f(639.0f, 479.0f));
}

// Settings and the exact number of sites they must give. With grid false, u has no effect.
struct BoundsCase {
    const char *label;
    int w, h, cells;
    double u;
    bool grid;
    std::size_t sites;
};
void PrintTo(const BoundsCase &c, std::ostream *os) { *os << c.label; }

class SitesInBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(SitesInBounds, EverySiteFiniteAndInsideTheFrame) {
    const BoundsCase &c = GetParam();
    for (std::uint64_t key : std::initializer_list<std::uint64_t>{key_2000, std::uint64_t{0}, 0xFFFFFFFF00000000ull}) {
        SCOPED_TRACE(key);
        const auto sites = c.grid ? grid_sites(c.w, c.h, c.cells, c.u, key) : random_sites(c.w, c.h, c.cells, key);
        EXPECT_EQ(sites.size(), c.sites);
        // Clamping a site must not change how many outputs it uses: two each, for both layouts.
        // With no sites the state must still be the seeded one.
        const tessarin::MwcGenerator want = state_after(key, 2 * sites.size());
        EXPECT_EQ(tessarin::generator.value, want.value);
        EXPECT_EQ(tessarin::generator.carry, want.carry);
        int bad = 0;
        for (const cv::Point2f &p : sites) {
            const bool ok = std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0 && p.y >= 0 &&
                            p.x <= static_cast<float>(c.w - 1) && p.y <= static_cast<float>(c.h - 1);
            // Reports at most three bad sites per key, so that a broken layout with some 20000
            // sites does not flood the log; one report is enough to fail the test.
            if (!ok && ++bad <= 3) ADD_FAILURE() << "site (" << p.x << ", " << p.y << ")";
        }
    }
}

// Grid counts are (rows + 1) x (cols + 1). GridLine has g = sqrt(4000) = 63.2, hence 63 columns
// and one row: 2 x 64 sites. GridTinyFrame is held to one-pixel cells, 3 x 2, giving 4 x 3 = 12.
// Random layouts give exactly the cell count, or none when it is zero or negative.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SitesInBounds,
    ::testing::Values(BoundsCase{"GridVga2000Rough", 640, 480, 2000, 0.0, true, 2120},
                      BoundsCase{"GridVga2000Half", 640, 480, 2000, 0.5, true, 2120},
                      BoundsCase{"GridFullHd2000", 1920, 1080, 2000, 0.0, true, 2135},
                      BoundsCase{"GridVga1000", 640, 480, 1000, 0.3, true, 1064},
                      BoundsCase{"GridTie9x12", 9, 12, 3, 0.0, true, 9},
                      BoundsCase{"GridTie25x100", 25, 100, 25, 0.0, true, 33},
                      BoundsCase{"GridOnePixelCells", 100, 100, 20000, 0.0, true, 10201},
                      BoundsCase{"GridVga20000", 640, 480, 20000, 0.0, true, 20172},
                      BoundsCase{"GridTinyFrame", 3, 2, 20000, 0.0, true, 12},
                      BoundsCase{"GridSinglePixel", 1, 1, 7, 0.0, true, 4},
                      BoundsCase{"GridNoRow", 640, 160, 1, 0.0, true, 6},
                      BoundsCase{"GridNoColumn", 160, 640, 1, 0.0, true, 6},
                      BoundsCase{"GridLine", 4000, 1, 1, 0.0, true, 2 * 64},
                      BoundsCase{"GridZeroCells", 640, 480, 0, 0.0, true, 4},
                      BoundsCase{"GridNegativeCells", 640, 480, -3, 0.0, true, 4},
                      BoundsCase{"RandomVga2000", 640, 480, 2000, 0.5, false, 2000},
                      BoundsCase{"RandomVga20000", 640, 480, 20000, 0.5, false, 20000},
                      BoundsCase{"RandomNarrow", 2, 3, 5000, 0.5, false, 5000},
                      BoundsCase{"RandomSinglePixel", 1, 1, 9, 0.5, false, 9},
                      BoundsCase{"RandomZeroCells", 640, 480, 0, 0.5, false, 0},
                      BoundsCase{"RandomNegativeCells", 640, 480, -5, 0.5, false, 0}),
    [](const ::testing::TestParamInfo<BoundsCase> &info) { return std::string(info.param.label); });

TEST(Layouts, SinglePixelFramePutsEverySiteAtTheOrigin) {
    for (const auto &sites : {grid_sites(1, 1, 5, 0.0), random_sites(1, 1, 5)})
        for (const cv::Point2f &p : sites) EXPECT_EQ(p, cv::Point2f(0, 0));
}

TEST(RandomLayout, ConversionCanReachTheFrameEdgeAndIsClampedOntoTheLastColumn) {
    // Outputs close to 2^32 give r * w that rounds up to w in single precision.
    const float max_x = 639.0f;
    tessarin::generator = {0, 0xFFFFFFFFu}; // next output 2^32 - 1
    std::vector<cv::Point2f> sites;
    tessarin::place_random_sites(640, 480, 1, collect, &sites);
    ASSERT_EQ(sites.size(), 1u);
    // The product falls short of 640 by about 1.5e-7, while floats just below 640 are about 6e-5
    // apart, so it becomes 640 and only the clamp brings it to 639.
    EXPECT_EQ(sites[0].x, max_x);
}

// ---- the rebuild -----------------------------------------------------------

class Rebuild : public ::testing::Test {
protected:
    // The rebuild reads its settings from globals, so they are saved here to keep one test's
    // choices out of the next.
    void SetUp() override {
        saved_cells = tessarin::cell_count;
        saved_u = tessarin::uniformity;
        saved_grid = tessarin::even_grid;
    }
    // Also puts the library's factory back, since some tests install their own, one of which
    // always throws. This runs after a failed assertion too.
    void TearDown() override {
        tessarin::cell_count = saved_cells;
        tessarin::uniformity = saved_u;
        tessarin::even_grid = saved_grid;
        tessarin::make_subdivision = tessarin::make_library_subdivision;
    }

    static void use(int cells, double u, bool grid) {
        tessarin::cell_count = cells;
        tessarin::uniformity = u;
        tessarin::even_grid = grid;
    }

    // Models what insertion does with repeats: the first copy stays in its place and later equal
    // ones vanish. Equality is exact, so sites that are merely close both remain.
    static std::vector<cv::Point2f> first_occurrences(const std::vector<cv::Point2f> &sites) {
        std::vector<cv::Point2f> out;
        for (const cv::Point2f &p : sites)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        return out;
    }

    int saved_cells = 0;
    double saved_u = 0;
    bool saved_grid = false;
};

TEST_F(Rebuild, InsertsTheLayoutsSitesInOrderAndComputesVoronoi) {
    struct Case {
        int w, h, cells;
        double u;
        bool grid;
    };
    for (const Case &c : {Case{640, 480, 2000, 0.5, true}, Case{640, 480, 2000, 0.5, false}, Case{9, 12, 3, 1.0, true}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " cells " << c.cells << " grid " << c.grid);
        use(c.cells, c.u, c.grid);
        const auto placed = c.grid ? grid_sites(c.w, c.h, c.cells, c.u) : random_sites(c.w, c.h, c.cells);
        // Placing the sites above advanced the generator; without seeding again the rebuild would
        // draw different outputs and the lists could not match.
        tessarin::mwc_seed(key_2000);
        tessarin::rebuild_subdivision(c.w, c.h);
        ASSERT_TRUE(tessarin::subdivision_ready());
        EXPECT_TRUE(tessarin::subdivision->validGeometry);
        EXPECT_EQ(inserted_sites(), first_occurrences(placed));
    }
}

TEST_F(Rebuild, RepeatedSitesAreAcceptedWithoutChange) {
    // The exact lattice of one-pixel cells: 10201 sites at 10099 positions.
    use(20000, 1.0, true);
    const auto placed = grid_sites(100, 100, 20000, 1.0);
    ASSERT_EQ(placed.size(), 10201u);
    // Rows 0 to 99 have 100 distinct positions each, as x beyond 99 is clamped. Row 100 is clamped
    // onto y = 99, where row 99 holds the half positions and 99 itself, so it adds 99 more: 10000
    // + 99 = 10099.
    ASSERT_EQ(first_occurrences(placed).size(), 10099u);
    // No seeding is needed here, because at full evenness the positions do not depend on the
    // generator.
    ASSERT_NO_THROW(tessarin::rebuild_subdivision(100, 100));
    EXPECT_EQ(inserted_sites(), first_occurrences(placed));
    EXPECT_TRUE(tessarin::subdivision->validGeometry);

    // In a one-pixel frame all sites are clamped to the origin, whichever layout is used, so a
    // single vertex must remain.
    for (bool grid : {true, false}) {
        use(50, 0.0, grid);
        ASSERT_NO_THROW(tessarin::rebuild_subdivision(1, 1));
        EXPECT_EQ(inserted_sites(), std::vector<cv::Point2f>{cv::Point2f(0, 0)});
    }
}

// Uses the random layout, because the grid would still place four sites for these counts. The
// diagram must be marked as computed even when nothing was inserted.
TEST_F(Rebuild, NoSitesStillComputesTheDiagram) {
    for (int cells : {0, -4}) {
        use(cells, 0.5, false);
        ASSERT_NO_THROW(tessarin::rebuild_subdivision(64, 48));
        ASSERT_TRUE(tessarin::subdivision_ready());
        EXPECT_TRUE(inserted_sites().empty());
        EXPECT_TRUE(tessarin::subdivision->validGeometry);
    }
}

TEST_F(Rebuild, SameSeedGivesTheSameSites) {
    for (bool grid : {true, false}) {
        // Evenness must stay below 1, or the grid would be the same for both seeds and the
        // inequality at the end would fail.
        use(500, 0.2, grid);
        tessarin::mwc_seed(0x000001F400000003ull);
        tessarin::rebuild_subdivision(320, 240);
        const auto first = inserted_sites();
        tessarin::mwc_seed(0x000001F400000004ull);
        tessarin::rebuild_subdivision(320, 240);
        const auto other = inserted_sites();
        // Returning to the first seed after a rebuild with another one shows that nothing carries
        // over between rebuilds. The two keys differ only in the low word, 3 against 4.
        tessarin::mwc_seed(0x000001F400000003ull);
        tessarin::rebuild_subdivision(320, 240);
        EXPECT_EQ(inserted_sites(), first);
        EXPECT_NE(other, first);
    }
}

// The factory sees the state of the world at the moment a subdivision is made.
bool old_one_present_at_creation = false;
std::unique_ptr<tessarin::SubdivisionAccess> checking_factory(cv::Rect area) {
    // Has to be read before the new subdivision is made, as the question is whether the old one is
    // already gone at this point.
    old_one_present_at_creation = tessarin::subdivision_ready();
    return tessarin::make_library_subdivision(area);
}
std::unique_ptr<tessarin::SubdivisionAccess> failing_factory(cv::Rect) { throw std::bad_alloc(); }

TEST_F(Rebuild, ReleasesTheOldSubdivisionBeforeMakingTheNew) {
    use(100, 0.5, false);
    tessarin::rebuild_subdivision(64, 48);
    // Without an existing subdivision there would be nothing to release, and the check on the flag
    // below would say nothing.
    ASSERT_TRUE(tessarin::subdivision_ready());
    tessarin::make_subdivision = checking_factory;
    tessarin::rebuild_subdivision(64, 48);
    EXPECT_FALSE(old_one_present_at_creation);
    EXPECT_TRUE(tessarin::subdivision_ready());
}

// Follows from releasing first: when the factory throws, the old subdivision is already gone, the
// exception reaches the caller, and the state must read as not ready rather than keep a stale
// diagram.
TEST_F(Rebuild, FailedCreationLeavesNoSubdivision) {
    use(100, 0.5, false);
    tessarin::rebuild_subdivision(64, 48);
    tessarin::make_subdivision = failing_factory;
    EXPECT_THROW(tessarin::rebuild_subdivision(64, 48), std::bad_alloc);
    EXPECT_FALSE(tessarin::subdivision_ready());
}

} // namespace
