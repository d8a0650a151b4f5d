#include "delaunay_rebuild.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace tessarin {
namespace {

// Edge references are 4 x record + rotation, as the library's: rotations 0
// and 2 are a Delaunay edge's two directions, 1 and 3 its dual.

// One quad-edge record as the point location walks it: the library's four
// origin-next links and, for each Delaunay direction (rotation 0, then 2),
// the corner of the triangle to its left that is not on it. A walk step then
// reads one record of 32 bytes, with no vertex to look up.
struct alignas(32) Link {
    int next[4];
    float apex_x[2], apex_y[2];
};

// The library's pt[] of a record: the origin of each rotation (vertex index,
// 0 for none; the dual ones are Voronoi vertices).
struct Ends {
    int pt[4];
};

// The library's Vertex: first edge (for a free one, the next free vertex),
// type (-1 free, 0 a site or outer corner, 1 a Voronoi vertex), position.
struct Site {
    int first_edge;
    int type;
    float x, y;
};

// The subdivision being built; process-wide and reused, so a rebuild
// allocates only where it outgrows the last one.
std::vector<Link> links;
std::vector<Ends> ends;
std::vector<Site> sites;
int free_record = 0; // head of the free records, linked through next[1]
int free_site = 0;   // head of the free vertices, linked through first_edge
int recent_edge = 0; // where the next walk starts
bool valid_geometry = false;
float rect_left = 0, rect_top = 0, rect_right = 0, rect_bottom = 0;

// Where Subdiv2D::locate finds a point.
enum Location { lost = -2, inside = 0, on_vertex = 1, on_edge = 2 };

inline int rotated(int edge, int by) { return (edge & ~3) + ((edge + by) & 3); }
inline int reversed(int edge) { return edge ^ 2; }
inline int next_around_origin(int edge) { return links[edge >> 2].next[edge & 3]; }
inline int prev_around_origin(int edge) { return rotated(links[edge >> 2].next[(edge + 1) & 3], 1); }
inline int next_around_left(int edge) { return rotated(links[edge >> 2].next[(edge + 3) & 3], 1); }
inline int prev_around_left(int edge) { return rotated(links[edge >> 2].next[edge & 3], 2); }
inline int next_around_right(int edge) { return rotated(links[edge >> 2].next[(edge + 1) & 3], 3); }
inline int origin(int edge) { return ends[edge >> 2].pt[edge & 3]; }
inline int destination(int edge) { return ends[edge >> 2].pt[(edge + 2) & 3]; }

// The library's triangleArea: twice the signed area of (a, b, c) in double,
// every coordinate widened before it is subtracted.
inline double doubled_area(float ax, float ay, float bx, float by, float cx, float cy) {
    return (static_cast<double>(bx) - ax) * (static_cast<double>(cy) - ay) -
           (static_cast<double>(by) - ay) * (static_cast<double>(cx) - ax);
}

inline int sign_of(double v) { return (v > 0) - (v < 0); }

// isRightOf(p, edge): 1 when p lies to the right of the edge, 0 on its line.
inline int right_of(const Site &p, int edge) {
    const Site &o = sites[origin(edge)], &d = sites[destination(edge)];
    return sign_of(doubled_area(p.x, p.y, d.x, d.y, o.x, o.y));
}

// The library's in-circle test of p against the circle through a, b and c,
// with its tolerance: -1 inside (for a, b, c counter-clockwise), 1 outside.
int in_circle(const Site &p, const Site &a, const Site &b, const Site &c) {
    const double tolerance = FLT_EPSILON * 0.125;
    double v = (static_cast<double>(a.x) * a.x + static_cast<double>(a.y) * a.y) * doubled_area(b.x, b.y, c.x, c.y, p.x, p.y);
    v -= (static_cast<double>(b.x) * b.x + static_cast<double>(b.y) * b.y) * doubled_area(a.x, a.y, c.x, c.y, p.x, p.y);
    v += (static_cast<double>(c.x) * c.x + static_cast<double>(c.y) * c.y) * doubled_area(a.x, a.y, b.x, b.y, p.x, p.y);
    v -= (static_cast<double>(p.x) * p.x + static_cast<double>(p.y) * p.y) * doubled_area(a.x, a.y, b.x, b.y, c.x, c.y);
    return v > tolerance ? 1 : (v < -tolerance ? -1 : 0);
}

// ---- storage, in the library's order of allocation and reuse ----------------

int new_record() {
    if (free_record <= 0) {
        links.push_back(Link{});
        ends.push_back(Ends{});
        free_record = static_cast<int>(links.size() - 1);
    }
    const int record = free_record, edge = record * 4;
    free_record = links[record].next[1];
    links[record] = Link{{edge, edge + 3, edge + 2, edge + 1}, {0, 0}, {0, 0}};
    ends[record] = Ends{};
    return edge;
}

int new_site(float x, float y, bool is_virtual) {
    if (free_site == 0) {
        sites.push_back(Site{0, -1, 0.0f, 0.0f});
        free_site = static_cast<int>(sites.size() - 1);
    }
    const int v = free_site;
    free_site = sites[v].first_edge;
    sites[v] = Site{0, is_virtual ? 1 : 0, x, y};
    return v;
}

// Exchanges the origin rings of a and b, and the dual rings of their
// successors: the one topological operation of the quad-edge structure.
void splice(int a, int b) {
    int &a_next = links[a >> 2].next[a & 3];
    int &b_next = links[b >> 2].next[b & 3];
    const int a_dual = rotated(a_next, 1), b_dual = rotated(b_next, 1);
    int &a_dual_next = links[a_dual >> 2].next[a_dual & 3];
    int &b_dual_next = links[b_dual >> 2].next[b_dual & 3];
    std::swap(a_next, b_next);
    std::swap(a_dual_next, b_dual_next);
}

void set_ends(int edge, int from, int to) {
    ends[edge >> 2].pt[edge & 3] = from;
    ends[edge >> 2].pt[(edge + 2) & 3] = to;
    sites[from].first_edge = edge;
    sites[to].first_edge = reversed(edge);
}

// A freed record keeps its other links and ends; only next[0] and next[1] change.
void delete_record(int edge) {
    splice(edge, prev_around_origin(edge));
    const int back = reversed(edge);
    splice(back, prev_around_origin(back));
    const int record = edge >> 2;
    links[record].next[0] = 0;
    links[record].next[1] = free_record;
    free_record = record;
}

// A new edge from the destination of a to the origin of b.
int connect(int a, int b) {
    const int edge = new_record();
    splice(edge, next_around_left(a));
    splice(reversed(edge), b);
    set_ends(edge, destination(a), origin(b));
    return edge;
}

// Turns an edge within the quadrilateral of its two triangles.
void flip(int edge) {
    const int back = reversed(edge);
    const int a = prev_around_origin(edge), b = prev_around_origin(back);
    splice(edge, a);
    splice(back, b);
    set_ends(edge, destination(a), destination(b));
    splice(edge, next_around_left(a));
    splice(back, next_around_left(b));
}

// Every face of the subdivision is a triangle whenever a walk runs (the outer
// one included), so the corner opposite an edge is the destination of its
// origin-next and the origin of its destination-previous alike.
void set_apex(int edge, int vertex) {
    Link &link = links[edge >> 2];
    const int side = (edge >> 1) & 1;
    link.apex_x[side] = sites[vertex].x;
    link.apex_y[side] = sites[vertex].y;
}

void refresh_face(int edge) {
    const int second = next_around_left(edge), third = next_around_left(second);
    set_apex(edge, origin(third));
    set_apex(second, origin(edge));
    set_apex(third, origin(second));
}

// ---- point location: Subdiv2D::locate ----------------------------------------

// Walks from the recent edge towards (x, y) with the library's steps and
// tests, and leaves the recent edge where the walk ends.
Location locate(float x, float y, int &found_edge, int &found_vertex) {
    if (links.size() < 4) CV_Error(cv::Error::StsError, "Subdivision is empty");
    if (x < rect_left || y < rect_top || x >= rect_right || y >= rect_bottom) CV_Error(cv::Error::StsOutOfRange, "");
    int edge = recent_edge;
    CV_Assert(edge > 0);
    const int max_steps = static_cast<int>(links.size() * 4);
    const Link *const walk = links.data();

    // The current edge's ends, and their offsets from the point in double
    // (the library's differences, exact as it computes them).
    const Site &first_org = sites[origin(edge)], &first_dst = sites[destination(edge)];
    float ox = first_org.x, oy = first_org.y, dx = first_dst.x, dy = first_dst.y;
    double oxd = static_cast<double>(ox) - x, oyd = static_cast<double>(oy) - y;
    double dxd = static_cast<double>(dx) - x, dyd = static_cast<double>(dy) - y;

    int right_of_current = sign_of(dxd * oyd - dyd * oxd);
    if (right_of_current > 0) {
        edge = reversed(edge);
        right_of_current = -right_of_current;
        std::swap(ox, dx);
        std::swap(oy, dy);
        std::swap(oxd, dxd);
        std::swap(oyd, dyd);
    }

    Location location = lost;
    for (int step = 0; step < max_steps; ++step) {
        const Link &link = walk[edge >> 2];
        // Origin-next (origin to apex) and destination-previous (apex to destination).
        const int onext = link.next[edge & 3];
        const int dprev = rotated(link.next[(edge + 3) & 3], 3);
        __builtin_prefetch(&walk[onext >> 2]);
        __builtin_prefetch(&walk[dprev >> 2]);
        const int side = (edge >> 1) & 1;
        const float ax = link.apex_x[side], ay = link.apex_y[side];
        const double axd = static_cast<double>(ax) - x, ayd = static_cast<double>(ay) - y;
        const int right_of_onext = sign_of(axd * oyd - ayd * oxd);
        const int right_of_dprev = sign_of(dxd * ayd - dyd * axd);

        if (right_of_dprev > 0) {
            if (right_of_onext > 0 || (right_of_onext == 0 && right_of_current == 0)) {
                location = inside;
                break;
            }
            right_of_current = right_of_onext;
            edge = onext;
            dx = ax, dy = ay, dxd = axd, dyd = ayd;
        } else if (right_of_onext > 0) {
            if (right_of_dprev == 0 && right_of_current == 0) {
                location = inside;
                break;
            }
            right_of_current = right_of_dprev;
            edge = dprev;
            ox = ax, oy = ay, oxd = axd, oyd = ayd;
        } else if (right_of_current == 0 && sign_of(doubled_area(ax, ay, dx, dy, ox, oy)) >= 0) {
            edge = reversed(edge);
            std::swap(ox, dx);
            std::swap(oy, dy);
            std::swap(oxd, dxd);
            std::swap(oyd, dyd);
        } else {
            right_of_current = right_of_onext;
            edge = onext;
            dx = ax, dy = ay, dxd = axd, dyd = ayd;
        }
    }
    recent_edge = edge;

    int vertex = 0;
    if (location == inside) {
        // Distances in the library's mixture: single-precision differences
        // summed in double.
        double to_org = std::fabs(x - ox);
        to_org += std::fabs(y - oy);
        double to_dst = std::fabs(x - dx);
        to_dst += std::fabs(y - dy);
        double length = std::fabs(ox - dx);
        length += std::fabs(oy - dy);
        if (to_org < FLT_EPSILON) {
            location = on_vertex;
            vertex = origin(edge);
            edge = 0;
        } else if (to_dst < FLT_EPSILON) {
            location = on_vertex;
            vertex = destination(edge);
            edge = 0;
        } else if ((to_org < length || to_dst < length) && std::fabs(oxd * dyd - oyd * dxd) < FLT_EPSILON) {
            location = on_edge;
        }
    } else {
        edge = 0;
    }
    found_edge = edge;
    found_vertex = vertex;
    return location;
}

// ---- the Voronoi diagram: Subdiv2D::calcVoronoi -------------------------------

// Where the perpendicular bisectors of two edges cross, in the library's
// arithmetic (single-precision differences and sums, the rest in double);
// false when they are parallel or the point lies beyond half the float range.
bool voronoi_point(const Site &o0, const Site &d0, const Site &o1, const Site &d1, float &vx, float &vy) {
    const double a0 = d0.x - o0.x, b0 = d0.y - o0.y;
    const double c0 = -0.5 * (a0 * (d0.x + o0.x) + b0 * (d0.y + o0.y));
    const double a1 = d1.x - o1.x, b1 = d1.y - o1.y;
    const double c1 = -0.5 * (a1 * (d1.x + o1.x) + b1 * (d1.y + o1.y));
    double det = a0 * b1 - a1 * b0;
    if (det != 0) {
        det = 1. / det;
        vx = static_cast<float>((b0 * c1 - b1 * c0) * det);
        vy = static_cast<float>((a1 * c0 - a0 * c1) * det);
    } else {
        vx = vy = FLT_MAX;
    }
    return std::fabs(vx) < FLT_MAX * 0.5 && std::fabs(vy) < FLT_MAX * 0.5;
}

void calc_voronoi() {
    if (valid_geometry) return;
    // What an earlier diagram left: the dual ends, and its vertices, freed in
    // index order.
    for (Ends &e : ends) e.pt[1] = e.pt[3] = 0;
    for (std::size_t v = 0; v < sites.size(); ++v) {
        if (sites[v].type > 0) {
            sites[v].first_edge = free_site;
            sites[v].type = -1;
            free_site = static_cast<int>(v);
        }
    }
    // Records 1 to 3 are the outer triangle's edges.
    const int total = static_cast<int>(links.size());
    for (int record = 4; record < total; ++record) {
        if (links[record].next[0] <= 0) continue; // free
        const int edge = record * 4;
        float vx, vy;
        if (ends[record].pt[3] == 0) { // the triangle to the left
            const int e1 = next_around_left(edge), e2 = next_around_left(e1);
            if (voronoi_point(sites[origin(edge)], sites[destination(edge)], sites[origin(e1)], sites[destination(e1)], vx, vy)) {
                const int v = new_site(vx, vy, true);
                ends[record].pt[3] = v;
                ends[e1 >> 2].pt[3 - (e1 & 2)] = v;
                ends[e2 >> 2].pt[3 - (e2 & 2)] = v;
            }
        }
        if (ends[record].pt[1] == 0) { // the triangle to the right
            const int e1 = next_around_right(edge), e2 = next_around_right(e1);
            if (voronoi_point(sites[origin(edge)], sites[destination(edge)], sites[origin(e1)], sites[destination(e1)], vx, vy)) {
                const int v = new_site(vx, vy, true);
                ends[record].pt[1] = v;
                ends[e1 >> 2].pt[1 + (e1 & 2)] = v;
                ends[e2 >> 2].pt[1 + (e2 & 2)] = v;
            }
        }
    }
    valid_geometry = true;
}

} // namespace

