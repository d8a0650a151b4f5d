#include "delaunay_rebuild.h"

#include <bit>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessarin {
namespace {

// Edge references are 4 x record + rotation, as the library's: rotations 0
// and 2 are a Delaunay edge's two directions, 1 and 3 its dual.

// One quad-edge record as the point location walks it: per Delaunay
// direction (rotation 0, then 2) what a walk step standing on it reads, with
// no vertex to look up and no link to turn: its origin-next, its
// destination-previous and the corner of the triangle to its left that is
// not on it. The two origin-nexts are the library's next[0] and next[2], the
// destination-previous ones its next[3] and next[1] turned by three
// rotations (held_next, next_of and set_next read and write the library's).
// A walk step reads the 16 bytes of one direction.
struct Side {
    int onext, dprev;
    float apex_x, apex_y;
};
struct alignas(32) Link {
    Side side[2];
};
static_assert(sizeof(Side) == 16 && sizeof(Link) == 2 * sizeof(Side) && offsetof(Link, side) == 0,
              "a record's two directions lie 16 bytes apart, at 16 x (edge / 2) bytes from the first record");

// The direction of a Delaunay edge (rotation 0 or 2) in `records`: 16 x
// (edge / 2) bytes in, its record's 32 bytes and its rotation's half, one
// shift away from the edge.
inline const Side &side_in(const Link *records, int edge) {
    const std::size_t offset = static_cast<std::size_t>(static_cast<unsigned>(edge) >> 1) * sizeof(Side);
    return *std::launder(reinterpret_cast<const Side *>(reinterpret_cast<const char *>(records) + offset));
}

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
// allocates only where it outgrows the last one. The pointers are the
// vectors' data, taken again whenever one may have grown.
std::vector<Link> links;
std::vector<Ends> ends;
std::vector<Site> sites;
Link *L = nullptr;
Ends *E = nullptr;
Site *S = nullptr;
int free_record = 0; // head of the free records, linked through the library's next[1]
int free_site = 0;   // head of the free vertices, linked through first_edge
int recent_edge = 0; // where the next walk starts
// Per record, the batch of sites whose paths were worked out ahead in which
// it was last written (its links, corners or ends), so that the real walks
// know which steps of the paths still hold. Batches are numbered on across
// rebuilds (an earlier rebuild's stamps are only older), back to 1 with every
// stamp cleared when the count runs out. What writes a record stamps it:
// splices, and the flips and splits that write the records their splices
// would leave (each the records it writes). A record new to the subdivision
// was free when the paths were walked, on none of them, or freed since, by
// splices.
// A byte a record, so that the stamps of a path's records stay near at hand;
// not a character type, which the compiler would take to alias everything.
enum class Stamp : std::uint8_t {};
std::vector<Stamp> stamps;
unsigned long epoch = 1; // of a type no stamp or link written may alias
bool stamping = false;    // while a batch's paths are in use
bool valid_geometry = false;
// Whether an earlier diagram may have left dual ends or Voronoi vertices for
// the next one to clear; a fresh subdivision has none.
bool diagram_left = false;
float rect_left = 0, rect_top = 0, rect_right = 0, rect_bottom = 0;

void take_pointers() {
    L = links.data();
    E = ends.data();
    S = sites.data();
}

// Room for `records` more records and `vertices` more vertices, so that the
// pointers stay valid while they are added.
void make_room(std::size_t records, std::size_t vertices) {
    if (links.size() + records > links.capacity()) {
        const std::size_t grown = 2 * links.size() + records;
        links.reserve(grown);
        ends.reserve(grown);
    }
    if (sites.size() + vertices > sites.capacity()) sites.reserve(2 * sites.size() + vertices);
    if (stamps.size() < links.capacity()) stamps.resize(links.capacity(), Stamp{});
    take_pointers();
}

// Where Subdiv2D::locate finds a point.
enum Location { lost = -2, inside = 0, on_vertex = 1, on_edge = 2 };

inline int rotated(int edge, int by) { return (edge & ~3) + ((edge + by) & 3); }
inline int reversed(int edge) { return edge ^ 2; }
// An edge's record; edges are never negative, and unsigned the index needs
// no widening.
inline unsigned record_of(int edge) { return static_cast<unsigned>(edge) >> 2; }
inline void stamp_record(int edge) { stamps[record_of(edge)] = static_cast<Stamp>(epoch); }
template <typename... Edges> inline void stamp_records(Edges... edges) { (stamp_record(edges), ...); }
// Where a record holds the library's next[r], and that link as the library's
// and as held.
inline int &held_next(Link &link, int r) {
    Side &side = link.side[(r ^ (r >> 1)) & 1];
    return (r & 1) ? side.dprev : side.onext;
}
inline int as_library(int held, int r) { return (r & 1) ? rotated(held, 1) : held; }
inline int as_held(int next, int r) { return (r & 1) ? rotated(next, 3) : next; }
// The library's next of an edge (any rotation), read and written.
inline int next_of(int edge) { return as_library(held_next(L[record_of(edge)], edge & 3), edge & 3); }
inline void set_next(int edge, int next) { held_next(L[record_of(edge)], edge & 3) = as_held(next, edge & 3); }
// A record with the library's four links and no corners.
inline Link link_of(int n0, int n1, int n2, int n3) {
    return Link{{{n0, as_held(n3, 3), 0, 0}, {n2, as_held(n1, 1), 0, 0}}};
}
// What a walk reads standing on a Delaunay edge (rotation 0 or 2), as do
// the accessors below, which take only such edges.
inline Side &side_of(int edge) { return const_cast<Side &>(side_in(L, edge)); }
inline int next_around_origin(int edge) { return side_of(edge).onext; }
inline int prev_around_origin(int edge) { return reversed(side_of(reversed(edge)).dprev); }
inline int next_around_left(int edge) { return reversed(side_of(edge).dprev); }
inline int prev_around_left(int edge) { return reversed(side_of(edge).onext); }
inline int next_around_right(int edge) { return side_of(reversed(edge)).dprev; }
inline int origin(int edge) { return E[record_of(edge)].pt[edge & 3]; }
inline int destination(int edge) { return E[record_of(edge)].pt[(edge + 2) & 3]; }

// The library's triangleArea: twice the signed area of (a, b, c) in double,
// every coordinate widened before it is subtracted.
inline double doubled_area(float ax, float ay, float bx, float by, float cx, float cy) {
    return (static_cast<double>(bx) - ax) * (static_cast<double>(cy) - ay) -
           (static_cast<double>(by) - ay) * (static_cast<double>(cx) - ax);
}

inline int sign_of(double v) { return (v > 0) - (v < 0); }

inline double squared_norm(float x, float y) {
    return static_cast<double>(x) * x + static_cast<double>(y) * y;
}

// ---- storage, in the library's order of allocation and reuse ----------------

// A record to be written whole, within the room made beforehand.
inline int take_record() {
    if (free_record <= 0) {
        // A record new to the storage links to no free one, as the library's.
        links.emplace_back();
        ends.emplace_back();
        free_record = 0;
        return static_cast<int>(links.size() - 1);
    }
    const int record = free_record;
    free_record = next_of(record * 4 + 1);
    return record;
}

// A record as the library makes a new edge: its rotations each their own
// ring, no ends.
inline int new_record() {
    const int record = take_record(), edge = record * 4;
    L[record] = link_of(edge, edge + 3, edge + 2, edge + 1);
    E[record] = Ends{};
    return edge;
}

inline int new_site(float x, float y, bool is_virtual) {
    if (free_site == 0) {
        sites.push_back(Site{0, -1, 0.0f, 0.0f});
        free_site = static_cast<int>(sites.size() - 1);
    }
    const int v = free_site;
    free_site = S[v].first_edge;
    S[v] = Site{0, is_virtual ? 1 : 0, x, y};
    return v;
}

// Exchanges the origin rings of a and b, and the dual rings of their
// successors: the one topological operation of the quad-edge structure.
template <bool stamped> inline void splice(int a, int b) {
    const int a_next = next_of(a), b_next = next_of(b);
    const int a_dual = rotated(a_next, 1), b_dual = rotated(b_next, 1);
    if (stamped) stamp_record(a), stamp_record(b), stamp_record(a_dual), stamp_record(b_dual);
    set_next(a, b_next);
    set_next(b, a_next);
    const int a_dual_next = next_of(a_dual), b_dual_next = next_of(b_dual);
    set_next(a_dual, b_dual_next);
    set_next(b_dual, a_dual_next);
}

inline void set_ends(int edge, int from, int to) {
    E[record_of(edge)].pt[edge & 3] = from;
    E[record_of(edge)].pt[(edge + 2) & 3] = to;
    S[from].first_edge = edge;
    S[to].first_edge = reversed(edge);
}

// A freed record keeps its other links and ends; only the library's next[0]
// and next[1] change.
template <bool stamped> void delete_record(int edge) {
    splice<stamped>(edge, prev_around_origin(edge));
    const int back = reversed(edge);
    splice<stamped>(back, prev_around_origin(back));
    const int record = edge >> 2;
    set_next(record * 4, 0);
    set_next(record * 4 + 1, free_record);
    free_record = record;
}

// A new edge from the destination of a to the origin of b.
template <bool stamped> inline int connect(int a, int b) {
    const int edge = new_record();
    splice<stamped>(edge, next_around_left(a));
    splice<stamped>(reversed(edge), b);
    set_ends(edge, destination(a), origin(b));
    return edge;
}

// Every face of the subdivision is a triangle whenever a walk runs (the outer
// one included), so the corner opposite an edge is the destination of its
// origin-next and the origin of its destination-previous alike.
inline void set_apex(int edge, float x, float y) {
    Side &side = L[record_of(edge)].side[(edge >> 1) & 1];
    side.apex_x = x;
    side.apex_y = y;
}

inline void set_apex(int edge, int vertex) { set_apex(edge, S[vertex].x, S[vertex].y); }

void refresh_face(int edge) {
    const int second = next_around_left(edge), third = next_around_left(second);
    set_apex(edge, origin(third));
    set_apex(second, origin(edge));
    set_apex(third, origin(second));
}

// Turns the edge F-T of the new point's star, the point P to its left and the
// corner B beyond it to its right, into B-P: what the library's four splices
// leave, written at once. The quadrilateral's other four edges keep their
// records; the ring around each of the four corners and around each of the
// two new triangles B-P-F and P-B-T is set to what it must be in any
// triangulation, which is what the splices make. Returns B-T, the edge the
// library tests next, and B's index in `beyond`.
template <bool stamped>
inline int flip(int edge, int point, float fx, float fy, float tx, float ty, float bx, float by, float px, float py,
                int &beyond) {
    const int back = reversed(edge);
    const int f_b = prev_around_origin(edge); // around F, before F-T
    const int t_p = prev_around_origin(back); // around T, before T-F
    const int b_t = next_around_left(f_b);
    const int p_f = next_around_left(t_p);
    beyond = destination(f_b);
    if (stamped) stamp_records(edge, f_b, t_p, b_t, p_f);
    // Origin rings: F-B, F-P at F; T-P, T-B at T; B-T, B-P, B-F at B;
    // P-F, P-B, P-T at P.
    side_of(f_b).onext = reversed(p_f);
    side_of(t_p).onext = reversed(b_t);
    side_of(b_t).onext = edge;
    side_of(edge).onext = reversed(f_b);
    side_of(p_f).onext = back;
    side_of(back).onext = reversed(t_p);
    // Face rings, each edge's destination-previous the reverse of its
    // left-next: B-P, P-F, F-B and P-B, B-T, T-P.
    side_of(edge).dprev = reversed(p_f);
    side_of(p_f).dprev = reversed(f_b);
    side_of(f_b).dprev = reversed(edge);
    side_of(back).dprev = reversed(b_t);
    side_of(b_t).dprev = reversed(t_p);
    side_of(t_p).dprev = reversed(back);
    set_ends(edge, beyond, point);
    set_apex(edge, fx, fy);
    set_apex(p_f, bx, by);
    set_apex(f_b, px, py);
    set_apex(back, tx, ty);
    set_apex(b_t, px, py);
    set_apex(t_p, bx, by);
    return b_t;
}

// Joins the point to the three corners V0, V1, V2 of the triangle left of e0
// (V0-V1), e1 and e2: what the library's new edge and two connections leave,
// written at once. The spokes Vi-P take three records in the library's order;
// the rings around the corners, the point and the three new triangles
// V0-V1-P, V1-V2-P, V2-V0-P are what they must be in any triangulation, which
// is what the splices make. Returns the last spoke, V2-P.
template <bool stamped> inline int split_triangle(int e0, int point, float px, float py) {
    const int e1 = next_around_left(e0), e2 = next_around_left(e1);
    // The spokes' records are new: free while the paths were walked.
    if (stamped) stamp_records(e0, e1, e2);
    const int edges[3] = {e0, e1, e2};
    const int corners[3] = {origin(e0), origin(e1), origin(e2)};
    // Each edge's apex is the corner before it.
    float cx[3], cy[3];
    for (int i = 0; i < 3; ++i) {
        const Side &side = side_of(edges[(i + 1) % 3]);
        cx[i] = side.apex_x;
        cy[i] = side.apex_y;
    }
    int spokes[3];
    for (int i = 0; i < 3; ++i) spokes[i] = take_record() * 4;
    for (int i = 0; i < 3; ++i) {
        const int before = (i + 2) % 3, after = (i + 1) % 3;
        const int s = spokes[i];
        // Vi-P then Vi-V(i-1) around Vi, P-Vi then P-V(i+1) around P; left of
        // Vi-P the triangle with V(i-1), left of P-Vi the one with V(i+1).
        Link &spoke = L[record_of(s)];
        spoke = link_of(reversed(edges[before]), rotated(edges[i], 3), reversed(spokes[after]),
                        rotated(reversed(spokes[before]), 3));
        spoke.side[0].apex_x = cx[before], spoke.side[0].apex_y = cy[before];
        spoke.side[1].apex_x = cx[after], spoke.side[1].apex_y = cy[after];
        E[record_of(s)] = Ends{{corners[i], 0, point, 0}};
        S[corners[i]].first_edge = s;
        // The edge Vi-V(i+1): Vi-P next around Vi, V(i+1)-P next around its
        // left triangle.
        const int e = edges[i];
        side_of(e).onext = s;
        side_of(e).dprev = reversed(spokes[after]);
        set_apex(e, px, py);
    }
    S[point].first_edge = reversed(spokes[2]);
    return spokes[2];
}

// ---- point location: Subdiv2D::locate ----------------------------------------

// One step of the library's walk where a sign is zero (the point on the line
// of an edge) or the current edge's sign is: its every branch as it stands.
// Returns true when the point is found inside the triangle left of `edge`.
bool exceptional_step(int &edge, int &right_of_current, int right_of_onext, int right_of_dprev, int onext, int dprev,
                      float ax, float ay, double axd, double ayd, double &oxd, double &oyd, double &dxd, double &dyd) {
    if (right_of_dprev > 0) {
        if (right_of_onext > 0 || (right_of_onext == 0 && right_of_current == 0)) return true;
        right_of_current = right_of_onext;
        edge = onext;
        dxd = axd, dyd = ayd;
        return false;
    }
    if (right_of_onext > 0) {
        if (right_of_dprev == 0 && right_of_current == 0) return true;
        right_of_current = right_of_dprev;
        edge = dprev;
        oxd = axd, oyd = ayd;
        return false;
    }
    const Site &o = S[origin(edge)], &d = S[destination(edge)];
    if (right_of_current == 0 && sign_of(doubled_area(ax, ay, d.x, d.y, o.x, o.y)) >= 0) {
        edge = reversed(edge);
        std::swap(oxd, dxd);
        std::swap(oyd, dyd);
        return false;
    }
    right_of_current = right_of_onext;
    edge = onext;
    dxd = axd, dyd = ayd;
    return false;
}

// ---- walks worked out ahead ------------------------------------------------
//
// A step of the walk depends on nothing but the point, the current edge and
// that edge's record: its origin-next and destination-previous links, the
// corner between them and its ends (the offsets the walk carries are those of
// the ends' vertices, which never move, and the sign it keeps for the current
// edge is a function of them). So two walks toward one point that stand on
// one edge go on alike as long as the records they read are alike. The walk
// toward each site of a batch is worked out ahead, on the subdivision as the
// batch finds it, as a path of edges, several paths at once so that their
// loads overlap; every write of a record during the batch stamps it. The real
// walk, from where the library's starts, looks at every step whether it stands
// on its site's path; there it takes the path's steps without loading the
// records, up to the first one whose record has been written since (or the
// path's end, or the library's step bound, every step counted), and walks on
// for real from there. A path holds only the usual steps (the current sign
// known, one neighbour's sign nonzero), in the library's arithmetic: it stops
// where the walk finds the point, meets a zero sign, or outgrows its room. It
// starts where the real walk will, as far as the batch leaves it: each walk
// goes through a run of consecutive sites, the path toward one from the edge
// where the path toward the site before ended; the first of a run is walked
// first from an edge remembered near the site before it to that site.

constexpr int batch_sites = 32; // sites whose paths are walked together
constexpr int walks_at_once = 8; // in pairs
constexpr int path_room = 1024; // steps a path may hold
constexpr int path_stride = path_room + 3; // apart, so that the paths being written do not share cache sets

std::vector<int> path_steps;      // the edges each path stood on, site j's from j x path_stride
int path_end[batch_sites];        // to path_end[j]
// Per record, where a path stood on it, marked as the paths are walked: for
// a record on several, the last walk's, so that a real walk may miss a place
// where it meets its path, never take a wrong one (the mark must lie on its
// path and the path stand there on its edge).
std::vector<int> path_mark;
int armed_begin = 0, armed_end = 0; // the path of the site being inserted, empty for none
unsigned walked_steps = 0;          // by the real walks, the path's steps taken included

// Worked out ahead, a step costs about half of one walked in turn where the
// subdivision outgrows the core's own cache, but a path has a cost of its
// own: it pays from walks of some 60 steps on such a subdivision, less on
// a smaller one never.
constexpr unsigned long_walk = 48;
constexpr std::size_t large_subdivision = 16384; // records, half a megabyte

// Walks from the recent edge towards (x, y) with the library's steps and
// tests, and leaves the recent edge where the walk ends.
Location locate(float x, float y, int &found_edge, int &found_vertex) {
    if (links.size() < 4) CV_Error(cv::Error::StsError, "Subdivision is empty");
    if (x < rect_left || y < rect_top || x >= rect_right || y >= rect_bottom) CV_Error(cv::Error::StsOutOfRange, "");
    int edge = recent_edge;
    CV_Assert(edge > 0);
    const int max_steps = static_cast<int>(links.size() * 4);
    const Link *const walk = L;

    // The offsets of the current edge's ends from the point, in double: the
    // library's differences, exact as it computes them.
    const double px = x, py = y;
    double oxd = S[origin(edge)].x - px, oyd = S[origin(edge)].y - py;
    double dxd = S[destination(edge)].x - px, dyd = S[destination(edge)].y - py;
    int right_of_current = sign_of(dxd * oyd - dyd * oxd);
    if (right_of_current > 0) {
        edge = reversed(edge);
        right_of_current = -right_of_current;
        std::swap(oxd, dxd);
        std::swap(oyd, dyd);
    }

    const int *const path = path_steps.data();
    const int *const mark = path_mark.data();
    const Stamp *const stamp = stamps.data();
    const Stamp batch = static_cast<Stamp>(epoch);
    const unsigned path_length = static_cast<unsigned>(armed_end - armed_begin);
    Location location = lost;
    int step = 0;
    while (step < max_steps) {
        if (path_length != 0) {
            const unsigned at = static_cast<unsigned>(mark[record_of(edge)] - armed_begin);
            if (at < path_length && path[armed_begin + at] == edge) {
                // The path's steps from here on, each from a record as the
                // path found it, each counted against the bound; where one
                // was reached (by a usual step) the point is to its left.
                int k = armed_begin + static_cast<int>(at);
                const int from = k, last = std::min(armed_end - 1, k + (max_steps - step));
                while (k < last && stamp[record_of(path[k])] != batch) ++k;
                if (k != from) {
                    step += k - from;
                    edge = path[k];
                    oxd = S[origin(edge)].x - px, oyd = S[origin(edge)].y - py;
                    dxd = S[destination(edge)].x - px, dyd = S[destination(edge)].y - py;
                    right_of_current = -1;
                    if (step >= max_steps) break;
                }
            }
        }
        ++step;
        const Side &link = side_in(walk, edge);
        // Origin-next (origin to apex) and destination-previous (apex to
        // destination): the walk goes on with one of them.
        const int onext = link.onext;
        const int dprev = link.dprev;
        __builtin_prefetch(&walk[record_of(onext)]);
        __builtin_prefetch(&walk[record_of(dprev)]);
        const float ax = link.apex_x, ay = link.apex_y;
        const double axd = ax - px, ayd = ay - py;
        // isRightOf of the point for both, as the signs of these differences:
        // a difference of two doubles is positive exactly when the first is
        // the greater, zero exactly when they are equal (neither for NaN).
        const double onext_a = axd * oyd, onext_b = ayd * oxd;
        const double dprev_a = dxd * ayd, dprev_b = dyd * axd;
        if (right_of_current != 0) {
            // The usual steps, decided first and with the fewest tests:
            // beyond the apex-destination side only (onext to the right,
            // dprev to the left) the walk crosses that side; with onext to
            // the left it crosses the origin-apex one whatever the sign at
            // dprev (the library's branches for a zero there do the same
            // while the current sign is known). Either keeps the point to
            // the left and right_of_current at -1, its only nonzero value.
            if (onext_a > onext_b) {
                if (dprev_a < dprev_b) {
                    edge = dprev;
                    oxd = axd, oyd = ayd;
                    continue;
                }
            } else if (onext_a < onext_b) {
                edge = onext;
                dxd = axd, dyd = ayd;
                continue;
            }
        }
        // Found, or a sign is zero: the library's branches as they stand.
        const int right_of_onext = (onext_a > onext_b) - (onext_a < onext_b);
        const int right_of_dprev = (dprev_a > dprev_b) - (dprev_a < dprev_b);
        if (right_of_onext > 0 && right_of_dprev > 0) {
            location = inside;
            break;
        }
        if (exceptional_step(edge, right_of_current, right_of_onext, right_of_dprev, onext, dprev, ax, ay, axd, ayd,
                             oxd, oyd, dxd, dyd)) {
            location = inside;
            break;
        }
    }
    recent_edge = edge;
    walked_steps += static_cast<unsigned>(step);

    int vertex = 0;
    if (location == inside) {
        // Distances in the library's mixture: single-precision differences
        // summed in double.
        const Site &o = S[origin(edge)], &d = S[destination(edge)];
        double to_org = std::fabs(x - o.x);
        to_org += std::fabs(y - o.y);
        double to_dst = std::fabs(x - d.x);
        to_dst += std::fabs(y - d.y);
        double length = std::fabs(o.x - d.x);
        length += std::fabs(o.y - d.y);
        if (to_org < FLT_EPSILON) {
            location = on_vertex;
            vertex = origin(edge);
            edge = 0;
        } else if (to_dst < FLT_EPSILON) {
            location = on_vertex;
            vertex = destination(edge);
            edge = 0;
        } else if ((to_org < length || to_dst < length) && std::fabs(doubled_area(x, y, o.x, o.y, d.x, d.y)) < FLT_EPSILON) {
            location = on_edge;
        }
    } else {
        edge = 0;
    }
    found_edge = edge;
    found_vertex = vertex;
    return location;
}

// Where each path starts: per cell of a grid over the rectangle, the edge
// where the last walk to a site in it ended, or -1. Cells of about one site
// each at the end, and coarser grids of four, sixteen, ... times as large
// for a cell no site has reached yet. Only a guess: one whose record was
// freed since is not walked.
constexpr int cell_levels = 6;
struct CellGrid {
    std::vector<int> cells;
    int columns = 1, rows = 1;
    float scale_x = 0, scale_y = 0;

