// The facet paintings of a subdivision in the painting's order, found with
// the image library's own quad-edge calls: the reference the tests hold the
// painting's storage reads and the drawing cases to.
#pragma once

#include <cstddef>
#include <vector>

#include "subdivision.h"

namespace facet_walk {

// One facet painting as the walk performs it: the dual edge, the vertices it
// would gather and whether the ring is complete.
struct Facet {
    int edge;
    std::vector<int> vertex_ids; // up to (excluding) the first missing vertex
    bool complete;
};

inline std::vector<Facet> facets_in_walk_order(const tessarin::SubdivisionAccess &sub) {
    std::vector<Facet> facets;
    for (std::size_t i = 0; i < sub.qedges.size(); ++i) {
        if (sub.qedges[i].isfree()) continue;
        for (int rotation : {1, 3}) {
            Facet f{static_cast<int>(i * 4) + rotation, {}, true};
            int t = f.edge;
            do {
                const int id = sub.edgeOrg(t);
                if (id <= 0) {
                    f.complete = false;
                    break;
                }
                f.vertex_ids.push_back(id);
                t = sub.getEdge(t, cv::Subdiv2D::NEXT_AROUND_LEFT);
            } while (t != f.edge);
            facets.push_back(f);
        }
    }
    return facets;
}

} // namespace facet_walk
