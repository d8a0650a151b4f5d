// The bridge as a host sees it: loaded with dlopen, called through its
// frei0r entry points.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include "frei0r.h"
}

namespace frei0r_test {

// Loads a frei0r plug-in from a shared library and drives it through function pointers.
// Construction opens the library, resolves the entry points and then runs f0r_init; destruction
// runs f0r_deinit and unloads. Instances must therefore be destroyed before their Bridge. The
// picture helper below supplies deterministic RGBA input for the calls to update.
struct Bridge {
    void *handle = nullptr;
    int (*init)(void) = nullptr;
    void (*deinit)(void) = nullptr;
    void (*plugin_info)(f0r_plugin_info_t *) = nullptr;
    void (*param_info)(f0r_param_info_t *, int) = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*set_param)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*get_param)(f0r_instance_t, f0r_param_t, int) = nullptr;
    void (*update)(f0r_instance_t, double, const std::uint32_t *, std::uint32_t *) = nullptr;

    explicit Bridge(const char *path) {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("cannot load the bridge: ") + dlerror());
        bind(init, "f0r_init");
        bind(deinit, "f0r_deinit");
        bind(plugin_info, "f0r_get_plugin_info");
        bind(param_info, "f0r_get_param_info");
        bind(construct, "f0r_construct");
        bind(destruct, "f0r_destruct");
        bind(set_param, "f0r_set_param_value");
        bind(get_param, "f0r_get_param_value");
        bind(update, "f0r_update");
        // Runs only once every entry point is resolved, since a missing one throws from bind
        // first.
        init();
    }
    ~Bridge() {
        // Has to precede dlclose, which may unmap the code that deinit points to.
        deinit();
        dlclose(handle);
    }
    // A copy would share the handle, so deinit and dlclose would run twice.
    Bridge(const Bridge &) = delete;
    Bridge &operator=(const Bridge &) = delete;

    void set(f0r_instance_t instance, int index, double value) const { set_param(instance, &value, index); }
    double get(f0r_instance_t instance, int index) const {
        // Stays -1.0 if the plug-in ignores the call, a value outside the 0 to 1 of a parameter
        // position.
        double value = -1.0;
        get_param(instance, &value, index);
        return value;
    }

private:
    // F is deduced from the member passed in, so the symbol takes that member's signature
    // unchecked.
    template <class F> void bind(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (!f) throw std::runtime_error(std::string("the bridge lacks ") + name);
    }
};

// An RGBA test picture (bytes R, G, B, A in memory, as frei0r's RGBA8888)
// with structure, colour and varying alpha; `shift` moves it per frame.
inline std::vector<std::uint32_t> test_picture(unsigned w, unsigned h, unsigned shift = 0) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    auto *bytes = reinterpret_cast<std::uint8_t *>(pixels.data());
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            std::uint8_t *p = bytes + 4 * (static_cast<std::size_t>(y) * w + x);
            p[0] = static_cast<std::uint8_t>((x * 255) / (w ? w : 1) + shift);
            p[1] = static_cast<std::uint8_t>((y * 255) / (h ? h : 1));
            // A checkerboard of 8-pixel squares, 0 or 200, plus three per shift: shift 5 gives 15
            // or 215. Larger sums wrap modulo 256.
            p[2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2) * 200 + shift * 3);
            // Wraps too: x = 10, y = 20 gives 330, stored as 74.
            p[3] = static_cast<std::uint8_t>(x * 7 + y * 13);
        }
    return pixels;
}

} // namespace frei0r_test