    int &at(float x, float y) {
        const float fx = (x - rect_left) * scale_x, fy = (y - rect_top) * scale_y;
        const int cx = fx > 0 ? std::min(static_cast<int>(std::min(fx, 1e6f)), columns - 1) : 0; // NaN too
        const int cy = fy > 0 ? std::min(static_cast<int>(std::min(fy, 1e6f)), rows - 1) : 0;
        return cells[static_cast<std::size_t>(cy) * columns + cx];
    }
};
CellGrid start_grids[cell_levels];

void plan_cells(std::size_t sites) {
    const double w = static_cast<double>(rect_right) - rect_left, h = static_cast<double>(rect_bottom) - rect_top;
    double side = std::sqrt(w * h / static_cast<double>(std::max<std::size_t>(sites, 1)));
    for (CellGrid &g : start_grids) {
        g.columns = side > 0 ? static_cast<int>(std::min(1024.0, std::max(1.0, std::ceil(w / side)))) : 1;
        g.rows = side > 0 ? static_cast<int>(std::min(1024.0, std::max(1.0, std::ceil(h / side)))) : 1;
        g.scale_x = w > 0 ? static_cast<float>(g.columns / w) : 0.0f;
        g.scale_y = h > 0 ? static_cast<float>(g.rows / h) : 0.0f;
        g.cells.assign(static_cast<std::size_t>(g.columns) * g.rows, -1);
        side *= 2;
    }
}

// The edge remembered nearest (x, y), or the recent edge.
int start_near(float x, float y) {
    for (CellGrid &g : start_grids) {
        const int edge = g.at(x, y);
        if (edge > 0 && L[record_of(edge)].side[0].onext > 0) return edge;
    }
    return recent_edge;
}

void remember_start(float x, float y, int edge) {
    for (CellGrid &g : start_grids) g.at(x, y) = edge;
}

// The walks under way, two by two in vectors: each one's offsets of its
// current edge's origin and destination from its point, and the point.
struct Walks {
    alignas(16) double org_x[walks_at_once], org_y[walks_at_once], dst_x[walks_at_once], dst_y[walks_at_once];
    alignas(16) double point_x[walks_at_once], point_y[walks_at_once];
    int edge[walks_at_once], at[walks_at_once], stop[walks_at_once], site[walks_at_once];
    int advance[walks_at_once]; // 1, or 0 for a walk with no site left, idling on the spare step
    int live = 0;                // a bit per walk with a site, bit i for walk i
    bool finding[walks_at_once]; // still walking to the site before, where the real walk will start
};

inline bool inside_rect(float x, float y) {
    return x >= rect_left && y >= rect_top && x < rect_right && y < rect_bottom;
}

// Turns walk i toward (x, y) from `edge`, as the library's walk sets out;
// false where the point is on the edge's line (or not a number).
bool aim(Walks &w, int i, int edge, float x, float y) {
    const Site &o = S[origin(edge)], &d = S[destination(edge)];
    const double px = x, py = y;
    double oxd = o.x - px, oyd = o.y - py, dxd = d.x - px, dyd = d.y - py;
    const double right = dxd * oyd - dyd * oxd;
    if (right == 0 || right != right) return false;
    if (right > 0) edge = reversed(edge), std::swap(oxd, dxd), std::swap(oyd, dyd);
    w.edge[i] = edge;
    w.point_x[i] = px, w.point_y[i] = py;
    w.org_x[i] = oxd, w.org_y[i] = oyd, w.dst_x[i] = dxd, w.dst_y[i] = dyd;
    return true;
}

struct PathWalks {
    const cv::Point2f *sites;
    int count, running;
    int guesses[batch_sites]; // where each site's walk starts when the one before it has not ended, but the first's
    int ended[batch_sites];   // the edge each site's path ended on, 0 while none has
    bool taken[batch_sites];  // whether a walk has set out toward each site

