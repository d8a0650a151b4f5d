// tessarin.auf2 as the 64-bit editor meets it: copied into a plug-in folder
// of its own, loaded with LoadLibraryA, its exports and table read byte by
// byte, and pictures run through func_proc_video by a host side of our own
// (get_image_data, set_image_data, the object's records, the values written
// into the items before each call). Plain Win32 and the C runtime, so it runs
// unchanged on Windows and under Wine.
//
//   plugin_host.exe TESSARIN_AUF2
//
// Under Wine: tests/windows/run-under-wine --address-space 16 plugin_host.exe ...
// (the forced allocation failure needs the address space limited).
//
// Every failed check prints "file:line: Test failed: ..."; the last line is
// "plugin_host: N passed, M failed", and the exit code is 0 only when
// nothing failed.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "aviutl2_expected.h"
#include "checks.h"
#include "filter2_records.h"
#include "golden_pictures.h"
#include "host_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using golden::Alpha;

// For failure messages only: a null pointer becomes the text "(null)", so a check can print what
// it got without testing it first. The length of -1 makes the conversion include the terminator,
// which the returned string needs to find its end.
std::string narrow(const wchar_t *text) {
    if (text == nullptr) return "(null)";
    char out[512];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

// ---- the host side -----------------------------------------------------------

// The object being filtered, per thread as the host keeps it.
thread_local const Bytes *handed_over = nullptr;
// run points these two at its own locals before calling the module. Being per thread, they let the
// workers of check_threads each have their own picture and result, and they require the module to
// call back on the thread that called func_proc_video.
thread_local Bytes *handed_back = nullptr;
// Callback counts and the last size handed back. They run on from call to call, so a check that
// reads them clears them first.
thread_local int gets = 0, sets = 0, set_w = 0, set_h = 0;

// Copies the whole picture, so the module's buffer must hold 4 * w * h bytes for the size given in
// the object's record.
void host_get_image(PIXEL_RGBA *buffer) {
    ++gets;
    std::memcpy(buffer, handed_over->data(), handed_over->size());
}

// Takes a copy during the call, so the result stays valid whatever the module does with its buffer
// afterwards. The sizes are widened before multiplying, which keeps the byte count out of int
// arithmetic.
void host_set_image(PIXEL_RGBA *buffer, int w, int h) {
    ++sets;
    set_w = w;
    set_h = h;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(buffer);
    handed_back->assign(bytes, bytes + 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
}

// Plain pointers with no destructor: whoever calls load must call FreeLibrary. The table and the
// function pointer refer into the module and are dead after that.
struct Plugin {
    HMODULE module = nullptr;
    FILTER_PLUGIN_TABLE *table = nullptr;
    void (*uninitialize)(void) = nullptr;
};

// Failure is reported through null members rather than an error value: nothing is set if the
// library does not load, and table stays null if its export is missing. Callers test the members
// before using them.
Plugin load(const std::string &path) {
    Plugin p;
    p.module = LoadLibraryA(path.c_str());
    if (!p.module) return p;
    auto get = reinterpret_cast<FILTER_PLUGIN_TABLE *(*)(void)>(
        reinterpret_cast<void *>(GetProcAddress(p.module, "GetFilterPluginTable")));
    p.uninitialize = reinterpret_cast<void (*)(void)>(reinterpret_cast<void *>(GetProcAddress(p.module, "UninitializePlugin")));
    p.table = get ? get() : nullptr;
    return p;
}

// Gives the item inside the module's own table, so writing through it changes what the next call
// reads. Valid for i from 0 to 4.
FILTER_ITEM_TRACK *slider(const Plugin &p, int i) { return static_cast<FILTER_ITEM_TRACK *>(p.table->items[i]); }
// The checkboxes follow the five sliders: checkbox 0 is item 5 and checkbox 1 is item 6.
FILTER_ITEM_CHECK *checkbox(const Plugin &p, int i) { return static_cast<FILTER_ITEM_CHECK *>(p.table->items[5 + i]); }

// An effect on an object: its settings as the host holds them, its image.
struct Effect {
    // Serves as both the object's id and the effect's id in the record. Two effects may share it
    // and differ by index alone, as check_effects_taking_turns does.
    std::int64_t id;
    int index;
    int w, h;
    double sliders[5]; // cells, line level, evenness, interval, seed
    bool borders, grid;
    Alpha alpha;
};

// The values stay in the module's table until the next write and are shared by all effects and
// threads, so they must be written again before a call for an effect with other settings.
void write_settings(const Plugin &p, const Effect &e) {
    for (int i = 0; i < 5; ++i) slider(p, i)->value = e.sliders[i];
    checkbox(p, 0)->value = e.borders;
    checkbox(p, 1)->value = e.grid;
}

// One call as the host makes it; the image handed back (empty if none was).
Bytes run(const Plugin &p, const Effect &e, int frame, bool *result = nullptr, bool write = true) {
    // Must outlive the call, because host_get_image reads it through a pointer. It is built from
    // size and alpha kind alone, and the checks rely on equal arguments giving equal pictures.
    const Bytes picture = golden::synthetic_picture(e.w, e.h, e.alpha);
    OBJECT_INFO object{};
    object.id = e.id;
    object.frame = frame;
    object.frame_total = 1000;
    object.width = e.w;
    object.height = e.h;
    object.effect_id = e.id;
    object.index = e.index;
    // Two sub-objects, so the indices 0 and 1 used by the effects are both in range.
    object.num = 2;
    SCENE_INFO scene{1920, 1080, 30, 1, 48000};
    FILTER_PROC_VIDEO video{&scene, &object, host_get_image, host_set_image};
    Bytes back;
    // Both pointers refer to locals and are good only until run returns.
    handed_over = &picture;
    handed_back = &back;
    // check_threads passes false here: its workers share the items, and writing them while another
    // thread's call reads them would be a data race.
    if (write) write_settings(p, e);
    const bool done = p.table->func_proc_video(&video);
    if (result) *result = done;
    return back;
}

// Turns a table entry into an effect with index 0. The caller chooses the id, and with it whether
// the module sees an effect it has met before.
Effect effect_of(const golden::PictureCase &c, std::int64_t id) {
    return {id,
            0,
            c.w,
            c.h,
            {double(c.cell_count), double(c.line_level), double(c.uniformity), double(c.update_interval),
             double(c.seed)},
            c.draw_borders == 1,
            c.even_grid == 1,
            c.alpha};
}

// Taking a new id for each case keeps a pattern held for an earlier case from standing in for one
// that should be made now. The ids written out by hand start at 5001, clear of this count.
std::int64_t next_id = 1;

// Asks for the page's protection instead of trying a write, which could crash the test. The
// copy-on-write kinds count as writable, since a module's data pages can have that protection
// until they are first written.
bool writable(const void *address) {
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(address, &info, sizeof info)) return false;
    return (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// ---- exports and the table, byte by byte -------------------------------------

std::set<std::string> exported_names(HMODULE module) {
    // Reads the export directory from the loaded image. A module handle is the address the image
    // is mapped at, so the relative addresses in the headers can be added straight to it.
    std::set<std::string> names;
    const auto *base = reinterpret_cast<const std::uint8_t *>(module);
    const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0) return names;
    const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    const auto *rvas = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(reinterpret_cast<const char *>(base + rvas[i]));
    // A function exported by ordinal alone would be missing from the set of names; it shows up
    // here as more functions than names.
    ok(exports->NumberOfFunctions == exports->NumberOfNames, "expected every export named, %lu functions, %lu names",
       exports->NumberOfFunctions, exports->NumberOfNames);
    return names;
}

// Reads at a byte offset instead of through the struct's members, so a layout that differs from
// the one hosts expect is caught even if the header has the same mistake. The memcpy also avoids
// alignment and aliasing trouble.
template <class T> T at(const void *record, int offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t *>(record) + offset, sizeof value);
    return value;
}

// A null string counts as a failure and is never passed to the comparison.
void check_text(const wchar_t *got, const wchar_t *expected, const char *what) {
    ok(got && std::wcscmp(got, expected) == 0, "%s: expected \"%s\", got \"%s\"", what, narrow(expected).c_str(),
       narrow(got).c_str());
}

void check_exports_and_table(const Plugin &p) {
    const std::set<std::string> names = exported_names(p.module);
    ok(names == std::set<std::string>({"GetFilterPluginTable", "UninitializePlugin"}),
       "expected the exports GetFilterPluginTable and UninitializePlugin alone, got %u names", unsigned(names.size()));
    ok(p.uninitialize != nullptr, "expected UninitializePlugin");

    // Offsets follow the 64-bit layout: a four-byte flag at 0, four bytes of padding, then one
    // pointer every 8 bytes from 8 to 48.
    const void *t = p.table;
    ok(inside_module(p.module, t), "expected the table inside the module");
    // 13 is 8 + 4 + 1, one bit for each of the three properties in the message.
    ok(at<int>(t, 0) == 13, "flag: expected 13 (video, media object, filter object), got %d", at<int>(t, 0));
    check_text(at<const wchar_t *>(t, 8), L"Tessarin", "name");
    check_text(at<const wchar_t *>(t, 16), L"\u52A0\u5DE5", "label");
    const wchar_t *information = at<const wchar_t *>(t, 24);
    // The 11 characters compared are "Tessarin 0.", so the rest of the version may change without
    // touching this check.
    ok(information && std::wcsncmp(information, L"Tessarin 0.", 11) == 0 && std::wcsstr(information, L" by "),
       "information: expected \"Tessarin VERSION by AUTHOR\", got \"%s\"", narrow(information).c_str());
    ok(inside_module(p.module, at<const void *>(t, 40)), "func_proc_video: expected a function of the module");
    ok(at<const void *>(t, 48) == nullptr, "func_proc_audio: expected null");

    void *const *items = at<void *const *>(t, 32);
    for (int i = 0; i < 7; ++i) {
        const void *item = items[i];
        char what[32];
        std::snprintf(what, sizeof what, "item %d", i);
        ok(item && writable(item), "%s: expected a writable record", what);
        // The reads below would go through the null pointer, so the remaining items are given up
        // as well.
        if (!item) return;
        // Both kinds of item begin with two string pointers, the kind at 0 and the name at 8. From
        // 16 on they differ: four doubles for a slider, a single byte for a checkbox.
        check_text(at<const wchar_t *>(item, 0), i < 5 ? L"track" : L"check", what);
        check_text(at<const wchar_t *>(item, 8), i < 5 ? expected::sliders[i].name : expected::checkboxes[i - 5], what);
        if (i < 5) {
            const expected::Slider &s = expected::sliders[i];
            const double got[4] = {at<double>(item, 16), at<double>(item, 24), at<double>(item, 32), at<double>(item, 40)};
            ok(got[0] == s.value && got[1] == s.min && got[2] == s.max && got[3] == 1.0,
               "%s: expected value %g, range %g to %g, step 1; got %g, %g to %g, step %g", what, s.value, s.min, s.max,
               got[0], got[1], got[2], got[3]);
        } else {
            // Read as a byte because a bool object may hold only 0 or 1; any other stray value
            // would be undefined as a bool but is simply reported here.
            ok(at<std::uint8_t>(item, 16) == 0, "%s: expected off", what);
        }
    }
    // The list has no count, so a host finds its end by this null.
    ok(items[7] == nullptr, "items: expected a null after the seventh");
}

// ---- pictures ------------------------------------------------------------------

std::size_t count_alpha_not(const Bytes &image, std::uint8_t value) {
    // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. An empty
    // image gives 0, so callers check separately that an image came back.
    std::size_t n = 0;
    for (std::size_t i = 3; i < image.size(); i += 4) n += image[i] != value;
    return n;
}

void check_golden_frames(const Plugin &p) {
    for (const golden::GoldenCase &g : golden::cases) {
        // The input is wholly opaque, so alpha 255 must still be found everywhere in the output.
        const Effect e{next_id++, 0, g.w, g.h,
                       {double(g.cell_count), double(g.line_level), double(g.uniformity), double(g.update_interval),
                        double(g.seed)},
                       g.draw_borders == 1, g.even_grid == 1, Alpha::opaque};
        bool done = false;
        const Bytes out = run(p, e, g.frame, &done);
        ok(done && out.size() == 4u * g.w * g.h, "%s: expected the painted image back", g.name);
        const std::uint64_t hash = golden::golden_hash_of(out, g.w, g.h);
        ok(hash == g.hash, "%s: expected the golden frame %s, got %s", g.name, hex(g.hash).c_str(), hex(hash).c_str());
        ok(count_alpha_not(out, 255) == 0, "%s: expected alpha 255 everywhere", g.name);
    }
}

void check_golden_pictures(const Plugin &p) {
    for (const golden::PictureCase &c : golden::picture_cases) {
        bool done = false;
        const Bytes out = run(p, effect_of(c, next_id++), c.frame, &done);
        // Hashes the bytes exactly as handed back, so a change in alpha alone fails the check too.
        const std::uint64_t hash = golden::fnv1a_bytes(out);
        ok(done && hash == c.hash, "%s: expected %s, got %s", c.name, hex(c.hash).c_str(), hex(hash).c_str());
        if (c.alpha == Alpha::transparent)
            ok(count_alpha_not(out, 0) == 0, "%s: expected a wholly transparent image to stay so", c.name);
    }
}

// Effects of different settings and sizes, one a second sub-object of the
// first; each renders frames 0 to 5, interleaved with the others, and must
// give what it gives alone.
void check_effects_taking_turns(const Plugin &p) {
    // The first and third effects have the same id and the same settings; only index, size and
    // picture differ. A module that told effects apart by id alone would mix up their patterns.
    const Effect effects[] = {
        {5001, 0, 160, 120, {300, 0, 50, 1, 0}, false, false, Alpha::opaque},
        {5002, 0, 97, 61, {900, 128, 30, 2, 4}, true, true, Alpha::disc},
        {5001, 1, 120, 90, {300, 0, 50, 1, 0}, false, false, Alpha::noise},
    };
    for (int taking_turns : {2, 3}) {
        std::vector<std::vector<Bytes>> alone(static_cast<std::size_t>(taking_turns));
        for (int i = 0; i < taking_turns; ++i) {
            // Drops the patterns held so far, so that each effect's reference frames start from
            // nothing. The module must go on working after this call.
            p.uninitialize();
            for (int frame = 0; frame < 6; ++frame) alone[i].push_back(run(p, effects[i], frame));
        }
        // Without this the interleaved pass could be answered from patterns left by the passes
        // that ran alone.
        p.uninitialize();
        for (int frame = 0; frame < 6; ++frame)
            for (int i = 0; i < taking_turns; ++i)
                ok(run(p, effects[i], frame) == alone[i][frame], "%d effects taking turns: effect %d, frame %d differs",
                   taking_turns, i, frame);
    }
}

void check_threads(const Plugin &p) {
    // The items are the module's own: every call runs with the same values,
    // while effects, sizes, pictures and frames differ.
    auto effect = [](int thread, int call) {
        // Each thread has its own id, alternates between two sub-objects and changes height on
        // every call, so held patterns keep meeting a new size. Thread 2, call 3 gives id 7002,
        // index 1, 106 x 81, with the noise alpha.
        return Effect{7000 + thread, call % 2, 80 + 13 * thread, 60 + 7 * call, {400, 90, 50, 2, 3}, true, false,
                      call % 3 == 0 ? Alpha::noise : Alpha::opaque};
    };
    constexpr int threads = 4, calls = 6;
    // Written once before any thread starts; the settings in effect() do not depend on its
    // arguments, so one write serves every call.
    write_settings(p, effect(0, 0));
    // Both tables get their full size here, so the workers assign to separate elements and nothing
    // is resized while they run.
    std::vector<std::vector<Bytes>> serial(threads, std::vector<Bytes>(calls)), parallel = serial;
    for (int t = 0; t < threads; ++t)
        for (int c = 0; c < calls; ++c) serial[t][c] = run(p, effect(t, c), c, nullptr, false);
    // Makes the threads build their patterns again, at the same time, instead of finding those of
    // the serial pass.
    p.uninitialize();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // t is captured by value because the loop goes on changing it while the worker runs;
            // each worker writes only to its own row.
            for (int c = 0; c < calls; ++c) parallel[t][c] = run(p, effect(t, c), c, nullptr, false);
        });
    // The results may be read only after the joins. The checks follow on this thread, so ok is
    // never called from two threads at once.
    for (std::thread &w : workers) w.join();
    for (int t = 0; t < threads; ++t)
        for (int c = 0; c < calls; ++c)
            ok(!serial[t][c].empty() && parallel[t][c] == serial[t][c], "thread %d, call %d: expected the serial image",
               t, c);
}

