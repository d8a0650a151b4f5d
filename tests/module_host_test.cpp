// pallisk.auf loaded with dlopen exactly as a host loads it: the table from
// GetFilterTable, a FILTER record and frames with a row stride wider than
// the picture, run through func_proc.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter_instance.h"
#include "module_loader.h"
#include "win_services.h"
#include "yc_frame.h"

namespace {

using tessarin::host::FilterInstance;
using tessarin::host::Module;
using tessarin::host::YcFrame;

// The path comes from the build as a macro, so the tests load the module the build names and don't
// search for one.
const char module_path[] = TESSARIN_MODULE_PATH;

// RTLD_NOLOAD makes dlopen hand back a handle only if the module is already mapped, so asking
// never loads it. A successful query still adds a reference, which dlclose gives back; without
// that the check itself would keep the module mapped and every later check would answer true.
bool module_resident() {
    void *handle = dlopen(module_path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Tick readings handed out in order; the last one repeats.
struct ScriptedTicks {
    // Must hold at least one reading: with none, size() - 1 wraps round and the lookup in next
    // runs out of range.
    std::vector<DWORD> readings;
    std::size_t reads = 0;
    static DWORD next(void *context) {
        auto *self = static_cast<ScriptedTicks *>(context);
        // With readings {1000, 1047} the first two calls return 1000 and 1047 and a third returns
        // 1047 again. The count goes on to 3, so a surplus reading shows up in reads and not as an
        // access past the end.
        const std::size_t i = self->reads < self->readings.size() ? self->reads : self->readings.size() - 1;
        ++self->reads;
        return self->readings[i];
    }
};

// The host's is_saving, recording what the module asks it.
struct SavingProbe {
    int answer = 0;
    int calls = 0;
    void *editp = nullptr;
};
// Global because is_saving receives only editp and so has no way to reach the fixture. Whatever a
// test leaves here lasts until it is reset, so cases that count calls clear it first.
SavingProbe saving_probe;
int TESSARIN_CDECL probe_is_saving(void *editp) {
    ++saving_probe.calls;
    saving_probe.editp = editp;
    return saving_probe.answer;
}

// The context is the fixture's counter. Answering IDOK at once keeps a box from waiting for a user
// who isn't there; TearDown turns any count above 0 into a failure.
int count_message_box(HWND, const char *, const char *, UINT, void *context) {
    ++*static_cast<int *>(context);
    return IDOK;
}

// Copies whole rows out to the stride, padding included, so a comparison of two results also
// notices writes beyond the picture's width.
std::vector<PIXEL_YC> pixels_of(const YcFrame &frame) {
    std::vector<PIXEL_YC> all;
    for (int r = 0; r < frame.height(); ++r) all.insert(all.end(), frame.row(r), frame.row(r) + frame.stride());
    return all;
}

// The size test comes first so that memcmp never reads past the end of the shorter vector.
bool same_pixels(const std::vector<PIXEL_YC> &a, const std::vector<PIXEL_YC> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PIXEL_YC)) == 0;
}

constexpr short padding_mark = 0x5A5A;

// A picture with structure in both directions and marked padding columns.
YcFrame test_frame(int w = 48, int h = 32) {
    YcFrame frame(w, h);
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are packed without gaps: at width 48 the pixel (2, 1) starts at byte (48 + 2) *
            // 3 = 150 and gets 10, 7, 2. Larger products wrap to a byte, for example x = 52 gives
            // 260, stored as 4.
            std::uint8_t *p = &bgr[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 5);
            p[1] = static_cast<std::uint8_t>(y * 7);
            p[2] = static_cast<std::uint8_t>((x * y) & 0xFF);
        }
    frame.from_bgr(bgr.data(), static_cast<std::size_t>(w) * 3);
    // Marked after from_bgr, so the padding holds the mark when the frame is handed out, whatever
    // the conversion left there.
    for (int r = 0; r < h; ++r)
        for (int c = w; c < frame.stride(); ++c) frame.row(r)[c] = {padding_mark, padding_mark, padding_mark};
    return frame;
}

// Looks only at columns from the width up to the stride; a frame whose stride equals its width has
// none and passes.
bool padding_intact(const YcFrame &frame) {
    for (int r = 0; r < frame.height(); ++r)
        for (int c = frame.width(); c < frame.stride(); ++c) {
            const PIXEL_YC &p = frame.row(r)[c];
            if (p.y != padding_mark || p.cb != padding_mark || p.cr != padding_mark) return false;
        }
    return true;
}

