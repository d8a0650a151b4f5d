// Paints every Voronoi cell of the current subdivision in its source colour.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

#include "polygon_drawing.h"

namespace tessarin {

// Paints the cells of the current subdivision into canvas, colours sampled
// from source; walks the whole edge set in storage order. Unless
// drawing_kernels.skip_overwritten is off, the paintings are gathered first
// and drawn as one batch.
void paint_cells(const cv::Mat &source, cv::Mat &canvas);

// Gives back the memory the painting keeps from one frame to the next
// (about 50 MiB at 1920 x 1080 with 20000 cells); the next frame takes it
// again.
void release_painting_memory();

// Every facet painting of the current subdivision in the walk's order, as
// paint_cells hands them to draw_paintings (each takes its vertex buffer as
// it is met); valid until the next call.
const PaintingBatch &gather_paintings(const cv::Mat &source, const cv::Mat &canvas);

// Paints the cell to the left of a dual edge reference (rotation 1 or 3).
void paint_facet(int edge, const cv::Mat &source, cv::Mat &canvas);

// Allocates and releases a facet's vertex buffer (from one block kept in
// front of std::malloc and std::free unless replaced); replaceable so that
// an allocation failure can be forced and every buffer accounted for. A null
// buffer skips that one painting.
extern void *(*allocate_vertex_buffer)(std::size_t bytes);
extern void (*release_vertex_buffer)(void *buffer);

// Cells whose rounded vertices all lie within this distance of the canvas
// are drawn exactly as listed; others are clipped to this margin first.
constexpr int unclipped_margin = 32768;

// The colour of a cell's outline, given its fill: the grey of line_level, or
// the fill itself while outline_in_fill is set (a picture's alpha plane).
cv::Scalar outline_colour(const cv::Scalar &fill);

// The source pixel for a vertex average: nearest integer (ties to even) on
// each axis, clamped to [0, max_column] and [0, max_row].
cv::Point sample_position(float cx, float cy, int max_column, int max_row);

// Fill, then outline when borders are on, of an integer polygon.
void draw_cell(cv::Mat &canvas, const cv::Point *vertices, int count, const cv::Scalar &fill);

// The same for a polygon with far-out vertices: each vertex rounded to whole
// pixels as draw_cell would get it, the polygon cut `margin` rows above and
// below the canvas (and about four million columns to either side), and drawn
// with the cut points in sub-pixel coordinates (1/256 pixel or finer), so that
// inside the canvas it matches the unclipped drawing as closely as the
// library's fixed-point fill allows. Coordinates that are not finite, and
// margins beyond about 8 million pixels, draw nothing.
void draw_clipped_cell(cv::Mat &canvas, const cv::Point2d *vertices, int count, const cv::Scalar &fill,
                       int margin);

} // namespace tessarin
