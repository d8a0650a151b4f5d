// What the classic binding may call of the frame pipeline, free of image
// library headers so that the binding compiles without them.
#pragma once

#include "filter_records.h"

namespace tessarin {

// Rewrites the host frame in place. 1 for a finished frame, 0 for a frame
// that could not be processed (the host's pixels are then left as they were).
int run_mosaic(FILTER_PROC_INFO *fpip, FILTER *fp);

// Releases both working images and the memory the painting keeps between
// frames; the next frame creates them again.
void release_working_images();

} // namespace tessarin
