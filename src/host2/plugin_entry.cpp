// The module's exports for the 64-bit editor.
#include "filter2_records.h"
#include "plugin_table.h"
#include "video_proc.h"

#define TESSARIN_EXPORT __declspec(dllexport)

extern "C" TESSARIN_EXPORT FILTER_PLUGIN_TABLE *GetFilterPluginTable(void) {
    return &tessarin::aviutl2::plugin_table();
}

// At unload: the patterns and images go now, not at the process's end.
extern "C" TESSARIN_EXPORT void UninitializePlugin(void) {
    try {
        tessarin::aviutl2::release_video_state();
    } catch (...) {
        // Nothing may unwind into the host.
    }
}
