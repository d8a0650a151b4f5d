// The sites a rebuild inserted, read back from the current subdivision.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "subdivision.h"

namespace tessarin_test {

// In insertion order; a repeated site adds no vertex. The library keeps an
// unused first vertex and three outer ones ahead of the sites, and appends
// the Voronoi vertices as virtual ones.
inline std::vector<cv::Point2f> inserted_sites() {
    std::vector<cv::Point2f> out;
    if (!tessarin::subdivision_ready()) return out;
    const auto &vtx = tessarin::subdivision->vtx;
    for (std::size_t i = 4; i < vtx.size(); ++i)
        if (!vtx[i].isvirtual() && !vtx[i].isfree()) out.push_back(vtx[i].pt);
    return out;
}

} // namespace tessarin_test
