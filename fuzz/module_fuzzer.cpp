// libFuzzer target: pallisk.auf loaded with dlopen as a host loads it, then
// driven through func_proc, func_exit and the other callbacks with frame
// records and settings taken from the input.
//
// An input is a list of operations (format in fuzz/make_corpus.py): frames
// of any size from -2 to 2048 a side, strides at, above and below the width,
// null pixel pointers, slider values inside and outside their ranges,
// checkbox values other than 0 and 1, any frame index, host records left
// out (no FILTER, slider or checkbox values, EXFUNC or is_saving); func_exit
// between frames; the table fetched again; earlier frames replayed.
//
// Besides the sanitizers, every frame is checked (abort() on a violation):
// - the result is 0 or 1; a well-formed frame (pixels, width and height
//   above 0, stride at least the width, every host record there) never
//   fails, and one with a host record left out always does;
// - a failed frame leaves every host pixel as it was;
// - a finished frame leaves the padding beyond the width alone and writes
//   only YC values that some BGR colour converts to: each converts to BGR
//   and back to itself;
// - a replayed frame (same pixels, settings, size and index) comes out
//   identical whatever ran in between.
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter_records.h"
#include "setting_names.h"
#include "win_services.h"
#include "yc_rows.h"

// The harness's own per-pixel loops carry no coverage or comparison hooks:
// they would cost more than the frame itself and guide nothing.
#define HARNESS_LOOP __attribute__((no_sanitize("coverage")))

namespace {

FILTER_DLL *(TESSARIN_CDECL *get_filter_table)(void) = nullptr;
FILTER_DLL *table = nullptr;
int slider_at[5];  // positions of: cells, line level, uniformity, interval, seed
int checkbox_at[2]; // positions of: borders, grid
HWND window = nullptr;
int saving_answer = 0;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "module_fuzzer: %s\n", what);
    std::abort();
}

int position_of(char **names, int count, const char *name) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(names[i], name) == 0) return i;
    fail("a setting is missing from the filter table");
}

int TESSARIN_CDECL answer_is_saving(void *) { return saving_answer; }

int quiet_message_box(HWND, const char *, const char *, UINT, void *) {
    fail("the module showed a message box (a setting name was not found)");
}

