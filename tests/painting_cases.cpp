/*
 * Turns a seed into a random painting job, paints it twice from the same subdivision with two
 * kernel selections, and reports where the two canvases part. make_case draws from a generator
 * seeded by the case's seed alone, which is what lets a seed replay its case. compare writes the
 * case into the engine's global settings before it rebuilds the subdivision, so cases must not run
 * concurrently in one process. Its result is text, empty on agreement, and describe supplies the
 * matching label.
 */
#include "painting_cases.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <opencv2/core.hpp>

#include "cell_painting.h"
#include "drawing_kernels.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "subdivision.h"

namespace painting_cases {

namespace {

// Log-uniform in [lo, hi].
int spread(cv::RNG &rng, int lo, int hi) {
    // Equal ratios are equally likely, so small values come up often: for 1 to 3000, a draw of 0.5
    // gives 3000^0.5, about 55. lo must be above zero because it is the divisor.
    return std::clamp(static_cast<int>(std::lround(lo * std::pow(static_cast<double>(hi) / lo, rng.uniform(0.0, 1.0)))),
                      lo, hi);
}

// avx2 can be set only with simd, and the last switch only with avx2. The short circuits also skip
// draws, so the outcome here shifts every later draw of the case.
tessarin::DrawingKernels random_kernels(cv::RNG &rng, bool skip) {
    const bool simd = rng.uniform(0, 2) == 1, narrow = rng.uniform(0, 2) == 1;
    const bool avx2 = simd && rng.uniform(0, 2) == 1;
    const bool reuse_plan = rng.uniform(0, 2) == 1;
    return {skip, simd, narrow, avx2, reuse_plan, avx2 && rng.uniform(0, 2) == 1};
}

} // namespace

// The order and number of draws are part of what a seed means: adding, removing or moving one
// changes the cases that known seeds replay.
Case make_case(std::uint64_t seed) {
    cv::RNG rng(seed * 0x9e3779b97f4a7c15ull + 7);
    Case c{};
    c.seed = seed;
    switch (rng.uniform(0, 8)) {
    case 0: // tiny frames, more cells than pixels now and then
        c.w = rng.uniform(1, 5), c.h = rng.uniform(1, 5);
        break;
    case 1: { // strips: nearly collinear sites put hull vertices very far out
        const int along = spread(rng, 100, 9000), across = rng.uniform(1, 61);
        if (rng.uniform(0, 2)) c.w = along, c.h = across;
        else c.w = across, c.h = along;
        break;
    }
    case 2:
    case 3: // the frames of the frame pipeline's users
        c.w = rng.uniform(200, 721), c.h = rng.uniform(150, 541);
        break;
    default:
        c.w = rng.uniform(5, 201), c.h = rng.uniform(5, 201);
        break;
    }
    // Up to a cell for every few pixels, and now and then far more.
    const int most = std::max(2, std::min(c.w * c.h / 3, 3000));
    // One case in twenty ignores the limit set by the frame size. A 4x4 frame normally gets at
    // most 16 / 3 = 5 cells, but here it can get up to 20000.
    c.cells = rng.uniform(0, 20) == 0 ? spread(rng, 1, 20000) : spread(rng, 1, most);
    c.grid = rng.uniform(0, 3) == 0;
    c.uniformity = rng.uniform(0, 5) == 0 ? 1.0 : rng.uniform(0, 101) / 100.0;
    c.key = (static_cast<std::uint64_t>(rng.next()) << 32) | rng.next();
    c.borders = rng.uniform(0, 2) == 1;
    c.line_level = rng.uniform(0, 256);
    c.noise_canvas = rng.uniform(0, 4) == 0;
    c.fast = random_kernels(rng, true);
    c.plain = random_kernels(rng, false);
    c.held = rng.uniform(0, 2) == 1;
    return c;
}

std::string compare(const Case &c) {
    tessarin::cell_count = c.cells;
    tessarin::even_grid = c.grid;
    tessarin::uniformity = c.uniformity;
    tessarin::mwc_seed(c.key);
    tessarin::rebuild_subdivision(c.w, c.h);
    tessarin::draw_borders = c.borders;
    tessarin::line_level = c.line_level;
    cv::RNG rng(c.seed + 1);
    cv::Mat source(c.h, c.w, CV_8UC3), start(c.h, c.w, CV_8UC3, cv::Scalar(0, 255, 0));
    rng.fill(source, cv::RNG::UNIFORM, 0, 256);
    if (c.noise_canvas) rng.fill(start, cv::RNG::UNIFORM, 0, 256);

    // Copying a cv::Mat shares its pixels, so each side needs a clone to start from the same bytes
    // without painting over the other's.
    cv::Mat fast = start.clone(), plain = start.clone();
    std::string fast_error, plain_error;
    try {
        const drawing_kernels::Selected kernels(c.fast);
        if (c.held) {
            // The same pattern painted from other sources first, twice: the
            // second drawing of a held pattern works out more of its plan,
            // the third draws with it as it is.
            for (int time = 0; time < 2; ++time) {
                // These rounds paint a throwaway canvas, leaving fast at its starting bytes for
                // the painting that is compared.
                cv::Mat before_source(c.h, c.w, CV_8UC3), before = start.clone();
                rng.fill(before_source, cv::RNG::UNIFORM, 0, 256);
                tessarin::paint_cells(before_source, before);
            }
        }
        tessarin::paint_cells(source, fast);
    } catch (const std::exception &e) {
        // A throw is kept as a result: both sides failing with the same message count as agreeing,
        // and the canvases are still compared as the throw left them.
        fast_error = e.what();
    }
    try {
        const drawing_kernels::Selected kernels(c.plain);
        tessarin::paint_cells(source, plain);
    } catch (const std::exception &e) {
        plain_error = e.what();
    }
    std::ostringstream out;
    if (fast_error != plain_error) out << "fast: " << (fast_error.empty() ? "drew" : fast_error) << "; plain: "
                                       << (plain_error.empty() ? "drew" : plain_error) << "; ";
    int differing = 0;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const cv::Vec3b a = fast.at<cv::Vec3b>(y, x), b = plain.at<cv::Vec3b>(y, x);
            if (a == b) continue;
            // Only the first difference in row order is spelled out; later ones just raise the
            // count.
            if (differing++ == 0) out << "first difference at (" << x << ", " << y << "): fast " << a << ", plain " << b << "; ";
        }
    if (differing) out << differing << " pixels differ";
    return out.str();
}

std::string describe(const Case &c) {
    std::ostringstream out;
    out << "seed " << c.seed << ": " << c.w << "x" << c.h << ", " << c.cells << " cells, "
        << (c.grid ? "grid" : "random") << " uniformity " << c.uniformity << ", key " << c.key << ", borders "
        << (c.borders ? "on" : "off") << " level " << c.line_level << ", canvas " << (c.noise_canvas ? "noise" : "green")
        << "; fast side " << drawing_kernels::name_of(c.fast)
        << (c.held ? " after the same pattern from other sources twice" : "") << ", plain side " << drawing_kernels::name_of(c.plain);
    return out.str();
}

} // namespace painting_cases
