// A host that loads and unloads the module many times in one process (as an
// editor does when its plug-in list is refreshed) must neither crash nor
// keep memory from earlier loads.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "filter_instance.h"
#include "filter_records.h"
#include "hardening_support.h"
#include "win_services.h"
#include "yc_frame.h"

namespace {

using tessarin::host::FilterInstance;
using tessarin::host::YcFrame;

const char module_path[] = TESSARIN_MODULE_PATH;

constexpr int default_cycles = 100;
// Loads before the first reading, while the loader and the libraries settle.
constexpr int settling_cycles = 10;
constexpr std::int64_t allowed_growth = 2 * 1024 * 1024;

bool module_resident() {
    void *handle = dlopen(module_path, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

TEST(LoadUnload, HundredLoadsEachWithAFrameLeaveNothingBehind) {
    const int cycles = hardening::count_from_env("TESSARIN_LOAD_CYCLES", default_cycles);
    const int settle = std::min(settling_cycles, cycles / 2);
    // Every load appends the module's directory to PATH; keep the host's own.
    const char *original = std::getenv("PATH");
    const std::string saved_path = original ? original : "";

    std::vector<PIXEL_YC> first_output;
    std::int64_t settled = 0, highest = 0;
    for (int i = 0; i < cycles; ++i) {
        ASSERT_FALSE(module_resident()) << "cycle " << i << ": the previous load is still mapped";
        void *handle = dlopen(module_path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<FILTER_DLL *(TESSARIN_CDECL *)(void)>(dlsym(handle, "GetFilterTable"));
        ASSERT_NE(entry, nullptr);
        FILTER_DLL *table = entry();
        ASSERT_NE(table, nullptr);
        {
            FilterInstance filter(*table);
            filter.set_saving(i % 2 == 1);
            YcFrame frame(96, 64, 5);
            hardening::fill_picture(frame, 3);
            ASSERT_EQ(filter.process(frame, i % 3), 1) << "cycle " << i;
            EXPECT_TRUE(hardening::padding_intact(frame));
            // Each load starts from the initial state, so frame 0 always
            // renders the same; frames 1 and 2 differ only in their key.
            if (i == 0) {
                first_output = hardening::all_pixels(frame);
            } else if (i % 3 == 0) {
                EXPECT_TRUE(hardening::same_pixels(hardening::all_pixels(frame), first_output)) << "cycle " << i;
            }
            // Unloading with the images still held (no func_exit) every
            // other time: the module's own teardown must free them.
            if (i % 2 == 0) {
                EXPECT_EQ(filter.exit(), 1);
            }
        }
        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        setenv("PATH", saved_path.c_str(), 1);

        if (i + 1 == settle) settled = hardening::resident_bytes();
        if (i + 1 > settle) highest = std::max(highest, hardening::resident_bytes());
    }
    EXPECT_FALSE(module_resident());
    std::printf("load/unload: %d cycles; RSS after %d: %.1f MiB, highest after: %.1f MiB, growth %+.2f MiB (%s)\n",
                cycles, settle, hardening::mib(settled), hardening::mib(highest), hardening::mib(highest - settled),
                hardening::resident_memory_meaningful() ? "allowed below 2 MiB" : "not bounded under this tool");
    ASSERT_GT(settled, 0);
    if (hardening::resident_memory_meaningful()) {
        EXPECT_LT(highest - settled, allowed_growth) << "memory of earlier loads was kept";
    }
}

} // namespace