    // Sets walk i out toward `site`: from `from`, the edge the path to the
    // site before ended on, where the real walk will start as far as the
    // batch leaves it; else from the guess near the site before by way of
    // that site. False where no path is walked.
    bool set_out(Walks &w, int i, int site, int from) {
        taken[site] = true;
        path_end[site] = site * path_stride;
        const float x = sites[site].x, y = sites[site].y;
        if (!inside_rect(x, y)) return false;
        w.site[i] = site;
        w.at[i] = site * path_stride;
        w.stop[i] = w.at[i] + path_room - 1;
        w.advance[i] = 1;
        w.finding[i] = false;
        if (site == 0) return aim(w, i, recent_edge, x, y);
        if (from > 0 && aim(w, i, from, x, y)) return true;
        const float qx = sites[site - 1].x, qy = sites[site - 1].y;
        const int guess = guesses[site];
        if (inside_rect(qx, qy) && aim(w, i, guess, qx, qy)) {
            w.finding[i] = true;
            return true;
        }
        return aim(w, i, guess, x, y);
    }

    // Starts walk i toward the site after `after` where no walk has set out
    // toward it yet, so that a run of sites is walked as one chain; else
    // toward one whose site before has ended; else toward the middle one of
    // the longest run no walk has reached. Idles the walk when none is left.
    void start(Walks &w, int i, int after) {
        for (;;) {
            int site = -1;
            if (after + 1 < count && !taken[after + 1]) {
                site = after + 1;
            } else {
                int longest = 0, longest_from = 0;
                for (int j = 0; j < count && site < 0;) {
                    if (taken[j]) {
                        ++j;
                        continue;
                    }
                    if (j > 0 && ended[j - 1] > 0) site = j;
                    int k = j;
                    while (k < count && !taken[k]) ++k;
                    if (k - j > longest) longest = k - j, longest_from = j;
                    j = k;
                }
                if (site < 0 && longest > 0) site = longest_from + longest / 2;
            }
            if (site < 0) break;
            if (set_out(w, i, site, site > 0 ? ended[site - 1] : 0)) {
                w.live |= 1 << i;
                return;
            }
            after = site;
        }
        // Idle: steps from a live edge, written to the spare slot.
        --running;
        w.live &= ~(1 << i);
        w.advance[i] = 0;
        w.at[i] = batch_sites * path_stride;
        w.stop[i] = -1;
        w.edge[i] = recent_edge;
        w.org_x[i] = w.org_y[i] = w.dst_x[i] = w.dst_y[i] = 0;
    }

