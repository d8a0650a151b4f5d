// tessarin.so: the module as a frei0r filter. Each RGBA frame goes to the
// host's YC format and back with the module's own conversion pair, and the
// module's func_proc does the work, as under any other host.
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "filter_instance.h"
extern "C" {
#include "frei0r.h"
}
#include "module_loader.h"
#include "parameters.h"
#include "yc_frame.h"

#define TESSARIN_FREI0R_API extern "C" __attribute__((visibility("default")))

namespace {

using namespace tessarin;
using tessarin::frei0r::ParamKind;

// The module keeps its working state in process-wide variables, so there is
// one engine per process and every instance runs it under this lock.
struct Engine {
    std::mutex lock;
    std::unique_ptr<host::Module> module;
    int instances = 0;
    bool reported = false;
};

Engine &engine() {
    static Engine e; // goes, with the module, when the host unloads the bridge
    return e;
}

std::string directory_of_bridge() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&directory_of_bridge), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Next to the bridge first, then the installed layout (lib/frei0r-1 beside
// lib/tessarin), then the build tree (frei0r-1/ inside the build directory),
// then $TESSARIN_MODULE.
std::vector<std::string> bridge_module_candidates() {
    const std::string dir = directory_of_bridge();
    std::vector<std::string> places{dir + "/pallisk.auf", dir + "/../tessarin/pallisk.auf",
                                    dir + "/../pallisk.auf"};
    if (const char *env = std::getenv("TESSARIN_MODULE"); env && *env) places.emplace_back(env);
    return places;
}

// Loads the module once; the lock is held. Null if it cannot be loaded,
// after one line on standard error.
host::Module *load_module(Engine &e) {
    if (e.module) return e.module.get();
    std::string why;
    try {
        e.module = std::make_unique<host::Module>(bridge_module_candidates(), "set TESSARIN_MODULE");
        return e.module.get();
    } catch (const std::exception &error) {
        why = error.what();
    }
    if (!e.reported) {
        e.reported = true;
        std::fprintf(stderr, "tessarin.so: %s\n", why.c_str());
    }
    return nullptr;
}

struct Instance {
    std::mutex lock; // the host may set a parameter while another thread renders
    unsigned width = 0, height = 0;
    double position[frei0r::param_count] = {};
    // Where each parameter goes in the module's slider or checkbox arrays.
    int target[frei0r::param_count] = {};
    long received = 0; // frames so far: the numbers of frames without a time
    std::unique_ptr<host::FilterInstance> filter; // null: frames pass through
    std::unique_ptr<host::YcFrame> frame;
    std::vector<std::uint8_t> bgr;
};

// Whether a frame of this size can be processed: the module takes int sizes
// and the frame buffer holds (width + padding) x height pixels.
bool processable(unsigned width, unsigned height) {
    constexpr unsigned long long limit = 1ull << 28; // pixels, about 1.6 GB of YC
    return width > 0 && height > 0 && width <= INT_MAX / 2 && height <= INT_MAX / 2 &&
           (static_cast<unsigned long long>(width) + host::YcFrame::default_padding) * height <= limit;
}

// Once per process: the user should know where the frame numbers come from.
void note_own_numbering(double time) {
    static std::once_flag once;
    std::call_once(once, [time] {
        std::fprintf(stderr,
                     "tessarin.so: the host gave %g as the frame's time, which is no time; numbering the frames "
                     "in the order they arrive, from 0 (FFmpeg 5.1 drops the time when the width is not a "
                     "multiple of 64)\n",
                     time);
    });
}

// libavfilter's frei0r filter passes milliseconds (MLT and the frei0r rule:
// seconds). It constructs its instances itself, so the code that calls
// f0r_construct tells whether the host is libavfilter, whichever program
// links it.
bool called_from_libavfilter(const void *return_address) {
    Dl_info info{};
    if (dladdr(return_address, &info) == 0 || info.dli_fname == nullptr) return false;
    const char *base = std::strrchr(info.dli_fname, '/');
    base = base ? base + 1 : info.dli_fname;
    return std::strncmp(base, "libavfilter.so", 14) == 0;
}

void pass_through(const Instance &instance, const std::uint32_t *in, std::uint32_t *out) {
    if (in == out) return;
    std::memmove(out, in, static_cast<std::size_t>(instance.width) * instance.height * sizeof(std::uint32_t));
}

// Fills the module's values from the positions; the instance lock is held.
void apply_settings(Instance &instance) {
    const auto &table = frei0r::parameter_table();
    for (int i = 0; i < frei0r::param_count; ++i) {
        const int t = instance.target[i];
        if (table[i].kind == ParamKind::slider) {
            const host::SliderInfo &s = instance.filter->sliders()[static_cast<std::size_t>(t)];
            instance.filter->set_slider(t, frei0r::slider_value(instance.position[i], s.minimum, s.maximum));
        } else if (table[i].kind == ParamKind::checkbox) {
            instance.filter->set_checkbox(t, frei0r::checkbox_value(instance.position[i]));
        }
    }
}

// Sets up the module's record for an instance; the engine lock is held.
bool attach(Instance &instance, host::Module &module) {
    auto filter = std::make_unique<host::FilterInstance>(*module.table());
    const auto &table = frei0r::parameter_table();
    for (int i = 0; i < frei0r::param_count; ++i) {
        const frei0r::Parameter &param = table[i];
        int t = -1;
        if (param.kind == ParamKind::slider) {
            const auto &sliders = filter->sliders();
            for (std::size_t k = 0; k < sliders.size(); ++k)
                if (sliders[k].raw_name == param.setting) t = static_cast<int>(k);
            if (t >= 0)
                instance.position[i] = frei0r::slider_position(sliders[static_cast<std::size_t>(t)].default_value,
                                                               sliders[static_cast<std::size_t>(t)].minimum,
                                                               sliders[static_cast<std::size_t>(t)].maximum);
        } else if (param.kind == ParamKind::checkbox) {
            const auto &checks = filter->checkboxes();
            for (std::size_t k = 0; k < checks.size(); ++k)
                if (checks[k].raw_name == param.setting) t = static_cast<int>(k);
            if (t >= 0) instance.position[i] = checks[static_cast<std::size_t>(t)].default_value == 1 ? 1.0 : 0.0;
        } else {
            t = 0;
        }
        if (t < 0) {
            std::fprintf(stderr, "tessarin.so: module %s has no setting for parameter %s\n", module.path().c_str(),
                         param.name);
            return false;
        }
        instance.target[i] = t;
    }
    // Rendering for a host is always producing output, never interactive editing.
    filter->set_saving(true);
    instance.filter = std::move(filter);
    return true;
}

} // namespace

