// A batch painted painting by painting through the image library's own
// calls: the drawing our rasteriser must match byte for byte.
#pragma once

#include <vector>

#include <opencv2/imgproc.hpp>

#include "polygon_drawing.h"

inline void paint_with_library(cv::Mat &canvas, const tessarin::PaintingBatch &batch) {
    std::vector<cv::Point> from_first;
    for (const tessarin::PaintingBatch::Painting &p : batch.paintings) {
        const tessarin::PaintingBatch::Polygon &polygon = batch.polygons[static_cast<std::size_t>(p.polygon)];
        tessarin::painting_points(batch, p, from_first);
        const cv::Point *pts = from_first.data();
        const int n = polygon.count;
        cv::fillConvexPoly(canvas, pts, n, p.fill, cv::LINE_AA, polygon.shift);
        if (batch.outlines) cv::polylines(canvas, &pts, &n, 1, true, p.outline, 1, cv::LINE_AA, polygon.shift);
    }
}
