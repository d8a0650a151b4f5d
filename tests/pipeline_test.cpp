// One host frame through run_mosaic: the settings it reads, the key, when it
// rebuilds the site pattern, and what it does with frames it cannot process.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "refusing_allocator.h"

#include "core_support.h"
#include "filter_table.h"
#include "frame_pipeline.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "pipeline_state.h"
#include "site_vertices.h"
#include "subdivision.h"
#include "working_images.h"

namespace {

using namespace tessarin_test;
using tessarin::rebuild_key;

// Widens before it shifts: moving a 32-bit value left by 32 places would be undefined. high(2000)
// is 2000 * 2^32, a key whose upper half is 2000 and whose lower half, the period, is 0.
constexpr std::uint64_t high(std::uint32_t h) { return std::uint64_t{h} << 32; }

// ---- the key ---------------------------------------------------------------

struct KeyCase {
    // Doubles as the test name suffix, so it has to be unique within its table and made of
    // letters, digits and underscores only.
    const char *label;
    int cells, seed, interval, frame;
    // Expected key, written out by hand or through high() so that it does not depend on the
    // function under test.
    std::uint64_t key;
};
// googletest finds this overload by argument-dependent lookup and prints the label in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.label; }

class RebuildKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RebuildKey, FormsSumTimes2To32PlusPeriod) {
    const KeyCase &c = GetParam();
    EXPECT_EQ(rebuild_key(c.cells, c.seed, c.interval, c.frame), c.key);
}

// The upper half comes from cells + seed and the lower half from frame / interval in integer
// division: at interval 30, frame 29 gives 0 and frame 30 gives 1. An interval of 0 gives period 0
// for any frame, so nothing is divided by zero. A negative period is added as a 64-bit value and
// borrows from the upper half: high(2000) - 1 has 1999 above and 0xFFFFFFFF below.
INSTANTIATE_TEST_SUITE_P(
    Keys, RebuildKey,
    ::testing::Values(KeyCase{"Frame0", 2000, 0, 1, 0, high(2000)},
                      KeyCase{"Frame5", 2000, 0, 1, 5, high(2000) + 5},
                      KeyCase{"Interval30Frame29", 2000, 0, 30, 29, high(2000)},
                      KeyCase{"Interval30Frame30", 2000, 0, 30, 30, high(2000) + 1},
                      KeyCase{"IntervalZeroIgnoresFrame", 2000, 0, 0, 12345, high(2000)},
                      KeyCase{"SeedAddsToCells", 2000, 1, 1, 0, high(2001)},
                      KeyCase{"LargestSettings", 20000, 65535, 600, INT_MAX, high(85535) + INT_MAX / 600},
                      KeyCase{"AllZero", 0, 0, 0, 0, 0},
                      // The sum wraps as 32-bit and widens with its sign.
                      KeyCase{"SumWrapsToMinimum", INT_MAX, 1, 0, 0, 0x8000000000000000ull},
                      KeyCase{"SumWrapsToMinusTwo", INT_MAX, INT_MAX, 0, 0, 0xFFFFFFFE00000000ull},
                      KeyCase{"SumWrapsUpward", INT_MIN, -1, 0, 0, 0x7FFFFFFF00000000ull},
                      KeyCase{"NegativeSum", -5, 0, 0, 0, 0xFFFFFFFB00000000ull},
                      // A negative period index widens with its sign too.
                      KeyCase{"NegativePeriod", 2000, 0, 1, -1, high(2000) - 1},
                      KeyCase{"QuotientTruncatesTowardZero", 2000, 0, 2, -3, high(2000) - 1},
                      KeyCase{"NegativeInterval", 2000, 0, -7, 15, high(2000) - 2},
                      // The one quotient that does not fit wraps instead of trapping.
                      KeyCase{"MinimumFrameOverMinusOne", 2000, 0, -1, INT_MIN, high(2000) + 0xFFFFFFFF80000000ull}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.label); });

// ---- frames ----------------------------------------------------------------

// A frame small enough that hundreds of them run in well under a second.
constexpr int frame_w = 64, frame_h = 48;

