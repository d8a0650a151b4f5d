// The mosaic of a whole picture handed over with its settings, for a host
// that keeps one site pattern per effect (the 64-bit editor's binding).
//
// The engine keeps its working state in process-wide variables: callers make
// one call at a time (the binding holds a lock around each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessarin {

class SubdivisionAccess;

// The seven settings, whole numbers within the classic table's ranges.
struct PictureSettings {
    int cell_count;      // 1 to 20000
    int line_level;      // 0 to 255
    int uniformity;      // 0 to 100
    int update_interval; // 0 to 600
    int seed;            // 0 to 65535
    bool draw_borders;
    bool even_grid;
};

// Frees a subdivision the engine built.
void discard_subdivision(SubdivisionAccess *subdivision);

// A site pattern kept from one picture to the next, and what it was built
// for; the picture pipeline rebuilds it exactly when the classic pipeline
// would rebuild its own.
struct PicturePattern {
    std::unique_ptr<SubdivisionAccess, void (*)(SubdivisionAccess *)> subdivision{nullptr, discard_subdivision};
    std::uint64_t key = 0;
    int cell_count = 0;
    double uniformity = 0.0;
    bool even_grid = false;
    int w = 0, h = 0;
};

// The heap a pattern holds.
std::size_t pattern_bytes(const PicturePattern &pattern);

// Paints the mosaic of a picture in place: `rgba` holds w x h pixels of four
// bytes (r, g, b, a; straight alpha), rows packed, w and h above 0. The
// pattern follows from the settings, the size and `frame` as in the classic
// pipeline; the colour comes out as that pipeline gives it for the picture's
// r, g and b, and the alpha is painted through the same cells (each cell
// takes the alpha of its sample pixel, edges blend it like colour, over the
// picture's own alpha). True when the pattern was rebuilt.
//
// Throws when memory runs out (std::bad_alloc, cv::Exception); the pixels
// may then be partly written and the pattern is rebuilt next time.
bool mosaic_picture(std::uint8_t *rgba, int w, int h, int frame, const PictureSettings &settings,
                    PicturePattern &pattern);

// Releases the working images kept between pictures.
void release_picture_images();

} // namespace tessarin