    // Walk i has stopped at `edge`, its last step written at `last`: it
    // goes on from the site before toward its own, or sets out toward the
    // next site.
    __attribute__((noinline)) void stopped(Walks &w, int i, int edge, int last) {
        const int site = w.site[i];
        if (w.finding[i]) {
            w.finding[i] = false;
            w.at[i] = site * path_stride;
            if (aim(w, i, edge, sites[site].x, sites[site].y)) return;
            path_end[site] = site * path_stride;
        } else {
            path_end[site] = last + 1;
            ended[site] = edge;
        }
        start(w, i, site);
    }
};

#if defined(__SSE2__)
// One step of walks i and i + 1; true where either stopped. Only with
// check_room may a walk be at the end of its room.
template <bool check_room>
inline bool step_pair(PathWalks &walker, Walks &w, int i, int *steps, int *marks, const Link *records) {
    const __m128d ox = _mm_load_pd(&w.org_x[i]), oy = _mm_load_pd(&w.org_y[i]);
    const __m128d dx = _mm_load_pd(&w.dst_x[i]), dy = _mm_load_pd(&w.dst_y[i]);
    const int e0 = w.edge[i], e1 = w.edge[i + 1];
    const Side &l0 = side_in(records, e0), &l1 = side_in(records, e1);
    const __m128d ax = _mm_sub_pd(
        _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&l0.apex_x), _mm_load_ss(&l1.apex_x))),
        _mm_load_pd(&w.point_x[i]));
    const __m128d ay = _mm_sub_pd(
        _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(&l0.apex_y), _mm_load_ss(&l1.apex_y))),
        _mm_load_pd(&w.point_y[i]));
    // The library's products: axd * oyd against ayd * oxd, dxd * ayd
    // against dyd * axd; and without branches, so that a wrong guess
    // of the way does not hold up the other walks' loads.
    const __m128d onext_a = _mm_mul_pd(ax, oy), onext_b = _mm_mul_pd(ay, ox);
    const __m128d dprev_a = _mm_mul_pd(dx, ay), dprev_b = _mm_mul_pd(dy, ax);
    const __m128d to_onext = _mm_cmplt_pd(onext_a, onext_b);
    const __m128d to_dprev = _mm_and_pd(_mm_cmplt_pd(onext_b, onext_a), _mm_cmplt_pd(dprev_a, dprev_b));
    _mm_store_pd(&w.dst_x[i], _mm_or_pd(_mm_and_pd(to_onext, ax), _mm_andnot_pd(to_onext, dx)));
    _mm_store_pd(&w.dst_y[i], _mm_or_pd(_mm_and_pd(to_onext, ay), _mm_andnot_pd(to_onext, dy)));
    _mm_store_pd(&w.org_x[i], _mm_or_pd(_mm_and_pd(to_dprev, ax), _mm_andnot_pd(to_dprev, ox)));
    _mm_store_pd(&w.org_y[i], _mm_or_pd(_mm_and_pd(to_dprev, ay), _mm_andnot_pd(to_dprev, oy)));
    const int onext_bits = _mm_movemask_pd(to_onext);
    const int going_bits = _mm_movemask_pd(_mm_or_pd(to_onext, to_dprev));
    const int at0 = w.at[i], at1 = w.at[i + 1];
    steps[at0] = e0;
    steps[at1] = e1;
    marks[record_of(e0)] = at0;
    marks[record_of(e1)] = at1;
    const int take0 = -(onext_bits & 1), take1 = -(onext_bits >> 1);
    const int on0 = l0.onext, on1 = l1.onext;
    const int dp0 = l0.dprev, dp1 = l1.dprev;
    const int next0 = (on0 & take0) | (dp0 & ~take0), next1 = (on1 & take1) | (dp1 & ~take1);
    w.edge[i] = next0;
    w.edge[i + 1] = next1;
    // Loaded when the walks come round again; asked for now.
    __builtin_prefetch(&side_in(records, next0));
    __builtin_prefetch(&side_in(records, next1));
    // A walk with a site stops where it does not go on, or at the
    // end of its room.
    int stops = going_bits ^ 3;
    if (check_room) stops |= (at0 == w.stop[i]) | (at1 == w.stop[i + 1]) << 1;
    stops &= w.live >> i;
    w.at[i] = at0 + w.advance[i];
    w.at[i + 1] = at1 + w.advance[i + 1];
    if (__builtin_expect(stops & 3, 0)) {
        if (stops & 1) walker.stopped(w, i, e0, at0);
        if (stops & 2) walker.stopped(w, i + 1, e1, at1);
        return true;
    }
    return false;
}

