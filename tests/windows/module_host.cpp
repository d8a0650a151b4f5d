// pallisk.auf as the editor meets it on Windows: copied into a folder of its
// own, loaded with LoadLibraryA, its table read byte by byte, frames run
// through func_proc with a real settings window, its message box read off
// the screen, and load/unload cycles. Plain Win32 and the C runtime, so it
// runs unchanged on Windows and under Wine.
//
//   module_host.exe PALLISK_AUF [DRIVE_ROOT]
//
// DRIVE_ROOT (for example T:\) names an empty drive where a copy of the
// module is loaded from the drive's root. Every failed check prints
// "file:line: Test failed: ..."; the last line is "module_host: N passed,
// M failed", and the exit code is 0 only when nothing failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "filter_records.h"
#include "golden_frames.h"
#include "host_support.h"

namespace {

// Texts of the module, code page 932 bytes.
const char caption_error[] = "\x83\x47\x83\x89\x81\x5b"; // エラー
const char name_seed[] = "\x97\x90\x90\x94\xbc\xb0\xc4\xde"; // 乱数ｼｰﾄﾞ
// Begins with a space, since the text expected of the box is joined as "track ", the slider's name
// and this.
const char not_found[] = " \x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1"; // は存在しません

// Reads the process's environment block, not the C runtime's copy. On a buffer too small the call
// returns the size it needs, so a count of sizeof buffer or more means nothing usable was written;
// that, an unset PATH and an empty one all come back as an empty string.
std::string path_value() {
    char buffer[32768];
    const DWORD n = GetEnvironmentVariableA("PATH", buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// ---- the host side: is_saving, the settings window, a loaded module --------

int saving_answer = 0;
// Counted and kept by host_is_saving, so a check can set saving_calls to 0, run one frame and see
// how often the module asked and with which pointer.
int saving_calls = 0;
void *saving_editp = nullptr;
// Called by the module through exfunc during func_proc; the answer is whatever the running check
// has put in saving_answer.
int TESSARIN_CDECL host_is_saving(void *editp) {
    ++saving_calls;
    saving_editp = editp;
    return saving_answer;
}

// The window is created without WS_VISIBLE, so it stays off the screen, but DefWindowProcA still
// stores and returns its title, which is what the checks read and write.
HWND create_settings_window() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "TessarinHostSettings";
    RegisterClassA(&window_class);
    return CreateWindowExA(0, window_class.lpszClassName, "before", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr,
                           nullptr, window_class.hInstance, nullptr);
}

std::string window_title(HWND window) {
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// init_host makes filter point at tracks, checks and exfunc inside this same object. A copy would
// still point into the original, so a Host is passed by reference and must outlive the calls made
// with it.
struct Host {
    HWND window = nullptr;
    EXFUNC exfunc{};
    FILTER filter{};
    int tracks[5] = {};
    int checks[2] = {};
    // Its address alone matters: it goes in as editp, and is_saving must hand the same address
    // back.
    char editp_marker = 0;
};

// The call has an effect beyond the lookup: the module rebuilds its name maps from the table,
// which check_missing_name_box uses after changing track_n. A missing export gives null. The cast
// goes through void * because a direct cast between unlike function pointer types draws a warning.
FILTER_DLL *table_of(HMODULE module) {
    auto get = reinterpret_cast<FILTER_DLL *(TESSARIN_CDECL *)(void)>(
        reinterpret_cast<void *>(GetProcAddress(module, "GetFilterTable")));
    return get ? get() : nullptr;
}

// The order is that of the sliders and checkboxes in the module's table. The values are written
// into the arrays the filter already points to, so no pointer needs setting again.
void set_settings(Host &host, const golden::GoldenCase &g) {
    const int tracks[5] = {g.cell_count, g.line_level, g.uniformity, g.update_interval, g.seed};
    std::memcpy(host.tracks, tracks, sizeof tracks);
    host.checks[0] = g.draw_borders;
    host.checks[1] = g.even_grid;
}

void init_host(Host &host, HWND window) {
    host.window = window;
    host.exfunc.is_saving = host_is_saving;
    host.filter.track = host.tracks;
    host.filter.check = host.checks;
    host.filter.exfunc = &host.exfunc;
    host.filter.hwnd = window;
}

// info.ycp_edit points into the pixels' buffer. Moving a Frame keeps that buffer and the pointer
// valid; a copy would have pixels of its own while its info still pointed at the source's.
struct Frame {
    std::vector<PIXEL_YC> pixels;
    FILTER_PROC_INFO info{};
};

Frame golden_frame(const golden::GoldenCase &g, void *editp) {
    Frame frame;
    // The row stride includes the padding, so a module that stepped by w instead of max_w would
    // paint the wrong pixels.
    const int max_w = g.w + golden::stride_padding;
    frame.pixels = golden::synthetic_frame(g.w, g.h, max_w);
    frame.info.ycp_edit = frame.pixels.data();
    frame.info.w = g.w;
    frame.info.h = g.h;
    frame.info.max_w = max_w;
    frame.info.frame = g.frame;
    frame.info.editp = editp;
    return frame;
}

// A small frame and settings for the cycles and the callback checks.
const golden::GoldenCase small_case = {"small", 96, 64, 60, 200, 50, 1, 5, 1, 0, 3, 0};

// Builds a new frame on each call, so nothing painted earlier leaks in and equal settings must
// give equal hashes. The hash runs over the whole pixel vector, not just the visible part of each
// row.
std::uint64_t render(FILTER_DLL *table, Host &host, const golden::GoldenCase &g, int *result = nullptr) {
    set_settings(host, g);
    Frame frame = golden_frame(g, &host.editp_marker);
    const int r = table->func_proc(&host.filter, &frame.info);
    if (result) *result = r;
    return golden::fnv1a(frame.pixels);
}

// ---- load: PATH gains ";" and the module's folder, unless it lists it -----

HMODULE load_expecting_path(const std::string &module_path, const std::string &folder, const char *what,
                            bool appends = true) {
    // Must be read before the load, since loading the module is what changes PATH.
    const std::string before = path_value();
    HMODULE module = LoadLibraryA(module_path.c_str());
    ok(module != nullptr, "%s: expected %s to load, got error %lu", what, module_path.c_str(), GetLastError());
    // With PATH "C:\a" and the folder "C:\b" the module must leave "C:\a;C:\b". An unset PATH
    // reads as empty and must become ";C:\b". Without an append the text must stay as it was.
    const std::string expected = appends ? before + ";" + folder : before;
    const std::string after = path_value();
    ok(after == expected, "%s: expected PATH \"%s\", got \"%s\"", what, expected.c_str(), after.c_str());
    // The C runtime keeps its own copy of the environment, which SetEnvironmentVariable does not
    // touch. Comparing both catches a module that updates one and not the other.
    char *crt_view = std::getenv("PATH");
    ok(crt_view && expected == crt_view, "%s: expected the C runtime's PATH to match, got \"%s\"", what,
       crt_view ? crt_view : "(unset)");
    // May be null; the failure is already counted, and the caller decides whether it can go on.
    return module;
}

// ---- the table, byte by byte -----------------------------------------------

std::int32_t int_at(const unsigned char *record, int offset) {
    // Copied out byte for byte, so the read needs no alignment and breaks no aliasing rule.
    std::int32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}

const void *pointer_at(const unsigned char *record, int offset) {
    // A pointer takes four bytes in the record, so these offsets hold for a 32-bit process; the
    // value is widened through uintptr_t before it becomes a pointer.
    std::uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return reinterpret_cast<const void *>(static_cast<std::uintptr_t>(value));
}

// A null pointer counts as a failed check and prints as "(null)" instead of reaching strcmp.
void check_text(const void *pointer, const char *expected, const char *what) {
    const char *text = static_cast<const char *>(pointer);
    ok(text && std::strcmp(text, expected) == 0, "%s: expected \"%s\", got \"%s\"", what, expected,
       text ? text : "(null)");
}

// The array carries no length of its own, so the expected list sets how many entries are read.
void check_ints(const void *pointer, const std::vector<int> &expected, const char *what) {
    ok(pointer != nullptr, "%s: expected an array, got null", what);
    // The null is already counted as a failure; going on would crash the host and lose the
    // remaining checks.
    if (!pointer) return;
    for (size_t i = 0; i < expected.size(); ++i) {
        const int got = static_cast<const int *>(pointer)[i];
        ok(got == expected[i], "%s[%u]: expected %d, got %d", what, static_cast<unsigned>(i), expected[i], got);
    }
}

void check_names(const void *pointer, const std::vector<const char *> &expected, const char *what) {
    ok(pointer != nullptr, "%s: expected an array, got null", what);
    if (!pointer) return;
    for (size_t i = 0; i < expected.size(); ++i) check_text(static_cast<char *const *>(pointer)[i], expected[i], what);
}

// Reads by fixed offset instead of by the members of FILTER_DLL, so a wrong declaration in the
// shared header cannot hide a wrong layout. It expects the table as first loaded, before any check
// alters it.
void check_table(HMODULE module, FILTER_DLL *table) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(table);
    ok(inside_module(module, bytes), "expected the table inside the module");
    ok(int_at(bytes, 0) == 0x40040000, "flag: expected 0x40040000, got 0x%08x", int_at(bytes, 0));
    ok(int_at(bytes, 4) == 0 && int_at(bytes, 8) == 0, "x, y: expected 0 0, got %d %d", int_at(bytes, 4),
       int_at(bytes, 8));
    check_text(pointer_at(bytes, 12), "Tessarin", "name");
    ok(int_at(bytes, 16) == 5, "track_n: expected 5, got %d", int_at(bytes, 16));
    check_names(pointer_at(bytes, 20),
                {"\x95\xaa\x8a\x84\x90\x94", "\x90\xfc\x96\xbe\x93\x78", "\x8b\xcf\x93\x99\x93\x78",
                 "\x8d\x58\x90\x56\x8a\xd4\x8a\x75", name_seed},
                "track_name");
    // The three lists go together by index: the first slider starts at 2000 within 1 to 20000, the
    // last at 0 within 0 to 65535.
    check_ints(pointer_at(bytes, 24), {2000, 0, 50, 1, 0}, "track_default");
    check_ints(pointer_at(bytes, 28), {1, 0, 0, 0, 0}, "track_s");
    check_ints(pointer_at(bytes, 32), {20000, 255, 100, 600, 65535}, "track_e");
    ok(int_at(bytes, 36) == 2, "check_n: expected 2, got %d", int_at(bytes, 36));
    check_names(pointer_at(bytes, 40), {"\x8b\xab\x8a\x45\x90\xfc", "\x8b\xcf\x93\x99\x95\xaa\x8a\x84"},
                "check_name");
    check_ints(pointer_at(bytes, 44), {0, 0}, "check_default");
    const char *callbacks[] = {"func_proc", "func_init", "func_exit", "func_update", "func_WndProc"};
    for (int i = 0; i < 5; ++i) {
        // Five pointers of four bytes from offset 48: func_init is at 52 and func_WndProc at 64,
        // so the zero fields checked next begin at 68.
        const void *callback = pointer_at(bytes, 48 + 4 * i);
        if (i == 1)
            ok(callback == nullptr, "func_init: expected null, got %p", callback);
        else
            ok(inside_module(module, callback), "%s: expected a function of the module, got %p", callbacks[i],
               callback);
    }
    for (int offset : {68, 72, 76, 80})
        ok(int_at(bytes, offset) == 0, "field at %d: expected 0, got 0x%08x", offset, int_at(bytes, offset));
    check_text(pointer_at(bytes, 84), "Tessarin0.01", "information");
    // The last field read is at 136, which ends the record at 140 bytes.
    for (int offset = 88; offset < 140; offset += 4)
        ok(int_at(bytes, offset) == 0, "field at %d: expected 0, got 0x%08x", offset, int_at(bytes, offset));
}

// ---- the missing-name message box, read off the screen ---------------------

struct BoxWatch {
    // The watcher thread fills the other members, and the test reads them after waiting for that
    // thread, so they carry no lock.
    HANDLE stop = nullptr;
    int boxes = 0;
    std::string caption, text;
    HWND owner = nullptr;
};

// The context is the string to fill. Static controls without text are passed over, and if several
// have text the last one wins; TRUE keeps the enumeration going.
BOOL CALLBACK collect_static_text(HWND child, LPARAM context) {
    char class_name[32] = {};
    GetClassNameA(child, class_name, sizeof class_name);
    char text[1024] = {};
    GetWindowTextA(child, text, sizeof text);
    auto *found = reinterpret_cast<std::string *>(context);
    if (lstrcmpiA(class_name, "Static") == 0 && text[0] != '\0') *found = text;
    return TRUE;
}

// Finds dialog boxes captioned "エラー", records them and presses OK.
DWORD WINAPI watch_boxes(void *context) {
    auto *watch = static_cast<BoxWatch *>(context);
    // The wait doubles as the 10 ms pause between looks; any result but a timeout, the stop event
    // above all, ends the loop.
    while (WaitForSingleObject(watch->stop, 10) == WAIT_TIMEOUT) {
        // #32770 is the window class Windows gives to dialog boxes, message boxes included.
        HWND box = FindWindowA("#32770", caption_error);
        if (!box || !IsWindowVisible(box)) continue;
        ++watch->boxes;
        watch->caption = window_title(box);
        EnumChildWindows(box, collect_static_text, reinterpret_cast<LPARAM>(&watch->text));
        watch->owner = GetWindow(box, GW_OWNER);
        // Posted, not sent, so the watcher does not wait on the thread that runs the box. All
        // details are read before this, because the box is gone afterwards.
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        // Waits for the box to close; otherwise the next look could find the same box and count it
        // twice. The stop event ends this wait too.
        while (IsWindow(box) && WaitForSingleObject(watch->stop, 10) == WAIT_TIMEOUT) {
        }
    }
    return 0;
}

// Hides the seed slider from the module and expects one message box, a frame that still succeeds
// and the picture of seed 0. The box holds up func_proc until it is closed, so a second thread has
// to press OK.
void check_missing_name_box(HMODULE module, Host &host) {
    FILTER_DLL *table = table_of(module);
    // The same settings as small_case but with seed 0 in place of 5, rendered while the table is
    // still whole.
    const std::uint64_t seed_zero = render(table, host, {"seed0", 96, 64, 60, 200, 50, 1, 0, 1, 0, 3, 0});

    // A table that names four sliders: the maps rebuilt from it lack the seed.
    table->track_n = 4;
    // Called for its effect; the table in hand stays in use.
    table_of(module);
    BoxWatch watch;
    // Manual reset matters: the watcher's inner loop may be the one that sees the event, and the
    // outer loop must then still find it set.
    watch.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Started before the frame, as nobody else would close the box and render would not return.
    HANDLE watcher = CreateThread(nullptr, 0, watch_boxes, &watch, 0, nullptr);
    int result = 0;
    const std::uint64_t hash = render(table, host, small_case, &result);
    Sleep(100); // time for a second box, should one come
    SetEvent(watch.stop);
    // The results are read after this wait; it is bounded so that a stuck watcher cannot hang the
    // run.
    WaitForSingleObject(watcher, 10000);
    CloseHandle(watcher);
    CloseHandle(watch.stop);

    const std::string expected_text = std::string("track ") + name_seed + not_found;
    ok(watch.boxes == 1, "expected one message box, got %d", watch.boxes);
    ok(watch.caption == caption_error, "caption: expected the CP932 bytes of \"エラー\", got \"%s\"",
       watch.caption.c_str());
    ok(watch.text == expected_text, "text: expected \"%s\", got \"%s\"", expected_text.c_str(), watch.text.c_str());
    ok(watch.owner == host.window, "owner: expected the settings window %p, got %p", host.window, watch.owner);
    ok(result == 1, "frame with a missing name: expected 1, got %d", result);
    ok(hash == seed_zero, "a missing seed reads as 0: expected %s, got %s", hex(seed_zero).c_str(),
       hex(hash).c_str());

    // Put back for the checks that follow on this load; the maps must be rebuilt as well, since
    // changing the count alone leaves the seed missing.
    table->track_n = 5;
    table_of(module);
    ok(render(table, host, small_case) != seed_zero, "the restored table reads the seed again");
}

// ---- frames ------------------------------------------------------------------

void check_golden_frames(FILTER_DLL *table, Host &host) {
    saving_answer = 0;
    for (const golden::GoldenCase &g : golden::cases) {
        // The span also covers building and hashing the frame, so it is an upper bound for the
        // time the module shows. The unsigned difference survives a wrap of the counter: from
        // 0xfffffffa to 4 it is 10.
        const DWORD started = GetTickCount();
        int result = 0;
        const std::uint64_t hash = render(table, host, g, &result);
        const DWORD took = GetTickCount() - started;
        ok(result == 1, "%s: expected 1, got %d", g.name, result);
        ok(hash == g.hash, "%s: expected hash %s, got %s", g.name, hex(g.hash).c_str(), hex(hash).c_str());
        // While editing the title shows the frame's own time.
        const std::string title = window_title(host.window);
        int shown = -1, length = 0;
        // %n stores how many characters were read and is not counted in the result, hence 1.
        // Comparing it with the title's size rejects trailing text: "Tessarin time:12ms" parses 16
        // of 18 characters.
        const bool parsed = std::sscanf(title.c_str(), "Tessarin time:%d%n", &shown, &length) == 1 &&
                            static_cast<size_t>(length) == title.size();
        ok(parsed && shown >= 0 && static_cast<DWORD>(shown) <= took,
           "%s: expected title \"Tessarin time:N\" with N in 0..%lu, got \"%s\"", g.name, took, title.c_str());
    }
}

// Renders the same settings twice, first as editing and then as saving: the picture must not
// depend on the answer, but the title must stay alone while saving.
void check_saving_leaves_title(FILTER_DLL *table, Host &host) {
    saving_answer = 0;
    const std::uint64_t editing = render(table, host, small_case);
    SetWindowTextA(host.window, "before");
    saving_answer = 1;
    // Cleared after the editing frame, which also asks is_saving, so the count covers the saving
    // frame alone.
    saving_calls = 0;
    int result = 0;
    const std::uint64_t saving = render(table, host, small_case, &result);
    ok(result == 1, "while saving: expected 1, got %d", result);
    ok(saving == editing, "while saving: expected the same frame %s, got %s", hex(editing).c_str(), hex(saving).c_str());
    ok(window_title(host.window) == "before", "while saving: expected the title left as \"before\", got \"%s\"",
       window_title(host.window).c_str());
    ok(saving_calls == 1 && saving_editp == &host.editp_marker, "is_saving: expected one call with editp %p, got %d with %p",
       static_cast<void *>(&host.editp_marker), saving_calls, saving_editp);
    // The later checks run as editing again.
    saving_answer = 0;
}

// The frames the module refuses, and those it hands back untouched.
void check_bad_frames(FILTER_DLL *table, Host &host) {
    struct Case {
        const char *what;
        int w, h, max_w;
        bool null_pixels;
        int result;
    };
    // An empty size outranks missing pixels: 16 by 8 without pixels is refused with 0, but 0 by 0
    // without pixels returns 1.
    const Case cases[] = {
        {"no pixels", 16, 8, 16, true, 0},         {"stride below width", 16, 8, 15, false, 0},
        {"negative stride", 16, 8, -16, false, 0}, {"zero width", 0, 8, 16, false, 1},
        {"zero height", 16, 0, 16, false, 1},      {"negative width", -3, 8, 16, false, 1},
        {"negative height", 16, -1, 16, false, 1}, {"empty without pixels", 0, 0, 0, true, 1},
    };
    set_settings(host, small_case);
    for (const Case &c : cases) {
        // One buffer of 16 by 8 fits every case; its uneven values make a stray write show in the
        // comparison.
        std::vector<PIXEL_YC> pixels(16 * 8, PIXEL_YC{1234, -56, 78});
        const std::vector<PIXEL_YC> before = pixels;
        FILTER_PROC_INFO info{};
        info.ycp_edit = c.null_pixels ? nullptr : pixels.data();
        info.w = c.w;
        info.h = c.h;
        info.max_w = c.max_w;
        info.editp = &host.editp_marker;
        SetWindowTextA(host.window, "before");
        const int result = table->func_proc(&host.filter, &info);
        ok(result == c.result, "%s: expected %d, got %d", c.what, c.result, result);
        ok(std::memcmp(pixels.data(), before.data(), pixels.size() * sizeof(PIXEL_YC)) == 0,
           "%s: expected the pixels untouched", c.what);
        // For the frames that return 1 the title is left unchecked.
        if (c.result == 0)
            ok(window_title(host.window) == "before", "%s: expected the title untouched, got \"%s\"", c.what,
               window_title(host.window).c_str());
    }
    SetWindowTextA(host.window, "before");
    saving_calls = 0;
    const int result = table->func_proc(&host.filter, nullptr);
    ok(result == 0, "no frame record: expected 0, got %d", result);
    ok(saving_calls == 0 && window_title(host.window) == "before",
       "no frame record: expected no is_saving call and the title untouched");
}

// Working images that cannot be allocated: the address space is reserved
// down to holes smaller than one image, so the allocation fails inside the
// module; the frame must fail cleanly, and the next one render.
void check_forced_failure(FILTER_DLL *table, Host &host) {
    // An image of 2000 by 1000 at three bytes a pixel takes 6,000,000 bytes, more than the
    // 4,194,304 of the smallest block reserved below.
    const golden::GoldenCase big = {"big", 2000, 1000, 60, 0, 50, 1, 0, 0, 0, 0, 0};
    set_settings(host, big);
    // The frame and its copy need large blocks themselves, so both are made before the address
    // space is filled.
    Frame frame = golden_frame(big, &host.editp_marker);
    const std::vector<PIXEL_YC> before = frame.pixels;
    std::vector<void *> reserved;
    // Takes blocks of 1 GiB until none fits, then halves the size, down to 4 MiB. Reserving uses
    // up addresses without committing memory. This relies on the small address space of a 32-bit
    // process.
    for (SIZE_T size = SIZE_T{1} << 30; size >= (SIZE_T{1} << 22); size /= 2)
        while (void *block = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS)) reserved.push_back(block);
    SetWindowTextA(host.window, "before");
    const int result = table->func_proc(&host.filter, &frame.info);
    // Given back before the checks, which need memory for their own strings. MEM_RELEASE requires
    // a size of 0 and frees the whole block.
    for (void *block : reserved) VirtualFree(block, 0, MEM_RELEASE);
    ok(!reserved.empty(), "expected address space to reserve");
    ok(result == 0, "frame whose images cannot be allocated: expected 0, got %d", result);
    ok(std::memcmp(frame.pixels.data(), before.data(), before.size() * sizeof(PIXEL_YC)) == 0,
       "failed frame: expected the pixels untouched");
    ok(window_title(host.window) == "before", "failed frame: expected the title untouched, got \"%s\"",
       window_title(host.window).c_str());
    // The same record serves again, since the failed call must have left its pixels alone; success
    // here shows that the failure left no lasting state behind.
    const int again = table->func_proc(&host.filter, &frame.info);
    ok(again == 1, "the same frame with memory back: expected 1, got %d", again);
    ok(std::memcmp(frame.pixels.data(), before.data(), before.size() * sizeof(PIXEL_YC)) != 0,
       "the same frame with memory back: expected it painted");
}

// Has to run before the first render for the func_exit check to mean what it says; the frames
// rendered later show that the module still works after that call.
void check_callbacks(FILTER_DLL *table, Host &host) {
    ok(table->func_exit(&host.filter) == 1, "func_exit before any frame: expected 1");
    ok(table->func_update(&host.filter, 0) == 1, "func_update: expected 1");
    ok(table->func_WndProc(host.window, WM_PAINT, 0, 0, &host.editp_marker, &host.filter) == 0,
       "func_WndProc: expected 0");
}

// ---- cycles ------------------------------------------------------------------

void check_cycles(const std::string &module_path, const std::string &folder, Host &host, std::uint64_t first) {
    for (int cycle = 0; cycle < 12; ++cycle) {
        char what[32];
        std::snprintf(what, sizeof what, "cycle %d", cycle);
        // PATH lists the folder since the first load, so a load appends
        // nothing, but for once with PATH unset: then ";" and the folder.
        if (cycle == 1) _putenv("PATH=");
        HMODULE module = load_expecting_path(module_path, folder, what, cycle == 1);
        if (!module) return;
        FILTER_DLL *table = table_of(module);
        const std::uint64_t hash = render(table, host, small_case);
        ok(hash == first, "%s: expected the first load's frame %s, got %s", what, hex(first).c_str(), hex(hash).c_str());
        // Odd cycles call func_exit before unloading and even ones do not; the module must come
        // back the same either way.
        if (cycle % 2) ok(table->func_exit(&host.filter) == 1, "%s: func_exit: expected 1", what);
        ok(FreeLibrary(module), "%s: FreeLibrary failed", what);
        // GetModuleHandleA adds no reference, so null shows that FreeLibrary dropped the last one
        // and that the next cycle is a real load.
        ok(GetModuleHandleA(module_path.c_str()) == nullptr, "%s: expected the module unloaded", what);
    }
}

} // namespace