void check_update_interval(const Plugin &p) {
    const Effect e{8001, 0, 128, 96, {500, 0, 50, 3, 0}, false, false, Alpha::opaque};
    std::vector<Bytes> frames;
    for (int frame = 0; frame < 9; ++frame) frames.push_back(run(p, e, frame));
    // Integer division finds the first frame of each group of three: 7 / 3 * 3 is 6, so frame 7
    // must equal frame 6.
    for (int frame = 0; frame < 9; ++frame)
        ok(frames[frame] == frames[frame / 3 * 3], "interval 3: expected frame %d to show frame %d's pattern", frame,
           frame / 3 * 3);
    // Without this, a pattern that never changed would pass the loop above.
    ok(frames[2] != frames[3] && frames[5] != frames[6], "interval 3: expected new patterns at frames 3 and 6");
    // The pattern follows the object's frame, not the order of the calls.
    const Effect other{8002, 0, 128, 96, {500, 0, 50, 3, 0}, false, false, Alpha::opaque};
    // The first effect reached frame 7 after frames 0 to 6, while this one begins there, so a
    // result that depended on earlier calls would differ.
    ok(run(p, other, 7) == frames[7], "frame 7 of another effect alone: expected the same image");
}

void check_sizes(const Plugin &p) {
    // A single pixel, a single column, a single row and a very wide row. With 2000 cells asked
    // for, the first three have fewer pixels than cells.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 300}, {300, 1}, {16384, 1}};
    for (const auto &[w, h] : sizes) {
        const Effect e{next_id++, 0, w, h, {2000, 60, 50, 1, 0}, true, false, Alpha::opaque};
        bool done = false;
        // Cleared so that a size left by an earlier case cannot pass for this one's.
        set_w = set_h = 0;
        const Bytes out = run(p, e, 0, &done);
        ok(done && set_w == w && set_h == h, "%d x %d: expected the image back at its size, got %d x %d", w, h, set_w,
           set_h);
        ok(count_alpha_not(out, 255) == 0, "%d x %d: expected alpha 255", w, h);
        // Only the id changes, so the module has to make the pattern again, and making it must
        // give the same result each time.
        Effect again = e;
        again.id = next_id++;
        ok(run(p, again, 0) == out, "%d x %d: expected the same image from a fresh pattern", w, h);
    }
}

