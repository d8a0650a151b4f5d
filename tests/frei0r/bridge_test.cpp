// tessarin.so under a frei0r host: the same pixels as the module under our
// own host, the frame index from the time alone, and no crash on bad input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_api.h"
#include "filter_instance.h"
#include "module_loader.h"
#include "parameters.h"
#include "setting_names.h"
#include "yc_frame.h"

namespace {

using frei0r_test::Bridge;
using frei0r_test::test_picture;
namespace tf = tessarin::frei0r;
namespace th = tessarin::host;

// Renders pictures through the frei0r bridge and through the module under the project's own host,
// and requires identical pixels. Settings are plain integers: set_all turns them into slider
// positions for the bridge, while reference hands them to the module unchanged and takes an
// explicit frame number, where the bridge has to derive one from the time. Other tests cover
// rendering order, parameter changes, bad arguments, unusable times and restarting. The loaded
// bridge and module are shared by the suite, but tests build their own instances. The enumerators
// are the bridge's parameter indices, so their order is fixed.
enum Param { frame_rate, time_in_ms, cell_count, line_brightness, evenness, update_interval, seed, borders, even_grid };

// The module's values, as a user of our own host gives them.
struct Settings {
    // Tests fill this by position, so the order of the fields matters: {300, 200, 50, 1, 0, 1, 0}
    // means 300 cells, line level 200, uniformity 50, interval 1, seed 0, borders on and even grid
    // off.
    int cell_count = 2000, line_level = 0, uniformity = 50, update_interval = 1, seed = 0;
    int borders = 0, even_grid = 0;
};

class Frei0rBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bridge = new Bridge(TESSARIN_TEST_BRIDGE);
        module = new th::Module(TESSARIN_TEST_MODULE);
    }
    static void TearDownTestSuite() {
        delete module;
        delete bridge;
    }

    static int slider_index(const char *raw) {
        const auto sliders = th::sliders_of(*module->table());
        for (size_t i = 0; i < sliders.size(); ++i)
            if (sliders[i].raw_name == raw) return static_cast<int>(i);
        return -1;
    }
    static th::SliderInfo slider(const char *raw) { return th::sliders_of(*module->table())[slider_index(raw)]; }

    // A new instance with the settings given as positions, as a host would.
    static f0r_instance_t instance_with(unsigned w, unsigned h, const Settings &s) {
        f0r_instance_t in = bridge->construct(w, h);
        set_all(in, s);
        return in;
    }
    // Leaves frame_rate and time_in_ms alone, so a new instance keeps 25 frames per second and
    // times in seconds unless the test sets them. The bare names are enum indices; the values come
    // from s.
    static void set_all(f0r_instance_t in, const Settings &s) {
        auto pos = [](const char *raw, int v) {
            const th::SliderInfo info = slider(raw);
            return tf::slider_position(v, info.minimum, info.maximum);
        };
        bridge->set(in, cell_count, pos(tessarin::names::cell_count, s.cell_count));
        bridge->set(in, line_brightness, pos(tessarin::names::line_level, s.line_level));
        bridge->set(in, evenness, pos(tessarin::names::uniformity, s.uniformity));
        bridge->set(in, update_interval, pos(tessarin::names::update_interval, s.update_interval));
        bridge->set(in, seed, pos(tessarin::names::seed, s.seed));
        // A checkbox needs no conversion, as its 0 or 1 is already a position.
        bridge->set(in, borders, s.borders);
        bridge->set(in, even_grid, s.even_grid);
    }

    static std::vector<std::uint32_t> render(f0r_instance_t in, double time, const std::vector<std::uint32_t> &src) {
        // Filled with a marker, so pixels the bridge fails to write show up as differences from
        // the expected picture.
        std::vector<std::uint32_t> out(src.size(), 0xdeadbeefu);
        bridge->update(in, time, src.data(), out.data());
        return out;
    }

    // The module under our own host: BGR in, func_proc, BGR out; alpha kept.
    static std::vector<std::uint32_t> reference(unsigned w, unsigned h, const Settings &s, int frame,
                                                const std::vector<std::uint32_t> &src) {
        // A new filter for each call, so the expected picture cannot depend on frames rendered
        // earlier.
        th::FilterInstance filter(*module->table());
        const auto checks = th::checkboxes_of(*module->table());
        auto check_index = [&](const char *raw) {
            for (size_t i = 0; i < checks.size(); ++i)
                if (checks[i].raw_name == raw) return static_cast<int>(i);
            return -1;
        };
        filter.set_slider(slider_index(tessarin::names::cell_count), s.cell_count);
        filter.set_slider(slider_index(tessarin::names::line_level), s.line_level);
        filter.set_slider(slider_index(tessarin::names::uniformity), s.uniformity);
        filter.set_slider(slider_index(tessarin::names::update_interval), s.update_interval);
        filter.set_slider(slider_index(tessarin::names::seed), s.seed);
        filter.set_checkbox(check_index(tessarin::names::draw_borders), s.borders);
        filter.set_checkbox(check_index(tessarin::names::even_grid), s.even_grid);
        filter.set_saving(true);
        const auto *rgba = reinterpret_cast<const std::uint8_t *>(src.data());
        std::vector<std::uint8_t> bgr(static_cast<size_t>(w) * h * 3);
        // Reverses the colour order: for c = 0 it reads byte 2 of the pixel, blue, and for c = 2
        // byte 0, red. Alpha is dropped here.
        for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p)
            for (int c = 0; c < 3; ++c) bgr[3 * p + c] = rgba[4 * p + 2 - c];
        th::YcFrame yc(static_cast<int>(w), static_cast<int>(h));
        yc.from_bgr(bgr.data(), w * 3);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a picture.
        EXPECT_EQ(filter.process(yc, frame), 1);
        yc.to_bgr(bgr.data(), w * 3);
        std::vector<std::uint32_t> out(src.size());
        auto *o = reinterpret_cast<std::uint8_t *>(out.data());
        for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
            for (int c = 0; c < 3; ++c) o[4 * p + c] = bgr[3 * p + 2 - c];
            // Alpha never went through the module, so it is taken from the source; the bridge must
            // keep it likewise.
            o[4 * p + 3] = rgba[4 * p + 3];
        }
        return out;
    }

    // Static because googletest creates a new fixture object for each test, while loading happens
    // once for the suite.
    static Bridge *bridge;
    static th::Module *module;
};
Bridge *Frei0rBridge::bridge = nullptr;
th::Module *Frei0rBridge::module = nullptr;

