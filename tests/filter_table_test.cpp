// The filter table handed to the host, and settings looked up by their
// displayed code page 932 names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "callbacks.h"
#include "core_support.h"
#include "filter_table.h"

namespace {

using namespace tessarin_test;
using tessarin::check_value;
using tessarin::filter_table;
using tessarin::track_value;

// Building a std::string from a null pointer is undefined, so a null name becomes a visible
// mismatch instead.
std::string bytes_of(const char *text) { return text ? std::string(text) : std::string("<null>"); }

TEST(FilterTable, HeaderValues) {
    const FILTER_DLL &t = filter_table();
    EXPECT_EQ(t.flag, 0x40040000);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(bytes_of(t.name), "Tessarin");
    EXPECT_EQ(bytes_of(t.information), "Tessarin0.01");
    EXPECT_EQ(t.track_n, 5);
    EXPECT_EQ(t.check_n, 2);
    // Comparing addresses shows that each slot holds that very callback, so two callbacks in each
    // other's place would fail here.
    EXPECT_EQ(t.func_proc, &tessarin::filter_proc);
    EXPECT_EQ(t.func_init, nullptr);
    EXPECT_EQ(t.func_exit, &tessarin::filter_exit);
    EXPECT_EQ(t.func_update, &tessarin::filter_update);
    EXPECT_EQ(t.func_WndProc, &tessarin::filter_wndproc);
    // The host supplies current values through its own record, never here.
    EXPECT_EQ(t.track, nullptr);
    EXPECT_EQ(t.check, nullptr);
    EXPECT_EQ(t.ex_data_ptr, nullptr);
    EXPECT_EQ(t.ex_data_size, 0);
    for (void *field : t.reserved_88) EXPECT_EQ(field, nullptr);
}

// The name is a reference, which holds because the rows are filled from namespace-level strings
// that outlive them.
struct SliderRow {
    const std::string &name;
    int default_value, minimum, maximum;
};

// Order matters as much as content: a slider's index here is also the index of its current value
// in the host's track array.
TEST(FilterTable, SlidersInTableOrder) {
    const SliderRow rows[] = {
        {cp932_cell_count, 2000, 1, 20000}, {cp932_line_level, 0, 0, 255},     {cp932_uniformity, 50, 0, 100},
        {cp932_update_interval, 1, 0, 600}, {cp932_seed, 0, 0, 65535},
    };
    const FILTER_DLL &t = filter_table();
    // An assertion that stops the test, since the loop below indexes the table's arrays up to 4.
    ASSERT_EQ(t.track_n, 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bytes_of(t.track_name[i]), rows[i].name);
        EXPECT_EQ(t.track_default[i], rows[i].default_value);
        EXPECT_EQ(t.track_s[i], rows[i].minimum);
        EXPECT_EQ(t.track_e[i], rows[i].maximum);
    }
    // Four half-width katakana, one byte each.
    EXPECT_EQ(std::strlen(t.track_name[4]), 8u);
}

TEST(FilterTable, CheckboxesInTableOrder) {
    const FILTER_DLL &t = filter_table();
    ASSERT_EQ(t.check_n, 2);
    EXPECT_EQ(bytes_of(t.check_name[0]), cp932_draw_borders);
    EXPECT_EQ(bytes_of(t.check_name[1]), cp932_even_grid);
    EXPECT_EQ(t.check_default[0], 0);
    EXPECT_EQ(t.check_default[1], 0);
}

// Gives each test freshly built name maps and a host record whose values tell which position a
// lookup read.
class NamedLookup : public ::testing::Test {
protected:
    void SetUp() override { tessarin::build_name_maps(); }

    // The record points at the fixture's own arrays instead of copying them, so it stays valid as
    // long as the fixture and shows whatever a test has stored there.
    FILTER *host() {
        record = FILTER{};
        record.track = tracks;
        record.check = checks;
        record.hwnd = HostFrame::window();
        return &record;
    }

    // All seven values differ, so a wrong index or the wrong array shows in the result: 103 can
    // only be slider 2, and 202 only checkbox 1.
    int tracks[5] = {101, 102, 103, 104, 105};
    int checks[2] = {201, 202};
    FILTER record{};
};