// Writes values no slider should hold and compares the image with that of the values they are
// meant to become. The two effects differ only in id and sliders, so any difference in the images
// comes from how the values were read.
void check_values(const Plugin &p) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *what;
        double written[5], meant[5];
    };
    // Finite values go to the nearest whole number and then into the range, with ties going to the
    // even one: 99.5 becomes 100, but 30.5 becomes 30 and 2.5 becomes 2. Infinities end at the
    // bounds. Not a number has no nearest bound, so the first row gives each slider a fixed value
    // instead.
    const Case cases[] = {
        {"not a number", {nan, nan, nan, nan, nan}, {2000, 0, 50, 1, 0}},
        {"beyond the ranges", {1e9, 300, 101, 601, 70000}, {20000, 255, 100, 600, 65535}},
        {"below the ranges", {-5, -1, -inf, -0.6, -1e300}, {1, 0, 0, 0, 0}},
        {"infinite", {inf, inf, inf, inf, inf}, {20000, 255, 100, 600, 65535}},
        {"fractions", {1200.4, 99.5, 30.5, 2.5, 7.51}, {1200, 100, 30, 2, 8}},
    };
    for (const Case &c : cases) {
        Effect written{next_id++, 0, 120, 80, {}, true, false, Alpha::disc};
        Effect meant = written;
        meant.id = next_id++;
        std::copy(std::begin(c.written), std::end(c.written), written.sliders);
        std::copy(std::begin(c.meant), std::end(c.meant), meant.sliders);
        bool done = false;
        const Bytes got = run(p, written, 5, &done);
        ok(done && got == run(p, meant, 5), "%s: expected the image of the clamped, rounded values", c.what);
    }
}

