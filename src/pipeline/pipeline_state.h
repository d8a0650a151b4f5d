// Pipeline state that code outside the pipeline may touch, free of image
// library headers so that the host binding compiles without them.
#pragma once

namespace tessarin {

// Releases both working images and the memory the painting keeps between
// frames; the next frame creates them again.
void release_working_images();

} // namespace tessarin
