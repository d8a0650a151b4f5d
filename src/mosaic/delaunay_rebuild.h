// Our own exact rebuild of the library's Delaunay insertion and Voronoi
// computation: what cv::Subdiv2D::insert, one site after the other, and then
// calcVoronoi would leave in a subdivision, element for element (every
// quad-edge record, free ones included, every vertex, the located edge each
// walk starts from next), so that the painting's walk and every byte it
// paints stay the same. The library's calls stay selectable as its plain
// twin (use_library_subdivision) and are the oracle the tests hold it to.
#pragma once

#include <cstddef>

#include "subdivision.h"

namespace tessarin {

// Starts a rebuild from the state of `start`, usually a subdivision just
// made over the frame's rectangle.
void begin_delaunay(const SubdivisionAccess &start);

// Inserts one site as Subdiv2D::insert(cv::Point2f(x, y)) would: a site on
// an existing vertex changes nothing but where the next walk starts, one
// outside the rectangle throws the library's exception. A SiteSink; the
// context is unused.
void insert_delaunay_site(float x, float y, void *context);

// Inserts count sites in order as insert_delaunay_site would, one after the
// other, counting in `inserted` those it has inserted when one throws. Each
// site's walk may take the steps worked out ahead of time for a batch of
// sites together, wherever they still hold (walk_ahead); every way leaves
// the same state.
void insert_delaunay_sites(const cv::Point2f *sites, std::size_t count, std::size_t &inserted);

// When the walks are worked out ahead: never (each walks on its own, the
// plain twin), where the walks have been long on a large subdivision (the
// default), or always.
enum class WalkAhead { never, when_long, always };
extern WalkAhead walk_ahead;

// Computes the Voronoi diagram as Subdiv2D::calcVoronoi would and writes the
// whole state into `out` (its storage, free lists, recent edge, rectangle).
void finish_delaunay(SubdivisionAccess &out);

} // namespace tessarin
