// Anti-aliased drawing of one cell polygon on an 8-bit, 3-channel canvas:
// byte for byte what cv::fillConvexPoly and cv::polylines (closed, thickness 1)
// give with cv::LINE_AA for the same points and shift. The build chooses the
// implementation: the library's own calls, or an exact rasteriser of ours.
#pragma once

#include <opencv2/core.hpp>

namespace tessarin {

// cv::fillConvexPoly(canvas, points, count, colour, cv::LINE_AA, shift).
void fill_convex_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift);

// cv::polylines(canvas, &points, &count, 1, true, colour, 1, cv::LINE_AA, shift).
void outline_closed_aa(cv::Mat &canvas, const cv::Point *points, int count, const cv::Scalar &colour, int shift);

} // namespace tessarin
