/*
 * Builds reproducible sets of sites from a seed and holds the project's own Delaunay rebuild to
 * the image library's subdivision over them. A seed becomes a frame and a list of points; both
 * sides then build from equal copies of one starting subdivision, and first how the builds ended,
 * then their records, are compared. Comparisons return an empty string for agreement and otherwise
 * the first difference as text. The layout generator's seed and the walk_ahead setting are shared
 * with the engine: laying out sites reseeds the first for good, while the second is put back after
 * a comparison.
 */
#include "site_cases.h"

#include <cmath>
#include <cstring>
#include <sstream>

#include "delaunay_rebuild.h"
#include "mwc_generator.h"
#include "site_layout.h"

namespace site_cases {

namespace {

using tessarin::SubdivisionAccess;

// The layout functions hand back one site at a time with an untyped context, which must point to a
// vector of cv::Point2f, as layout_sites passes it.
void collect(float x, float y, void *context) { static_cast<std::vector<cv::Point2f> *>(context)->emplace_back(x, y); }

// A frame size: mostly ordinary, often tiny or a strip.
cv::Size pick_size(cv::RNG &rng) {
    // The upper bound of uniform is exclusive for integers, so the six special shapes come up once
    // in eight each and the default takes the remaining two.
    switch (rng.uniform(0, 8)) {
    case 0: return {rng.uniform(1, 5), rng.uniform(1, 5)};
    case 1: return {1, rng.uniform(1, 3000)};
    case 2: return {rng.uniform(1, 3000), 1};
    case 3: return {rng.uniform(2, 9000), rng.uniform(2, 40)};
    case 4: return {rng.uniform(2, 40), rng.uniform(2, 9000)};
    case 5: {
        static const cv::Size usual[] = {{640, 480}, {1920, 1080}, {3840, 2160}, {100, 100}, {720, 576}};
        return usual[rng.uniform(0, 5)];
    }
    default: return {rng.uniform(1, 2000), rng.uniform(1, 2000)};
    }
}

// Mostly small counts so that a case runs in a moment; now and then a
// full one.
int pick_count(cv::RNG &rng) {
    // The thresholds are cumulative: 1 in 100 cases gets 2000 to 20000 sites, 5 get 300 to 1999, 5
    // get 0 to 3, and the other 89 get 4 to 299.
    const int r = rng.uniform(0, 100);
    if (r < 1) return rng.uniform(2000, 20001);
    if (r < 6) return rng.uniform(300, 2000);
    if (r < 11) return rng.uniform(0, 4);
    return rng.uniform(4, 300);
}

// Both bounds are inclusive; with hi at 0, as on a frame one pixel wide, every positive coordinate
// becomes 0.
float clamp_to(float v, float hi) { return v < 0 ? 0.0f : (v > hi ? hi : v); }

} // namespace

// Reseeding before each layout makes the sites depend on the arguments alone and not on earlier
// draws. The uniformity is used only for the grid.
std::vector<cv::Point2f> layout_sites(int w, int h, int cells, bool grid, double uniformity, std::uint64_t key) {
    std::vector<cv::Point2f> sites;
    tessarin::mwc_seed(key);
    if (grid)
        tessarin::place_grid_sites(w, h, cells, uniformity, collect, &sites);
    else
        tessarin::place_random_sites(w, h, cells, collect, &sites);
    return sites;
}

// All choices come from one generator in a fixed sequence, so adding, removing or moving a draw
// changes which case a seed replays. Size and count are drawn before the family, even for the
// family that uses neither.
Case make_case(std::uint64_t seed) {
    // Multiplying by an odd constant is one-to-one modulo 2^64, so neighbouring seeds give states
    // far apart; seed 0 starts from 1.
    cv::RNG rng(seed * 0x9E3779B97F4A7C15ull + 1);
    Case c{seed, "", {}, {}};
    const cv::Size size = pick_size(rng);
    c.area = cv::Rect(0, 0, size.width, size.height);
    // The last pixel's coordinate is the largest a clamped site may take. A draw from
    // uniform_point can lie beyond it, for example 9.7 on a width of 10, so the families using it
    // clamp each site just before storing it.
    const float max_x = static_cast<float>(size.width - 1), max_y = static_cast<float>(size.height - 1);
    const int count = pick_count(rng);
    auto uniform_point = [&] {
        return cv::Point2f(static_cast<float>(rng.uniform(0.0, static_cast<double>(size.width))),
                           static_cast<float>(rng.uniform(0.0, static_cast<double>(size.height))));
    };
    switch (rng.uniform(0, 8)) {
    case 0: {
        c.kind = "random layout";
        const std::uint64_t key = (static_cast<std::uint64_t>(rng.next()) << 32) | rng.next();
        c.sites = layout_sites(size.width, size.height, count, false, 0.0, key);
        // The empty test comes first and leaves the switch without a further draw. Of the layouts
        // with sites, one in four goes on to receive repeats.
        if (c.sites.empty() || rng.uniform(0, 4) != 0) break;
        // Now and then earlier sites again among the later ones, far from
        // where the walk stands: walks that end on a vertex.
        c.kind = "random layout with repeats";
        std::vector<cv::Point2f> with_repeats;
        for (const cv::Point2f &p : c.sites) {
            with_repeats.push_back(p);
            // About a quarter of the sites are followed by a repeat, picked from all those stored
            // so far, which can be the site just added or an earlier repeat.
            if (rng.uniform(0, 4) != 0) continue;
            const cv::Point2f again = with_repeats[rng.uniform(0, static_cast<int>(with_repeats.size()))];
            with_repeats.push_back(again);
        }
        c.sites = std::move(with_repeats);
        break;
    }
    case 1: {
        c.kind = "grid layout";
        const std::uint64_t key = (static_cast<std::uint64_t>(rng.next()) << 32) | rng.next();
        // The two extremes and the middle are each picked a quarter of the time, since a
        // continuous draw would hardly ever hit them exactly.
        const double u[] = {0.0, 0.5, 1.0, rng.uniform(0.0, 1.0)};
        c.sites = layout_sites(size.width, size.height, count, true, u[rng.uniform(0, 4)], key);
        break;
    }
    case 2:
        c.kind = "uniform points";
        for (int i = 0; i < count; ++i) {
            const cv::Point2f p = uniform_point();
            c.sites.emplace_back(clamp_to(p.x, max_x), clamp_to(p.y, max_y));
        }
        break;
    case 3: {
        // Whole or half pixels on a small window: collinear and cocircular
        // quadruples everywhere, and repeats.
        c.kind = "lattice points";
        // With a span of 10, a step of 1 gives 0 to 19 and a step of 0.5 gives 0 to 9.5. On a
        // frame 10 wide the values 10 to 19 are then clamped to 9, which piles further repeats
        // onto the border.
        const int span_x = std::min(size.width, rng.uniform(1, 24)), span_y = std::min(size.height, rng.uniform(1, 24));
        const float step = rng.uniform(0, 2) ? 1.0f : 0.5f;
        for (int i = 0; i < count; ++i)
            c.sites.emplace_back(clamp_to(step * rng.uniform(0, 2 * span_x), max_x),
                                 clamp_to(step * rng.uniform(0, 2 * span_y), max_y));
        break;
    }
    case 4:
        c.kind = "borders and corners";
        for (int i = 0; i < count; ++i) {
            cv::Point2f p = uniform_point();
            // Four draws in six put the point on one side, one puts it on a corner, and one leaves
            // it where it fell.
            switch (rng.uniform(0, 6)) {
            case 0: p.x = 0; break;
            case 1: p.x = max_x; break;
            case 2: p.y = 0; break;
            case 3: p.y = max_y; break;
            case 4: p = cv::Point2f(rng.uniform(0, 2) ? max_x : 0.0f, rng.uniform(0, 2) ? max_y : 0.0f); break;
            default: break;
            }
            c.sites.emplace_back(clamp_to(p.x, max_x), clamp_to(p.y, max_y));
        }
        break;
    case 5: {
        // Sites closer to each other than the library's vertex tolerance, and
        // a few single steps of the float grid apart.
        c.kind = "near-coincident clusters";
        cv::Point2f centre = uniform_point();
        for (int i = 0; i < count; ++i) {
            // A new cluster starts with a chance of one in eight per site, so clusters hold about
            // eight sites on average.
            if (rng.uniform(0, 8) == 0) centre = uniform_point();
            cv::Point2f p = centre;
            const int steps = rng.uniform(0, 4);
            for (int s = 0; s < steps; ++s) {
                // The huge targets only give the direction; each call moves to the adjacent float.
                // Near 1000 that is about 0.00006 of a pixel.
                p.x = std::nextafter(p.x, rng.uniform(0, 2) ? 1e9f : -1e9f);
                p.y = std::nextafter(p.y, rng.uniform(0, 2) ? 1e9f : -1e9f);
            }
            // This shift matters only close to the left border: above 2, floats lie more than
            // twice 1e-7 apart, so the sum rounds back to the same x.
            p.x += static_cast<float>(rng.uniform(-1e-7, 1e-7));
            c.sites.emplace_back(clamp_to(p.x, max_x), clamp_to(p.y, max_y));
        }
        break;
    }
    case 6: {
        // Points along a few lines: sites that land on existing edges.
        c.kind = "points on lines";
        cv::Point2f a = uniform_point(), b = uniform_point();
        for (int i = 0; i < count; ++i) {
            if (rng.uniform(0, 16) == 0) a = uniform_point(), b = uniform_point();
            // Only 65 positions exist along a segment, both ends included, so sites on one line
            // can also coincide.
            const float t = static_cast<float>(rng.uniform(0, 65)) / 64.0f;
            const cv::Point2f p = a + (b - a) * t;
            c.sites.emplace_back(clamp_to(p.x, max_x), clamp_to(p.y, max_y));
        }
        break;
    }
    default: {
        c.kind = "layout on a tiny frame";
        // The frame drawn earlier is replaced, so the layout must take its size from c.area. Up to
        // 199 sites share at most 3 x 3 pixels.
        c.area = cv::Rect(0, 0, rng.uniform(1, 4), rng.uniform(1, 4));
        const std::uint64_t key = (static_cast<std::uint64_t>(rng.next()) << 32) | rng.next();
        c.sites = layout_sites(c.area.width, c.area.height, rng.uniform(0, 200), rng.uniform(0, 2) == 1, 0.3, key);
        break;
    }
    }
    return c;
}

namespace {

// Bitwise equality is stricter than == for floats: 0.0 and -0.0 count as different, while a NaN
// equals an identical NaN.
template <typename T> bool same_bits(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// How a build ended: the sites it took and, if it gave up, the library's
// error code.
struct Outcome {
    std::size_t inserted = 0;
    bool failed = false;
    int code = 0;
};

// The count rises only after an insertion returns, so on failure it is the index of the refused
// site; if it equals the number of sites, the failure came from calcVoronoi.
Outcome build_with_library(SubdivisionAccess &sub, const std::vector<cv::Point2f> &sites) {
    Outcome o;
    try {
        for (const cv::Point2f &p : sites) {
            sub.insert(p);
            ++o.inserted;
        }
        sub.calcVoronoi();
    } catch (const cv::Exception &e) {
        o.failed = true;
        o.code = e.code;
    }
    return o;
}

Outcome build_with_ours(SubdivisionAccess &sub, const std::vector<cv::Point2f> &sites) {
    Outcome o;
    try {
        tessarin::begin_delaunay(sub);
        // The count is passed by reference so that it survives an exception thrown midway.
        tessarin::insert_delaunay_sites(sites.data(), sites.size(), o.inserted);
        tessarin::finish_delaunay(sub);
    } catch (const cv::Exception &e) {
        o.failed = true;
        o.code = e.code;
    }
    return o;
}

// The error's code is compared but not its message text.
std::string compare_outcomes(const Outcome &library, const Outcome &own) {
    if (library.failed != own.failed || library.inserted != own.inserted || library.code != own.code) {
        std::ostringstream out;
        out << "library " << (library.failed ? "failed" : "finished") << " after " << library.inserted
            << " sites (code " << library.code << "), ours " << (own.failed ? "failed" : "finished") << " after "
            << own.inserted << " (code " << own.code << ")";
        return out.str();
    }
    return {};
}

} // namespace

// Records are matched index by index, so the same triangulation stored in another order counts as
// a difference. Sizes are compared before each loop, which keeps the indexing of own in range.
std::string compare_subdivisions(const SubdivisionAccess &library, const SubdivisionAccess &own) {
    std::ostringstream out;
    if (library.qedges.size() != own.qedges.size()) {
        out << "qedges: " << library.qedges.size() << " records, ours " << own.qedges.size();
        return out.str();
    }
    for (std::size_t i = 0; i < library.qedges.size(); ++i) {
        const SubdivisionAccess::QuadEdge &a = library.qedges[i], &b = own.qedges[i];
        for (int r = 0; r < 4; ++r) {
            if (a.next[r] != b.next[r] || a.pt[r] != b.pt[r]) {
                out << "qedges[" << i << "] rotation " << r << ": next " << a.next[r] << " pt " << a.pt[r]
                    << ", ours next " << b.next[r] << " pt " << b.pt[r];
                return out.str();
            }
        }
    }
    if (library.vtx.size() != own.vtx.size()) {
        out << "vtx: " << library.vtx.size() << " vertices, ours " << own.vtx.size();
        return out.str();
    }
    for (std::size_t i = 0; i < library.vtx.size(); ++i) {
        const SubdivisionAccess::Vertex &a = library.vtx[i], &b = own.vtx[i];
        if (a.firstEdge != b.firstEdge || a.type != b.type || !same_bits(a.pt.x, b.pt.x) || !same_bits(a.pt.y, b.pt.y)) {
            // Nine significant digits tell any two different floats apart, so a last-bit
            // difference shows in the message.
            out.precision(9);
            out << "vtx[" << i << "]: first edge " << a.firstEdge << " type " << a.type << " at (" << a.pt.x << ", "
                << a.pt.y << "), ours " << b.firstEdge << " " << b.type << " (" << b.pt.x << ", " << b.pt.y << ")";
            return out.str();
        }
    }
    if (library.freeQEdge != own.freeQEdge || library.freePoint != own.freePoint ||
        library.recentEdge != own.recentEdge || library.validGeometry != own.validGeometry) {
        out << "state: free record " << library.freeQEdge << " free vertex " << library.freePoint << " recent edge "
            << library.recentEdge << " diagram " << library.validGeometry << ", ours " << own.freeQEdge << " "
            << own.freePoint << " " << own.recentEdge << " " << own.validGeometry;
        return out.str();
    }
    if (!same_bits(library.topLeft, own.topLeft) || !same_bits(library.bottomRight, own.bottomRight))
        return "rectangle differs";
    return {};
}

// The library builds once, and each walk setting gets a fresh copy of start, so no run sees what
// another left behind.
std::string compare_from(const SubdivisionAccess &start, const std::vector<cv::Point2f> &sites) {
    SubdivisionAccess library = start;
    const Outcome by_library = build_with_library(library, sites);
    // Our rebuild with its walks worked out ahead, always and where they
    // pay, and with its plain twin.
    using tessarin::WalkAhead;
    const WalkAhead saved = tessarin::walk_ahead;
    std::string diff;
    for (WalkAhead ahead : {WalkAhead::always, WalkAhead::when_long, WalkAhead::never}) {
        tessarin::walk_ahead = ahead;
        SubdivisionAccess own = start;
        diff = compare_outcomes(by_library, build_with_ours(own, sites));
        // A failed build is thrown away, so only where and how it failed counts.
        if (diff.empty() && !by_library.failed) diff = compare_subdivisions(library, own);
        if (!diff.empty()) {
            // The setting's numeric value is the index here, so these labels must stay in the
            // order of WalkAhead's values, not in that of the loop.
            static const char *const names[] = {"walks on their own: ", "walks ahead where they pay: ",
                                                "walks always ahead: "};
            diff = names[static_cast<int>(ahead)] + diff;
            // Leaving the loop instead of returning lets the saved setting be restored below.
            break;
        }
    }
    tessarin::walk_ahead = saved;
    return diff;
}

std::string compare(const Case &c) { return compare_from(SubdivisionAccess(c.area), c.sites); }

std::string describe(const Case &c) {
    std::ostringstream out;
    out << "seed " << c.seed << ": " << c.kind << ", " << c.sites.size() << " sites over " << c.area.width << " x "
        << c.area.height;
    return out.str();
}

} // namespace site_cases
