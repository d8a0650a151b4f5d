// Site sets for holding our subdivision rebuild to the image library's
// Subdiv2D: one seed gives one rectangle and one list of sites, so that any
// case that differs replays on its own. The families: the layouts' own sites
// (random and grid, random settings; the random ones now and then with some
// sites repeated later among the others), plain random points, points on a small
// integer lattice (collinear, cocircular and repeated sites), points on the
// borders and in the corners, clusters closer than the library's vertex
// tolerance, points along lines, and tiny frames and strips.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "subdivision.h"

namespace site_cases {

struct Case {
    std::uint64_t seed;
    const char *kind;
    cv::Rect area; // what the subdivision is made over
    std::vector<cv::Point2f> sites;
};

Case make_case(std::uint64_t seed);

// The sites the layouts place for these settings, generator seeded with key.
std::vector<cv::Point2f> layout_sites(int w, int h, int cells, bool grid, double uniformity, std::uint64_t key);

// Every element of both subdivisions' storage (quad-edge records, free ones
// included, and vertices, bit for bit) and the rest of their state (free
// lists, the edge the next walk starts from, the diagram flag, the
// rectangle); empty when all agree, otherwise the first difference.
std::string compare_subdivisions(const tessarin::SubdivisionAccess &library, const tessarin::SubdivisionAccess &own);

// Builds the case's subdivision with the library's calls and with our rebuild,
// each from a fresh subdivision over the case's rectangle, sites inserted in
// order and the diagram computed; empty when both agree, including where and
// how either gave up (the library throws for a site outside the rectangle).
std::string compare(const Case &c);

// As compare, but both sides go on from a copy of `start` (for instance one
// with its diagram already computed) with the further sites.
std::string compare_from(const tessarin::SubdivisionAccess &start, const std::vector<cv::Point2f> &sites);

// One line that names the case, with the seed that replays it.
std::string describe(const Case &c);

} // namespace site_cases