// 300 cells keep a rebuild cheap. The other fields stay at the HostSettings defaults, which
// several tables below rely on, such as an interval of 1 and both checkboxes off.
HostSettings base_settings() {
    HostSettings s;
    s.cell_count = 300;
    return s;
}

// run_mosaic keeps its images, previous key, settings and generator in globals that outlive a
// call, so the order of frames within a test matters. The fixture gives each test the same
// starting point and undoes what a test replaces.
class Pipeline : public ::testing::Test {
protected:
    // Releasing the images makes the first frame of each test rebuild, whatever key the test
    // before it left behind.
    void SetUp() override {
        tessarin::build_name_maps();
        tessarin::release_working_images();
        saved_allocator = cv::Mat::getDefaultAllocator();
    }
    // Runs after a failed ASSERT too, so a failing factory or a refusing allocator cannot leak
    // into the next test. The control counts have to be back at 5 and 2 before the name maps are
    // built, because the maps are filled from as many entries as the counts give.
    void TearDown() override {
        tessarin::make_subdivision = tessarin::make_library_subdivision;
        cv::Mat::setDefaultAllocator(saved_allocator);
        FILTER_DLL &t = tessarin::filter_table();
        t.track_n = 5;
        t.check_n = 2;
        tessarin::build_name_maps();
    }

    // Runs one frame; true when it rebuilt the site pattern.
    bool run(HostFrame &frame, const HostSettings &s, int expected_result = 1) {
        // The counter is compared, not the result of the call, because a rebuild that starts and
        // then fails counts as well: FailedRebuildFailsTheFrameAndTheNextFrameRebuilds expects
        // true here together with result 0.
        const std::uint64_t before = tessarin::rebuild_count;
        EXPECT_EQ(tessarin::run_mosaic(&frame.info, frame.filter(s)), expected_result);
        return tessarin::rebuild_count != before;
    }

    // Also used in the middle of a test, to end the refusal of a RefusingAllocator before the next
    // frame runs.
    cv::MatAllocator *saved_allocator = nullptr;
};

// One frame in a sequence. What a step expects depends on the steps before it, since the decision
// compares the frame with the state the previous one left.
struct Step {
    HostSettings s;
    int frame = 0;
    bool rebuilds = false;
    // max_w is the row length of the host buffer in pixels, padding included, so it must not be
    // below w.
    int w = frame_w, h = frame_h, max_w = frame_w;
};

struct DecisionCase {
    const char *label;
    std::vector<Step> steps; // the first step always meets freshly released images
};
void PrintTo(const DecisionCase &c, std::ostream *os) { *os << c.label; }

Step step(bool rebuilds, int frame = 0, HostSettings s = base_settings()) {
    Step st;
    st.s = s;
    st.frame = frame;
    st.rebuilds = rebuilds;
    return st;
}
// Changes a copy of the base settings, so two steps differ only in what their lambdas touch and a
// rebuild can be traced to that one setting. The parameter is a plain function pointer, so the
// lambdas cannot capture anything.
HostSettings with(void (*change)(HostSettings &)) {
    HostSettings s = base_settings();
    change(s);
    return s;
}
HostSettings interval(int frames) {
    HostSettings s = base_settings();
    s.update_interval = frames;
    return s;
}
// Keeps frame 0 and the base settings, hence the same key in each step; only the image size is
// left as a reason to rebuild.
Step sized(bool rebuilds, int w, int h, int max_w) {
    Step st = step(rebuilds);
    st.w = w;
    st.h = h;
    st.max_w = max_w;
    return st;
}

// Pipeline already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RebuildDecision : public Pipeline, public ::testing::WithParamInterface<DecisionCase> {};