// The rounds to come in which no walk can reach the end of its room.
int rounds_in_room(const Walks &w) {
    int rounds = path_room;
    for (int i = 0; i < walks_at_once; ++i)
        if ((w.live >> i) & 1) rounds = std::min(rounds, w.stop[i] - w.at[i]);
    return rounds;
}
#endif

// Walks a path toward each of the n sites on the subdivision as it stands,
// several at once, each walk through a run of the sites in turn (the first
// from the recent edge, where the real walk starts).
void walk_paths(const cv::Point2f *sites, int n) {
#if !defined(__SSE2__)
    // Without the vector unit they are not worth their cost: no paths.
    for (int j = 0; j < n; ++j) path_end[j] = j * path_stride;
    static_cast<void>(sites);
#else
    const int lanes = walks_at_once;
    PathWalks walker{sites, n, lanes, {}, {}, {}};
    // Where the walks start, with the records and vertices there asked for
    // all at once rather than one walk after the other.
    for (int j = 1; j < n; ++j) walker.guesses[j] = start_near(sites[j - 1].x, sites[j - 1].y);
    for (int j = 1; j < n; ++j) __builtin_prefetch(&E[record_of(walker.guesses[j])]);
    for (int j = 1; j < n; ++j) {
        __builtin_prefetch(&S[origin(walker.guesses[j])]);
        __builtin_prefetch(&S[destination(walker.guesses[j])]);
    }
    Walks w;
    // The batch in as many runs as there are walks, each walked as a chain.
    for (int i = 0; i < lanes; ++i) walker.start(w, i, i * n / lanes - 1);
    int *const steps = path_steps.data();
    int *const marks = path_mark.data();
    const Link *const records = L;
    // The end of a walk's room is looked for only in the rounds where some
    // walk may reach it.
    int unchecked = rounds_in_room(w);
    while (walker.running > 0) {
        bool stopped = false;
        // Two idle walks are not stepped: the last walks of a batch step alone.
        if (unchecked > 0) {
            for (int i = 0; i < lanes; i += 2)
                if ((w.live >> i) & 3) stopped |= step_pair<false>(walker, w, i, steps, marks, records);
            --unchecked;
        } else {
            for (int i = 0; i < lanes; i += 2)
                if ((w.live >> i) & 3) step_pair<true>(walker, w, i, steps, marks, records);
            stopped = true;
        }
        if (stopped) unchecked = rounds_in_room(w);
    }
#endif
}

