// Random drawing cases for holding the cell rasteriser to the image library's
// own calls: one seed gives one canvas, one polygon, its shift, its colours
// and which calls draw it, so that any differing case replays on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace polygon_cases {

enum class Calls { fill, outline, fill_then_outline };

struct Case {
    std::uint64_t seed;
    const char *kind; // the family the polygon comes from
    cv::Mat canvas;   // random bytes, drawn on by both sides
    std::vector<cv::Point> points;
    int shift;
    cv::Scalar fill, line;
    Calls calls;
};

// The cells the painting draws, in its order: every facet of real
// subdivisions (random and grid layouts, hull cells included), vertices as
// the painting gathers them, unrounded. Built once per process.
struct RealCells {
    int w, h;
    std::vector<std::vector<cv::Point2d>> cells;
};
const std::vector<RealCells> &real_cells();

// The cells of one subdivision over w x h: count sites, random or on the grid
// with that uniformity, generator seeded with key. Replaces the engine's
// current subdivision and layout settings.
RealCells subdivision_cells(int w, int h, int count, bool grid, double uniformity, std::uint64_t key);

Case make_case(std::uint64_t seed);

// Draws the case with the library's calls and with ours; empty when every
// byte of the two canvases agrees, otherwise what differs and where.
std::string compare(const Case &c);

// One line that names the case, with the seed that replays it.
std::string describe(const Case &c);

} // namespace polygon_cases