// All steps of a case run inside one test body, because SetUp would release the images between
// separate tests and make each step rebuild.
TEST_P(RebuildDecision, RebuildsExactlyWhenKeyOrLayoutChanges) {
    const DecisionCase &c = GetParam();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step &st = c.steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i << " frame " << st.frame);
        // A fresh buffer on every step: a new ycp_edit alone never rebuilds.
        HostFrame frame(st.w, st.h, st.max_w, st.frame);
        EXPECT_EQ(run(frame, st.s), st.rebuilds);
        const std::uint64_t key = rebuild_key(st.s.cell_count, st.s.seed, st.s.update_interval, st.frame);
        // The key is stored on each frame, whether or not it led to a rebuild, so the next frame
        // is compared with its direct predecessor.
        EXPECT_EQ(tessarin::previous_key, key);
        // Checked only without a rebuild, since laying out sites draws from the generator and
        // moves it on. The lower half of the key becomes the value and the upper half the carry:
        // 300 cells, seed 0, frame 5 at interval 1 leave value 5 and carry 300.
        if (!st.rebuilds && key != 0) {
            // Seeded on every frame, also when nothing is drawn from it.
            EXPECT_EQ(tessarin::generator.value, static_cast<std::uint32_t>(key));
            EXPECT_EQ(tessarin::generator.carry, static_cast<std::uint32_t>(key >> 32));
        }
    }
}

// IntervalChangeMovesThePeriod has periods 10 / 1 = 10, 10 / 2 = 5, 10 / 5 = 2 and 20 / 10 = 2, so
// only the last step reuses the pattern although both its frame and its interval changed. In the
// same way interval 0 and interval 1 at frame 0 both give period 0. Cell count, uniformity, grid
// and image size are compared apart from the key; stride and outline settings are not, because
// they do not move any site.
INSTANTIATE_TEST_SUITE_P(
    Table, RebuildDecision,
    ::testing::Values(
        DecisionCase{"EveryNewFrameAtInterval1", {step(true, 0), step(true, 5), step(false, 5), step(true, 6)}},
        DecisionCase{"Interval30",
                     {step(true, 0, interval(30)),
                      step(false, 10, interval(30)),
                      step(false, 25, interval(30)),
                      step(false, 29, interval(30)),
                      step(true, 30, interval(30)),
                      step(false, 59, interval(30)),
                      step(true, 60, interval(30))}},
        DecisionCase{"IntervalZeroIgnoresFrames",
                     {step(true, 0, interval(0)),
                      step(false, 1, interval(0)),
                      step(false, 1000, interval(0)),
                      step(false, 7, interval(0))}},
        DecisionCase{"IntervalZeroToOneAtFrameZero",
                     {step(true, 0, interval(0)), step(false, 0),
                      step(true, 1)}},
        DecisionCase{"IntervalChangeMovesThePeriod",
                     {step(true, 10), step(true, 10, interval(2)),
                      step(true, 10, interval(5)),
                      step(false, 20, interval(10))}},
        // 2000 + 1 and 2001 + 0 make the same key; the cell count change rebuilds.
        DecisionCase{"SameKeyOtherCellCount",
                     {step(true, 0, with([](HostSettings &s) { s.cell_count = 2000; s.seed = 1; })),
                      step(true, 0, with([](HostSettings &s) { s.cell_count = 2001; s.seed = 0; })),
                      step(false, 0, with([](HostSettings &s) { s.cell_count = 2001; s.seed = 0; })),
                      step(true, 0, with([](HostSettings &s) { s.cell_count = 2000; s.seed = 1; }))}},
        DecisionCase{"SeedAlone",
                     {step(true), step(true, 0, with([](HostSettings &s) { s.seed = 1; })),
                      step(false, 0, with([](HostSettings &s) { s.seed = 1; })), step(true)}},
        DecisionCase{"UniformityWithGridOff",
                     {step(true), step(true, 0, with([](HostSettings &s) { s.uniformity = 60; })),
                      step(false, 0, with([](HostSettings &s) { s.uniformity = 60; }))}},
        DecisionCase{"UniformityWithGridOn",
                     {step(true, 0, with([](HostSettings &s) { s.even_grid = 1; })),
                      step(true, 0, with([](HostSettings &s) { s.even_grid = 1; s.uniformity = 51; })),
                      step(false, 0, with([](HostSettings &s) { s.even_grid = 1; s.uniformity = 51; }))}},
        DecisionCase{"GridToggle",
                     {step(true), step(true, 0, with([](HostSettings &s) { s.even_grid = 1; })), step(true)}},
        // Only the value 1 turns a checkbox on.
        DecisionCase{"CheckboxValueTwoIsOff",
                     {step(true), step(false, 0, with([](HostSettings &s) { s.even_grid = 2; })),
                      step(true, 0, with([](HostSettings &s) { s.even_grid = 1; })),
                      step(true, 0, with([](HostSettings &s) { s.even_grid = 2; })),
                      step(false, 0, with([](HostSettings &s) { s.even_grid = -1; }))}},
        DecisionCase{"OutlineSettingsOnlyRepaint",
                     {step(true), step(false, 0, with([](HostSettings &s) { s.line_level = 200; })),
                      step(false, 0, with([](HostSettings &s) { s.line_level = 200; s.draw_borders = 1; })),
                      step(false, 0, with([](HostSettings &s) { s.draw_borders = 2; }))}},
        DecisionCase{"StrideAlone",
                     {sized(true, frame_w, frame_h, frame_w), sized(false, frame_w, frame_h, frame_w + 16),
                      sized(false, frame_w, frame_h, frame_w + 1)}},
        DecisionCase{"FrameSize",
                     {sized(true, frame_w, frame_h, frame_w), sized(true, frame_w + 1, frame_h, frame_w + 1),
                      sized(true, frame_w + 1, frame_h + 1, frame_w + 1),
                      sized(false, frame_w + 1, frame_h + 1, frame_w + 8), sized(true, frame_w, frame_h, frame_w)}}),
    [](const ::testing::TestParamInfo<DecisionCase> &info) { return std::string(info.param.label); });

