// The editors' panels against the bridge: for every integer of every range in
// the Kdenlive description and the Shotcut panel, the value shown, the text
// the editor stores and the value the plug-in renders with are one. Each
// editor's arithmetic is taken from its 22.12 release: Kdenlive stores shown
// / factor as text with six decimals (QString::number(x, 'f')); Shotcut's
// panel stores value / maximum as a double, which MLT saves with six digits
// (%g), and shows the stored value x maximum, rounded.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "parameters.h"

namespace {

using namespace tessarin::frei0r;

std::string read(const char *path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string printed(const char *format, double x) {
    char text[64];
    std::snprintf(text, sizeof text, format, x);
    return text;
}

// What the plug-in renders with for a stored text.
int rendered(int index, const std::string &stored) {
    const Parameter &p = parameter_table()[static_cast<std::size_t>(index)];
    const auto position = position_of(std::strtod(stored.c_str(), nullptr));
    EXPECT_TRUE(position) << stored;
    return p.kind == ParamKind::checkbox ? checkbox_value(*position)
                                         : slider_value(*position, p.stated_minimum, p.stated_maximum);
}

struct Attributes {
    std::map<std::string, std::string> values;
    double number(const std::string &key) const { return std::strtod(values.at(key).c_str(), nullptr); }
};

std::map<int, Attributes> kdenlive_parameters() {
    const std::string xml = read(TESSARIN_KDENLIVE_EFFECT);
    std::map<int, Attributes> params;
    const std::regex parameter(R"(<parameter\s([^>]*)>)"), attribute(R"((\w+)="([^"]*)\")");
    for (auto p = std::sregex_iterator(xml.begin(), xml.end(), parameter); p != std::sregex_iterator(); ++p) {
        Attributes a;
        const std::string body = (*p)[1];
        for (auto m = std::sregex_iterator(body.begin(), body.end(), attribute); m != std::sregex_iterator(); ++m)
            a.values[(*m)[1]] = (*m)[2];
        params[std::stoi(a.values.at("name"))] = a;
    }
    return params;
}

TEST(Panels, KdenliveDescribesEveryParameterByItsFixedIndex) {
    const auto params = kdenlive_parameters();
    ASSERT_EQ(params.size(), static_cast<std::size_t>(param_count));
    EXPECT_EQ(params.at(1).values.at("type"), "fixed"); // time_in_ms: hidden, seconds
    EXPECT_EQ(params.at(1).number("default"), 0.0);
    for (int i = 0; i < param_count; ++i) {
        const Parameter &p = parameter_table()[static_cast<std::size_t>(i)];
        const Attributes &a = params.at(i);
        if (p.kind == ParamKind::checkbox) {
            EXPECT_EQ(a.values.at("type"), "bool") << p.name;
        }
        if (p.kind != ParamKind::slider) continue;
        EXPECT_EQ(a.values.at("type"), "constant") << p.name;
        EXPECT_EQ(a.values.count("decimals"), 0u) << p.name << ": an integer slider";
        EXPECT_EQ(a.number("min"), p.stated_minimum) << p.name;
        EXPECT_EQ(a.number("max"), p.stated_maximum) << p.name;
        EXPECT_EQ(a.number("factor"), p.stated_maximum) << p.name;
    }
}

TEST(Panels, KdenliveGivesEveryIntegerItsOwnValue) {
    const auto params = kdenlive_parameters();
    for (int i = 0; i < param_count; ++i) {
        const Parameter &p = parameter_table()[static_cast<std::size_t>(i)];
        if (p.kind != ParamKind::slider) continue;
        const double factor = params.at(i).number("factor");
        for (int v = p.stated_minimum; v <= p.stated_maximum; ++v) {
            const std::string stored = printed("%.6f", v / factor);
            ASSERT_EQ(rendered(i, stored), v) << p.name << " shown " << v << ", stored " << stored;
        }
    }
    // The defaults are stored values: shown = default x factor.
    EXPECT_EQ(rendered(2, params.at(2).values.at("default")), 2000);
    EXPECT_EQ(rendered(3, params.at(3).values.at("default")), 0);
    EXPECT_EQ(rendered(4, params.at(4).values.at("default")), 50);
    EXPECT_EQ(rendered(5, params.at(5).values.at("default")), 1);
    EXPECT_EQ(rendered(6, params.at(6).values.at("default")), 0);
    EXPECT_EQ(std::lround(params.at(0).number("default") * params.at(0).number("factor")), 25);
    EXPECT_EQ(params.at(7).values.at("default"), "0");
    EXPECT_EQ(params.at(8).values.at("default"), "0");
}

// The frame rate as a user types it into Kdenlive's field (three decimals)
// numbers every frame of two hours of a clip at the true rate (typed 29.97
// for 30000/1001 is 1e-6 slow: the first 500000 frames, 2 h 19 min at 59.94 fps).
TEST(Panels, KdenliveFrameRateFieldNumbersFramesAtTheTrueRate) {
    struct Rate {
        double typed, num, den;
    } rates[] = {{23.976, 24000, 1001}, {24, 24, 1}, {25, 25, 1}, {29.97, 30000, 1001},
                 {30, 30, 1},           {50, 50, 1}, {59.94, 60000, 1001}, {60, 60, 1}};
    const double factor = kdenlive_parameters().at(0).number("factor");
    for (const Rate &r : rates) {
        const double stored = std::strtod(printed("%.6f", r.typed / factor).c_str(), nullptr);
        const int frames = static_cast<int>(2 * 3600 * r.num / r.den);
        for (int n = 0; n < frames; n += 3)
            ASSERT_EQ(frame_index(n * r.den / r.num, stored, false), n) << r.typed << " fps";
    }
}

struct Slider {
    int param, minimum, maximum, default_value;
};

std::map<int, Slider> shotcut_sliders(std::string *qml_out = nullptr) {
    const std::string qml = read(TESSARIN_SHOTCUT_UI);
    if (qml_out) *qml_out = qml;
    std::map<int, Slider> sliders;
    const std::regex block(R"(Shotcut\.SliderSpinner \{([^}]*)\})");
    auto number = [](const std::string &body, const std::string &key) {
        std::smatch m;
        const std::regex re(key + R"(:\s*'?(-?[0-9]+)'?)");
        EXPECT_TRUE(std::regex_search(body, m, re)) << key;
        return std::stoi(m[1]);
    };
    for (auto b = std::sregex_iterator(qml.begin(), qml.end(), block); b != std::sregex_iterator(); ++b) {
        const std::string body = (*b)[1];
        const Slider s{number(body, "property string param"), number(body, "minimumValue"),
                       number(body, "maximumValue"), number(body, "property int defaultValue")};
        sliders[s.param] = s;
    }
    return sliders;
}

TEST(Panels, ShotcutShowsStoresAndRendersEveryIntegerAlike) {
    std::string qml;
    const auto sliders = shotcut_sliders(&qml);
    // The one rule the panel stores and shows by.
    EXPECT_NE(qml.find("filter.set(slider.param, Math.round(slider.value) / slider.maximumValue)"), std::string::npos);
    EXPECT_NE(qml.find("Math.round(filter.getDouble(sliders[i].param) * sliders[i].maximumValue)"), std::string::npos);
    ASSERT_EQ(sliders.size(), 5u);
    for (int i = 0; i < param_count; ++i) {
        const Parameter &p = parameter_table()[static_cast<std::size_t>(i)];
        if (p.kind != ParamKind::slider) continue;
        const Slider &s = sliders.at(i);
        EXPECT_EQ(s.minimum, p.stated_minimum) << p.name;
        EXPECT_EQ(s.maximum, p.stated_maximum) << p.name;
        for (int v = s.minimum; v <= s.maximum; ++v) {
            const double in_session = static_cast<double>(v) / s.maximum;
            const std::string saved = printed("%g", in_session);
            ASSERT_EQ(rendered(i, printed("%.17g", in_session)), v) << p.name << " " << v;
            ASSERT_EQ(rendered(i, saved), v) << p.name << " " << v << " saved as " << saved;
            ASSERT_EQ(std::lround(std::strtod(saved.c_str(), nullptr) * s.maximum), v)
                << p.name << " " << v << " shown again from " << saved;
        }
    }
    EXPECT_EQ(sliders.at(2).default_value, 2000);
    EXPECT_EQ(sliders.at(3).default_value, 0);
    EXPECT_EQ(sliders.at(4).default_value, 50);
    EXPECT_EQ(sliders.at(5).default_value, 1);
    EXPECT_EQ(sliders.at(6).default_value, 0);
    // The frame rate comes from the project, written in full; seconds.
    EXPECT_NE(qml.find("(profile.fps / 100).toString()"), std::string::npos);
    EXPECT_NE(qml.find("filter.set('1', 0)"), std::string::npos);
    EXPECT_NE(qml.find("filter.set('7', checked ? 1 : 0)"), std::string::npos);
    EXPECT_NE(qml.find("filter.set('8', checked ? 1 : 0)"), std::string::npos);
    EXPECT_EQ(rendered(7, "1"), 1);
    EXPECT_EQ(rendered(8, "0"), 0);
}

} // namespace
