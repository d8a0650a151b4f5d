#include "subdivision.h"

#include "delaunay_rebuild.h"
#include "site_layout.h"

#include <vector>

namespace tessarin {

std::unique_ptr<SubdivisionAccess> subdivision;

bool subdivision_ready() { return subdivision != nullptr; }

std::unique_ptr<SubdivisionAccess> make_library_subdivision(cv::Rect area) {
    return std::make_unique<SubdivisionAccess>(area);
}

SubdivisionFactory make_subdivision = make_library_subdivision;

// The library-drawing build is the reference engine: the library's calls
// for the subdivision too, unless switched.
#ifdef TESSARIN_LIBRARY_SUBDIVISION
bool use_library_subdivision = true;
#else
bool use_library_subdivision = false;
#endif

namespace {

void insert_site(float x, float y, void *context) {
    // A site equal to an earlier one is accepted and changes nothing.
    static_cast<SubdivisionAccess *>(context)->insert(cv::Point2f(x, y));
}

void collect_site(float x, float y, void *context) {
    static_cast<std::vector<cv::Point2f> *>(context)->emplace_back(x, y);
}

} // namespace

void rebuild_subdivision(int w, int h) {
    // The old subdivision goes before the new one is made.
    subdivision.reset();
    std::unique_ptr<SubdivisionAccess> fresh = make_subdivision(cv::Rect(0, 0, w, h));
    if (use_library_subdivision) {
        place_sites(w, h, insert_site, fresh.get());
        fresh->calcVoronoi();
    } else {
        // All the sites first, so that the rebuild can look ahead.
        static std::vector<cv::Point2f> sites;
        sites.clear();
        place_sites(w, h, collect_site, &sites);
        begin_delaunay(*fresh);
        std::size_t inserted = 0;
        insert_delaunay_sites(sites.data(), sites.size(), inserted);
        finish_delaunay(*fresh);
    }
    subdivision = std::move(fresh);
}

} // namespace tessarin
