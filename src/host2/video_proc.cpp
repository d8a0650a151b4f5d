#include "video_proc.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#ifdef _WIN32
#include <windows.h>
#endif

#include "pattern_cache.h"
#include "picture_mosaic.h"
#include "plugin_table.h"

namespace tessarin::aviutl2 {

std::uint64_t pattern_rebuilds = 0;

namespace {

// The engine's state is process-wide and so is the cache: one picture at a
// time, whichever thread the host calls from.
std::mutex engine_lock;

// The largest image the host makes; anything beyond is no image of its.
constexpr int largest_side = 16384;

// The host's own log would need its logger, which this module does not take;
// the line goes where a debugger (or DebugView) reads it.
void report(int w, int h, const char *why) {
    char line[256];
    std::snprintf(line, sizeof line, "Tessarin: a %d x %d image was left as it was: %s\n", w, h, why);
#ifdef _WIN32
    OutputDebugStringA(line);
#else
    std::fputs(line, stderr);
#endif
}

} // namespace

bool filter_proc_video(FILTER_PROC_VIDEO *video) {
    int w = 0, h = 0;
    try {
        if (video == nullptr || video->object == nullptr) return false;
        const OBJECT_INFO &object = *video->object;
        w = object.width;
        h = object.height;
        if (w <= 0 || h <= 0) return true;
        if (video->get_image_data == nullptr || video->set_image_data == nullptr) return false;
        if (w > largest_side || h > largest_side) {
            report(w, h, "larger than the editor's largest image");
            return false;
        }
        const PictureSettings settings = current_settings();
        const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        // The image is handed back only once it is wholly painted.
        std::unique_ptr<PIXEL_RGBA[]> image(new (std::nothrow) PIXEL_RGBA[pixels]);
        if (!image) {
            report(w, h, "not enough memory");
            return false;
        }
        video->get_image_data(image.get());
        {
            std::lock_guard<std::mutex> lock(engine_lock);
            PicturePattern &pattern = pattern_for(object.effect_id, object.index);
            if (mosaic_picture(reinterpret_cast<std::uint8_t *>(image.get()), w, h, object.frame, settings, pattern))
                ++pattern_rebuilds;
            trim_patterns(object.effect_id, object.index);
        }
        video->set_image_data(image.get(), w, h);
        return true;
    } catch (...) {
        // Nothing may unwind into the host. Memory is what runs out here.
        report(w, h, "not enough memory");
        return false;
    }
}

void release_video_state() {
    std::lock_guard<std::mutex> lock(engine_lock);
    clear_patterns();
    release_picture_images();
}

} // namespace tessarin::aviutl2
