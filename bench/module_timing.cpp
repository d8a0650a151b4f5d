// Per-frame time of the loaded module, the same program on Linux (dlopen)
// and on Windows (LoadLibraryA, under Wine here), so that the two builds of
// pallisk.auf are timed alike: the golden frames' synthetic picture at
// 1920 x 1080 (or WIDTH x HEIGHT), 2000 (or CELLS) random cells, no borders,
// interval 1 (every frame rebuilds), rendered through func_proc as a saving
// host calls it (no title).
//   module_timing PALLISK_AUF [FRAMES [WIDTH HEIGHT CELLS]]
// Prints the median and the mean milliseconds per frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "filter_records.h"
#include "frame_times.h"
#include "golden_frames.h"

namespace {

int TESSARIN_CDECL saving(void *) { return 1; }

FILTER_DLL *load_table(const char *path) {
    using Entry = FILTER_DLL *(TESSARIN_CDECL *)(void);
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path);
    void *entry = module ? reinterpret_cast<void *>(GetProcAddress(module, "GetFilterTable")) : nullptr;
#else
    void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *entry = module ? dlsym(module, "GetFilterTable") : nullptr;
#endif
    return entry ? reinterpret_cast<Entry>(entry)() : nullptr;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc == 4 || argc == 5 || argc > 6) {
        std::fprintf(stderr, "usage: module_timing PALLISK_AUF [FRAMES [WIDTH HEIGHT CELLS]]\n");
        return 2;
    }
    const int frames = argc > 2 ? std::atoi(argv[2]) : 40;
    const int w = argc > 5 ? std::atoi(argv[3]) : 1920, h = argc > 5 ? std::atoi(argv[4]) : 1080;
    const int cells = argc > 5 ? std::atoi(argv[5]) : 2000;
    if (frames < 1 || w < 1 || h < 1) {
        std::fprintf(stderr, "module_timing: bad frame count or size\n");
        return 2;
    }
    FILTER_DLL *table = load_table(argv[1]);
    if (table == nullptr) {
        std::fprintf(stderr, "module_timing: cannot load %s\n", argv[1]);
        return 1;
    }
    const int max_w = w + golden::stride_padding;
    int tracks[5] = {cells, 0, 50, 1, 0};
    int checks[2] = {0, 0};
    EXFUNC exfunc{};
    exfunc.is_saving = saving;
    FILTER filter{};
    filter.track = tracks;
    filter.check = checks;
    filter.exfunc = &exfunc;
    const std::vector<PIXEL_YC> picture = golden::synthetic_frame(w, h, max_w);

    std::vector<double> ms;
    for (int i = -1; i < frames; ++i) { // one frame first to warm up
        std::vector<PIXEL_YC> pixels = picture;
        FILTER_PROC_INFO info{};
        info.ycp_edit = pixels.data();
        info.w = w;
        info.h = h;
        info.max_w = max_w;
        info.frame = i + 1;
        const auto start = std::chrono::steady_clock::now();
        const int result = table->func_proc(&filter, &info);
        const auto took = std::chrono::steady_clock::now() - start;
        if (result != 1) {
            std::fprintf(stderr, "module_timing: frame %d failed\n", i + 1);
            return 1;
        }
        if (i >= 0) ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    print_frame_times(frames, ms);
    return 0;
}
