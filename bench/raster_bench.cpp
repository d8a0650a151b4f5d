// The cell drawing alone: our rasteriser's fill_convex_aa and
// outline_closed_aa against the library's cv::fillConvexPoly and
// cv::polylines, on the same real cells in the painting's order (every facet
// of every live edge, as a frame paints them), so that one run gives the ratio.
//
// Names are BM_Paint/own|library/borders_off|on at 1920 x 1080, the pairs
// bench/run-all reads, and BM_Paint_WIDTHxHEIGHT/... at the other sizes;
// always 2000 cells, random layout.
// Cells with vertices beyond the painting's margin (drawn cut, in sub-pixel
// coordinates, by the painting) are left out of both sides alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "cell_painting.h"
#include "polygon_cases.h"
#include "polygon_drawing.h"

namespace {

struct Cell {
    std::vector<cv::Point> points;
    cv::Scalar fill;
};

struct Replay {
    int w, h;
    std::vector<Cell> cells;
    int left_out = 0;
};

Replay replay_of(int w, int h, int count) {
    const polygon_cases::RealCells real =
        polygon_cases::subdivision_cells(w, h, count, false, 0.5, static_cast<std::uint64_t>(count) << 32);
    Replay r{w, h, {}, 0};
    std::uint32_t colour = 12345;
    for (const std::vector<cv::Point2d> &cell : real.cells) {
        Cell c;
        bool near = true;
        for (const cv::Point2d &v : cell) {
            const cv::Point p(static_cast<int>(std::nearbyint(v.x)), static_cast<int>(std::nearbyint(v.y)));
            near &= std::abs(v.x) < 1e9 && std::abs(v.y) < 1e9 && p.x >= -tessarin::unclipped_margin &&
                    p.x <= w + tessarin::unclipped_margin && p.y >= -tessarin::unclipped_margin &&
                    p.y <= h + tessarin::unclipped_margin;
            c.points.push_back(p);
        }
        if (!near) {
            ++r.left_out;
            continue;
        }
        colour = colour * 1103515245u + 12345u;
        c.fill = cv::Scalar(colour >> 24, (colour >> 16) & 255, (colour >> 8) & 255, 0);
        r.cells.push_back(std::move(c));
    }
    return r;
}

void paint(benchmark::State &state, int w, int h, int count, bool borders, bool ours) {
    const Replay r = replay_of(w, h, count);
    const cv::Scalar line(128, 128, 128, 0);
    cv::Mat canvas(h, w, CV_8UC3);
    for (auto _ : state) {
        canvas.setTo(cv::Scalar(0, 255, 0));
        for (const Cell &c : r.cells) {
            const cv::Point *p = c.points.data();
            const int n = static_cast<int>(c.points.size());
            if (ours) {
                tessarin::fill_convex_aa(canvas, p, n, c.fill, 0);
                if (borders) tessarin::outline_closed_aa(canvas, p, n, line, 0);
            } else {
                cv::fillConvexPoly(canvas, p, n, c.fill, cv::LINE_AA, 0);
                if (borders) cv::polylines(canvas, &p, &n, 1, true, line, 1, cv::LINE_AA, 0);
            }
        }
        benchmark::DoNotOptimize(canvas.data);
        benchmark::ClobberMemory();
    }
    state.counters["paintings"] = static_cast<double>(r.cells.size());
    state.counters["left_out"] = r.left_out;
}

const bool registered = [] {
    struct Size {
        int w, h;
    };
    for (Size s : {Size{640, 480}, Size{1920, 1080}, Size{3840, 2160}})
        for (bool borders : {false, true})
            for (bool ours : {true, false}) {
                const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
                const std::string name = std::string(s.w == 1920 ? "BM_Paint" : "BM_Paint_" + size) +
                                         (ours ? "/own" : "/library") + (borders ? "/borders_on" : "/borders_off");
                // The fastest of several runs is the least disturbed by a busy machine.
                benchmark::RegisterBenchmark(name.c_str(), paint, s.w, s.h, 2000, borders, ours)
                    ->Unit(benchmark::kMillisecond)
                    ->ComputeStatistics("min", [](const std::vector<double> &v) {
                        return *std::min_element(v.begin(), v.end());
                    });
            }
    return true;
}();

} // namespace
