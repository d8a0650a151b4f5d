// The cell drawing through the image library's own calls.
#include "polygon_drawing.h"

#include <opencv2/imgproc.hpp>

namespace tessarin {

void fill_convex_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift) {
    cv::fillConvexPoly(canvas, points, count, colour, cv::LINE_AA, shift);
}

void outline_closed_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift) {
    // The library takes arrays of contours, so the addresses of the two parameters serve as arrays
    // of one.
    cv::polylines(canvas, &points, &count, 1, true, colour, 1, cv::LINE_AA, shift);
}

void draw_paintings(cv::Mat &canvas, const PaintingBatch &batch) { draw_paintings_in_order(canvas, batch); }

// The point buffer is local to each draw_paintings call, so nothing is left to free.
void release_drawing_memory() {}

} // namespace tessarin