TEST_F(NamedLookup, EveryNameReadsItsPosition) {
    MessageBoxRecorder boxes;
    FILTER *fp = host();
    EXPECT_EQ(track_value(cp932_cell_count.c_str(), fp), 101);
    EXPECT_EQ(track_value(cp932_line_level.c_str(), fp), 102);
    EXPECT_EQ(track_value(cp932_uniformity.c_str(), fp), 103);
    EXPECT_EQ(track_value(cp932_update_interval.c_str(), fp), 104);
    EXPECT_EQ(track_value(cp932_seed.c_str(), fp), 105);
    EXPECT_EQ(check_value(cp932_draw_borders.c_str(), fp), 201);
    EXPECT_EQ(check_value(cp932_even_grid.c_str(), fp), 202);
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(NamedLookup, ValuesOutsideTheRangeComeBackUnchanged) {
    MessageBoxRecorder boxes;
    // Each value lies outside its slider's range: 0 is below the minimum of 1, -1 below 0, 101
    // above 100, 601 above 600 and 262144 above 65535. Lookups must neither clamp these nor turn
    // the checkbox values 2 and -7 into 0 or 1.
    const int held[5] = {0, -1, 101, 601, 65536 * 4};
    std::copy(std::begin(held), std::end(held), tracks);
    checks[0] = 2;
    checks[1] = -7;
    FILTER *fp = host();
    EXPECT_EQ(track_value(cp932_cell_count.c_str(), fp), 0);
    EXPECT_EQ(track_value(cp932_line_level.c_str(), fp), -1);
    EXPECT_EQ(track_value(cp932_uniformity.c_str(), fp), 101);
    EXPECT_EQ(track_value(cp932_update_interval.c_str(), fp), 601);
    EXPECT_EQ(track_value(cp932_seed.c_str(), fp), 65536 * 4);
    EXPECT_EQ(check_value(cp932_draw_borders.c_str(), fp), 2);
    EXPECT_EQ(check_value(cp932_even_grid.c_str(), fp), -7);
    EXPECT_TRUE(boxes.calls.empty());
}

// One lookup that must fail; as_track picks the slider or the checkbox lookup, and label becomes
// the test's name.
struct Miss {
    const char *label;
    bool as_track;
    std::string name;
};
void PrintTo(const Miss &c, std::ostream *os) { *os << c.label; }

// Adds only the parameter interface, because NamedLookup already derives from Test and
// TestWithParam would bring in a second Test base.
class MissingName : public NamedLookup, public ::testing::WithParamInterface<Miss> {};

TEST_P(MissingName, ShowsOneMessageAndReadsZero) {
    const Miss &m = GetParam();
    // The answer of the box is not used: a cancel still reads as 0.
    MessageBoxRecorder boxes(2);
    FILTER *fp = host();
    const int value = m.as_track ? track_value(m.name.c_str(), fp) : check_value(m.name.c_str(), fp);
    EXPECT_EQ(value, 0);
    // Must stop the test on a mismatch, as the next line takes the first recorded call.
    ASSERT_EQ(boxes.calls.size(), 1u);
    const MessageBoxCall &box = boxes.calls[0];
    EXPECT_EQ(box.owner, HostFrame::window());
    EXPECT_EQ(box.caption, cp932_error);
    EXPECT_EQ(box.type, MB_OK);
    EXPECT_EQ(box.type, 0u);
    // The prefix tells which kind of lookup failed, and the name appears byte for byte: the seed
    // name looked up as a checkbox gives "check ", its bytes, then the fixed ending.
    EXPECT_EQ(box.text, (m.as_track ? "track " : "check ") + m.name + cp932_does_not_exist);
    // The maps are left as they were.
    EXPECT_EQ(tessarin::slider_map_size(), 5);
    // A lookup that inserted the missing name, as operator[] on a standard map does, would raise
    // one of these sizes.
    EXPECT_EQ(tessarin::checkbox_map_size(), 2);
}

// The cases show that a match needs the whole name, byte for byte, in the right map. Names of the
// other kind miss, and so does the four-byte prefix, which is the first two characters of an
// eight-byte name.
INSTANTIATE_TEST_SUITE_P(
    Lookups, MissingName,
    ::testing::Values(
        // 乱数シード: the same word in full-width katakana, two bytes a character.
        Miss{"FullWidthSeed", true, "\x97\x90\x90\x94\x83\x56\x81\x5b\x83\x68"},
        Miss{"CheckboxNameAsSlider", true, cp932_draw_borders},
        Miss{"SliderNameAsCheckbox", false, cp932_cell_count},
        Miss{"SeedNameAsCheckbox", false, cp932_seed},
        Miss{"PrefixOfName", true, cp932_update_interval.substr(0, 4)},
        Miss{"NameWithTrailingSpace", true, cp932_line_level + " "},
        Miss{"EmptyName", false, ""},
        Miss{"Utf8Spelling", true, "\xe5\x88\x86\xe5\x89\xb2\xe6\x95\xb0"}), // 分割数 in UTF-8
    [](const ::testing::TestParamInfo<Miss> &info) { return std::string(info.param.label); });

// A miss is not remembered: the same bad name reports twice with the same text, and the good
// lookup between them still reads 105 without adding a box.
TEST_F(NamedLookup, EveryFailedLookupReportsAgain) {
    MessageBoxRecorder boxes;
    FILTER *fp = host();
    const std::string bad = "\x97\x90\x90\x94\x83\x56\x81\x5b\x83\x68";
    EXPECT_EQ(track_value(bad.c_str(), fp), 0);
    EXPECT_EQ(track_value(cp932_seed.c_str(), fp), 105);
    EXPECT_EQ(track_value(bad.c_str(), fp), 0);
    ASSERT_EQ(boxes.calls.size(), 2u);
    EXPECT_EQ(boxes.calls[0].text, boxes.calls[1].text);
}

// Only short names are ever looked up; a longer one must still not overrun
// the 8192-byte message buffer.
TEST_F(NamedLookup, OverlongMissingNameIsCutToTheMessageBuffer) {
    // The text stops at 8191 bytes, leaving one for the terminator. "track " takes 6 of them, so
    // 8185 of the 20000 letters remain and the fixed ending is cut off entirely.
    MessageBoxRecorder boxes;
    const std::string name(20000, 'x');
    EXPECT_EQ(track_value(name.c_str(), host()), 0);
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text.size(), 8191u);
    EXPECT_EQ(boxes.calls[0].text, ("track " + name).substr(0, 8191));
}