void begin_delaunay(const SubdivisionAccess &start) {
    const std::size_t records = start.qedges.size();
    links.resize(records);
    ends.resize(records);
    for (std::size_t i = 0; i < records; ++i) {
        const SubdivisionAccess::QuadEdge &q = start.qedges[i];
        links[i] = Link{{q.next[0], q.next[1], q.next[2], q.next[3]}, {0, 0}, {0, 0}};
        ends[i] = Ends{{q.pt[0], q.pt[1], q.pt[2], q.pt[3]}};
    }
    sites.resize(start.vtx.size());
    for (std::size_t v = 0; v < sites.size(); ++v) {
        const SubdivisionAccess::Vertex &p = start.vtx[v];
        sites[v] = Site{p.firstEdge, p.type, p.pt.x, p.pt.y};
    }
    free_record = start.freeQEdge;
    free_site = start.freePoint;
    recent_edge = start.recentEdge;
    valid_geometry = start.validGeometry;
    rect_left = start.topLeft.x;
    rect_top = start.topLeft.y;
    rect_right = start.bottomRight.x;
    rect_bottom = start.bottomRight.y;
    for (std::size_t i = 1; i < records; ++i)
        if (links[i].next[0] > 0)
            for (int direction : {0, 2}) {
                const int edge = static_cast<int>(i * 4) + direction;
                set_apex(edge, destination(next_around_origin(edge)));
            }
}

