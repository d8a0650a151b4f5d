#include "video_proc.h"

#include <cstdio>
#include <memory>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#endif

#include "pattern_cache.h"
#include "picture_mosaic.h"
#include "plugin_table.h"

namespace tessarin::aviutl2 {

std::uint64_t pattern_rebuilds = 0;

namespace {

// The engine's state is process-wide and so are the cache and the image:
// one picture at a time, whichever thread the host calls from.
std::mutex engine_lock;

// The largest image the host makes; anything beyond is no image of its.
constexpr int largest_side = 16384;

// The image the host copies in and takes back, kept for the next call up to
// a 4K UHD frame (a fresh one at every call cost a fifth of a 1080p frame
// under Wine, in page faults); larger ones go after the call.
std::unique_ptr<PIXEL_RGBA[]> image;
std::size_t image_capacity = 0;
constexpr std::size_t kept_pixels = std::size_t{3840} * 2160;

void release_image() {
    image.reset();
    image_capacity = 0;
}

PIXEL_RGBA *image_of(std::size_t pixels) {
    if (pixels > image_capacity) {
        // The old image goes first (the two never coexist), and a failed
        // allocation leaves no capacity behind.
        release_image();
        image.reset(new PIXEL_RGBA[pixels]);
        image_capacity = pixels;
    }
    return image.get();
}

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
        std::lock_guard<std::mutex> lock(engine_lock);
        struct Trim {
            std::size_t pixels;
            ~Trim() {
                if (pixels > kept_pixels) release_image();
            }
        } trim{pixels};
        PIXEL_RGBA *const buffer = image_of(pixels);
        video->get_image_data(buffer);
        PicturePattern &pattern = pattern_for(object.effect_id, object.index);
        if (mosaic_picture(reinterpret_cast<std::uint8_t *>(buffer), w, h, object.frame, settings, pattern))
            ++pattern_rebuilds;
        trim_patterns(object.effect_id, object.index);
        // Handed back only once it is wholly painted.
        video->set_image_data(buffer, w, h);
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
    release_image();
}

} // namespace tessarin::aviutl2