// Bytes of the input, read in order; zeros once it runs out.
struct Reader {
    const std::uint8_t *data;
    std::size_t left;
    bool empty() const { return left == 0; }
    std::uint8_t u8() {
        if (left == 0) return 0;
        --left;
        return *data++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() | (u8() << 8)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
};

struct FrameCase {
    int w = 0, h = 0, stride = 0, frame = 0;
    bool null_pixels = false, tight_last_row = false;
    int missing = 0; // 1 FILTER, 2 track, 3 check, 4 exfunc, 5 is_saving left out
    int track[5] = {};
    int check[2] = {};
    std::uint32_t pixel_seed = 0;
};

struct Replayable {
    FrameCase c;
    std::uint64_t hash;
};

constexpr int slider_minimum[5] = {1, 0, 0, 0, 0};
constexpr int slider_maximum[5] = {20000, 255, 100, 600, 65535};
constexpr int most_cells = 40000;

// Work units, about 0.07 microseconds each with the sanitizers on: one a
// pixel, 700 a site (insertion, Voronoi cell, painting), and the walk that
// locates each new random site. That walk grows with the frame's aspect
// ratio and crosses every earlier site when all lie on one line (a frame one
// pixel wide or high): such frames are quadratic in the cell count. One
// input may spend about one 2048 x 2048 frame, some 0.3 s.
constexpr double input_budget = 5.0e6;

double frame_cost(const FrameCase &c) {
    const double area = c.w > 0 && c.h > 0 ? static_cast<double>(c.w) * c.h : 0.0;
    const int cells = c.track[0];
    if (c.check[1] == 1) {
        // Grid sites, inserted row by row: each lands next to the last one.
        if (cells <= 0 || c.w <= 0 || c.h <= 0) return area + 700.0 * 4;
        const double g = std::sqrt(static_cast<double>(c.w) * c.h / cells);
        const double cols = std::clamp(std::round(c.w / g), 1.0, static_cast<double>(c.w));
        const double rows = std::clamp(std::round(c.h / g), 1.0, static_cast<double>(c.h));
        return area + 700.0 * (cols + 1.0) * (rows + 1.0);
    }
    if (cells <= 0) return area;
    const double n = cells;
    // A frame of at most one pixel puts every site on the same point.
    if (c.w <= 1 && c.h <= 1) return area + 20.0 * n;
    const double shorter = std::max(1, std::min(c.w, c.h)), longer = std::max(c.w, c.h);
    const double walk = shorter <= 1.0 ? n : std::min(n, std::sqrt(n * longer / shorter));
    return area + 700.0 * n + 8.0 * n * walk;
}

// A side from -2 to 2048, mostly small so that most inputs run fast: the
// top three bits pick the range (0-4 up to 31, 5-6 up to 255, 7 up to 2048),
// the low thirteen the side within it.
int side(std::uint16_t raw) {
    const int v = raw & 0x1FFF;
    const int range = raw >> 13;
    if (range <= 4) return v % 34 - 2;
    if (range <= 6) return v % 258 - 2;
    return v % 2051 - 2;
}

FrameCase read_frame(Reader &in) {
    FrameCase c;
    c.w = side(in.u16());
    c.h = side(in.u16());
    const std::uint8_t stride_mode = in.u8();
    const std::uint16_t delta = in.u16();
    switch (stride_mode % 5) {
    case 0: c.stride = c.w; break;
    case 1: c.stride = c.w + 1 + delta % 64; break;
    case 2: c.stride = c.w - 1 - (c.w > 0 ? delta % c.w : delta % 4); break;
    case 3: c.stride = static_cast<std::int16_t>(delta); break;
    default: c.stride = c.w + delta % 4096; break;
    }
    const std::uint8_t flags = in.u8();
    c.null_pixels = flags & 1;
    c.tight_last_row = flags & 2;
    saving_answer = (flags & 4) ? static_cast<int>(flags) : 0;
    c.missing = (flags >> 3) & 7;
    if (c.missing > 5) c.missing = 0;
    c.frame = in.i32();
    const std::uint8_t in_range = in.u8();
    for (int i = 0; i < 5; ++i) {
        const std::int32_t raw = in.i32();
        if (in_range & (1 << i)) {
            const std::uint32_t span = static_cast<std::uint32_t>(slider_maximum[i] - slider_minimum[i]) + 1u;
            c.track[i] = slider_minimum[i] + static_cast<int>(static_cast<std::uint32_t>(raw) % span);
        } else {
            c.track[i] = raw;
        }
    }
    // Cell counts above the largest the host can hold are brought down,
    // keeping their size class (the tests meet counts up to 40000).
    if (c.track[0] > most_cells) c.track[0] = c.track[0] % (most_cells + 1);
    for (int &v : c.check) {
        const std::int32_t raw = in.i32();
        v = (in_range & 0x80) ? (raw & 1) : raw;
    }
    c.pixel_seed = in.u32();
    return c;
}

// A host frame buffer of exactly `size` pixels, left uninitialised (a
// zeroing loop of the standard library would carry coverage hooks).
struct Buffer {
    explicit Buffer(std::size_t n) : pixels(new PIXEL_YC[n]), count(n) {}
    Buffer(const Buffer &other) : Buffer(other.count) {
        if (count) std::memcpy(pixels.get(), other.pixels.get(), sizeof(PIXEL_YC) * count);
    }
    PIXEL_YC *data() const { return pixels.get(); }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    PIXEL_YC &operator[](std::size_t i) const { return pixels[i]; }
    std::unique_ptr<PIXEL_YC[]> pixels;
    std::size_t count;
};

// A picture of any 16-bit values, nominal range or not.
HARNESS_LOOP void fill_pixels(Buffer &pixels, std::uint32_t seed) {
    std::uint64_t s = seed | 1u;
    const bool any_values = seed & 0x80000000u;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const auto a = static_cast<std::uint32_t>(s), b = static_cast<std::uint32_t>(s >> 32);
        if (any_values)
            pixels[i] = {static_cast<short>(a), static_cast<short>(a >> 16), static_cast<short>(b)};
        else
            pixels[i] = {static_cast<short>(a % 4097u), static_cast<short>(static_cast<int>(b % 4097u) - 2048),
                         static_cast<short>(static_cast<int>((a >> 16) % 4097u) - 2048)};
    }
}