// With the build in SetUp the maps are built three times here; repeats must neither add entries
// nor shift the positions that names lead to.
TEST_F(NamedLookup, RebuildingTheMapsKeepsFivePlusTwo) {
    MessageBoxRecorder boxes;
    tessarin::build_name_maps();
    tessarin::build_name_maps();
    EXPECT_EQ(tessarin::slider_map_size(), 5);
    EXPECT_EQ(tessarin::checkbox_map_size(), 2);
    FILTER *fp = host();
    EXPECT_EQ(track_value(cp932_cell_count.c_str(), fp), 101);
    EXPECT_EQ(track_value(cp932_seed.c_str(), fp), 105);
    EXPECT_EQ(check_value(cp932_even_grid.c_str(), fp), 202);
    EXPECT_TRUE(boxes.calls.empty());
}

// Going from five sliders to three also shows that a build drops entries left by the one before
// it.
TEST_F(NamedLookup, MapsFollowTheTableCountsAtEachBuild) {
    FILTER_DLL &t = filter_table();
    t.track_n = 3;
    t.check_n = 1;
    tessarin::build_name_maps();
    // The sizes are saved so that the counts can be restored and the maps rebuilt before anything
    // is checked; the table is reached by reference, and altered counts would carry over into
    // later tests.
    const int sliders = tessarin::slider_map_size(), checkboxes = tessarin::checkbox_map_size();
    t.track_n = 5;
    t.check_n = 2;
    tessarin::build_name_maps();
    EXPECT_EQ(sliders, 3);
    EXPECT_EQ(checkboxes, 1);
    EXPECT_EQ(tessarin::slider_map_size(), 5);
    EXPECT_EQ(tessarin::checkbox_map_size(), 2);
}

} // namespace