TESSARIN_FREI0R_API int f0r_init(void) { return 1; }

TESSARIN_FREI0R_API void f0r_deinit(void) {
    Engine &e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    // Unload only when no instance still uses the module's table.
    if (e.instances == 0) e.module.reset();
}

TESSARIN_FREI0R_API void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    if (info == nullptr) return;
    info->name = "tessarin";
    info->author = "Tessarin";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 0;
    info->minor_version = 1;
    info->num_params = frei0r::param_count;
    info->explanation = "Voronoi mosaic: flat-coloured cells, optionally outlined, on a random or grid pattern";
}

TESSARIN_FREI0R_API void f0r_get_param_info(f0r_param_info_t *info, int param_index) {
    if (info == nullptr || param_index < 0 || param_index >= frei0r::param_count) return;
    const frei0r::Parameter &param = frei0r::parameter_table()[static_cast<std::size_t>(param_index)];
    info->name = param.name;
    info->type = param.type;
    info->explanation = param.explanation;
}

TESSARIN_FREI0R_API f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    const bool host_in_ms =
        called_from_libavfilter(__builtin_extract_return_addr(__builtin_return_address(0)));
    try {
        auto instance = std::make_unique<Instance>();
        instance->width = width;
        instance->height = height;
        instance->position[0] = frei0r::default_frame_rate_position;
        instance->position[1] = host_in_ms ? 1.0 : 0.0;
        Engine &e = engine();
        std::lock_guard<std::mutex> guard(e.lock);
        host::Module *module = load_module(e);
        if (module == nullptr) return nullptr;
        if (!attach(*instance, *module)) return nullptr;
        if (processable(width, height)) {
            instance->frame = std::make_unique<host::YcFrame>(static_cast<int>(width), static_cast<int>(height));
            instance->bgr.resize(static_cast<std::size_t>(width) * height * 3);
        }
        ++e.instances;
        return instance.release();
    } catch (...) {
        return nullptr;
    }
}

