// The settings the site layout and the painting read. The frame pipeline
// writes them at the start of every frame; they keep their values between
// frames.
#pragma once

namespace tessarin {

extern int cell_count;     // sites of the random layout; the grid aims at it
extern int line_level;     // grey level of the outlines, 0 to 255
extern double uniformity;  // evenness of the grid, 0 to 1
extern bool draw_borders;  // outline every cell
extern bool even_grid;     // grid layout instead of random sites

// Outlines in each cell's own fill colour instead of line_level's grey: the
// alpha plane of a picture, whose outlines carry the cell's alpha. Off
// unless the picture pipeline paints that plane.
extern bool outline_in_fill;

} // namespace tessarin
