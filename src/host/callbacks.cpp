#include "callbacks.h"

#include <cstdio>

#include "pipeline_state.h"
#include "win_services.h"

namespace tessarin {

int TESSARIN_CDECL filter_proc(FILTER *fp, FILTER_PROC_INFO *fpip) {
    // A record the host left out fails the frame before anything is read
    // or written.
    if (fp == nullptr || fp->track == nullptr || fp->check == nullptr || fp->exfunc == nullptr ||
        fp->exfunc->is_saving == nullptr)
        return 0;
    try {
        DWORD started = GetTickCount();
        if (run_mosaic(fpip, fp) != 1) return 0;
        // Unsigned difference: a wrap of the counter in between is harmless.
        DWORD elapsed = GetTickCount() - started;
        if (fp->exfunc->is_saving(fpip->editp)) return 1;
        char title[256];
        std::snprintf(title, 255, "Tessarin time:%d", static_cast<int>(elapsed));
        SetWindowTextA(static_cast<HWND>(fp->hwnd), title);
        return 1;
    } catch (...) {
        // Nothing may unwind into the host.
        return 0;
    }
}

int TESSARIN_CDECL filter_exit(FILTER *) {
    release_working_images();
    return 1;
}

int TESSARIN_CDECL filter_update(FILTER *, int) { return 1; }

int TESSARIN_CDECL filter_wndproc(void *, unsigned int, uintptr_t, intptr_t, void *, FILTER *) { return 0; }

} // namespace tessarin
