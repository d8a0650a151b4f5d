// Where the sites of the mosaic go: at random, or on a staggered jittered grid.
#pragma once

namespace tessarin {

// Receives every site the moment it is placed, in placement order.
using SiteSink = void (*)(float x, float y, void *context);

// The grid's dimensions for a frame and a cell count.
struct GridShape {
    double g;           // side of a nominal square cell
    int cols, rows;     // lattice cells across and down
    float cell_width, cell_height;
};
GridShape grid_shape(int w, int h, int cells);

// Places the sites for the current settings (cell_count, uniformity,
// even_grid), drawing two generator outputs per site.
void place_sites(int w, int h, SiteSink sink, void *context);

void place_random_sites(int w, int h, int cells, SiteSink sink, void *context);
void place_grid_sites(int w, int h, int cells, double uniformity, SiteSink sink, void *context);

} // namespace tessarin
