// The Delaunay subdivision of the current sites, with its Voronoi diagram.
#pragma once

#include <memory>

#include <opencv2/imgproc.hpp>

namespace tessarin {

// Opens up the library's edge and point storage, which the painting walks
// in storage order.
class SubdivisionAccess : public cv::Subdiv2D {
public:
    explicit SubdivisionAccess(cv::Rect rect) : cv::Subdiv2D(rect) {}
    using cv::Subdiv2D::calcVoronoi;
    using cv::Subdiv2D::QuadEdge;
    using cv::Subdiv2D::qedges;
    using cv::Subdiv2D::validGeometry; // set once the Voronoi diagram is computed
    using cv::Subdiv2D::Vertex;
    using cv::Subdiv2D::vtx;
};

// The current subdivision, or null before the first rebuild.
extern std::unique_ptr<SubdivisionAccess> subdivision;

bool subdivision_ready();

// Makes the empty subdivision of each rebuild; replaceable so that a failed
// allocation can be forced.
using SubdivisionFactory = std::unique_ptr<SubdivisionAccess> (*)(cv::Rect area);
extern SubdivisionFactory make_subdivision;
std::unique_ptr<SubdivisionAccess> make_library_subdivision(cv::Rect area);

// Replaces the subdivision with one over (0, 0, w, h) holding the sites of
// the current settings. If anything fails, no subdivision is left.
void rebuild_subdivision(int w, int h);

} // namespace tessarin
