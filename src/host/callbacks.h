// The callbacks the filter table hands to the host.
#pragma once

#include "filter_records.h"

namespace tessarin {

int TESSARIN_CDECL filter_proc(FILTER *fp, FILTER_PROC_INFO *fpip);
int TESSARIN_CDECL filter_exit(FILTER *fp);
int TESSARIN_CDECL filter_update(FILTER *fp, int status);
int TESSARIN_CDECL filter_wndproc(void *hwnd, unsigned int message, uintptr_t wparam, intptr_t lparam, void *editp,
                                  FILTER *fp);

} // namespace tessarin
