// The 64-bit editor's binding with a host of the test's own: the table, the
// settings as the engine gets them, bad records, the pattern cache with
// effects taking turns, threads and a failed rebuild. The same DLL is checked
// under Wine by tests/windows/plugin_host.cpp.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "aviutl2_expected.h"
#include "filter2_records.h"
#include "golden_pictures.h"
#include "pattern_cache.h"
#include "plugin_table.h"
#include "subdivision.h"
#include "video_proc.h"

namespace {

using golden::Alpha;
using Bytes = std::vector<std::uint8_t>;
using tessarin::aviutl2::plugin_table;

// What get_image_data copies and where set_image_data puts it: per thread,
// as a host keeps the object it is filtering.
thread_local const Bytes *handed_over = nullptr;
// Both pointers refer to locals of run, so they are valid only while its call into the filter
// lasts.
thread_local Bytes *handed_back = nullptr;
// Calls made to host_get and host_set on this thread. Tests that check them set them to zero
// first.
thread_local int gets = 0, sets = 0;

// Copies the whole prepared picture without being told a size, so the filter's buffer must hold
// width times height pixels of the object record.
void host_get(PIXEL_RGBA *buffer) {
    ++gets;
    std::memcpy(buffer, handed_over->data(), handed_over->size());
}

// Takes the size from the filter's arguments, not from the picture handed over, so a wrong size
// shows up as a different byte count. The factors are widened before multiplying.
void host_set(PIXEL_RGBA *buffer, int w, int h) {
    ++sets;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(buffer);
    handed_back->assign(bytes, bytes + 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
}

// The casts from void pointers rely on the table's order: items 0 to 4 are sliders, 5 and 6 are
// checkboxes.
FILTER_ITEM_TRACK &slider(int i) { return *static_cast<FILTER_ITEM_TRACK *>(plugin_table().items[i]); }
FILTER_ITEM_CHECK &checkbox(int i) { return *static_cast<FILTER_ITEM_CHECK *>(plugin_table().items[5 + i]); }

// One filter effect as the host would describe it. The id and index go into the object record;
// effects that share an id but differ in index are expected to keep separate patterns.
struct Effect {
    std::int64_t id;
    int index;
    int w, h;
    std::array<double, 5> sliders; // cells, line level, evenness, interval, seed
    bool borders, grid;
    Alpha alpha;
};

// Writes the effect's values into the items, as the host does before a call.
void write_settings(const Effect &e) {
    // The items are globals of the module and keep their values between calls, so all seven are
    // written for each effect.
    for (int i = 0; i < 5; ++i) slider(i).value = e.sliders[static_cast<std::size_t>(i)];
    checkbox(0).value = e.borders;
    checkbox(1).value = e.grid;
}

// One call for the effect's image at `frame`: the image handed back, empty if none was.
Bytes run(const Effect &e, int frame, bool *result = nullptr, bool write = true) {
    // With write false the items are left untouched, which the threaded test needs because they
    // are shared between threads.
    const Bytes picture = golden::synthetic_picture(e.w, e.h, e.alpha);
    OBJECT_INFO object{};
    object.frame = frame;
    object.width = e.w;
    object.height = e.h;
    object.effect_id = e.id;
    object.index = e.index;
    SCENE_INFO scene{1920, 1080, 30, 1, 48000};
    FILTER_PROC_VIDEO video{&scene, &object, host_get, host_set};
    Bytes back;
    // Set before the call because the host functions receive no context and find their picture
    // through these pointers.
    handed_over = &picture;
    handed_back = &back;
    // The settings must be in the items before func_proc_video runs, since they are not part of
    // the record passed to it.
    if (write) write_settings(e);
    const bool done = plugin_table().func_proc_video(&video);
    if (result) *result = done;
    return back;
}

// Starts and ends each test with no kept patterns, so the rebuild and pattern counts do not depend
// on which test ran before.
class Binding : public testing::Test {
protected:
    void SetUp() override { tessarin::aviutl2::release_video_state(); }
    void TearDown() override {
        tessarin::aviutl2::release_video_state();
        tessarin::aviutl2::pattern_budget = saved_budget;
    }
    // Read when the fixture is constructed, before the test body can change the global budget, so
    // TearDown restores the right value.
    std::size_t saved_budget = tessarin::aviutl2::pattern_budget;
};

// Compares the items' starting values too, so it has to run before any test writes to them.
TEST(Table, ListsOneVideoFilterWithTheClassicSettings) {
    const FILTER_PLUGIN_TABLE &t = plugin_table();
    EXPECT_EQ(t.flag, FILTER_PLUGIN_FLAG_VIDEO | FILTER_PLUGIN_FLAG_MEDIA_OBJECT | FILTER_PLUGIN_FLAG_FILTER_OBJECT);
    EXPECT_EQ(std::wstring(t.name), L"Tessarin");
    EXPECT_EQ(std::wstring(t.label), L"\u52A0\u5DE5");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the version open.
    EXPECT_EQ(std::wstring(t.information).rfind(L"Tessarin 0.", 0), 0u);
    EXPECT_NE(std::wstring(t.information).find(L" by "), std::wstring::npos);
    EXPECT_NE(t.func_proc_video, nullptr);
    EXPECT_EQ(t.func_proc_audio, nullptr);
    for (int i = 0; i < 5; ++i) {
        const FILTER_ITEM_TRACK &s = slider(i);
        EXPECT_EQ(std::wstring(s.type), L"track");
        EXPECT_EQ(std::wstring(s.name), expected::sliders[i].name);
        EXPECT_EQ(s.value, expected::sliders[i].value);
        EXPECT_EQ(s.min, expected::sliders[i].min);
        EXPECT_EQ(s.max, expected::sliders[i].max);
        EXPECT_EQ(s.step, 1.0);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::wstring(checkbox(i).type), L"check");
        EXPECT_EQ(std::wstring(checkbox(i).name), expected::checkboxes[i]);
        EXPECT_FALSE(checkbox(i).value);
    }
    // Five sliders and two checkboxes fill items 0 to 6; the null entry ends the list.
    EXPECT_EQ(t.items[7], nullptr);
}

// Pins the conversion from the host's doubles to the engine's integers. NaN gives the slider's
// default, and out-of-range values go to the nearest limit. Halves round to even: 1499.5 and
// 1500.5 both give 1500, 2.5 gives 2 and 3.5 gives 4. A value such as 1e300 does not fit an int,
// so the limit has to apply before the conversion.
TEST(Table, ValuesAreRoundedAndClampedBeforeUse) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        int slider;
        double written;
        int read;
    };
    const Case cases[] = {
        {0, 2000, 2000}, {0, nan, 2000},  {0, inf, 20000}, {0, -inf, 1},       {0, 0.49, 1},  {0, -7, 1},
        {0, 1e300, 20000}, {0, 20000.4, 20000}, {0, 1499.5, 1500}, {0, 1500.5, 1500}, {0, 1500.51, 1501},
        {1, nan, 0},     {1, 255.7, 255}, {1, -0.4, 0},    {2, nan, 50},        {2, 100.2, 100}, {3, nan, 1},
        {3, 2.5, 2},     {3, 3.5, 4},     {3, -1, 0},      {4, nan, 0},         {4, 70000, 65535}, {4, 6.0, 6},
    };
    for (const Case &c : cases) {
        // Puts all sliders back to their defaults, so a value written by one case cannot reach the
        // next.
        for (int i = 0; i < 5; ++i) slider(i).value = std::array<double, 5>{2000, 0, 50, 1, 0}[static_cast<std::size_t>(i)];
        slider(c.slider).value = c.written;
        const tessarin::PictureSettings s = tessarin::aviutl2::current_settings();
        // Listed in slider order, so that c.slider picks the matching field.
        const int got[5] = {s.cell_count, s.line_level, s.uniformity, s.update_interval, s.seed};
        EXPECT_EQ(got[c.slider], c.read) << "slider " << c.slider << " holding " << c.written;
    }
    // A checkbox byte other than 0 or 1 counts as ticked.
    unsigned char two = 2;
    // Copied as a raw byte because assigning 2 to a bool would store 1 and the case would not be
    // tested.
    std::memcpy(&checkbox(1).value, &two, 1);
    EXPECT_TRUE(tessarin::aviutl2::current_settings().even_grid);
    checkbox(1).value = false;
    EXPECT_FALSE(tessarin::aviutl2::current_settings().even_grid);
}