TEST_F(Frei0rBridge, DescribesAFilterWithNineParameters) {
    f0r_plugin_info_t info{};
    bridge->plugin_info(&info);
    EXPECT_STREQ(info.name, "tessarin");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, 9);
    const char *names[] = {"frame_rate", "time_in_ms", "cell_count", "line_brightness", "evenness",
                           "update_interval", "seed", "borders", "even_grid"};
    const int types[] = {F0R_PARAM_DOUBLE, F0R_PARAM_BOOL,   F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE,
                         F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_BOOL,   F0R_PARAM_BOOL};
    for (int i = 0; i < 9; ++i) {
        f0r_param_info_t p{};
        bridge->param_info(&p, i);
        EXPECT_STREQ(p.name, names[i]);
        EXPECT_EQ(p.type, types[i]) << names[i];
        // Has to stop the test on null, as strlen below would read through the pointer.
        ASSERT_NE(p.explanation, nullptr);
        EXPECT_GT(std::strlen(p.explanation), 10u);
    }
    // One below the range, one past its end and one far beyond. The struct is filled beforehand,
    // so a write for a bad index would be seen.
    for (int bad : {-1, 9, 1000}) {
        f0r_param_info_t p{"untouched", 77, nullptr};
        bridge->param_info(&p, bad);
        EXPECT_STREQ(p.name, "untouched");
        EXPECT_EQ(p.type, 77);
    }
}