TESSARIN_FREI0R_API void f0r_destruct(f0r_instance_t handle) {
    if (handle == nullptr) return;
    auto *instance = static_cast<Instance *>(handle);
    Engine &e = engine();
    std::lock_guard<std::mutex> guard(e.lock);
    delete instance; // its window goes while the module is surely loaded
    --e.instances;
}

TESSARIN_FREI0R_API void f0r_set_param_value(f0r_instance_t handle, f0r_param_t param, int param_index) {
    if (handle == nullptr || param == nullptr || param_index < 0 || param_index >= frei0r::param_count) return;
    auto *instance = static_cast<Instance *>(handle);
    const auto position = frei0r::position_of(*static_cast<const double *>(param));
    if (!position) return;
    std::lock_guard<std::mutex> guard(instance->lock);
    instance->position[param_index] = *position;
}

TESSARIN_FREI0R_API void f0r_get_param_value(f0r_instance_t handle, f0r_param_t param, int param_index) {
    if (handle == nullptr || param == nullptr || param_index < 0 || param_index >= frei0r::param_count) return;
    auto *instance = static_cast<Instance *>(handle);
    std::lock_guard<std::mutex> guard(instance->lock);
    *static_cast<double *>(param) = instance->position[param_index];
}

TESSARIN_FREI0R_API void f0r_update(f0r_instance_t handle, double time, const std::uint32_t *inframe,
                                    std::uint32_t *outframe) {
    if (handle == nullptr || inframe == nullptr || outframe == nullptr) return;
    auto *instance = static_cast<Instance *>(handle);
    std::lock_guard<std::mutex> guard(instance->lock);
    if (!instance->frame) {
        pass_through(*instance, inframe, outframe);
        return;
    }
    std::optional<int> index = frei0r::frame_index(time, instance->position[0], instance->position[1] >= 0.5);
    const long position = instance->received++;
    if (!index) {
        // The order of arrival is the order the host processes the stream in.
        note_own_numbering(time);
        index = static_cast<int>(std::min<long>(position, INT_MAX));
    }
    const std::size_t w = instance->width, h = instance->height;
    const auto *in = reinterpret_cast<const std::uint8_t *>(inframe);
    std::uint8_t *bgr = instance->bgr.data();
    // RGBA bytes to BGR, then to YC with the module's arithmetic.
    for (std::size_t p = 0; p < w * h; ++p) {
        bgr[3 * p] = in[4 * p + 2];
        bgr[3 * p + 1] = in[4 * p + 1];
        bgr[3 * p + 2] = in[4 * p];
    }
    instance->frame->from_bgr(bgr, w * 3);
    int result = 0;
    {
        Engine &e = engine();
        std::lock_guard<std::mutex> engine_guard(e.lock);
        // Instances share the engine: every call sets all its values first.
        apply_settings(*instance);
        result = instance->filter->process(*instance->frame, *index);
    }
    if (result != 1) {
        pass_through(*instance, inframe, outframe);
        return;
    }
    instance->frame->to_bgr(bgr, w * 3);
    auto *out = reinterpret_cast<std::uint8_t *>(outframe);
    for (std::size_t p = 0; p < w * h; ++p) {
        const std::uint8_t alpha = in[4 * p + 3]; // read before the write: in and out may be one buffer
        out[4 * p] = bgr[3 * p + 2];
        out[4 * p + 1] = bgr[3 * p + 1];
        out[4 * p + 2] = bgr[3 * p];
        out[4 * p + 3] = alpha;
    }
}