// Calls the function directly, since run always builds complete records. Whatever result a record
// calls for, neither callback may have been reached by the end.
void check_bad_records(const Plugin &p) {
    gets = sets = 0;
    ok(!p.table->func_proc_video(nullptr), "no video record: expected false");
    SCENE_INFO scene{};
    FILTER_PROC_VIDEO no_object{&scene, nullptr, host_get_image, host_set_image};
    ok(!p.table->func_proc_video(&no_object), "no object record: expected false");
    for (const expected::BadRecord &c : expected::bad_records) {
        OBJECT_INFO object{};
        object.width = c.w;
        object.height = c.h;
        // The scene is null in these records too, so the function has to reach its answer without
        // reading it.
        FILTER_PROC_VIDEO video{nullptr, &object, c.get ? host_get_image : nullptr, c.set ? host_set_image : nullptr};
        ok(p.table->func_proc_video(&video) == c.result, "%s: expected %s", c.what, c.result ? "true" : "false");
    }
    ok(gets == 0 && sets == 0, "bad records: expected the image neither read nor handed back, got %d and %d", gets,
       sets);
}

// Memory that cannot be had: the address space is reserved down to holes
// smaller than one image, so the module's allocations fail; the call must
// fail cleanly with nothing handed back, and the same call succeed once the
// memory is back. A 64-bit process has 128 TiB of it, and Wine keeps a byte
// of bookkeeping per reserved page, so the space must be limited from outside
// (run-under-wine --address-space); the reservations stop at 64 GiB in any
// case, and a space not used up by then fails the check.
void check_forced_failure(const Plugin &p) {
    // The image takes 2000 * 1000 * 4 = 8,000,000 bytes, well over the 4 MiB holes that may be
    // left, so a buffer for it cannot be placed in one.
    const Effect e{next_id++, 0, 2000, 1000, {2000, 0, 50, 1, 0}, false, false, Alpha::disc};
    const Bytes picture = golden::synthetic_picture(e.w, e.h, e.alpha); // made before the memory goes
    write_settings(p, e);
    OBJECT_INFO object{};
    object.width = e.w;
    object.height = e.h;
    object.effect_id = e.id;
    FILTER_PROC_VIDEO video{nullptr, &object, host_get_image, host_set_image};
    Bytes back;
    // Capacity is taken now so that host_set_image has no need to allocate, and a shortage of
    // memory can come only from the module's side.
    back.reserve(picture.size());
    handed_over = &picture;
    handed_back = &back;
    sets = 0;
    constexpr SIZE_T most = SIZE_T{64} << 30, hole = SIZE_T{1} << 22;
    std::vector<void *> reserved;
    // Room for 4096 blocks is taken up front and the loop stops at that capacity, because growing
    // the vector while the address space is being used up could itself fail.
    reserved.reserve(1 << 12);
    SIZE_T total = 0;
    // Goes from 16 GiB down to 4 MiB, halving each time a size no longer fits, so large gaps go in
    // few calls and smaller ones are filled after them. The blocks are only reserved, which takes
    // address space but no memory behind it.
    for (SIZE_T size = SIZE_T{1} << 34; size >= hole && total < most; size /= 2)
        while (total < most && reserved.size() < reserved.capacity()) {
            void *block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (!block) break;
            reserved.push_back(block);
            total += size;
        }
    // One more attempt at the smallest size shows whether the loop ended because space ran out or
    // because it met one of its own limits.
    void *probe = VirtualAlloc(nullptr, hole, MEM_RESERVE, PAGE_NOACCESS);
    const bool exhausted = probe == nullptr;
    const bool result = exhausted && p.table->func_proc_video(&video);
    // Everything is given back before the first check, as formatting a message may need memory.
    if (probe) VirtualFree(probe, 0, MEM_RELEASE);
    for (void *block : reserved) VirtualFree(block, 0, MEM_RELEASE);
    ok(exhausted, "forced failure: the address space was not used up by %llu MiB of reservations (limit it: "
                  "run-under-wine --address-space)", static_cast<unsigned long long>(total >> 20));
    if (!exhausted) return;
    ok(!result, "an image whose memory cannot be had: expected false");
    ok(sets == 0, "a failed call: expected nothing handed back");
    // Uses the same records and the same settings, so the only thing that changed is the memory. A
    // count of exactly 1 also shows that the failed call handed nothing back.
    ok(p.table->func_proc_video(&video) && sets == 1 && back.size() == picture.size(),
       "the same call with memory back: expected the image painted");
}