// The explanations state the ranges; they must be the module's, and a new
// instance must start at the module's defaults.
TEST_F(Frei0rBridge, RangesAndDefaultsAreTheModules) {
    // Constructed directly and not through instance_with, which would overwrite the defaults under
    // test.
    f0r_instance_t in = bridge->construct(16, 16);
    ASSERT_NE(in, nullptr);
    const auto checks = th::checkboxes_of(*module->table());
    const auto &table = tf::parameter_table();
    for (int i = 0; i < tf::param_count; ++i) {
        const tf::Parameter &param = table[i];
        if (param.kind == tf::ParamKind::slider) {
            const th::SliderInfo s = slider(param.setting);
            EXPECT_EQ(param.stated_minimum, s.minimum) << param.name;
            EXPECT_EQ(param.stated_maximum, s.maximum) << param.name;
            // Compared as the integer the position maps back to, so the position itself need not
            // be an exact fraction.
            EXPECT_EQ(tf::slider_value(bridge->get(in, i), s.minimum, s.maximum), s.default_value) << param.name;
        } else if (param.kind == tf::ParamKind::checkbox) {
            for (const auto &c : checks)
                if (c.raw_name == param.setting) {
                    EXPECT_EQ(bridge->get(in, i), c.default_value) << param.name;
                }
        }
    }
    // The position is the rate divided by 100, so 0.25 is 25 frames per second. This parameter and
    // the time unit have no counterpart in the module, hence the literal values.
    EXPECT_EQ(bridge->get(in, frame_rate), 0.25);
    EXPECT_EQ(bridge->get(in, time_in_ms), 0.0);
    bridge->destruct(in);
}

// The frame is worked out by hand from the time at 25 frames per second: 0.44 s gives 11, and 120
// ms gives 3. The bridge sees only the time, the reference only the frame.
struct PixelCase {
    const char *what;
    Settings settings;
    double time;
    bool ms;
    int frame;
};

TEST_F(Frei0rBridge, GivesThePixelsOfTheModuleUnderOurHost) {
    const PixelCase cases[] = {
        {"defaults, first frame", {}, 0.0, false, 0},
        {"few cells with borders", {300, 200, 50, 1, 0, 1, 0}, 0.2, false, 5},
        {"grid, interval 3, seed 7", {500, 90, 30, 3, 7, 1, 1}, 0.44, false, 11},
        {"milliseconds", {800, 0, 50, 1, 3, 0, 0}, 120.0, true, 3},
        {"extremes", {20000, 255, 100, 600, 65535, 1, 1}, 1000.0, false, 25000},
        {"one cell", {1, 0, 0, 0, 0, 0, 0}, 3.0, false, 75},
    };
    const unsigned w = 72, h = 40;
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.what);
        const auto src = test_picture(w, h, static_cast<unsigned>(c.frame));
        f0r_instance_t in = instance_with(w, h, c.settings);
        bridge->set(in, time_in_ms, c.ms ? 1.0 : 0.0);
        const auto got = render(in, c.time, src);
        bridge->destruct(in);
        const auto want = reference(w, h, c.settings, c.frame, src);
        ASSERT_EQ(got, want);
        // Guards against agreement by doing nothing: the effect must have changed the picture.
        EXPECT_NE(got, src);
    }
}

// Frames out of order, twice, and by several instances with other settings
// in between come out as in order.
TEST_F(Frei0rBridge, FrameIsAPureFunctionOfTimeAndParameters) {
    const unsigned w = 64, h = 48;
    // The two differ in every field, so any setting leaking from one instance to another could
    // alter the pixels. Interval 2 in a makes frames 0 and 1 alike.
    const Settings a{400, 0, 50, 2, 1, 0, 0}, b{1500, 255, 20, 1, 9, 1, 1};
    const int frames = 8;
    std::vector<std::vector<std::uint32_t>> in_order;
    f0r_instance_t first = instance_with(w, h, a);
    // The picture keeps the same shift throughout, so differences between frames come from the
    // frame index alone.
    for (int f = 0; f < frames; ++f) in_order.push_back(render(first, f / 25.0, test_picture(w, h, 3)));
    EXPECT_NE(in_order[0], in_order[2]); // a new pattern every two frames
    EXPECT_EQ(in_order[0], in_order[1]);

    f0r_instance_t second = instance_with(w, h, a);
    f0r_instance_t other = instance_with(w, h, b);
    for (int round = 0; round < 2; ++round)
        for (int f = frames - 1; f >= 0; --f) {
            // The result is discarded; the call is there to disturb shared state. It runs forwards
            // while the others run backwards: frame 0 here when they render frame 7.
            render(other, (frames - 1 - f) / 25.0, test_picture(w, h, 3));
            ASSERT_EQ(render(second, f / 25.0, test_picture(w, h, 3)), in_order[f]) << "frame " << f;
            // This instance has already rendered every frame in order, so going back must not
            // depend on what it drew last.
            ASSERT_EQ(render(first, f / 25.0, test_picture(w, h, 3)), in_order[f]) << "frame " << f;
        }
    for (f0r_instance_t in : {first, second, other}) bridge->destruct(in);
}