void insert_delaunay_site(float x, float y, void *) {
    int edge = 0, vertex = 0;
    const Location location = locate(x, y, edge, vertex);
    if (location == lost) CV_Error(cv::Error::StsBadSize, "");
    if (location == on_vertex) return;
    if (location == on_edge) {
        // The point splits the edge: the edge goes, and the point joins the
        // four corners of the quadrilateral it leaves.
        const int split = edge;
        recent_edge = edge = prev_around_origin(edge);
        delete_record(split);
    }
    CV_Assert(edge != 0);
    valid_geometry = false;

    // Join the new point to every corner of the face left of `edge`.
    const int point = new_site(x, y, false);
    int spoke = new_record();
    const int first = origin(edge);
    set_ends(spoke, first, point);
    splice(spoke, edge);
    do {
        spoke = connect(edge, reversed(spoke));
        edge = prev_around_origin(spoke);
    } while (destination(edge) != first);
    const int out_of_point = reversed(spoke);
    int around = out_of_point;
    do {
        refresh_face(around);
        around = next_around_origin(around);
    } while (around != out_of_point);

    // Flip the edges of the new point's star that fail the circle test,
    // with the library's order of visits and its bound on their number.
    edge = prev_around_origin(spoke);
    const int max_visits = static_cast<int>(links.size() * 4);
    for (int visit = 0; visit < max_visits; ++visit) {
        const int beyond = destination(prev_around_origin(edge));
        const int from = origin(edge), to = destination(edge);
        if (right_of(sites[beyond], edge) > 0 && in_circle(sites[from], sites[beyond], sites[to], sites[point]) < 0) {
            flip(edge);
            refresh_face(edge);
            refresh_face(reversed(edge));
            edge = prev_around_origin(edge);
        } else if (from == first) {
            break;
        } else {
            edge = prev_around_left(next_around_origin(edge));
        }
    }
}

void finish_delaunay(SubdivisionAccess &out) {
    calc_voronoi();
    SubdivisionAccess::QuadEdge blank_record;
    out.qedges.assign(links.size(), blank_record);
    for (std::size_t i = 0; i < links.size(); ++i) {
        SubdivisionAccess::QuadEdge &q = out.qedges[i];
        for (int r = 0; r < 4; ++r) {
            q.next[r] = links[i].next[r];
            q.pt[r] = ends[i].pt[r];
        }
    }
    SubdivisionAccess::Vertex blank_vertex;
    out.vtx.assign(sites.size(), blank_vertex);
    for (std::size_t v = 0; v < sites.size(); ++v) {
        SubdivisionAccess::Vertex &p = out.vtx[v];
        p.firstEdge = sites[v].first_edge;
        p.type = sites[v].type;
        p.pt = cv::Point2f(sites[v].x, sites[v].y);
    }
    out.freeQEdge = free_record;
    out.freePoint = free_site;
    out.recentEdge = recent_edge;
    out.validGeometry = valid_geometry;
}

} // namespace tessarin
