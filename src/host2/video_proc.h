// The per-frame call of the 64-bit editor's interface.
#pragma once

#include <cstdint>

#include "filter2_records.h"

namespace tessarin::aviutl2 {

// func_proc_video: the object's image through the mosaic. True when done,
// and for an image without pixels (left as it is); false, with the image left
// as it was and a line in the debugger's log, when a record is missing or the
// picture cannot be painted (memory). Never throws.
bool filter_proc_video(FILTER_PROC_VIDEO *video);

// Releases every pattern and working image (at unload).
void release_video_state();

// Patterns rebuilt so far in this process, for tests.
extern std::uint64_t pattern_rebuilds;

} // namespace tessarin::aviutl2