TEST_F(Frei0rBridge, MillisecondsAndSecondsNameTheSameFrame) {
    const unsigned w = 32, h = 32;
    const auto src = test_picture(w, h);
    f0r_instance_t s = instance_with(w, h, {});
    f0r_instance_t ms = instance_with(w, h, {});
    bridge->set(ms, time_in_ms, 1.0);
    // Position 0.3 is 30 frames per second, matching the division by 30.0 below.
    bridge->set(s, frame_rate, 0.3);
    bridge->set(ms, frame_rate, 0.3);
    for (int f : {0, 1, 2, 7, 29, 30, 1234}) {
        const double seconds = f / 30.0;
        // Whole milliseconds are inexact: frame 1 is at 33.33 ms, passed as 33, which times 30 /
        // 1000 is 0.99. Cutting off the fraction would give frame 0, so the index has to be
        // rounded.
        EXPECT_EQ(render(s, seconds, src), render(ms, std::round(seconds * 1000.0), src)) << f;
        // Ties both to the true frame number; the line above would also pass if they were wrong
        // together.
        EXPECT_EQ(render(s, seconds, src), reference(w, h, {}, f, src)) << f;
    }
    bridge->destruct(s);
    bridge->destruct(ms);
}

TEST_F(Frei0rBridge, ChangedParameterTakesEffectOnTheNextFrame) {
    const unsigned w = 48, h = 32;
    const auto src = test_picture(w, h);
    f0r_instance_t in = instance_with(w, h, {});
    const auto before = render(in, 0.0, src);
    // Set on a live instance and rendered at the same time as before, so only the parameter can
    // explain a change.
    bridge->set(in, cell_count, 0.001);
    const auto after = render(in, 0.0, src);
    EXPECT_NE(before, after);
    EXPECT_EQ(after, reference(w, h, {20, 0, 50, 1, 0, 0, 0}, 0, src)); // 0.001 x 20000
    bridge->destruct(in);
}

TEST_F(Frei0rBridge, InPlaceFramesGiveTheSamePixels) {
    const unsigned w = 40, h = 24;
    auto frame = test_picture(w, h);
    f0r_instance_t in = instance_with(w, h, {100, 50, 50, 1, 2, 1, 0});
    // Must come before the in-place call, which overwrites the source picture.
    const auto separate = render(in, 0.16, frame);
    bridge->update(in, 0.16, frame.data(), frame.data());
    EXPECT_EQ(frame, separate);
    bridge->destruct(in);
}

TEST_F(Frei0rBridge, BadParameterCallsAreIgnored) {
    f0r_instance_t in = bridge->construct(8, 8);
    ASSERT_NE(in, nullptr);
    std::vector<double> before;
    for (int i = 0; i < tf::param_count; ++i) before.push_back(bridge->get(in, i));
    const double nan_value = std::numeric_limits<double>::quiet_NaN();
    const double inf_value = std::numeric_limits<double>::infinity();
    // Infinities must be dropped like NaN, not clamped to an end of the slider: the comparison
    // with before would notice a stored 0 or 1. Finite values out of range are clamped, as checked
    // at the end.
    for (int i = 0; i < tf::param_count; ++i) {
        bridge->set(in, i, nan_value);
        bridge->set(in, i, inf_value);
        bridge->set(in, i, -inf_value);
    }
    for (int bad : {-1, 9, 1 << 30}) {
        bridge->set(in, bad, 0.5);
        double untouched = 42.0;
        // Calls the entry point directly, since get would hide the difference between an untouched
        // variable and its own starting value.
        bridge->get_param(in, &untouched, bad);
        EXPECT_EQ(untouched, 42.0);
    }
    bridge->set_param(in, nullptr, cell_count);
    bridge->get_param(in, nullptr, cell_count);
    for (int i = 0; i < tf::param_count; ++i) EXPECT_EQ(bridge->get(in, i), before[i]) << i;
    // Out of range values are clamped onto the slider, as a GUI would.
    bridge->set(in, cell_count, 2000.0);
    EXPECT_EQ(bridge->get(in, cell_count), 1.0);
    bridge->set(in, seed, -5.0);
    EXPECT_EQ(bridge->get(in, seed), 0.0);
    bridge->destruct(in);
}