// One load of the module per test: its process-wide state starts fresh,
// which the unload check at the start guarantees.
class LoadedModule : public ::testing::Test {
protected:
    // The handler goes in before the load so that a box raised during loading is counted too. If
    // the assertion fails, nothing is loaded and the test body is skipped, but TearDown still
    // runs, which unload tolerates.
    void SetUp() override {
        ASSERT_FALSE(module_resident()) << "an earlier load of the module is still mapped";
        platform_set_message_box_handler(count_message_box, &message_boxes_);
        load();
    }

    // The module goes first, so a box raised while it unloads still reaches the counter. Then the
    // handler is detached, because its context points into this fixture, which is about to be
    // destroyed, and the global probe is cleared for the next test.
    void TearDown() override {
        unload();
        platform_set_tick_source(nullptr, nullptr);
        platform_set_message_box_handler(nullptr, nullptr);
        saving_probe = {};
        EXPECT_EQ(message_boxes_, 0) << "a setting name was missing from the table";
    }

    void load() {
        module_ = std::make_unique<Module>(module_path);
        filter_ = std::make_unique<FilterInstance>(*module_->table());
        std::string error;
        // Few cells keep a frame quick; borders exercise the line drawing too.
        ASSERT_TRUE(filter_->set_by_name("分割数", 40, error)) << error;
        ASSERT_TRUE(filter_->set_by_name("境界線", 1, error)) << error;
        ASSERT_TRUE(filter_->set_by_name("線明度", 200, error)) << error;
        // The record is pointed at the fixture's own service table, which starts zeroed and gets
        // only is_saving. The module therefore finds every other service null.
        filter_->record()->exfunc = &exfunc_;
        exfunc_.is_saving = probe_is_saving;
    }

    // The filter is built from a table that lives inside the module, so it must be gone before the
    // module is unmapped. Resetting an empty pointer does nothing, so this may run after a failed
    // SetUp or twice in a row.
    void unload() {
        filter_.reset();
        module_.reset();
    }

    // One frame through func_proc with the host's editp.
    int run(FILTER_PROC_INFO info) {
        // Set on the by-value copy, so the caller's info stays as it was. The tests compare this
        // pointer with the one that reaches probe_is_saving.
        info.editp = filter_.get();
        return filter_->record()->func_proc(filter_->record(), &info);
    }

    // The picture the module renders from the test frame.
    std::vector<PIXEL_YC> render(int frame_index = 0) {
        // A new frame for each call, since func_proc rewrites the pixels in place; two renders
        // then differ only through the frame index, the settings or state kept in the module.
        YcFrame frame = test_frame();
        EXPECT_EQ(run(frame.proc_info(frame_index)), 1);
        EXPECT_TRUE(padding_intact(frame)) << "the module wrote beyond the picture's width";
        return pixels_of(frame);
    }

    void set_title(const char *text) { SetWindowTextA(filter_->window(), text); }

    // Declared before filter_, so that members destroyed in reverse order also release the filter
    // ahead of the module.
    std::unique_ptr<Module> module_;
    std::unique_ptr<FilterInstance> filter_;
    EXFUNC exfunc_{};
    int message_boxes_ = 0;
};

// Each line of nm output reads like "0000000000001139 T GetFilterTable": the name goes into the
// set and the letter is appended to types. Lines without all three fields are skipped. If the pipe
// can't be opened the set stays empty, which the caller's comparison reports.
std::set<std::string> defined_dynamic_symbols(const std::string &path, std::string &types) {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[2048];
        // Each width is one less than its buffer, leaving room for the terminating null.
        if (std::sscanf(line, "%63s %7s %2047s", address, type, name) == 3) {
            names.insert(name);
            types += type;
        }
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return names;
}

TEST(ModuleExports, GetFilterTableIsTheOnlyDefinedDynamicSymbol) {
    std::string types;
    EXPECT_EQ(defined_dynamic_symbols(module_path, types), std::set<std::string>{"GetFilterTable"});
    // Relies on the call above having filled types. A weak symbol would give "W", and a second
    // symbol would make the string longer.
    EXPECT_EQ(types, "T") << "GetFilterTable must be a function in the text section";
}