// ---- the Voronoi diagram: Subdiv2D::calcVoronoi -------------------------------

// Where the perpendicular bisectors of two edges cross, in the library's
// arithmetic (single-precision differences and sums, the rest in double);
// false when they are parallel or the point lies beyond half the float range.
inline bool voronoi_point(const Site &o0, const Site &d0, const Site &o1, const Site &d1, float &vx, float &vy) {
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
    if (diagram_left) {
        for (Ends &e : ends) e.pt[1] = e.pt[3] = 0;
        for (std::size_t v = 0; v < sites.size(); ++v) {
            if (sites[v].type > 0) {
                sites[v].first_edge = free_site;
                sites[v].type = -1;
                free_site = static_cast<int>(v);
            }
        }
    }
    diagram_left = true;
    // At most two new vertices a record.
    const int total = static_cast<int>(links.size());
    make_room(0, 2 * links.size());
    // Records 1 to 3 are the outer triangle's edges.
    for (int record = 4; record < total; ++record) {
        if (L[record].side[0].onext <= 0) continue; // free
        const int edge = record * 4;
        const Site &o = S[E[record].pt[0]], &d = S[E[record].pt[2]];
        float vx, vy;
        if (E[record].pt[3] == 0) {
            // The triangle to the left: the library's second edge runs from
            // the destination to the apex.
            const int e1 = next_around_left(edge), e2 = next_around_left(e1);
            const Site apex{0, 0, L[record].side[0].apex_x, L[record].side[0].apex_y};
            if (voronoi_point(o, d, d, apex, vx, vy)) {
                const int v = new_site(vx, vy, true);
                E[record].pt[3] = v;
                E[record_of(e1)].pt[3 - (e1 & 2)] = v;
                E[record_of(e2)].pt[3 - (e2 & 2)] = v;
            }
        }
        if (E[record].pt[1] == 0) {
            // The triangle to the right: the library's second edge runs from
            // the apex to the origin.
            const int e1 = next_around_right(edge), e2 = next_around_right(e1);
            const Site apex{0, 0, L[record].side[1].apex_x, L[record].side[1].apex_y};
            if (voronoi_point(o, d, apex, o, vx, vy)) {
                const int v = new_site(vx, vy, true);
                E[record].pt[1] = v;
                E[record_of(e1)].pt[1 + (e1 & 2)] = v;
                E[record_of(e2)].pt[1 + (e2 & 2)] = v;
            }
        }
    }
    valid_geometry = true;
}