// Settings, frame and key are the same in all three runs; the third rebuilds only because its
// images had to be created again.
TEST_F(Pipeline, ReleasedImagesAreCreatedAgainAndRebuild) {
    HostFrame frame(frame_w, frame_h, frame_w);
    EXPECT_TRUE(run(frame, base_settings()));
    EXPECT_FALSE(run(frame, base_settings()));
    tessarin::release_working_images();
    EXPECT_TRUE(run(frame, base_settings()));
}

// The second frame is 74 x 45 with a stride of 76. The images take the visible width of 74, not
// the stride.
TEST_F(Pipeline, NewFrameSizeCreatesBothImagesAtThatSize) {
    HostFrame small(frame_w, frame_h, frame_w);
    run(small, base_settings());
    HostFrame wide(frame_w + 10, frame_h - 3, frame_w + 12);
    EXPECT_TRUE(run(wide, base_settings()));
    EXPECT_EQ(tessarin::source_image.size(), cv::Size(frame_w + 10, frame_h - 3));
    EXPECT_EQ(tessarin::canvas_image.size(), cv::Size(frame_w + 10, frame_h - 3));
    EXPECT_EQ(tessarin::source_image.type(), CV_8UC3);
    EXPECT_EQ(tessarin::canvas_image.type(), CV_8UC3);
}

// Reads the globals after the frame has finished: the settings stay there as values, with a
// checkbox reduced to whether it was exactly 1 and uniformity scaled from percent to a fraction.
TEST_F(Pipeline, SettingsPersistAsReadAndOnlyOneTurnsACheckboxOn) {
    struct Case {
        int borders, grid;
        bool borders_on, grid_on;
    };
    for (const Case &c : {Case{1, 1, true, true}, Case{2, 2, false, false}, Case{-1, 0, false, false},
                          Case{0, 1, false, true}}) {
        HostFrame frame(frame_w, frame_h, frame_w);
        HostSettings s = base_settings();
        s.draw_borders = c.borders;
        s.even_grid = c.grid;
        s.line_level = 77;
        s.uniformity = 33;
        run(frame, s);
        EXPECT_EQ(tessarin::draw_borders, c.borders_on) << c.borders;
        EXPECT_EQ(tessarin::even_grid, c.grid_on) << c.grid;
        EXPECT_EQ(tessarin::cell_count, 300);
        EXPECT_EQ(tessarin::line_level, 77);
        // Exact comparison works because the expected value is formed by the same double division;
        // multiplying by 0.01 could differ in the last bit.
        EXPECT_EQ(tessarin::uniformity, 33 / 100.0);
    }
}