TEST_F(Frei0rBridge, NullInstanceAndNullFramesDoNothing) {
    // 64 pixels match the 8 x 8 instance below. The fills differ, so a copy from a to b would
    // show.
    std::vector<std::uint32_t> a(64, 7u), b(64, 9u);
    double value = 3.0;
    bridge->update(nullptr, 0.0, a.data(), b.data());
    bridge->set_param(nullptr, &value, 0);
    bridge->get_param(nullptr, &value, 0);
    bridge->destruct(nullptr);
    bridge->plugin_info(nullptr);
    bridge->param_info(nullptr, 0);
    EXPECT_EQ(value, 3.0);
    f0r_instance_t in = bridge->construct(8, 8);
    // A real instance with one null frame at a time, so each pointer has to be checked on its own.
    bridge->update(in, 0.0, nullptr, b.data());
    bridge->update(in, 0.0, a.data(), nullptr);
    EXPECT_EQ(b, std::vector<std::uint32_t>(64, 9u));
    bridge->destruct(in);
}

// Frames the module cannot take come back as they went in.
TEST_F(Frei0rBridge, FramesWithoutSizePassThrough) {
    for (auto [w, h] : {std::pair{0u, 0u}, {0u, 16u}, {16u, 0u}}) {
        f0r_instance_t in = bridge->construct(w, h);
        ASSERT_NE(in, nullptr) << w << "x" << h;
        // The buffers are real but hold different values, so any pixel written despite the empty
        // size changes out.
        std::vector<std::uint32_t> src(4, 1u), out(4, 2u);
        bridge->update(in, 0.0, src.data(), out.data());
        EXPECT_EQ(out, std::vector<std::uint32_t>(4, 2u)) << "nothing to write for " << w << "x" << h;
        bridge->destruct(in);
    }
}

// A host that gives no usable time (FFmpeg 5.1 at most widths) gets its
// frames numbered in the order they arrive, each instance on its own, and
// one line on standard error for the whole process.
TEST_F(Frei0rBridge, FramesWithoutTimeAreNumberedInOrderOfArrival) {
    const unsigned w = 40, h = 24;
    const Settings s{300, 120, 50, 1, 4, 1, 0};
    const double nan_value = std::numeric_limits<double>::quiet_NaN();
    const double inf_value = std::numeric_limits<double>::infinity();
    // One instance walks this list forwards and the other backwards, so they get different times
    // for most frames yet must both land on frame f. A number derived from the time would break
    // that.
    const double no_times[] = {-9.2233720368547758e18, nan_value, inf_value, -inf_value, -1.0, -9.2233720368547758e18};
    // Starts before the first render, as the line is printed once per process. No earlier test may
    // render with an unusable time, or the count below becomes 0.
    testing::internal::CaptureStderr();
    f0r_instance_t a = instance_with(w, h, s), b = instance_with(w, h, s);
    for (int f = 0; f < 6; ++f) {
        const auto src = test_picture(w, h, static_cast<unsigned>(f));
        const auto want = reference(w, h, s, f, src);
        // Instances take turns, so a counter shared between them would number the first frame of b
        // as 1 instead of 0.
        ASSERT_EQ(render(a, no_times[f], src), want) << "frame " << f;
        ASSERT_EQ(render(b, no_times[5 - f], src), want) << "frame " << f;
    }
    bridge->destruct(a);
    bridge->destruct(b);
    const std::string said = testing::internal::GetCapturedStderr();
    // Twelve frames without a usable time, from two instances, still give a single line.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("numbering the frames in the order they arrive"), std::string::npos) << said;
}

// FFmpeg calls f0r_deinit when a filter goes and f0r_init for the next.
TEST_F(Frei0rBridge, RendersAgainAfterDeinitAndInit) {
    const unsigned w = 32, h = 24;
    const auto src = test_picture(w, h);
    f0r_instance_t in = instance_with(w, h, {50, 0, 50, 1, 0, 1, 0});
    const auto before = render(in, 0.12, src);
    // The instance goes before deinit, and a new one is built only after init.
    bridge->destruct(in);
    bridge->deinit();
    // Also restores the pairing for the shared bridge, whose destructor calls deinit once more.
    bridge->init();
    in = instance_with(w, h, {50, 0, 50, 1, 0, 1, 0});
    EXPECT_EQ(render(in, 0.12, src), before);
    bridge->destruct(in);
}

} // namespace
