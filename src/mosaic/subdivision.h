// The Delaunay subdivision of the current sites, with its Voronoi diagram.
#pragma once

#include <memory>

#include <opencv2/imgproc.hpp>

namespace tessarin {

// Opens up the library's edge and point storage, which the painting walks
// in storage order, and the rest of its state, which our own rebuild fills.
class SubdivisionAccess : public cv::Subdiv2D {
public:
    explicit SubdivisionAccess(cv::Rect rect) : cv::Subdiv2D(rect) {}
    using cv::Subdiv2D::bottomRight;
    using cv::Subdiv2D::calcVoronoi;
    using cv::Subdiv2D::freePoint;
    using cv::Subdiv2D::freeQEdge;
    using cv::Subdiv2D::QuadEdge;
    using cv::Subdiv2D::qedges;
    using cv::Subdiv2D::recentEdge; // where the next insertion's walk starts
    using cv::Subdiv2D::topLeft;
    using cv::Subdiv2D::validGeometry; // set once the Voronoi diagram is computed
    using cv::Subdiv2D::Vertex;
    using cv::Subdiv2D::vtx;
};

// The library's quad-edge operations read straight from the storage, with
// the library's own arithmetic; the library offers them only as calls, and
// the painting makes several for every vertex of every cell. An edge
// reference is 4 x record index + rotation.

// rotateEdge(edge, rotation).
inline int rotated_edge(int edge, int rotation) { return (edge & ~3) + ((edge + rotation) & 3); }

// getEdge(edge, NEXT_AROUND_LEFT): the origin-next link of the edge turned
// back by one, turned forward by one.
inline int next_around_left(const SubdivisionAccess::QuadEdge *records, int edge) {
    const int next = records[edge >> 2].next[(edge + 3) & 3];
    return (next & ~3) + ((next + 1) & 3);
}

// edgeOrg(edge): the origin's index in vtx, 0 (the reserved empty vertex)
// where the edge has none.
inline int origin_index(const SubdivisionAccess::QuadEdge *records, int edge) {
    return records[edge >> 2].pt[edge & 3];
}

// QuadEdge::isfree(): record 0 and deleted records.
inline bool record_is_free(const SubdivisionAccess::QuadEdge &record) { return record.next[0] <= 0; }

// The current subdivision, or null before the first rebuild.
extern std::unique_ptr<SubdivisionAccess> subdivision;

bool subdivision_ready();

// Makes the empty subdivision of each rebuild; replaceable so that a failed
// allocation can be forced.
using SubdivisionFactory = std::unique_ptr<SubdivisionAccess> (*)(cv::Rect area);
extern SubdivisionFactory make_subdivision;
std::unique_ptr<SubdivisionAccess> make_library_subdivision(cv::Rect area);

// How a rebuild inserts the sites and computes the Voronoi diagram: with our
// own exact rebuild (false, the default) or with the library's insert and
// calcVoronoi calls (true, the default of the library-drawing build), its
// plain twin. Both leave the same storage.
extern bool use_library_subdivision;

// Replaces the subdivision with one over (0, 0, w, h) holding the sites of
// the current settings. If anything fails, no subdivision is left.
void rebuild_subdivision(int w, int h);

} // namespace tessarin
