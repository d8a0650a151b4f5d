#include "picture_mosaic.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "cell_painting.h"
#include "frame_pipeline.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "subdivision.h"

namespace tessarin {

void discard_subdivision(SubdivisionAccess *subdivision) { delete subdivision; }

std::size_t pattern_bytes(const PicturePattern &pattern) {
    std::size_t bytes = sizeof pattern;
    if (const SubdivisionAccess *s = pattern.subdivision.get())
        bytes += sizeof *s + s->qedges.capacity() * sizeof(SubdivisionAccess::QuadEdge) +
                 s->vtx.capacity() * sizeof(SubdivisionAccess::Vertex);
    return bytes;
}

namespace {

// A plane of the picture as B, G, R (its colour, or its alpha in all three),
// and the canvas it is painted on.
cv::Mat picture_source;
cv::Mat picture_canvas;

// Pictures up to this size keep their images for the next call (a 4K UHD
// frame: 25 MB each); larger ones give them back at once.
constexpr long long kept_pixels = 3840LL * 2160;

// The colour into the plane; true when the whole picture has one alpha
// (opaque, or wholly transparent, most often), whose painting would give
// that alpha back. One pass, which the compiler vectorises.
bool colour_to_plane(const std::uint8_t *rgba, cv::Mat &plane) {
    std::uint8_t *out = plane.data;
    const std::size_t n = plane.total();
    std::uint8_t lowest = 255, highest = 0;
    for (std::size_t i = 0; i < n; ++i, rgba += 4, out += 3) {
        out[0] = rgba[2];
        out[1] = rgba[1];
        out[2] = rgba[0];
        lowest = std::min(lowest, rgba[3]);
        highest = std::max(highest, rgba[3]);
    }
    return lowest == highest;
}

void alpha_to_plane(const std::uint8_t *rgba, cv::Mat &plane) {
    std::uint8_t *out = plane.data;
    const std::size_t n = plane.total();
    for (std::size_t i = 0; i < n; ++i, rgba += 4, out += 3) out[0] = out[1] = out[2] = rgba[3];
}

void plane_to_colour(const cv::Mat &plane, std::uint8_t *rgba) {
    const std::uint8_t *in = plane.data;
    const std::size_t n = plane.total();
    for (std::size_t i = 0; i < n; ++i, rgba += 4, in += 3) {
        rgba[0] = in[2];
        rgba[1] = in[1];
        rgba[2] = in[0];
    }
}

void plane_to_alpha(const cv::Mat &plane, std::uint8_t *rgba) {
    const std::uint8_t *in = plane.data;
    const std::size_t n = plane.total();
    for (std::size_t i = 0; i < n; ++i, rgba += 4, in += 3) rgba[3] = in[0];
}

} // namespace

void release_picture_images() {
    picture_source.release();
    picture_canvas.release();
}

bool mosaic_picture(std::uint8_t *rgba, int w, int h, int frame, const PictureSettings &settings,
                    PicturePattern &pattern) {
    // The process-wide state this call borrows: the pattern is the current
    // subdivision while it paints and goes back to its owner, and whatever
    // the classic pipeline left in these variables comes back too, however
    // the call ends.
    struct Borrowed {
        PicturePattern &pattern;
        std::unique_ptr<SubdivisionAccess> subdivision;
        int cell_count, line_level;
        double uniformity;
        bool draw_borders, even_grid, outline_in_fill;
        long long pixels;
        ~Borrowed() {
            pattern.subdivision.reset(tessarin::subdivision.release());
            tessarin::subdivision = std::move(subdivision);
            tessarin::cell_count = cell_count;
            tessarin::line_level = line_level;
            tessarin::uniformity = uniformity;
            tessarin::draw_borders = draw_borders;
            tessarin::even_grid = even_grid;
            tessarin::outline_in_fill = outline_in_fill;
            if (pixels > kept_pixels) release_picture_images();
        }
    } borrowed{pattern, std::move(subdivision), cell_count, line_level, uniformity, draw_borders, even_grid,
               outline_in_fill, static_cast<long long>(w) * h};
    subdivision.reset(pattern.subdivision.release());

    cell_count = settings.cell_count;
    line_level = settings.line_level;
    uniformity = settings.uniformity / 100.0;
    draw_borders = settings.draw_borders;
    even_grid = settings.even_grid;
    outline_in_fill = false;

    picture_source.create(h, w, CV_8UC3);
    picture_canvas.create(h, w, CV_8UC3);

    // What makes the classic pipeline rebuild: the key, a layout setting or
    // the size; and a pattern never built or lost to a failed rebuild.
    const std::uint64_t key = rebuild_key(settings.cell_count, settings.seed, settings.update_interval, frame);
    const bool rebuild = !subdivision || pattern.key != key || pattern.cell_count != cell_count ||
                         pattern.uniformity != uniformity || pattern.even_grid != even_grid || pattern.w != w ||
                         pattern.h != h;
    if (rebuild) {
        mwc_seed(key);
        rebuild_subdivision(w, h);
        pattern.key = key;
        pattern.cell_count = cell_count;
        pattern.uniformity = uniformity;
        pattern.even_grid = even_grid;
        pattern.w = w;
        pattern.h = h;
    }

    const bool one_alpha = colour_to_plane(rgba, picture_source);
    picture_canvas.setTo(cv::Scalar(0, 255, 0, 0));
    paint_cells(picture_source, picture_canvas);
    plane_to_colour(picture_canvas, rgba);
    if (one_alpha) return rebuild;

    // The alpha through the same cells: each cell filled, and outlined, with
    // its sample pixel's alpha over the picture's own alpha, which is what
    // shows where the cells' edges leave some of the canvas uncovered.
    alpha_to_plane(rgba, picture_source);
    alpha_to_plane(rgba, picture_canvas);
    outline_in_fill = true;
    paint_cells(picture_source, picture_canvas);
    plane_to_alpha(picture_canvas, rgba);
    return rebuild;
}

} // namespace tessarin