// Frame 4 at interval 2 and frame 2 at interval 1 both have period 2, hence the same key and the
// same sites. Frame 3 at interval 1 has period 3 and must give others.
TEST_F(Pipeline, PatternDependsOnFrameOnlyThroughThePeriod) {
    HostSettings by_two = base_settings();
    by_two.update_interval = 2;
    HostFrame frame4(frame_w, frame_h, frame_w, 4);
    EXPECT_TRUE(run(frame4, by_two));
    const auto at_four = inserted_sites();

    // Without this release the equal key would let the second run keep the first pattern, and the
    // comparison would only compare the sites with themselves.
    tessarin::release_working_images();
    HostFrame frame2(frame_w, frame_h, frame_w, 2);
    EXPECT_TRUE(run(frame2, base_settings()));
    EXPECT_EQ(inserted_sites(), at_four);

    tessarin::release_working_images();
    HostFrame frame3(frame_w, frame_h, frame_w, 3);
    EXPECT_TRUE(run(frame3, base_settings()));
    EXPECT_NE(inserted_sites(), at_four);
    EXPECT_EQ(at_four.size(), 300u);
}

// Cell count 2000, seed 0, frame 0: the rebuild starts from value 0, carry 2000.
TEST_F(Pipeline, RebuildDrawsFromTheGeneratorSeededWithTheKey) {
    // Plain defaults instead of base_settings(), because the expected coordinates belong to 2000
    // cells.
    HostSettings s;
    s.even_grid = 1;
    HostFrame grid(640, 480, 640);
    ASSERT_TRUE(run(grid, s));
    auto got = inserted_sites();
    ASSERT_GE(got.size(), 3u);
    // These floats are compared exactly. They pin the order in which the layout draws its numbers
    // and the arithmetic on them, so a change to either shows up here even if the pattern still
    // looks plausible.
    EXPECT_EQ(got[0], cv::Point2f(0.0f, 1.1781507730484009f));
    EXPECT_EQ(got[1], cv::Point2f(13.659337043762207f, 0.0f));
    EXPECT_EQ(got[2], cv::Point2f(23.20494270324707f, 0.8722944259643555f));

    // Key and image size stay the same, so the change of grid mode alone triggers this rebuild,
    // and the generator starts again from value 0, carry 2000 rather than from where the grid
    // layout left it.
    s.even_grid = 0;
    HostFrame random(640, 480, 640);
    ASSERT_TRUE(run(random, s));
    got = inserted_sites();
    ASSERT_EQ(got.size(), 2000u);
    // The first x equals 640 * 2000 / 2^32, which is the starting carry of 2000 as a fraction of
    // the 32-bit range, scaled to the image width.
    EXPECT_EQ(got[0], cv::Point2f(0.0002980232238769531f, 331.895751953125f));
    EXPECT_EQ(got[1], cv::Point2f(460.5710754394531f, 81.90812683105469f));
    EXPECT_EQ(got[2], cv::Point2f(173.31396484375f, 308.0389709472656f));
}

// The rebuild decision compares uniformity without asking whether the grid is on. With the grid
// off the rebuild is therefore redundant but harmless: the same key seeds the same draws and gives
// the same sites.
TEST_F(Pipeline, UniformityChangeWithGridOffRebuildsTheSameSites) {
    HostFrame frame(frame_w, frame_h, frame_w, 9);
    run(frame, base_settings());
    const auto before = inserted_sites();
    HostSettings s = base_settings();
    s.uniformity = 90;
    EXPECT_TRUE(run(frame, s));
    EXPECT_EQ(inserted_sites(), before);
    // With the grid on the evenness does move the sites.
    s.even_grid = 1;
    run(frame, s);
    const auto grid_90 = inserted_sites();
    s.uniformity = 10;
    EXPECT_TRUE(run(frame, s));
    EXPECT_NE(inserted_sites(), grid_90);
}

