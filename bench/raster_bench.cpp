// The cell drawing alone, on the paintings of a real frame exactly as the
// painting hands them over (every facet of every live edge, colours sampled
// from a source): our drawing of the whole batch (draw_paintings, which
// leaves out the work later fills overwrite), our rasteriser painting by
// painting (draw_paintings_in_order), and the library's cv::fillConvexPoly
// and cv::polylines painting by painting, so that one run gives the ratios.
// Our batch is worked out afresh every time, as in a frame with a new
// pattern; own_held draws it with what the last drawing of the same
// geometry worked out, as in the frames of a pattern held still.
//
// Names are BM_Paint/own|own_held|own_in_order|library/borders_off|on at 1920 x 1080,
// the pairs bench/run-all reads, and BM_Paint_WIDTHxHEIGHT/... at the other
// sizes; always 2000 cells, random layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cell_painting.h"
#include "drawing_kernels.h"
#include "library_painting.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "polygon_drawing.h"
#include "subdivision.h"

namespace {

enum class Drawing { own, own_held, own_in_order, library };

// The paintings of one frame of `count` random cells over a source of
// gradients and noise.
tessarin::PaintingBatch batch_of(int w, int h, int count, bool borders) {
    tessarin::cell_count = count;
    tessarin::even_grid = false;
    tessarin::uniformity = 0.5;
    tessarin::draw_borders = borders;
    tessarin::line_level = 128;
    tessarin::mwc_seed(static_cast<std::uint64_t>(count) << 32);
    tessarin::rebuild_subdivision(w, h);
    cv::Mat source(h, w, CV_8UC3);
    cv::RNG(count).fill(source, cv::RNG::UNIFORM, 0, 40);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) source.at<cv::Vec3b>(y, x) += cv::Vec3b(255 * x / w / 2, 255 * y / h / 2, 100);
    const cv::Mat canvas(h, w, CV_8UC3);
    tessarin::PaintingBatch batch = tessarin::gather_paintings(source, canvas);
    tessarin::subdivision.reset();
    return batch;
}

void paint(benchmark::State &state, int w, int h, int count, bool borders, Drawing drawing) {
    const tessarin::PaintingBatch batch = batch_of(w, h, count, borders);
    cv::Mat canvas(h, w, CV_8UC3);
    tessarin::DrawingKernels kernels = tessarin::drawing_kernels;
    kernels.reuse_plan = drawing == Drawing::own_held;
    const drawing_kernels::Selected selected(kernels);
    if (drawing == Drawing::own_held) tessarin::draw_paintings(canvas, batch);
    for (auto _ : state) {
        canvas.setTo(cv::Scalar(0, 255, 0));
        switch (drawing) {
        case Drawing::own:
        case Drawing::own_held: tessarin::draw_paintings(canvas, batch); break;
        case Drawing::own_in_order: tessarin::draw_paintings_in_order(canvas, batch); break;
        case Drawing::library: paint_with_library(canvas, batch); break;
        }
        benchmark::DoNotOptimize(canvas.data);
        benchmark::ClobberMemory();
    }
    state.counters["paintings"] = static_cast<double>(batch.paintings.size());
    state.counters["polygons"] = static_cast<double>(batch.polygons.size());
}

const bool registered = [] {
    struct Size {
        int w, h;
    };
    const struct {
        Drawing drawing;
        const char *name;
    } drawings[] = {{Drawing::own, "own"},
                    {Drawing::own_held, "own_held"},
                    {Drawing::own_in_order, "own_in_order"},
                    {Drawing::library, "library"}};
    for (Size s : {Size{640, 480}, Size{1920, 1080}, Size{3840, 2160}})
        for (bool borders : {false, true})
            for (const auto &d : drawings) {
                const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
                const std::string name = std::string(s.w == 1920 ? "BM_Paint" : "BM_Paint_" + size) + "/" + d.name +
                                         (borders ? "/borders_on" : "/borders_off");
                // The fastest of several runs is the least disturbed by a busy machine.
                benchmark::RegisterBenchmark(name.c_str(), paint, s.w, s.h, 2000, borders, d.drawing)
                    ->Unit(benchmark::kMillisecond)
                    ->ComputeStatistics("min", [](const std::vector<double> &v) {
                        return *std::min_element(v.begin(), v.end());
                    });
            }
    return true;
}();

} // namespace
