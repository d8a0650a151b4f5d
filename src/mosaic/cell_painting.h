// Paints every Voronoi cell of the current subdivision in its source colour.
#pragma once

#include <cstddef>

#include <opencv2/core.hpp>

namespace tessarin {

// Paints the cells of the current subdivision into canvas, colours sampled
// from source; walks the whole edge set in storage order.
void paint_cells(const cv::Mat &source, cv::Mat &canvas);

// Paints the cell to the left of a dual edge reference (rotation 1 or 3).
void paint_facet(int edge, const cv::Mat &source, cv::Mat &canvas);

// Allocates a facet's vertex buffer (released with std::free); replaceable
// so that an allocation failure can be forced.
extern void *(*allocate_vertex_buffer)(std::size_t bytes);

// Cells whose rounded vertices all lie within this distance of the canvas
// are drawn exactly as listed; others are clipped to this margin first.
constexpr int unclipped_margin = 32768;

// The source pixel for a vertex average: nearest integer (ties to even) on
// each axis, clamped to [0, max_column] and [0, max_row].
cv::Point sample_position(float cx, float cy, int max_column, int max_row);

// Fill, then outline when borders are on, of an integer polygon.
void draw_cell(cv::Mat &canvas, const cv::Point *vertices, int count, const cv::Scalar &fill);

// The same for a polygon with far-out vertices: clipped to the rectangle
// `margin` pixels around the canvas, rounded, then drawn.
void draw_clipped_cell(cv::Mat &canvas, const cv::Point2d *vertices, int count, const cv::Scalar &fill,
                       int margin);

} // namespace tessarin