TEST_F(Binding, MissingRecordsFailAndImagesWithoutPixelsAreLeftAlone) {
    // Clears the counters before each call, so the sum checked below belongs to that one record.
    auto call = [](FILTER_PROC_VIDEO *video) {
        gets = sets = 0;
        return plugin_table().func_proc_video(video);
    };
    EXPECT_FALSE(call(nullptr));
    SCENE_INFO scene{};
    FILTER_PROC_VIDEO no_object{&scene, nullptr, host_get, host_set};
    EXPECT_FALSE(call(&no_object));
    for (const expected::BadRecord &c : expected::bad_records) {
        OBJECT_INFO object{};
        object.width = c.w;
        object.height = c.h;
        // The scene is null here, so the expected results must come from the object and the two
        // function pointers alone.
        FILTER_PROC_VIDEO video{nullptr, &object, c.get ? host_get : nullptr, c.set ? host_set : nullptr};
        EXPECT_EQ(call(&video), c.result) << c.what;
        EXPECT_EQ(gets + sets, 0) << c.what << ": the image is neither read nor handed back";
    }
}

// Runs each stored case through the binding and compares a hash of the whole returned image. One
// get and one set per call are part of the contract.
TEST_F(Binding, HandsBackTheGoldenPictures) {
    for (const golden::PictureCase &p : golden::picture_cases) {
        const Effect e{1, 0, p.w, p.h,
                       {double(p.cell_count), double(p.line_level), double(p.uniformity), double(p.update_interval),
                        double(p.seed)},
                       p.draw_borders == 1, p.even_grid == 1, p.alpha};
        bool done = false;
        gets = sets = 0;
        const Bytes out = run(e, p.frame, &done);
        EXPECT_TRUE(done) << p.name;
        EXPECT_EQ(gets, 1) << p.name;
        EXPECT_EQ(sets, 1) << p.name;
        EXPECT_EQ(golden::fnv1a_bytes(out), p.hash) << p.name;
    }
}