// ---- the copy into the library's storage ------------------------------------

// A forward iterator over the indices 0, 1, ... whose elements are made by
// `make`, for filling a vector in one pass.
template <typename Element, Element (*make)(std::size_t)> class Making {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Element;
    using difference_type = std::ptrdiff_t;
    using pointer = const Element *;
    using reference = Element;
    explicit Making(std::size_t index) : index_(index) {}
    Element operator*() const { return make(index_); }
    Making &operator++() {
        ++index_;
        return *this;
    }
    Making operator++(int) {
        Making before = *this;
        ++index_;
        return before;
    }
    friend difference_type operator-(const Making &a, const Making &b) {
        return static_cast<difference_type>(a.index_ - b.index_);
    }
    bool operator==(const Making &other) const { return index_ == other.index_; }
    bool operator!=(const Making &other) const { return index_ != other.index_; }

private:
    std::size_t index_;
};

// The library's elements have constructors of their own; ours are the same
// bytes, made into its elements without one.
struct RecordBytes {
    int next[4];
    int pt[4];
};
static_assert(sizeof(RecordBytes) == sizeof(SubdivisionAccess::QuadEdge) &&
                  offsetof(SubdivisionAccess::QuadEdge, next) == offsetof(RecordBytes, next) &&
                  offsetof(SubdivisionAccess::QuadEdge, pt) == offsetof(RecordBytes, pt),
              "a record is laid out as the library's QuadEdge");
static_assert(sizeof(Site) == sizeof(SubdivisionAccess::Vertex) && offsetof(Site, first_edge) == 0 &&
                  offsetof(Site, type) == offsetof(SubdivisionAccess::Vertex, type) &&
                  offsetof(Site, x) == offsetof(SubdivisionAccess::Vertex, pt),
              "a Site is laid out as the library's Vertex");

SubdivisionAccess::QuadEdge make_record(std::size_t i) {
    RecordBytes r;
    for (int k = 0; k < 4; ++k) r.next[k] = as_library(held_next(L[i], k), k);
    std::memcpy(r.pt, E[i].pt, sizeof r.pt);
    return std::bit_cast<SubdivisionAccess::QuadEdge>(r);
}

SubdivisionAccess::Vertex make_vertex(std::size_t v) { return std::bit_cast<SubdivisionAccess::Vertex>(S[v]); }

} // namespace

WalkAhead walk_ahead = WalkAhead::when_long;

void begin_delaunay(const SubdivisionAccess &start) {
    const std::size_t records = start.qedges.size();
    links.resize(records);
    ends.resize(records);
    diagram_left = false;
    for (std::size_t i = 0; i < records; ++i) {
        const SubdivisionAccess::QuadEdge &q = start.qedges[i];
        links[i] = link_of(q.next[0], q.next[1], q.next[2], q.next[3]);
        ends[i] = Ends{{q.pt[0], q.pt[1], q.pt[2], q.pt[3]}};
        diagram_left |= q.pt[1] != 0 || q.pt[3] != 0;
    }
    // The stamps left by an earlier rebuild are older than any batch to come.
    if (stamps.size() < links.capacity()) stamps.resize(links.capacity(), Stamp{});
    sites.resize(start.vtx.size());
    for (std::size_t v = 0; v < sites.size(); ++v) {
        const SubdivisionAccess::Vertex &p = start.vtx[v];
        sites[v] = Site{p.firstEdge, p.type, p.pt.x, p.pt.y};
        diagram_left |= p.type > 0;
    }
    free_record = start.freeQEdge;
    free_site = start.freePoint;
    recent_edge = start.recentEdge;
    valid_geometry = start.validGeometry;
    rect_left = start.topLeft.x;
    rect_top = start.topLeft.y;
    rect_right = start.bottomRight.x;
    rect_bottom = start.bottomRight.y;
    take_pointers();
    for (std::size_t i = 1; i < records; ++i)
        if (links[i].side[0].onext > 0)
            for (int direction : {0, 2}) {
                const int edge = static_cast<int>(i * 4) + direction;
                set_apex(edge, destination(next_around_origin(edge)));
            }
}