// fresh is the first frame after a release, so nothing earlier can influence it. Frame 6 runs with
// s, and 6 / 3 and 7 / 3 are both 2, so after_others takes over the pattern built for frame 6 and
// must still match fresh pixel for pixel.
TEST_F(Pipeline, FrameComesOutTheSameWhateverCameBefore) {
    HostSettings s = base_settings();
    s.update_interval = 3;
    s.draw_borders = 1;
    s.line_level = 128;
    HostFrame fresh(frame_w, frame_h, frame_w + 3, 7);
    run(fresh, s);
    for (int f = 0; f < 7; ++f) {
        HostFrame earlier(frame_w, frame_h, frame_w, f);
        // Odd frames use interval 1 and no outline, so both the key and the outline settings keep
        // changing before frame 7 comes round again.
        run(earlier, f % 2 ? base_settings() : s);
    }
    HostFrame after_others(frame_w, frame_h, frame_w + 3, 7);
    run(after_others, s);
    EXPECT_TRUE(same_pixels(after_others.pixels, fresh.pixels));
    // Processing it again reuses the pattern and gives the same picture.
    HostFrame again(frame_w, frame_h, frame_w + 3, 7);
    EXPECT_FALSE(run(again, s));
    EXPECT_TRUE(same_pixels(again.pixels, fresh.pixels));
}

// With no site at all nothing is painted: the green canvas reaches the host.
TEST_F(Pipeline, UncoveredCanvasReachesHostAsConvertedGreen) {
    // A painted frame first: nothing of it may show in the next one.
    HostFrame painted(frame_w, frame_h, frame_w + 5);
    run(painted, base_settings());
    HostSettings s = base_settings();
    s.cell_count = 0; // held by the host outside the slider's range
    HostFrame frame(frame_w, frame_h, frame_w + 5);
    const std::vector<PIXEL_YC> before = frame.pixels;
    // A cell count of 0 still counts as a rebuild; it yields a pattern without sites, not an
    // error.
    EXPECT_TRUE(run(frame, s));
    for (int r = 0; r < frame_h; ++r) {
        for (int c = 0; c < frame_w + 5; ++c) {
            const PIXEL_YC &p = frame.at(r, c);
            // The buffer is indexed with the stride, frame_w + 5, so columns from frame_w on are
            // padding that the conversion back to the host must skip.
            const PIXEL_YC &was = before[static_cast<std::size_t>(r) * (frame_w + 5) + c];
            if (c < frame_w) {
                // The same three numbers are expected in the whole area, so a pixel left over from
                // the painted frame would fail. ASSERT stops at the first bad pixel instead of
                // reporting up to 3072 of them.
                ASSERT_EQ(p.y, 2404) << r << "," << c;
                ASSERT_EQ(p.cb, -1357);
                ASSERT_EQ(p.cr, -1715);
            } else {
                ASSERT_EQ(p.y, was.y) << "padding " << r << "," << c;
                ASSERT_EQ(p.cb, was.cb);
                ASSERT_EQ(p.cr, was.cr);
            }
        }
    }
}

// Padding has to stay identical in every pixel, while for the visible area one changed pixel is
// enough, since a cell's colour may happen to equal the pixel it covers.
TEST_F(Pipeline, PaintedFrameKeepsHostPaddingAndReplacesTheArea) {
    HostFrame frame(frame_w, frame_h, frame_w + 7);
    const std::vector<PIXEL_YC> before = frame.pixels;
    run(frame, base_settings());
    bool area_changed = false;
    for (int r = 0; r < frame_h; ++r)
        for (int c = 0; c < frame_w + 7; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * (frame_w + 7) + c;
            const bool same = frame.pixels[i].y == before[i].y && frame.pixels[i].cb == before[i].cb &&
                              frame.pixels[i].cr == before[i].cr;
            if (c >= frame_w) ASSERT_TRUE(same) << "padding " << r << "," << c;
            else area_changed |= !same;
        }
    EXPECT_TRUE(area_changed);
}

