// The bridge's arithmetic: host doubles to slider values, host times to
// frame indices.
#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "parameters.h"

namespace {

using namespace tessarin::frei0r;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

TEST(Frei0rPositions, NonFiniteIsIgnoredAndFiniteIsClamped) {
    EXPECT_FALSE(position_of(nan_value));
    EXPECT_FALSE(position_of(inf_value));
    EXPECT_FALSE(position_of(-inf_value));
    EXPECT_EQ(position_of(-3.0), 0.0);
    EXPECT_EQ(position_of(2000.0), 1.0);
    EXPECT_EQ(position_of(0.375), 0.375);
}

TEST(Frei0rPositions, SliderValuesArePositionTimesMaximumToNearestWithTiesToEven) {
    struct Case {
        double position;
        int minimum, maximum, expected;
    } cases[] = {
        {0.0, 1, 20000, 1},          // the cell count's minimum lifts position 0
        {0.00002, 1, 20000, 1},      // 0.4 cells
        {1.0, 1, 20000, 20000},
        {0.015, 1, 20000, 300},      // 300 cells are 300 / 20000, not (300 - 1) / 19999
        {0.05, 1, 20000, 1000},
        {0.5, 1, 20000, 10000},
        {0.000025, 1, 20000, 1},     // 0.5 cells: tie to even 0, then the minimum
        {0.5, 0, 255, 128},          // 127.5: tie goes to the even 128
        {0.5, 0, 65535, 32768},      // 32767.5
        {0.0025, 0, 600, 2},         // 1.5 goes up to the even 2
        {0.00083333333333333, 0, 600, 0}, // 0.49999...
        {0.3, 0, 100, 30},           // 30.000000000000004 still 30
        {0.29, 0, 100, 29},          // 28.999999999999996 still 29
    };
    for (const Case &c : cases)
        EXPECT_EQ(slider_value(c.position, c.minimum, c.maximum), c.expected)
            << c.position << " on " << c.minimum << ".." << c.maximum;
}

// What an editor with a plain factor stores (value / maximum, as a double)
// gives every value back.
TEST(Frei0rPositions, EveryValueOfEverySliderComesBackFromValueOverMaximum) {
    for (const Parameter &param : parameter_table()) {
        if (param.kind != ParamKind::slider) continue;
        for (int v = param.stated_minimum; v <= param.stated_maximum; ++v) {
            const double stored = static_cast<double>(v) / param.stated_maximum;
            ASSERT_EQ(slider_position(v, param.stated_minimum, param.stated_maximum), stored) << param.name;
            ASSERT_EQ(slider_value(stored, param.stated_minimum, param.stated_maximum), v) << param.name;
        }
    }
}

TEST(Frei0rPositions, BoolsAreOnFromOneHalf) {
    EXPECT_EQ(checkbox_value(0.0), 0);
    EXPECT_EQ(checkbox_value(0.4999), 0);
    EXPECT_EQ(checkbox_value(0.5), 1);
    EXPECT_EQ(checkbox_value(1.0), 1);
}

TEST(Frei0rFrameIndex, FromSecondsOrMilliseconds) {
    struct Case {
        double time, rate_position;
        bool ms;
        std::optional<int> expected;
    } cases[] = {
        {0.0, 0.25, false, 0},      {0.04, 0.25, false, 1},  {0.44, 0.25, false, 11},
        {40.0, 0.25, true, 1},      {80.0, 0.25, true, 2},   {1000.0, 0.25, true, 25},
        {1.0, 0.3, false, 30},      {0.5, 0.5, false, 25},
        {-0.001, 0.25, false, 0},   // a rounding error below 0 is still the first frame
        {-0.04, 0.25, false, std::nullopt},
        {-9.2233720368547758e18, 0.25, true, std::nullopt}, // FFmpeg's lost time
        {nan_value, 0.25, false, std::nullopt},
        {inf_value, 0.25, true, std::nullopt},
        {1e300, 0.25, false, INT_MAX},
        {7.0, 0.0, false, 0},       // no frame rate: one frame
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_index(c.time, c.rate_position, c.ms), c.expected)
            << c.time << (c.ms ? " ms" : " s") << " at " << c.rate_position;
}

// Hosts pass times as their own rounded values; every frame of a long clip
// must still land on its own index, whatever the unit.
TEST(Frei0rFrameIndex, EveryFrameOfALongClipLandsOnItsIndex) {
    struct Rate {
        double fps_num, fps_den;
    } rates[] = {{25, 1}, {30000, 1001}, {60000, 1001}, {24, 1}, {50, 1}};
    for (const Rate &r : rates) {
        const double position = r.fps_num / r.fps_den / frame_rate_scale;
        for (int n = 0; n < 200000; n += 7) {
            const double seconds = n * r.fps_den / r.fps_num;
            ASSERT_EQ(frame_index(seconds, position, false), n) << r.fps_num << "/" << r.fps_den;
            // FFmpeg's milliseconds are whole numbers.
            ASSERT_EQ(frame_index(std::nearbyint(seconds * 1000.0), position, true), n)
                << r.fps_num << "/" << r.fps_den;
        }
    }
}

TEST(Frei0rParams, NamesAreUniqueAndEverySettingIsThere) {
    std::set<std::string> names, settings;
    for (const Parameter &param : parameter_table()) {
        EXPECT_TRUE(names.insert(param.name).second) << param.name;
        EXPECT_EQ(std::string(param.name).find(" "), std::string::npos) << "melt takes name=value";
        if (param.setting) settings.insert(param.setting);
    }
    EXPECT_EQ(settings.size(), 7u);
}

} // namespace
