// The frame's phases timed inside the engine, the same program on Linux and
// on Windows (under Wine here), so that bench/windows-ratio can tell where
// the 32-bit build loses its time: the rebuild, both conversions and the
// painting with borders off and on, at 1920 x 1080 with 2000 random cells
// and 3840 x 2160 with 20000, on the golden frames' synthetic picture.
//   phase_timing [ROUNDS] [KERNELS]
// Each phase runs ROUNDS times (default 15) and the median is printed, one
// line per phase: "phase NAME median_ms X". KERNELS switches fast kernels of
// the drawing to their plain twins: "plain" all of them, "in-order" the
// skipping of overwritten work, "scalar" the SSE2 blends, "wide" the 32-bit
// positions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cell_painting.h"
#include "golden_frames.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "polygon_drawing.h"
#include "subdivision.h"
#include "working_images.h"
#include "yc_conversion.h"

namespace {

using namespace tessarin;

template <class Work> double median_ms(int rounds, Work work) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work(i);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void report(const std::string &name, double ms) { std::printf("phase %s median_ms %.3f\n", name.c_str(), ms); }

void time_size(int w, int h, int cells, int rounds) {
    const int max_w = w + golden::stride_padding;
    std::vector<PIXEL_YC> frame = golden::synthetic_frame(w, h, max_w);
    const std::string size = std::to_string(w) + "x" + std::to_string(h) + "/cells:" + std::to_string(cells);
    cell_count = cells;
    even_grid = false;
    uniformity = 0.5;
    line_level = 128;
    source_image.create(h, w, CV_8UC3);
    canvas_image.create(h, w, CV_8UC3);
    report("rebuild/" + size, median_ms(rounds, [&](int i) {
               mwc_seed((static_cast<std::uint64_t>(cells) << 32) + static_cast<std::uint64_t>(i));
               rebuild_subdivision(w, h);
           }));
    report("yc_to_bgr/" + size, median_ms(rounds, [&](int) { yc_to_bgr(max_w, frame.data(), w, h); }));
    for (bool borders : {false, true}) {
        draw_borders = borders;
        canvas_image.setTo(cv::Scalar(0, 255, 0, 0));
        report(std::string("paint/") + size + (borders ? "/borders:on" : "/borders:off"),
               median_ms(rounds, [&](int) { paint_cells(source_image, canvas_image); }));
    }
    report("bgr_to_yc/" + size, median_ms(rounds, [&](int) { bgr_to_yc(max_w, frame.data(), w, h); }));
    subdivision.reset();
    source_image.release();
    canvas_image.release();
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const char *kernels = argc > 2 ? argv[2] : "";
    if (std::strcmp(kernels, "plain") == 0) drawing_kernels = {false, false, false, false};
    if (std::strcmp(kernels, "in-order") == 0) drawing_kernels.skip_overwritten = false;
    if (std::strcmp(kernels, "scalar") == 0) drawing_kernels.simd = false;
    if (std::strcmp(kernels, "wide") == 0) drawing_kernels.narrow = false;
    time_size(1920, 1080, 2000, rounds);
    time_size(3840, 2160, 20000, std::max(1, rounds / 3));
    return 0;
}
