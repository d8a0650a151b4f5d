// The module's one export and its load-time setup.
#include "filter_records.h"
#include "filter_table.h"
#include "search_path.h"

#ifdef _WIN32
#define TESSARIN_EXPORT __declspec(dllexport)
#else
#define TESSARIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TESSARIN_EXPORT FILTER_DLL *TESSARIN_CDECL GetFilterTable(void) {
    tessarin::build_name_maps();
    return &tessarin::filter_table();
}

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        try {
            tessarin::extend_search_path(instance);
        } catch (...) {
            // Loading never fails here.
        }
    }
    return TRUE;
}
#else
namespace {
// Runs when the loader maps the module, like process attach on Windows.
__attribute__((constructor)) void on_module_load() {
    try {
        // A null handle would name the host program, whose directory is not ours.
        if (HMODULE self = platform_module_of(reinterpret_cast<const void *>(&on_module_load)))
            tessarin::extend_search_path(self);
    } catch (...) {
        // Loading never fails here.
    }
}
} // namespace
#endif