// ---- load and unload -------------------------------------------------------------

// Memory in use: Wine's process counters stand still, but a Wine process is
// a Linux process whose resident set is on Z:; on Windows, the private bytes.
std::size_t memory_in_use() {
    // The second number in this file is the resident size in pages, taken here as 4096 bytes each.
    // Where the file cannot be opened or read, the Windows counter below is used.
    if (FILE *statm = std::fopen("Z:\\proc\\self\\statm", "r")) {
        unsigned long long size = 0, resident = 0;
        const bool read = std::fscanf(statm, "%llu %llu", &size, &resident) == 2;
        std::fclose(statm);
        if (read) return static_cast<std::size_t>(resident) * 4096;
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // The function is declared for the shorter struct; the size passed tells it to fill the
    // extended one, which has PrivateUsage.
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    return counters.PrivateUsage;
}

void check_cycles(const std::string &path) {
    const Effect e{9001, 0, 320, 240, {2000, 50, 50, 1, 5}, true, false, Alpha::disc};
    Bytes first;
    std::size_t settled = 0, highest = 0;
    // The first ten loads are left out of the measurement, so that memory the process takes once
    // and keeps is not counted as growth.
    constexpr int cycles = 100, settle = 10;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Plugin p = load(path);
        ok(p.module && p.table, "cycle %d: expected the module and its table", cycle);
        if (!p.module || !p.table) return;
        const Bytes out = run(p, e, cycle % 3);
        if (cycle == 0) first = out;
        // Frame numbers repeat every three cycles, so cycles 0, 3, 6 and so on render frame 0 and
        // can be compared with the first image.
        if (cycle % 3 == 0) ok(out == first, "cycle %d: expected the first load's image", cycle);
        // Unloading with the patterns still held every other time: the
        // module's own teardown must free them.
        if (cycle % 2) p.uninitialize();
        ok(FreeLibrary(p.module), "cycle %d: FreeLibrary failed", cycle);
        // A reference left behind would keep the module mapped, and the later cycles would then
        // reuse it instead of testing a fresh load.
        ok(GetModuleHandleA(path.c_str()) == nullptr, "cycle %d: expected the module unloaded", cycle);
        // Sampled at the end of the tenth cycle; the 90 cycles after it feed the highest value.
        if (cycle + 1 == settle) settled = memory_in_use();
        if (cycle + 1 > settle) highest = std::max(highest, memory_in_use());
    }
    // Converted to double before subtracting, because memory use may fall and an unsigned
    // difference would wrap around.
    const double growth = (double(highest) - double(settled)) / (1 << 20);
    std::printf("load/unload: %d cycles; memory in use after %d: %.1f MiB, growth after: %+.2f MiB\n", cycles, settle,
                double(settled) / (1 << 20), growth);
    // One 320 x 240 image is about 0.3 MiB, so losing one per load would add up to some 26 MiB
    // over 90 cycles, far above this limit.
    ok(growth < 4.0, "load/unload: expected memory of earlier loads freed, grew by %.2f MiB", growth);
}

} // namespace