TEST_F(Pipeline, SettingsAreReadByNameInTheirOwnOrder) {
    // With empty maps every read fails, and the messages show the order.
    FILTER_DLL &t = tessarin::filter_table();
    // Counts of 0 make build_name_maps produce empty maps, so no name can be found. TearDown
    // restores the counts and the maps.
    t.track_n = 0;
    t.check_n = 0;
    tessarin::build_name_maps();
    MessageBoxRecorder boxes;
    HostFrame frame(frame_w, frame_h, frame_w);
    // The frame still succeeds and rebuilds. All settings read as 0, so the key is 0 too, and the
    // rebuild comes from the newly created images.
    EXPECT_TRUE(run(frame, base_settings()));
    // Uniformity is read between the two checkboxes, not along with the other tracks. A changed
    // order of reads in run_mosaic shows up as a mismatch here.
    const std::string expected[] = {"track " + cp932_cell_count,      "track " + cp932_line_level,
                                    "track " + cp932_update_interval, "track " + cp932_seed,
                                    "check " + cp932_draw_borders,    "track " + cp932_uniformity,
                                    "check " + cp932_even_grid};
    // ASSERT, because the loop below indexes seven entries.
    ASSERT_EQ(boxes.calls.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(boxes.calls[i].text, expected[i] + cp932_does_not_exist) << i;
        EXPECT_EQ(boxes.calls[i].owner, HostFrame::window());
    }
    // Every setting read as 0: no site, so the frame is the green canvas.
    EXPECT_EQ(tessarin::cell_count, 0);
    EXPECT_EQ(tessarin::uniformity, 0.0);
    EXPECT_EQ(frame.at(0, 0).y, 2404);
    // The last visible pixel, to show that the green covers the area to its far corner.
    EXPECT_EQ(frame.at(frame_h - 1, frame_w - 1).cr, -1715);
}

// ---- frames that cannot be processed -------------------------------------

struct BadFrame {
    const char *label;
    int w, h, max_w;
    bool null_pixels;
    // An empty area is nothing to do and counts as success, 1. An area with pixels to process but
    // no usable buffer is a failure, 0.
    int result;
};
void PrintTo(const BadFrame &c, std::ostream *os) { *os << c.label; }

class UnprocessableFrame : public Pipeline, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(UnprocessableFrame, IsHandedBackUntouched) {
    const BadFrame &c = GetParam();
    // The buffer is always a real 8 x 4 one; only the record is altered afterwards. So negative
    // sizes never reach an allocation, and there are pixels to compare after the call.
    HostFrame frame(8, 4, 8);
    frame.info.w = c.w;
    frame.info.h = c.h;
    frame.info.max_w = c.max_w;
    if (c.null_pixels) frame.info.ycp_edit = nullptr;
    const std::vector<PIXEL_YC> before = frame.pixels;
    const FILTER_PROC_INFO info_before = frame.info;
    EXPECT_FALSE(run(frame, base_settings(), c.result));
    EXPECT_TRUE(same_pixels(frame.pixels, before));
    // Compares the whole record bytewise, so the call may not write to any field of it, not even
    // on the path that reports success.
    EXPECT_EQ(std::memcmp(&frame.info, &info_before, sizeof info_before), 0);
    // Both images must still be empty as SetUp left them: the checks on the record come before
    // anything is created.
    EXPECT_TRUE(tessarin::source_image.empty());
    EXPECT_TRUE(tessarin::canvas_image.empty());
}

// EmptyWithoutPixels has both a zero size and a null buffer and expects 1, so the size has to be
// tested before the pointer and the stride. StrideBelowWidth has rows of 7 pixels for a width of
// 8, so rows would overlap.
INSTANTIATE_TEST_SUITE_P(
    Frames, UnprocessableFrame,
    ::testing::Values(BadFrame{"ZeroWidth", 0, 4, 8, false, 1}, BadFrame{"ZeroHeight", 8, 0, 8, false, 1},
                      BadFrame{"NegativeWidth", -3, 4, 8, false, 1}, BadFrame{"NegativeHeight", 8, -1, 8, false, 1},
                      BadFrame{"EmptyWithoutPixels", 0, 0, 0, true, 1},
                      BadFrame{"NoPixels", 8, 4, 8, true, 0}, BadFrame{"StrideBelowWidth", 8, 4, 7, false, 0},
                      BadFrame{"NegativeStride", 8, 4, -8, false, 0}),
    [](const ::testing::TestParamInfo<BadFrame> &info) { return std::string(info.param.label); });

TEST_F(Pipeline, MissingFrameRecordFails) {
    HostFrame frame(8, 4, 8);
    // Calls run_mosaic directly, since run() always passes the address of a record.
    EXPECT_EQ(tessarin::run_mosaic(nullptr, frame.filter(base_settings())), 0);
}

