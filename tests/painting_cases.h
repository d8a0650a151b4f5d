// Random whole paintings for holding the painting that leaves out
// overwritten work to the plain painting order: one seed gives a frame
// size, a real subdivision (cell count, layout, key), the borders and line
// level, a source and a starting canvas, and the kernels of both sides, so
// that any differing case replays on its own.
#pragma once

#include <cstdint>
#include <string>

#include "polygon_drawing.h"

namespace painting_cases {

struct Case {
    std::uint64_t seed;
    int w, h, cells;
    bool grid;
    double uniformity;
    std::uint64_t key; // the generator's seed for the sites
    bool borders;
    int line_level;
    bool noise_canvas; // the canvas starts as noise, else as the pipeline's green
    tessarin::DrawingKernels fast, plain; // plain paints each facet in order
    bool held; // the fast side paints the same pattern from other sources first, twice
};

Case make_case(std::uint64_t seed);

// Paints the case both ways; empty when every byte agrees, otherwise what
// differs and where. Replaces the engine's subdivision and settings.
std::string compare(const Case &c);

// One line that names the case, with the seed that replays it.
std::string describe(const Case &c);

} // namespace painting_cases