int main(int argc, char **argv) {
    // Unbuffered, so the messages printed so far survive if the module brings the process down.
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: module_host PALLISK_AUF [DRIVE_ROOT]\n");
        return 2;
    }
    // The A functions and the byte strings above meet in the process's code page; under another
    // one the captions and names would not compare equal.
    ok(GetACP() == 932, "expected the ANSI code page 932 of the editor's users, got %u", GetACP());

    // A folder of the module's own, as a user's plug-in folder.
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char folder_buffer[MAX_PATH];
    // GetTempPathA ends its path with a backslash, so none is added here. The process id keeps
    // hosts running at the same time in separate folders.
    std::snprintf(folder_buffer, sizeof folder_buffer, "%stessarin-host-%lu", temp, GetCurrentProcessId());
    char full[MAX_PATH];
    // The folder is compared as text with what the module adds to PATH, so it is brought to its
    // full form first.
    GetFullPathNameA(folder_buffer, sizeof full, full, nullptr);
    const std::string folder = full;
    const std::string module_path = folder + "\\pallisk.auf";
    CreateDirectoryA(folder.c_str(), nullptr);
    ok(CopyFileA(argv[1], module_path.c_str(), FALSE), "expected to copy %s to %s", argv[1], module_path.c_str());

    Host host;
    init_host(host, create_settings_window());
    ok(host.window != nullptr, "expected a settings window");

    // The one load that finds PATH without the folder in its normal state, so it must append it.
    HMODULE module = load_expecting_path(module_path, folder, "first load");
    if (!module) return 1;
    FILTER_DLL *table = table_of(module);
    ok(table != nullptr, "expected GetFilterTable");
    if (!table) return 1;
    check_table(module, table);
    check_callbacks(table, host);
    // Taken before any check changes the table or forces a failure, as the reference for the
    // cycles.
    const std::uint64_t first = render(table, host, small_case);
    check_golden_frames(table, host);
    check_saving_leaves_title(table, host);
    check_missing_name_box(module, host);
    check_bad_frames(table, host);
    check_forced_failure(table, host);
    // Must drop the last reference: with the module still loaded, the LoadLibraryA in the cycles
    // would just raise the count and run none of its load code.
    ok(FreeLibrary(module), "FreeLibrary failed");

    check_cycles(module_path, folder, host, first);

    if (argc > 2) {
        // The module directly in a drive's root: the folder keeps its backslash.
        const std::string root = argv[2];
        // DRIVE_ROOT must end in a backslash: "T:\" gives "T:\pallisk.auf", and PATH must then
        // gain ";T:\".
        const std::string root_module = root + "pallisk.auf";
        ok(CopyFileA(argv[1], root_module.c_str(), FALSE), "expected to copy the module to %s", root_module.c_str());
        if (HMODULE at_root = load_expecting_path(root_module, root, "drive root")) FreeLibrary(at_root);
        DeleteFileA(root_module.c_str());
    }

    // Comes after the last unload, because Windows does not delete the file of a loaded module,
    // and before the folder, which must be empty to be removed.
    DeleteFileA(module_path.c_str());
    RemoveDirectoryA(folder.c_str());
    DestroyWindow(host.window);
    return checks::report("module_host");
}
