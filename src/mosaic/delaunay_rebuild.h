// Our own exact rebuild of the library's Delaunay insertion and Voronoi
// computation: what cv::Subdiv2D::insert, one site after the other, and then
// calcVoronoi would leave in a subdivision, element for element (every
// quad-edge record, free ones included, every vertex, the located edge each
// walk starts from next), so that the painting's walk and every byte it
// paints stay the same. The library's calls stay selectable as its plain
// twin (use_library_subdivision) and are the oracle the tests hold it to.
#pragma once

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

// Computes the Voronoi diagram as Subdiv2D::calcVoronoi would and writes the
// whole state into `out` (its storage, free lists, recent edge, rectangle).
void finish_delaunay(SubdivisionAccess &out);

} // namespace tessarin