TEST_F(Binding, ThinAndTinyImages) {
    // A side of 16384 is the largest accepted; the refused records elsewhere use 16385.
    for (const auto &[w, h] : std::vector<std::pair<int, int>>{{1, 1}, {1, 300}, {300, 1}, {16384, 1}, {1, 16384}}) {
        const Effect e{5, 0, w, h, {2000, 0, 50, 1, 0}, true, false, Alpha::opaque};
        bool done = false;
        const Bytes out = run(e, 0, &done);
        ASSERT_TRUE(done) << w << " x " << h;
        // Asserted rather than expected, because the alpha loop below means little on an image of
        // the wrong size.
        ASSERT_EQ(out.size(), 4u * w * h);
        std::size_t not_opaque = 0;
        // Alpha is the last of each pixel's four bytes, so the loop starts at 3 and steps by 4. An
        // opaque input has to stay opaque.
        for (std::size_t i = 3; i < out.size(); i += 4) not_opaque += out[i] != 255;
        EXPECT_EQ(not_opaque, 0u) << w << " x " << h;
        // Dropping the pattern forces the second run to build it again, which shows that the
        // result depends on the settings and not on leftover state.
        tessarin::aviutl2::release_video_state();
        EXPECT_EQ(run(e, 0), out) << w << " x " << h << ": the same again from a fresh pattern";
    }
}

// Effects of different settings and sizes, one of them with a second
// sub-object; each renders frames 0 to 5.
const Effect effects[] = {
    {101, 0, 160, 120, {300, 0, 50, 0, 0}, false, false, Alpha::opaque},
    {102, 0, 97, 61, {900, 128, 30, 0, 4}, true, true, Alpha::disc},
    {101, 1, 120, 90, {300, 0, 50, 0, 0}, false, false, Alpha::noise},
};

// Each effect is first rendered alone from an empty cache as the reference. Then the effects are
// interleaved frame by frame, and each must still give its own images.
TEST_F(Binding, EffectsTakingTurnsKeepTheirPatternsAndTheirFrames) {
    for (const std::size_t taking_turns : {2u, 3u}) {
        std::vector<std::vector<Bytes>> alone(taking_turns);
        for (std::size_t i = 0; i < taking_turns; ++i) {
            tessarin::aviutl2::release_video_state();
            for (int frame = 0; frame < 6; ++frame) alone[i].push_back(run(effects[i], frame));
        }
        tessarin::aviutl2::release_video_state();
        // Compared as a difference, so the rebuilds made for the reference images do not count.
        const std::uint64_t rebuilds_before = tessarin::aviutl2::pattern_rebuilds;
        for (int frame = 0; frame < 6; ++frame)
            for (std::size_t i = 0; i < taking_turns; ++i)
                EXPECT_EQ(run(effects[i], frame), alone[i][static_cast<std::size_t>(frame)])
                    << "effect " << i << " of " << taking_turns << ", frame " << frame;
        // Interval 0: one pattern each, built once however the calls interleave.
        EXPECT_EQ(tessarin::aviutl2::pattern_rebuilds - rebuilds_before, taking_turns);
        EXPECT_EQ(tessarin::aviutl2::pattern_count(), taking_turns);
    }
}

