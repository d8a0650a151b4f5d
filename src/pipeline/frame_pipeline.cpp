/*
 * Turns one host frame into its mosaic in place: the settings go into shared variables, the sites
 * are laid out again if the layout or key changed, and the frame is converted to BGR, painted onto
 * a second image and written back. Images, key and subdivision outlive the call, so consecutive
 * frames can share one pattern. An exception on the way makes the entry point return 0.
 */
#include "frame_pipeline.h"

#include <opencv2/core.hpp>

#include "filter_table.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "pipeline_state.h"
#include "setting_names.h"
#include "subdivision.h"
#include "cell_painting.h"
#include "working_images.h"
#include "yc_conversion.h"

namespace tessarin {

// A real key can equal this start value (cells + seed 0, period -1); the first frame still
// rebuilds, having no subdivision.
std::uint64_t previous_key = ~std::uint64_t{0};
std::uint64_t rebuild_count = 0;

cv::Mat source_image;
cv::Mat canvas_image;

void release_working_images() {
    source_image.release();
    canvas_image.release();
    release_painting_memory();
}

namespace {

bool frame_is_processable(const FILTER_PROC_INFO &f) { return f.ycp_edit != nullptr && f.max_w >= f.w; }

int run_frame(FILTER_PROC_INFO *fpip, FILTER *fp) {
    PIXEL_YC *const ycp_edit = fpip->ycp_edit;
    const int w = fpip->w, h = fpip->h, max_w = fpip->max_w, frame = fpip->frame;
    bool layout_changed = false;

    const int noted_cells = cell_count;
    cell_count = track_value(names::cell_count, fp);
    if (cell_count != noted_cells) layout_changed = true;
    line_level = track_value(names::line_level, fp);
    const int update_interval = track_value(names::update_interval, fp);
    const int seed = track_value(names::seed, fp);
    draw_borders = check_value(names::draw_borders, fp) == 1;
    const double noted_uniformity = uniformity;
    uniformity = track_value(names::uniformity, fp) / 100.0;
    if (uniformity != noted_uniformity) layout_changed = true;
    const bool noted_grid = even_grid;
    even_grid = check_value(names::even_grid, fp) == 1;
    if (even_grid != noted_grid) layout_changed = true;

    if (source_image.empty() || source_image.cols != w || source_image.rows != h) {
        release_working_images();
        // Only source_image is tested above, so a failed canvas must take the source with it, or
        // the next frame would skip creating both.
        try {
            source_image.create(h, w, CV_8UC3);
            canvas_image.create(h, w, CV_8UC3);
        } catch (...) {
            release_working_images();
            throw;
        }
        layout_changed = true;
    }

    // With an interval of 10, frames 0 to 9 share a key and frame 10 brings a new one.
    const std::uint64_t key = rebuild_key(cell_count, seed, update_interval, frame);
    const std::uint64_t noted_key = previous_key;
    previous_key = key;
    // Seeded before the rebuild, whose sites are drawn from this generator.
    mwc_seed(key);

    // A failed rebuild leaves no subdivision behind, so the next frame tries again.
    if (key != noted_key || layout_changed || !subdivision_ready()) {
        ++rebuild_count;
        rebuild_subdivision(w, h);
    }

    yc_to_bgr(max_w, ycp_edit, w, h);
    canvas_image.setTo(cv::Scalar(0, 255, 0, 0));
    paint_cells(source_image, canvas_image);
    bgr_to_yc(max_w, ycp_edit, w, h);
    return 1;
}

} // namespace

int run_mosaic(FILTER_PROC_INFO *fpip, FILTER *fp) {
    if (fpip == nullptr) return 0;
    // An empty frame has nothing to convert; it is handed back untouched.
    if (fpip->w <= 0 || fpip->h <= 0) return 1;
    if (!frame_is_processable(*fpip)) return 0;
    try {
        return run_frame(fpip, fp);
    } catch (...) {
        // Every throw happens before the host frame is written back.
        return 0;
    }
}

} // namespace tessarin