// FNV-1a over the visible pixels, one 16-bit value at a time.
HARNESS_LOOP std::uint64_t hash_picture(const PIXEL_YC *pixels, int w, int h, int stride) {
    std::uint64_t hash = 1469598103934665603ull;
    for (int r = 0; r < h; ++r) {
        const PIXEL_YC *row = pixels + static_cast<std::ptrdiff_t>(r) * stride;
        for (int x = 0; x < w; ++x) {
            hash = (hash ^ static_cast<std::uint16_t>(row[x].y)) * 1099511628211ull;
            hash = (hash ^ static_cast<std::uint16_t>(row[x].cb)) * 1099511628211ull;
            hash = (hash ^ static_cast<std::uint16_t>(row[x].cr)) * 1099511628211ull;
        }
    }
    return hash;
}

// A finished frame: YC values of BGR colours inside, padding untouched. A
// YC value is some colour's exactly when it survives the way to BGR and
// back (BGR to YC to BGR gives every colour back, EveryBgrColourComesBackUnchanged
// in tests/conversion_test.cpp).
HARNESS_LOOP void check_finished(const FrameCase &c, const Buffer &pixels, const Buffer &before) {
    std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(c.w));
    std::vector<PIXEL_YC> back(static_cast<std::size_t>(c.w));
    for (int r = 0; r < c.h; ++r) {
        const std::size_t row = static_cast<std::size_t>(r) * static_cast<std::size_t>(c.stride);
        tessarin::yc_row_to_bgr(&pixels[row], bgr.data(), c.w);
        tessarin::bgr_row_to_yc(bgr.data(), back.data(), c.w);
        if (std::memcmp(back.data(), &pixels[row], sizeof(PIXEL_YC) * static_cast<std::size_t>(c.w)) != 0)
            fail("a painted pixel is no BGR colour's YC value: it does not convert to BGR and back");
        const std::size_t end = std::min(pixels.size(), row + static_cast<std::size_t>(c.stride));
        if (end > row + static_cast<std::size_t>(c.w) &&
            std::memcmp(&pixels[row + c.w], &before[row + c.w], sizeof(PIXEL_YC) * (end - row - c.w)) != 0)
            fail("the module wrote into the padding beyond the width");
    }
}