// With interval 3, frames 0 to 2, 3 to 5 and 6 to 8 each share a pattern. Integer division finds a
// period's first frame: frame 5 gives 5 / 3 * 3 = 3.
TEST_F(Binding, TheUpdateIntervalCountsTheObjectsFrames) {
    const Effect e{7, 0, 128, 96, {500, 0, 50, 3, 0}, false, false, Alpha::opaque};
    std::vector<Bytes> frames;
    const std::uint64_t before = tessarin::aviutl2::pattern_rebuilds;
    for (int frame = 0; frame < 9; ++frame) frames.push_back(run(e, frame));
    EXPECT_EQ(tessarin::aviutl2::pattern_rebuilds - before, 3u) << "frames 0, 3 and 6";
    for (int frame = 0; frame < 9; ++frame)
        EXPECT_EQ(frames[static_cast<std::size_t>(frame)] == frames[static_cast<std::size_t>(frame / 3 * 3)], true)
            << "frame " << frame << " shows its period's pattern";
    // Frames on either side of a period's end must differ, otherwise a pattern that never changed
    // would pass the checks above.
    EXPECT_NE(frames[2], frames[3]);
    EXPECT_NE(frames[5], frames[6]);
}

// The reference images are made under the normal budget. With the small one, each effect pushes
// out the one before it, so the second round has to rebuild patterns that were dropped and still
// match.
TEST_F(Binding, PatternsPastTheBudgetGoAndComeBackTheSame) {
    std::vector<Bytes> expected;
    for (const Effect &e : effects) expected.push_back(run(e, 2));
    tessarin::aviutl2::release_video_state();
    tessarin::aviutl2::pattern_budget = 1; // room for the one in use only
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < std::size(effects); ++i) {
            EXPECT_EQ(run(effects[i], 2), expected[i]) << "effect " << i;
            EXPECT_EQ(tessarin::aviutl2::pattern_count(), 1u);
        }
}

TEST_F(Binding, CallsFromSeveralThreadsGetTheSameImagesAsOneAtATime) {
    // The items are the module's own, so every call runs with the same
    // values; effects, sizes, pictures and frames differ from call to call.
    auto effect_of = [](int thread, int call) {
        // Each thread has its own effect id, while the index alternates and the height grows with
        // each call: thread 1 is 93 wide, with heights 60, 67, 74 and so on. The slider and
        // checkbox values are the same throughout.
        return Effect{1000 + thread, call % 2, 80 + 13 * thread, 60 + 7 * call, {400, 90, 50, 2, 3}, true, false,
                      call % 3 == 0 ? Alpha::noise : Alpha::opaque};
    };
    constexpr int threads = 4, calls = 6;
    // Written once, before any worker starts. The runs below pass write as false, since writing
    // the shared items from several threads would be a data race.
    write_settings(effect_of(0, 0));
    std::vector<std::vector<Bytes>> serial(threads, std::vector<Bytes>(calls)), parallel = serial;
    for (int t = 0; t < threads; ++t)
        for (int c = 0; c < calls; ++c) serial[t][c] = run(effect_of(t, c), c, nullptr, false);
    // Without this the workers could reuse patterns from the serial pass, and building them
    // concurrently would go untested.
    tessarin::aviutl2::release_video_state();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each worker fills its own preallocated slots, so the results need no lock. They are
            // compared after the joins.
            for (int c = 0; c < calls; ++c) parallel[t][c] = run(effect_of(t, c), c, nullptr, false);
        });
    for (std::thread &w : workers) w.join();
    for (int t = 0; t < threads; ++t)
        for (int c = 0; c < calls; ++c) EXPECT_EQ(parallel[t][c], serial[t][c]) << "thread " << t << ", call " << c;
}

TEST_F(Binding, AFailedRebuildLeavesTheImageAsItWasAndTheNextCallPaints) {
    const Effect e{9, 0, 64, 48, {150, 0, 50, 1, 0}, false, false, Alpha::disc};
    const Bytes expected = run(e, 0);
    // The cached pattern must go first, or the next call could reuse it and never reach the
    // failing factory.
    tessarin::aviutl2::release_video_state();
    const auto original = tessarin::make_subdivision;
    // Makes the rebuild run out of memory by swapping the factory. The exception must not leave
    // func_proc_video, which has to report failure by returning false.
    tessarin::make_subdivision = [](cv::Rect) -> std::unique_ptr<tessarin::SubdivisionAccess> {
        throw std::bad_alloc();
    };
    // Starts as true so that the check for false proves the call wrote its result.
    bool done = true;
    sets = 0;
    const Bytes failed = run(e, 0, &done);
    // Restored before the checks, so the last run and later tests build patterns normally.
    tessarin::make_subdivision = original;
    EXPECT_FALSE(done);
    EXPECT_EQ(sets, 0) << "nothing handed back";
    EXPECT_TRUE(failed.empty());
    // The same frame and settings again: the failure must not leave behind a half-built pattern
    // that this call would take as ready.
    EXPECT_EQ(run(e, 0, &done), expected);
    EXPECT_TRUE(done);
}

} // namespace
