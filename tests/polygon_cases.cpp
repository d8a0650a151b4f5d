/*
 * Generates reproducible polygon cases and checks that tessarin's anti-aliased fill and outline
 * give the same pixels as OpenCV's. make_case turns a seed into polygon, canvas, colours and
 * choice of calls; compare draws that case with both implementations on copies of the canvas and
 * reports the differences; describe prints the case for a failure message. Points are stored in
 * fixed point, as coordinates times 2^shift, and have to fit an int. Some polygons are cells of
 * real subdivisions, which are built on first use by running tessarin's own layout and so
 * overwrite its global settings, generator and subdivision.
 */
#include "polygon_cases.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "cell_painting.h"
#include "facet_walk.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "polygon_drawing.h"
#include "subdivision.h"

namespace polygon_cases {

namespace {

using tessarin::SubdivisionAccess;

// The painting's ranges: shift-0 cells reach this far past the canvas, and
// cells beyond it are cut this far above and below it and at most about
// four million columns to either side.
constexpr double margin = tessarin::unclipped_margin;
// 2^22. At shift 8 the largest coordinate that fits is about 8388605, so a cell cut at this limit
// still fits there, while shift 9 ends just below 4194303.
constexpr double side_limit = 4194304.0;

} // namespace

// Lays out sites through tessarin's globals, so settings and seed must be set before
// rebuild_subdivision reads them. They keep these values afterwards; a caller that needs others
// has to set them again.
RealCells subdivision_cells(int w, int h, int count, bool grid, double uniformity, std::uint64_t key) {
    tessarin::cell_count = count;
    tessarin::even_grid = grid;
    tessarin::uniformity = uniformity;
    tessarin::mwc_seed(key);
    tessarin::rebuild_subdivision(w, h);
    RealCells out{w, h, {}};
    const SubdivisionAccess &sub = *tessarin::subdivision;
    for (const facet_walk::Facet &f : facet_walk::facets_in_walk_order(sub)) {
        // Only facets the walk marks complete become cells, so a set may hold fewer cells than
        // there are sites.
        if (!f.complete) continue;
        std::vector<cv::Point2d> cell;
        for (int id : f.vertex_ids) {
            const cv::Point2f v = sub.vtx[static_cast<std::size_t>(id)].pt;
            cell.emplace_back(v.x, v.y);
        }
        out.cells.push_back(std::move(cell));
    }
    return out;
}

namespace {

// The largest coordinate a polygon may hold at a shift and still fit an int.
double reach(int shift) { return 2147483000.0 / static_cast<double>(1 << shift); }

// The upper bound of uniform is exclusive, so s runs from 0 to 9: 9 becomes shift 0, and 0 to 8
// become 8 to 16.
int pick_shift(cv::RNG &rng) {
    const int s = rng.uniform(0, 10);
    return s == 9 ? 0 : 8 + s; // 0 and 8..16, the shifts the painting uses
}

// 1.5 at shift 8 becomes 384. nearbyint rounds halves to even in the default mode, so 2.5 at shift
// 0 becomes 2. Callers keep the coordinates within reach(shift), because converting a double that
// does not fit an int is undefined.
cv::Point fixed(cv::Point2d p, int shift) {
    const double scale = static_cast<double>(1 << shift);
    return cv::Point(static_cast<int>(std::nearbyint(p.x * scale)), static_cast<int>(std::nearbyint(p.y * scale)));
}

// A convex polygon of n vertices round (cx, cy), radii rx and ry.
std::vector<cv::Point2d> convex(cv::RNG &rng, int n, double cx, double cy, double rx, double ry) {
    // Points on an ellipse taken in order of angle always form a convex polygon, so sorting the
    // random angles is all it takes.
    std::vector<double> angles(static_cast<std::size_t>(n));
    for (double &a : angles) a = rng.uniform(0.0, 2 * CV_PI);
    std::sort(angles.begin(), angles.end());
    if (rng.uniform(0, 2)) std::reverse(angles.begin(), angles.end()); // both orientations
    std::vector<cv::Point2d> out;
    for (double a : angles) out.emplace_back(cx + rx * std::cos(a), cy + ry * std::sin(a));
    return out;
}

// Log-uniform in [lo, hi].
double spread(cv::RNG &rng, double lo, double hi) { return lo * std::pow(hi / lo, rng.uniform(0.0, 1.0)); }

// A far cell as the painting hands it over: cut near the canvas, then in as
// many fractional bits as fit.
bool far_cell(const std::vector<cv::Point2d> &cell, int w, int h, std::vector<cv::Point> &out, int &shift) {
    std::vector<cv::Point2f> poly, box, cut;
    for (const cv::Point2d &p : cell) poly.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    const float l = static_cast<float>(-side_limit), r = static_cast<float>(w + side_limit);
    const float t = static_cast<float>(-margin), b = static_cast<float>(h + margin);
    box = {{l, t}, {r, t}, {r, b}, {l, b}};
    // As listed, box has a positive signed area. It is reversed for a cell with a negative one, so
    // that both polygons run the same way round when they are intersected.
    if (cv::contourArea(poly, true) < 0) std::reverse(box.begin(), box.end());
    // The cell may miss the box or touch it without any area. Then out stays empty and the caller
    // has to supply another shape.
    if (cv::intersectConvexConvex(poly, box, cut, true) <= 0 || cut.size() < 3) return false;
    double largest = 0;
    for (const cv::Point2f &p : cut) largest = std::max({largest, std::fabs(double(p.x)), std::fabs(double(p.y))});
    // Starts with the finest shift and lowers it until the largest coordinate fits, with 1 to
    // spare for rounding. A largest coordinate of 1000 stays at 16, where about 32768 fits; 40000
    // drops to 15.
    shift = 16;
    while (shift > 8 && largest + 1 > reach(shift)) --shift;
    if (largest + 1 > reach(shift)) return false;
    for (const cv::Point2f &p : cut) out.push_back(fixed(cv::Point2d(p.x, p.y), shift));
    return true;
}

std::string text_of(Calls c) {
    switch (c) {
    case Calls::fill: return "fill";
    case Calls::outline: return "outline";
    default: return "fill+outline";
    }
}

// The fill comes first and the outline goes over it, as in draw_ours. Anti-aliased edges blend
// with what is already there, so the two functions must keep the same order.
void draw_library(cv::Mat &m, const Case &c) {
    const cv::Point *p = c.points.data();
    const int n = static_cast<int>(c.points.size());
    if (c.calls != Calls::outline) cv::fillConvexPoly(m, p, n, c.fill, cv::LINE_AA, c.shift);
    // polylines takes an array of contours, hence the addresses of the single pointer and the
    // single count.
    if (c.calls != Calls::fill) cv::polylines(m, &p, &n, 1, true, c.line, 1, cv::LINE_AA, c.shift);
}

// Has to mirror draw_library call for call, with the same points, colour and shift; otherwise
// compare would report differences that do not come from the drawing itself.
void draw_ours(cv::Mat &m, const Case &c) {
    const int n = static_cast<int>(c.points.size());
    if (c.calls != Calls::outline) tessarin::fill_convex_aa(m, c.points.data(), n, c.fill, c.shift);
    if (c.calls != Calls::fill) tessarin::outline_closed_aa(m, c.points.data(), n, c.line, c.shift);
}

} // namespace

// Built once, on the first call, and shared by all cases after that. Each set needs at least one
// cell, because make_case picks an index below its cell count.
const std::vector<RealCells> &real_cells() {
    static const std::vector<RealCells> sets = [] {
        std::vector<RealCells> s;
        s.push_back(subdivision_cells(1, 1, 1, false, 0, 11));
        s.push_back(subdivision_cells(1, 9, 3, false, 0, 12));
        s.push_back(subdivision_cells(9, 1, 3, false, 0, 13));
        s.push_back(subdivision_cells(64, 48, 40, false, 0, 14));
        s.push_back(subdivision_cells(64, 48, 40, true, 0.5, 15));
        s.push_back(subdivision_cells(160, 90, 200, false, 0, 16));
        s.push_back(subdivision_cells(96, 96, 30, true, 1.0, 17));
        // Strips: nearly collinear sites put hull vertices far out.
        s.push_back(subdivision_cells(300, 2, 40, false, 0, 18));
        s.push_back(subdivision_cells(8000, 60, 40, false, 0.5, 0));
        return s;
    }();
    return sets;
}

// All random choices come from one generator started from the seed, so adding, removing or moving
// a draw changes what the later ones yield and thereby the case behind a known seed.
Case make_case(std::uint64_t seed) {
    // The multiplier is odd, so different seeds stay different modulo 2^64, and adding 1 keeps
    // seed 0 from giving a zero state.
    cv::RNG rng(seed * 0x9e3779b97f4a7c15ull + 1);
    Case c;
    c.seed = seed;
    c.shift = 0;
    int w, h;
    switch (rng.uniform(0, 8)) {
    case 0: w = h = 1; break;
    case 1: w = 1, h = rng.uniform(2, 40); break;
    case 2: w = rng.uniform(2, 40), h = 1; break;
    default: w = rng.uniform(2, 72), h = rng.uniform(2, 72); break;
    }

    std::vector<cv::Point2d> shape;
    bool in_fixed = false; // points already in c.points
    // Out of 16 draws on average 6 are real cells, 3 convex polygons, 2 slivers, 2 degenerate
    // shapes, 2 axis-aligned ones and 1 a wild polygon.
    const int kind = rng.uniform(0, 16);
    if (kind < 6) {
        // A real cell on a canvas of its subdivision's size, sometimes moved.
        const auto &sets = real_cells();
        const RealCells &set = sets[static_cast<std::size_t>(rng.uniform(0, static_cast<int>(sets.size())))];
        const auto &cell = set.cells[static_cast<std::size_t>(rng.uniform(0, static_cast<int>(set.cells.size())))];
        // Replaces the canvas size drawn above, since a cell only makes sense on the canvas its
        // subdivision was built for.
        w = set.w, h = set.h;
        shape = cell;
        if (w > 160) {
            // A window of a wide subdivision, moved by whole pixels.
            const int left = rng.uniform(0, w - 64);
            for (cv::Point2d &p : shape) p.x -= left;
            w = 64;
        }
        // Changes the starting vertex but not the shape, so the result may not depend on where the
        // point list begins.
        std::rotate(shape.begin(), shape.begin() + rng.uniform(0, static_cast<int>(shape.size())), shape.end());
        // One cell in four is shifted by up to a canvas size in whole pixels, so cells also cross
        // the borders or lie outside.
        const bool moved = rng.uniform(0, 4) == 0;
        const double ox = moved ? rng.uniform(-w, w) : 0, oy = moved ? rng.uniform(-h, h) : 0;
        for (cv::Point2d &p : shape) p += cv::Point2d(ox, oy);
        bool near = true;
        for (const cv::Point2d &p : shape)
            near &= std::fabs(p.x) < margin && std::fabs(p.y) < margin; // within the margin of any canvas here
        // A cell with a vertex at or beyond the margin takes the cutting path. If nothing drawable
        // is left of it, a triangle round the canvas centre takes its place; that one is still in
        // pixels and is converted at the end with the shift far_cell left.
        if (!near) {
            c.kind = "far cell";
            in_fixed = far_cell(shape, w, h, c.points, c.shift);
            if (!in_fixed) shape = convex(rng, 3, w / 2.0, h / 2.0, w, h);
        } else if (rng.uniform(0, 3) == 0) {
            c.kind = "cell, sub-pixel";
            double largest = 0;
            for (const cv::Point2d &p : shape) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
            // Draws a shift from 8 to 16; the loop after it lowers the shift if the cell's largest
            // coordinate would not fit.
            c.shift = 8 + rng.uniform(0, 9);
            while (c.shift > 0 && largest + 1 > reach(c.shift)) --c.shift;
        } else {
            c.kind = "cell";
            for (cv::Point2d &p : shape) p = cv::Point2d(std::nearbyint(p.x), std::nearbyint(p.y));
        }
    } else if (kind < 9) {
        c.kind = "convex";
        c.shift = pick_shift(rng);
        // Half the reach at most, which leaves the other half for the centre, a few canvas sizes
        // away.
        const double r = std::min(spread(rng, 0.05, 40000.0), reach(c.shift) / 2);
        shape = convex(rng, rng.uniform(3, 13), rng.uniform(-2.0 * w, 3.0 * w), rng.uniform(-2.0 * h, 3.0 * h), r,
                       r * spread(rng, 0.01, 100.0) > reach(c.shift) / 2 ? r : r * spread(rng, 0.01, 1.0));
    } else if (kind < 11) {
        c.kind = "sliver";
        c.shift = pick_shift(rng);
        const double len = std::min(spread(rng, 1.0, 60000.0), reach(c.shift) / 3);
        const double a = rng.uniform(0.0, 2 * CV_PI);
        const cv::Point2d mid(rng.uniform(-1.0 * w, 2.0 * w), rng.uniform(-1.0 * h, 2.0 * h));
        // d is half the long axis. n is at right angles to it and half a pixel long, because d has
        // length len / 2 and is divided by len. With off below 2 the sliver is less than one pixel
        // thick.
        const cv::Point2d d(std::cos(a) * len / 2, std::sin(a) * len / 2), n(-d.y / len, d.x / len);
        const double off = rng.uniform(0.0, 2.0);
        shape = {mid - d, mid + d, mid + n * off * (rng.uniform(0, 2) ? 1 : -1)};
        // The extra vertex is the midpoint between the first point and a tip on the positive side
        // of n, so it is collinear there. With the tip on the other side the outline crosses
        // itself.
        if (rng.uniform(0, 2)) shape.push_back(mid - d * 0.5 + n * off * 0.5);
    } else if (kind < 13) {
        c.kind = "degenerate";
        c.shift = pick_shift(rng);
        const cv::Point2d at(rng.uniform(-3.0, w + 3.0), rng.uniform(-3.0, h + 3.0));
        // From 0 to 5 points, so the first two kinds include the empty polygon, a single point and
        // a pair.
        const int n = rng.uniform(0, 6);
        switch (rng.uniform(0, 3)) {
        case 0: // one point, repeated
            shape.assign(static_cast<std::size_t>(n), at);
            break;
        case 1: { // collinear points
            const cv::Point2d d(rng.uniform(-20.0, 20.0), rng.uniform(-20.0, 20.0));
            // The points lie on one line in random order, so the outline may run back over itself.
            for (int i = 0; i < n; ++i) shape.push_back(at + d * rng.uniform(-1.0, 1.0));
            break;
        }
        default: // a convex polygon with repeated vertices
            shape = convex(rng, rng.uniform(3, 8), at.x, at.y, rng.uniform(0.5, 30.0), rng.uniform(0.5, 30.0));
            for (int k = rng.uniform(1, 4); k > 0; --k) {
                const auto i = static_cast<std::size_t>(rng.uniform(0, static_cast<int>(shape.size())));
                // Inserts the copy directly before its original, which gives an edge of length
                // zero. vector::insert handles an argument that refers to one of its own elements.
                shape.insert(shape.begin() + static_cast<std::ptrdiff_t>(i), shape[i]);
            }
        }
    } else if (kind < 15) {
        c.kind = "axis";
        c.shift = pick_shift(rng);
        const double x0 = rng.uniform(-5.0, w + 5.0), y0 = rng.uniform(-5.0, h + 5.0);
        // Either offset may be negative, so the shape can extend to any side of its first corner
        // and come out in both orientations.
        const double x1 = x0 + rng.uniform(-40.0, 40.0), y1 = y0 + rng.uniform(-40.0, 40.0);
        if (rng.uniform(0, 3) == 0) {
            // a rectangle
            shape = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        } else {
            // a triangle or trapezoid with one horizontal and one vertical edge
            shape = {{x0, y0}, {x1, y0}, {x0, y1}};
            // Placed between (x1, y0) and (x0, y1), this adds a second vertical edge half as high
            // as the first, which makes the triangle a trapezoid.
            if (rng.uniform(0, 2)) shape.insert(shape.begin() + 2, cv::Point2d(x1, (y0 + y1) / 2));
        }
        if (rng.uniform(0, 2)) std::reverse(shape.begin(), shape.end());
    } else {
        c.kind = "wild";
        c.shift = 8 + rng.uniform(0, 9);
        // Anywhere the cut far-cell path can put vertices, not always convex.
        const double xr = std::min(side_limit + w, reach(c.shift) - 1), yr = std::min(margin + h, reach(c.shift) - 1);
        const int n = rng.uniform(1, 7);
        const bool near = rng.uniform(0, 2);
        for (int i = 0; i < n; ++i)
            shape.emplace_back(near ? rng.uniform(-3.0 * w, 4.0 * w) : rng.uniform(-xr, xr),
                               near ? rng.uniform(-yr, yr) : rng.uniform(-yr, yr));
    }
    // far_cell delivers points already scaled; scaling them a second time would move them and
    // could overflow.
    if (!in_fixed) {
        c.points.clear();
        for (const cv::Point2d &p : shape) c.points.push_back(fixed(p, c.shift));
    }

    // A random canvas, sometimes a window into a wider image (row step
    // larger than the row).
    const int pad = rng.uniform(0, 3) == 0 ? rng.uniform(1, 5) : 0;
    cv::Mat whole(h, w + pad, CV_8UC3);
    rng.fill(whole, cv::RNG::UNIFORM, 0, 256);
    // The canvas is a view that shares the pixels of whole; OpenCV's reference count keeps them
    // alive after whole goes out of scope.
    c.canvas = whole(cv::Rect(pad > 1 ? 1 : 0, 0, w, h));

    // Colours: bytes of every value, now and then a scalar that needs rounding
    // or saturation on its way to bytes.
    for (int i = 0; i < 3; ++i) c.fill[i] = rng.uniform(0, 256);
    // One case in eight gets multiples of one half between -300 and 600, such as 12.5 or -40, so
    // both implementations must round and saturate alike.
    if (rng.uniform(0, 8) == 0)
        for (int i = 0; i < 3; ++i) c.fill[i] = std::nearbyint(rng.uniform(-300.0, 600.0) * 2) / 2;
    c.fill[3] = 0;
    const double level = rng.uniform(0, 256);
    c.line = cv::Scalar(level, level, level, 0);
    // The draw of 0 to 2 is cast straight to the enum, so the enumerators have to keep exactly
    // these values.
    c.calls = static_cast<Calls>(rng.uniform(0, 3));
    return c;
}

// An empty result means that both agree. Each side draws on its own clone, so both start from the
// same background and the case itself stays unchanged.
std::string compare(const Case &c) {
    cv::Mat expected = c.canvas.clone(), actual = c.canvas.clone();
    std::string library_error, our_error;
    try {
        draw_library(expected, c);
    } catch (const cv::Exception &e) {
        library_error = e.what();
    }
    try {
        draw_ours(actual, c);
    } catch (const cv::Exception &e) {
        our_error = e.what();
    }
    std::ostringstream out;
    // Only whether each side threw is compared, not the message. The pixels are compared even
    // after an exception, so anything drawn before it counts too.
    if (library_error.empty() != our_error.empty())
        out << "library " << (library_error.empty() ? "drew" : "threw") << ", ours "
            << (our_error.empty() ? "drew" : "threw") << "; ";
    int differing = 0;
    for (int y = 0; y < expected.rows; ++y)
        for (int x = 0; x < expected.cols; ++x) {
            const cv::Vec3b e = expected.at<cv::Vec3b>(y, x), a = actual.at<cv::Vec3b>(y, x);
            if (e == a) continue;
            // Only the first differing pixel in row order is spelled out; the others are just
            // counted, which keeps the message short.
            if (differing++ == 0)
                out << "first difference at (" << x << ", " << y << "): library " << e << ", ours " << a << "; ";
        }
    if (differing) out << differing << " pixels differ";
    return out.str();
}

// Prints the points as stored, in fixed point: at shift 8 a printed 384 stands for 1.5 pixels. The
// step is the row length in bytes.
std::string describe(const Case &c) {
    std::ostringstream out;
    out << "seed " << c.seed << " (" << c.kind << ", " << text_of(c.calls) << ") canvas " << c.canvas.cols << "x"
        << c.canvas.rows << " step " << c.canvas.step[0] << ", shift " << c.shift << ", fill " << c.fill << ", line "
        << c.line[0] << ", " << c.points.size() << " points:";
    for (const cv::Point &p : c.points) out << " " << p;
    return out.str();
}

} // namespace polygon_cases