namespace {

// The insertion, with every splice stamping the records it changes while a
// batch's paths are in use, and otherwise without so much as a test at each.
template <bool stamped> void insert_site(float x, float y) {
    int edge = 0, vertex = 0;
    const Location location = locate(x, y, edge, vertex);
    if (location == lost) CV_Error(cv::Error::StsBadSize, "");
    if (location == on_vertex) return;
    // A point inside a triangle makes three records, one on an edge four
    // (one of them the edge's own).
    make_room(4, 1);
    if (location == on_edge) {
        // The point splits the edge: the edge goes, and the point joins the
        // four corners of the quadrilateral it leaves.
        const int split = edge;
        recent_edge = edge = prev_around_origin(edge);
        delete_record<stamped>(split);
    }
    CV_Assert(edge != 0);
    valid_geometry = false;

    // Join the new point to every corner of the face left of `edge`.
    const int point = new_site(x, y, false);
    const int first = origin(edge);
    int spoke;
    if (location == inside) {
        spoke = split_triangle<stamped>(edge, point, x, y);
    } else {
        spoke = new_record();
        set_ends(spoke, first, point);
        splice<stamped>(spoke, edge);
        do {
            spoke = connect<stamped>(edge, reversed(spoke));
            edge = prev_around_origin(spoke);
        } while (destination(edge) != first);
        const int out_of_point = reversed(spoke);
        int around = out_of_point;
        do {
            refresh_face(around);
            around = next_around_origin(around);
        } while (around != out_of_point);
    }

    // Flip the edges of the new point's star that fail the circle test,
    // with the library's order of visits and its bound on their number. The
    // star's edges are visited clockwise around the point, each with the
    // point to its left; the corner beyond an edge is the apex of its
    // reverse. The ends' coordinates and squared norms go on from one visit
    // to the next: a flip keeps the end T and makes the corner beyond the
    // new F, a step on makes F the new T and the next corner of the star,
    // the apex left of the spoke out of F, the new F.
    edge = prev_around_origin(spoke);
    const int max_visits = static_cast<int>(links.size() * 4);
    const double point_norm = squared_norm(x, y);
    const double tolerance = FLT_EPSILON * 0.125;
    int from = origin(edge);
    float fx = S[from].x, fy = S[from].y;
    float tx = S[destination(edge)].x, ty = S[destination(edge)].y;
    double from_norm = squared_norm(fx, fy), to_norm = squared_norm(tx, ty);
    for (int visit = 0; visit < max_visits; ++visit) {
        const Side &beyond = side_of(reversed(edge));
        const float bx = beyond.apex_x, by = beyond.apex_y;
        // isRightOf(beyond, edge) > 0, then isPtInCircle3(from, beyond, to,
        // point) < 0 in the library's terms and order; its third area is
        // the one the first test computes.
        const double beyond_to_from = doubled_area(bx, by, tx, ty, fx, fy);
        if (beyond_to_from > 0) {
            const double beyond_norm = squared_norm(bx, by);
            double v = beyond_norm * doubled_area(tx, ty, x, y, fx, fy);
            v -= to_norm * doubled_area(bx, by, x, y, fx, fy);
            v += point_norm * beyond_to_from;
            v -= from_norm * doubled_area(bx, by, tx, ty, x, y);
            if (v < -tolerance) {
                edge = flip<stamped>(edge, point, fx, fy, tx, ty, bx, by, x, y, from);
                fx = bx, fy = by, from_norm = beyond_norm;
                continue;
            }
        }
        if (from == first) break;
        const int spoke_out = next_around_origin(edge);
        edge = prev_around_left(spoke_out);
        from = origin(edge);
        tx = fx, ty = fy, to_norm = from_norm;
        const Side &next_face = side_of(spoke_out);
        fx = next_face.apex_x, fy = next_face.apex_y;
        from_norm = squared_norm(fx, fy);
    }
}

} // namespace

void insert_delaunay_site(float x, float y, void *) {
    if (stamping)
        insert_site<true>(x, y);
    else
        insert_site<false>(x, y);
}

void insert_delaunay_sites(const cv::Point2f *sites, std::size_t count, std::size_t &inserted) {
    inserted = 0;
    // About three records a site: too few sites never make a large subdivision.
    const bool too_few = links.size() + 3 * count < large_subdivision;
    if (walk_ahead == WalkAhead::never || (walk_ahead == WalkAhead::when_long && too_few) || links.size() < 4 ||
        recent_edge <= 0) {
        for (; inserted < count; ++inserted) insert_delaunay_site(sites[inserted].x, sites[inserted].y, nullptr);
        return;
    }
    path_steps.resize(static_cast<std::size_t>(batch_sites) * path_stride + 1);
    plan_cells(count);
    struct Disarm {
        ~Disarm() {
            armed_begin = armed_end = 0;
            stamping = false;
        }
    } disarm;
    // Where the walks are long, the start of the next paths is remembered
    // from the next batch on, and on a large subdivision the paths are walked.
    const bool always = walk_ahead == WalkAhead::always;
    bool remember = always, ahead = always;
    while (inserted < count) {
        const int n = static_cast<int>(std::min<std::size_t>(batch_sites, count - inserted));
        const cv::Point2f *batch = sites + inserted;
        walked_steps = 0;
        if (ahead) {
            // What the batch writes from here on is told from what the paths read.
            if (++epoch > 0xff) {
                std::fill(stamps.begin(), stamps.end(), Stamp{});
                epoch = 1;
            }
            stamping = true;
            if (path_mark.size() < links.capacity()) path_mark.resize(links.capacity());
            walk_paths(batch, n);
        }
        for (int j = 0; j < n; ++j) {
            if (ahead) {
                if (path_mark.size() < links.size()) path_mark.resize(links.capacity());
                armed_begin = j * path_stride;
                armed_end = path_end[j];
            }
            insert_delaunay_site(batch[j].x, batch[j].y, nullptr);
            ++inserted;
            if (remember) remember_start(batch[j].x, batch[j].y, recent_edge);
        }
        armed_begin = armed_end = 0;
        stamping = false;
        if (!always) {
            remember = walked_steps >= long_walk * static_cast<unsigned>(n);
            ahead = remember && links.size() >= large_subdivision;
        }
    }
}

void finish_delaunay(SubdivisionAccess &out) {
    calc_voronoi();
    // Each element made from ours as the vector is filled: one pass, and no
    // call of the library's element constructors (one per element otherwise).
    out.qedges.assign(Making<SubdivisionAccess::QuadEdge, make_record>(0),
                      Making<SubdivisionAccess::QuadEdge, make_record>(links.size()));
    out.vtx.assign(Making<SubdivisionAccess::Vertex, make_vertex>(0),
                   Making<SubdivisionAccess::Vertex, make_vertex>(sites.size()));
    out.freeQEdge = free_record;
    out.freePoint = free_site;
    out.recentEdge = recent_edge;
    out.validGeometry = valid_geometry;
}

} // namespace tessarin
