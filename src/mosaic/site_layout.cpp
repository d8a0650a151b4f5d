#include "site_layout.h"

#include <cmath>
#include <cstdint>

#include "mosaic_settings.h"
#include "mwc_generator.h"

namespace tessarin {
namespace {

// Within [0, limit]; a value outside that range lands on the nearer end.
inline float clamp_coordinate(float v, float limit) {
    if (v < 0.0f) return 0.0f;
    if (v > limit) return limit;
    return v;
}

// Nearest integer, ties to even, for a value already known to be in [0, limit].
inline int nearest_in_range(double q, int limit) {
    if (!(q > 0.0)) return 0; // also NaN
    if (q > limit) return limit;
    return static_cast<int>(std::nearbyint(q));
}

} // namespace

GridShape grid_shape(int w, int h, int cells) {
    GridShape s{};
    s.g = std::sqrt(static_cast<double>(static_cast<std::int64_t>(w) * h) / cells);
    s.cols = nearest_in_range(w / s.g, w);
    s.rows = nearest_in_range(h / s.g, h);
    // A frame far wider than tall (or a cell count of 0 or less) rounds to
    // no column or no row; one keeps every site finite and inside the frame.
    if (s.cols < 1) s.cols = 1;
    if (s.rows < 1) s.rows = 1;
    s.cell_width = static_cast<float>(static_cast<double>(static_cast<float>(1.0 / s.cols)) * w);
    s.cell_height = static_cast<float>(static_cast<double>(static_cast<float>(1.0 / s.rows)) * h);
    return s;
}

void place_random_sites(int w, int h, int cells, SiteSink sink, void *context) {
    const float max_x = static_cast<float>(w - 1), max_y = static_cast<float>(h - 1);
    for (int n = 0; n < cells; ++n) {
        const double r1 = mwc_unit();
        const double r2 = mwc_unit();
        const float x = static_cast<float>(r1 * w);
        const float y = static_cast<float>(r2 * h);
        sink(clamp_coordinate(x, max_x), clamp_coordinate(y, max_y), context);
    }
}

void place_grid_sites(int w, int h, int cells, double u, SiteSink sink, void *context) {
    const GridShape s = grid_shape(w, h, cells);
    const float max_x = static_cast<float>(w - 1), max_y = static_cast<float>(h - 1);
    const double cw = s.cell_width, ch = s.cell_height;
    const double spread = 1.0 - u;
    for (int i = 0; i <= s.rows; ++i) {
        const float row_offset = static_cast<float>((i % 2) * cw * 0.5);
        const float row_y = static_cast<float>(i * ch);
        for (int j = 0; j <= s.cols; ++j) {
            const double r1 = mwc_unit();
            const double r2 = mwc_unit();
            const float base_x = static_cast<float>(j * cw + static_cast<double>(row_offset));
            const float jitter_x = static_cast<float>(cw * (r1 - 0.5) * spread);
            const float x = static_cast<float>(static_cast<double>(jitter_x) + base_x);
            const float jitter_y = static_cast<float>(ch * (r2 - 0.5) * spread);
            const float y = static_cast<float>(static_cast<double>(jitter_y) + row_y);
            sink(clamp_coordinate(x, max_x), clamp_coordinate(y, max_y), context);
        }
    }
}

void place_sites(int w, int h, SiteSink sink, void *context) {
    if (even_grid)
        place_grid_sites(w, h, cell_count, uniformity, sink, context);
    else
        place_random_sites(w, h, cell_count, sink, context);
}

} // namespace tessarin