TEST(ModuleExports, UnloadsCompletelySoTheNextLoadStartsFresh) {
    // The loader keeps a module mapped for good if it binds unique symbols
    // or is marked nodelete; then neither its state nor its load-time setup
    // would start over on the next load.
    {
        Module module(module_path);
        // Shows that module_resident can answer true, so the false expected after the scope means
        // something.
        ASSERT_TRUE(module_resident());
    }
    EXPECT_FALSE(module_resident());
}

TEST_F(LoadedModule, TableNamesTheCallbacksAndTheRestAnswerAsTheHostExpects) {
    FILTER_DLL *table = module_->table();
    EXPECT_EQ(module_->refresh_table(), table) << "every call returns the same static table";
    EXPECT_EQ(table->func_init, nullptr);
    ASSERT_NE(table->func_proc, nullptr);
    ASSERT_NE(table->func_exit, nullptr);
    // Asserted because this pointer and the next are called below, where a null would crash the
    // test program.
    ASSERT_NE(table->func_update, nullptr);
    ASSERT_NE(table->func_WndProc, nullptr);
    FILTER *fp = filter_->record();
    for (int status : {0, 1, 2, 0x10000}) EXPECT_EQ(table->func_update(fp, status), 1) << status;
    // Messages a settings window receives: creation, a command, a paint, a close.
    for (unsigned message : {0x0001u, 0x0111u, 0x000Fu, 0x0010u})
        EXPECT_EQ(table->func_WndProc(filter_->window(), message, 7, -3, filter_.get(), fp), 0) << message;
}

TEST_F(LoadedModule, TitleShowsTheTicksTheFrameTookWhileEditing) {
    struct Case {
        DWORD t0, t1;
        const char *title;
    };
    // The difference is taken modulo 2^32: 0x1F - 0xFFFFFFF0 wraps to 0x2F, which is 47. In the
    // last case 2147483648 doesn't fit a signed int and comes out negative.
    const Case cases[] = {
        {1000, 1047, "Tessarin time:47"},
        {0xFFFFFFF0u, 0x1Fu, "Tessarin time:47"}, // the counter wraps between the readings
        {5, 5, "Tessarin time:0"},
        {0, 0x80000000u, "Tessarin time:-2147483648"}, // printed as a signed int
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        ScriptedTicks ticks{{c.t0, c.t1}};
        platform_set_tick_source(&ScriptedTicks::next, &ticks);
        // Reset for each case, since two of them expect the same text and a title left from the
        // earlier one would pass.
        set_title("before");
        saving_probe = {};
        YcFrame frame = test_frame();
        EXPECT_EQ(run(frame.proc_info(0)), 1);
        EXPECT_EQ(filter_->window_title(), c.title);
        EXPECT_EQ(ticks.reads, 2u) << "one reading before and one after the frame";
        EXPECT_EQ(saving_probe.calls, 1);
        EXPECT_EQ(saving_probe.editp, filter_.get()) << "is_saving must get the frame's editp";
    }
}

TEST_F(LoadedModule, WhileSavingTheFrameIsStillRewrittenButTheTitleIsLeftAlone) {
    // Rendered while the probe still answers 0, giving the editing picture to compare with.
    const std::vector<PIXEL_YC> editing = render();
    ScriptedTicks ticks{{100, 147}};
    platform_set_tick_source(&ScriptedTicks::next, &ticks);
    set_title("before");
    saving_probe.answer = 1;
    YcFrame frame = test_frame();
    const std::vector<PIXEL_YC> original = pixels_of(frame);
    EXPECT_EQ(run(frame.proc_info(0)), 1);
    EXPECT_EQ(filter_->window_title(), "before");
    EXPECT_EQ(saving_probe.editp, filter_.get());
    // Both checks are needed: this one fails if saving skips the drawing, the next if saving draws
    // something else.
    EXPECT_FALSE(same_pixels(pixels_of(frame), original));
    EXPECT_TRUE(same_pixels(pixels_of(frame), editing));
}

