// Per-frame time of tessarin.auf2 (on Windows, under Wine here), timed like
// bench/module_timing.cpp times pallisk.auf: the golden frames' synthetic
// picture at 1920 x 1080, opaque, 2000 random cells, no borders, interval 1
// (every frame rebuilds), through func_proc_video with the host's image
// copies in and out.
//   plugin_timing TESSARIN_AUF2 [FRAMES]
// Prints the median and the mean milliseconds per frame.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filter2_records.h"
#include "frame_times.h"
#include "golden_pictures.h"

namespace {

const std::vector<std::uint8_t> *picture = nullptr;
std::vector<std::uint8_t> *result = nullptr;

void get_image(PIXEL_RGBA *buffer) { std::memcpy(buffer, picture->data(), picture->size()); }
void set_image(PIXEL_RGBA *buffer, int w, int h) {
    std::memcpy(result->data(), buffer, 4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: plugin_timing TESSARIN_AUF2 [FRAMES]\n");
        return 2;
    }
    const int frames = argc > 2 ? std::atoi(argv[2]) : 40;
    HMODULE module = LoadLibraryA(argv[1]);
    auto get = module ? reinterpret_cast<FILTER_PLUGIN_TABLE *(*)(void)>(
                            reinterpret_cast<void *>(GetProcAddress(module, "GetFilterPluginTable")))
                      : nullptr;
    FILTER_PLUGIN_TABLE *table = get ? get() : nullptr;
    if (table == nullptr || frames < 1) {
        std::fprintf(stderr, "plugin_timing: cannot load %s\n", argv[1]);
        return 1;
    }
    const double sliders[5] = {2000, 0, 50, 1, 0};
    for (int i = 0; i < 5; ++i) static_cast<FILTER_ITEM_TRACK *>(table->items[i])->value = sliders[i];
    for (int i = 5; i < 7; ++i) static_cast<FILTER_ITEM_CHECK *>(table->items[i])->value = false;
    const int w = 1920, h = 1080;
    const std::vector<std::uint8_t> image = golden::synthetic_picture(w, h, golden::Alpha::opaque);
    std::vector<std::uint8_t> out(image.size());
    picture = &image;
    result = &out;

    std::vector<double> ms;
    for (int i = -1; i < frames; ++i) { // one frame first to warm up
        OBJECT_INFO object{};
        object.frame = i + 1;
        object.width = w;
        object.height = h;
        object.effect_id = 1;
        FILTER_PROC_VIDEO video{nullptr, &object, get_image, set_image};
        const auto start = std::chrono::steady_clock::now();
        const bool done = table->func_proc_video(&video);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!done) {
            std::fprintf(stderr, "plugin_timing: frame %d failed\n", i + 1);
            return 1;
        }
        if (i >= 0) ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    }
    print_frame_times(frames, ms);
    return 0;
}