// ---- failures inside a frame ---------------------------------------------

std::unique_ptr<tessarin::SubdivisionAccess> out_of_memory(cv::Rect) { throw std::bad_alloc(); }
// CV_Error throws cv::Exception, so no return is needed. Together with out_of_memory it covers
// both exception types that run_mosaic has to turn into result 0.
std::unique_ptr<tessarin::SubdivisionAccess> library_error(cv::Rect) {
    CV_Error(cv::Error::StsNoMem, "refused");
}
// A subdivision too small for the sites: the library throws midway through the layout.
std::unique_ptr<tessarin::SubdivisionAccess> fails_midway(cv::Rect) {
    // Sites are spread over 64 x 48, and OpenCV refuses points outside the rectangle a subdivision
    // was made for, so the exception arrives while sites are being inserted, not while the
    // subdivision is created.
    return tessarin::make_library_subdivision(cv::Rect(0, 0, 2, 2));
}

TEST_F(Pipeline, FailedImageCreationFailsTheFrameAndTheNextOneCreatesThem) {
    for (bool as_library_error : {false, true}) {
        SCOPED_TRACE(as_library_error);
        // With images of the right size still in place the second pass would not allocate
        // anything, and the allocator would have nothing to refuse.
        tessarin::release_working_images();
        RefusingAllocator refusing(as_library_error);
        cv::Mat::setDefaultAllocator(&refusing);
        HostFrame frame(frame_w, frame_h, frame_w + 2, 3);
        const std::vector<PIXEL_YC> before = frame.pixels;
        run(frame, base_settings(), 0);
        // Restored before the checks and the next frame, which need working allocations, and
        // before refusing goes out of scope and leaves OpenCV with a dangling pointer.
        cv::Mat::setDefaultAllocator(saved_allocator);
        EXPECT_TRUE(same_pixels(frame.pixels, before));
        EXPECT_TRUE(tessarin::source_image.empty());
        EXPECT_TRUE(tessarin::canvas_image.empty());

        // The same frame can be processed once memory is there again; the failure must not leave
        // half-created images that look usable.
        EXPECT_TRUE(run(frame, base_settings()));
        EXPECT_EQ(tessarin::source_image.size(), cv::Size(frame_w, frame_h));
        EXPECT_FALSE(same_pixels(frame.pixels, before));
    }
}

// A failed rebuild has already stored the new key, so the key alone would make the retry look up
// to date. The missing subdivision is what forces the next frame to rebuild.
TEST_F(Pipeline, FailedRebuildFailsTheFrameAndTheNextFrameRebuilds) {
    for (tessarin::SubdivisionFactory failing : {out_of_memory, library_error, fails_midway}) {
        // Frame 11 gives a working pattern first, so the failure has something to invalidate. In
        // later rounds it follows frame 12, so its key differs and it rebuilds again.
        HostFrame first(frame_w, frame_h, frame_w, 11);
        run(first, base_settings());
        ASSERT_TRUE(tessarin::subdivision_ready());

        // A new frame index: the key changes and a rebuild is due.
        tessarin::make_subdivision = failing;
        HostFrame frame(frame_w, frame_h, frame_w + 4, 12);
        const std::vector<PIXEL_YC> before = frame.pixels;
        // True together with result 0: the rebuild was started and counted, then failed, and the
        // host pixels stayed as they were.
        EXPECT_TRUE(run(frame, base_settings(), 0));
        EXPECT_TRUE(same_pixels(frame.pixels, before));
        EXPECT_FALSE(tessarin::subdivision_ready());

        // The same frame again, same key: it still rebuilds, now successfully.
        tessarin::make_subdivision = tessarin::make_library_subdivision;
        EXPECT_TRUE(run(frame, base_settings()));
        EXPECT_TRUE(tessarin::subdivision_ready());
        EXPECT_EQ(inserted_sites().size(), 300u);
        EXPECT_FALSE(same_pixels(frame.pixels, before));
        // After the successful retry the state is consistent again, so a third run with the same
        // key reuses the pattern.
        EXPECT_FALSE(run(frame, base_settings()));
    }
}

} // namespace