TEST_F(LoadedModule, FailedFrameReturnsZeroAndLeavesTitleAndPixelsAlone) {
    struct Case {
        const char *what;
        void (*spoil)(FILTER_PROC_INFO &);
    };
    const Case cases[] = {
        {"no pixels", [](FILTER_PROC_INFO &info) { info.ycp_edit = nullptr; }},
        {"stride narrower than the picture", [](FILTER_PROC_INFO &info) { info.max_w = info.w - 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTicks ticks{{0, 47}};
        platform_set_tick_source(&ScriptedTicks::next, &ticks);
        set_title("before");
        saving_probe = {};
        YcFrame frame = test_frame();
        const std::vector<PIXEL_YC> original = pixels_of(frame);
        FILTER_PROC_INFO info = frame.proc_info(0);
        // Only the info record is spoiled; the frame keeps its own pixels and stride, so it can
        // still be read back afterwards.
        c.spoil(info);
        EXPECT_EQ(run(info), 0);
        EXPECT_EQ(filter_->window_title(), "before");
        EXPECT_EQ(saving_probe.calls, 0) << "a failed frame returns at once";
        EXPECT_TRUE(same_pixels(pixels_of(frame), original));
        // The ticks die with this iteration; the module must not read them later.
        platform_set_tick_source(nullptr, nullptr);
    }
    // The failures leave nothing behind: the next good frame renders as usual.
    EXPECT_EQ(run(test_frame().proc_info(0)), 1);
}

TEST_F(LoadedModule, RecordsTheHostLeftOutFailTheFrameUntouched) {
    struct Case {
        const char *what;
        void (*spoil)(FILTER &, EXFUNC &);
    };
    const Case cases[] = {
        {"no filter record", nullptr},
        {"no slider values", [](FILTER &fp, EXFUNC &) { fp.track = nullptr; }},
        {"no checkbox values", [](FILTER &fp, EXFUNC &) { fp.check = nullptr; }},
        {"no services", [](FILTER &fp, EXFUNC &) { fp.exfunc = nullptr; }},
        {"no is_saving", [](FILTER &, EXFUNC &exfunc) { exfunc.is_saving = nullptr; }},
    };
    // Taken from the intact record, because the first case passes no record to read it from.
    const FILTER_PROC_FUNC func_proc = filter_->record()->func_proc;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FILTER fp = *filter_->record();
        EXFUNC exfunc = exfunc_;
        // The copied record still points at the fixture's services, so it is redirected to the
        // local copy. This must precede spoil, which may clear either the pointer or the copy's
        // is_saving.
        fp.exfunc = &exfunc;
        if (c.spoil) c.spoil(fp, exfunc);
        set_title("before");
        YcFrame frame = test_frame();
        const std::vector<PIXEL_YC> original = pixels_of(frame);
        FILTER_PROC_INFO info = frame.proc_info(0);
        info.editp = filter_.get();
        EXPECT_EQ(func_proc(c.spoil ? &fp : nullptr, &info), 0);
        EXPECT_TRUE(same_pixels(pixels_of(frame), original));
        EXPECT_EQ(filter_->window_title(), "before");
    }
    // The temporary frame lives until the end of the full expression, so the pixels that info
    // points to stay valid during the call.
    EXPECT_EQ(run(test_frame().proc_info(0)), 1);
}

TEST_F(LoadedModule, ExitBeforeAnyFrameReleasesNothingAndFramesRenderAsUsual) {
    const std::vector<PIXEL_YC> fresh = render();
    // The reference render has already made the module create its images, so only a new load gives
    // a state in which no frame has been drawn.
    unload();
    ASSERT_FALSE(module_resident());
    load();
    EXPECT_EQ(filter_->exit(), 1);
    // A second exit in a row must succeed as well, with nothing to release.
    EXPECT_EQ(filter_->exit(), 1);
    EXPECT_TRUE(same_pixels(render(), fresh));
}

TEST_F(LoadedModule, ExitAfterFramesLetsTheNextFrameRecreateTheImagesAndRenderTheSamePicture) {
    const std::vector<PIXEL_YC> first = render(0);
    EXPECT_EQ(filter_->exit(), 1);
    EXPECT_TRUE(same_pixels(render(0), first));
    // A frame of another size after exit: the images come back at that size,
    // and at the first size again after the next exit.
    EXPECT_EQ(filter_->exit(), 1);
    YcFrame other = test_frame(20, 12);
    // There is no reference picture at this size, so only the return value and the padding are
    // checked.
    EXPECT_EQ(run(other.proc_info(0)), 1);
    EXPECT_TRUE(padding_intact(other));
    EXPECT_EQ(filter_->exit(), 1);
    EXPECT_TRUE(same_pixels(render(0), first));
}

} // namespace