int main(int argc, char **argv) {
    // Unbuffered, so that if the module crashes the process, the heading of the section that was
    // running has already been printed.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: plugin_host TESSARIN_AUF2\n");
        return 2;
    }
    // A plug-in folder of the module's own.
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char folder[MAX_PATH];
    // The temporary path ends in a backslash, so none is added here. The process id keeps runs at
    // the same time out of each other's folder.
    std::snprintf(folder, sizeof folder, "%stessarin-plugin-%lu", temp, GetCurrentProcessId());
    CreateDirectoryA(folder, nullptr);
    const std::string path = std::string(folder) + "\\tessarin.auf2";
    ok(CopyFileA(argv[1], path.c_str(), FALSE), "expected to copy %s to %s", argv[1], path.c_str());

    Plugin p = load(path);
    ok(p.module != nullptr, "expected %s to load, got error %lu", path.c_str(), GetLastError());
    ok(p.table != nullptr, "expected GetFilterPluginTable");
    // The checks use all three members without testing them again, so they cannot start unless
    // each is set.
    if (!p.module || !p.table || !p.uninitialize) return checks::report("plugin_host");
    std::printf("-- exports_and_table\n"); check_exports_and_table(p);
    const DWORD started = GetTickCount();
    std::printf("-- golden_frames\n"); check_golden_frames(p);
    std::printf("golden frames: %lu ms\n", GetTickCount() - started);
    std::printf("-- golden_pictures\n"); check_golden_pictures(p);
    std::printf("-- effects_taking_turns\n"); check_effects_taking_turns(p);
    std::printf("-- threads\n"); check_threads(p);
    std::printf("-- update_interval\n"); check_update_interval(p);
    std::printf("-- sizes\n"); check_sizes(p);
    std::printf("-- values\n"); check_values(p);
    std::printf("-- bad_records\n"); check_bad_records(p);
    std::printf("-- forced_failure\n"); check_forced_failure(p);
    p.uninitialize();
    // This load has to be gone before check_cycles starts: while it holds a reference, the module
    // would stay loaded and every cycle's unload check would fail.
    ok(FreeLibrary(p.module), "FreeLibrary failed");
    check_cycles(path);

    // Done last, since Windows will not delete a file that is loaded as a module, nor remove a
    // folder that still has something in it.
    DeleteFileA(path.c_str());
    RemoveDirectoryA(folder);
    return checks::report("plugin_host");
}