// Runs one frame and checks it; the hash of the picture it produced, or 0.
std::uint64_t run_frame(const FrameCase &c, FILTER &fp) {
    for (int i = 0; i < 5; ++i) fp.track[slider_at[i]] = c.track[i];
    for (int i = 0; i < 2; ++i) fp.check[checkbox_at[i]] = c.check[i];

    // Exactly the pixels a host with this geometry would hand over; with a
    // tight last row the buffer ends at the last visible pixel.
    std::size_t count = 0;
    if (c.w > 0 && c.h > 0 && c.stride > 0) {
        const std::size_t rows = static_cast<std::size_t>(c.h);
        const std::size_t stride = static_cast<std::size_t>(c.stride);
        count = (rows - 1) * stride + (c.tight_last_row ? std::min<std::size_t>(stride, c.w) : stride);
    } else if (c.w > 0 && c.h > 0) {
        count = static_cast<std::size_t>(c.w); // one row for a stride of zero or less
    }
    Buffer pixels(count);
    fill_pixels(pixels, c.pixel_seed);
    const Buffer before = pixels;

    FILTER_PROC_INFO info{};
    info.ycp_edit = c.null_pixels || pixels.empty() ? nullptr : pixels.data();
    info.w = c.w;
    info.h = c.h;
    info.max_w = c.stride;
    info.frame = c.frame;
    info.editp = &fp;
    const FILTER_PROC_INFO info_before = info;
    FILTER spoiled = fp;
    EXFUNC services = *fp.exfunc;
    spoiled.exfunc = &services;
    if (c.missing == 2) spoiled.track = nullptr;
    if (c.missing == 3) spoiled.check = nullptr;
    if (c.missing == 4) spoiled.exfunc = nullptr;
    if (c.missing == 5) services.is_saving = nullptr;
    const int result = fp.func_proc(c.missing == 1 ? nullptr : &spoiled, &info);

    if (std::memcmp(&info, &info_before, sizeof info) != 0) fail("the module changed the frame record");
    if (result != 0 && result != 1) fail("func_proc returned neither 0 nor 1");
    const bool well_formed = info.ycp_edit != nullptr && c.w > 0 && c.h > 0 && c.stride >= c.w && c.missing == 0;
    if (well_formed && result != 1) fail("a well-formed frame failed");
    if (c.missing != 0 && result != 0) fail("a frame without its host records did not fail");
    if (result == 0) {
        if (pixels.size() && std::memcmp(pixels.data(), before.data(), sizeof(PIXEL_YC) * pixels.size()) != 0)
            fail("a failed frame changed the host's pixels");
        return 0;
    }
    if (!well_formed) {
        // Nothing to convert (no width or no height): handed back untouched.
        if (pixels.size() && std::memcmp(pixels.data(), before.data(), sizeof(PIXEL_YC) * pixels.size()) != 0)
            fail("an empty frame changed the host's pixels");
        return 0;
    }
    check_finished(c, pixels, before);
    return hash_picture(pixels.data(), c.w, c.h, c.stride);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *path = std::getenv("TESSARIN_MODULE");
    if (path == nullptr || *path == '\0') path = TESSARIN_FUZZ_MODULE;
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "module_fuzzer: cannot load %s: %s\n", path, dlerror());
        std::exit(2);
    }
    get_filter_table = reinterpret_cast<FILTER_DLL *(TESSARIN_CDECL *)(void)>(dlsym(module, "GetFilterTable"));
    if (get_filter_table == nullptr || (table = get_filter_table()) == nullptr) fail("no filter table");
    if (table->track_n != 5 || table->check_n != 2) fail("unexpected number of settings");
    const char *sliders[5] = {tessarin::names::cell_count, tessarin::names::line_level, tessarin::names::uniformity,
                              tessarin::names::update_interval, tessarin::names::seed};
    for (int i = 0; i < 5; ++i) slider_at[i] = position_of(table->track_name, table->track_n, sliders[i]);
    checkbox_at[0] = position_of(table->check_name, table->check_n, tessarin::names::draw_borders);
    checkbox_at[1] = position_of(table->check_name, table->check_n, tessarin::names::even_grid);
    platform_set_message_box_handler(quiet_message_box, nullptr);
    window = platform_create_window(table->name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Reader in{data, size};
    int track[5], check[2];
    EXFUNC exfunc{};
    exfunc.is_saving = answer_is_saving;
    FILTER fp{};
    fp.track_n = table->track_n;
    fp.check_n = table->check_n;
    fp.track = track;
    fp.check = check;
    fp.func_proc = table->func_proc;
    fp.func_exit = table->func_exit;
    fp.func_update = table->func_update;
    fp.func_WndProc = table->func_WndProc;
    fp.exfunc = &exfunc;
    fp.hwnd = window;

    std::vector<Replayable> done;
    double spent = 0.0;
    for (int op = 0; op < 12 && !in.empty(); ++op) {
        const std::uint8_t code = in.u8();
        switch (code % 8) {
        case 4:
            if (fp.func_exit(&fp) != 1) fail("func_exit did not return 1");
            break;
        case 5:
            if (get_filter_table() != table) fail("GetFilterTable returned another table");
            break;
        case 6: {
            const std::uint8_t which = in.u8();
            if (done.empty()) break;
            const Replayable &r = done[which % done.size()];
            spent += frame_cost(r.c);
            if (spent > input_budget) break;
            if (run_frame(r.c, fp) != r.hash) fail("a replayed frame came out differently");
            break;
        }
        case 7:
            if (fp.func_update(&fp, static_cast<int>(in.u8())) != 1) fail("func_update did not return 1");
            if (fp.func_WndProc(window, in.u16(), in.u8(), in.u8(), nullptr, &fp) != 0)
                fail("func_WndProc did not return 0");
            break;
        default: {
            FrameCase c = read_frame(in);
            // Over budget: fewer cells, the rest of the frame as given.
            while (frame_cost(c) > input_budget && c.track[0] > 0) c.track[0] /= 2;
            spent += frame_cost(c);
            if (spent > input_budget) break;
            const std::uint64_t hash = run_frame(c, fp);
            if (hash != 0 && done.size() < 8) done.push_back({c, hash});
            break;
        }
        }
    }
    // The next input starts without working images, as after a host's exit;
    // the rest of the module's state carries over, as it would in a host.
    fp.func_exit(&fp);
    return 0;
}
