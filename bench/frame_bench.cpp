// Per-phase and whole-frame timings of the mosaic, with a plain copy of the
// same bytes as the memory floor, and the working memory over many frames.
//
// Names are phase/WIDTHxHEIGHT[/cells:N/random|grid/borders:on|off/interval:I]
// so that bench/run-all can turn them into tables.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cell_painting.h"
#include "delaunay_rebuild.h"
#include "drawing_kernels.h"
#include "filter_table.h"
#include "frame_pipeline.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "pipeline_state.h"
#include "site_layout.h"
#include "subdivision.h"
#include "working_images.h"
#include "yc_conversion.h"
#include "yc_rows.h"

namespace {

using namespace tessarin;

struct Size {
    int w, h;
};
constexpr Size sizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
constexpr int cell_counts[] = {1, 100, 2000, 20000};

std::string size_name(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }
std::string layout_name(int cells, bool grid) {
    return "/cells:" + std::to_string(cells) + (grid ? "/grid" : "/random");
}

// A host frame that looks like a photograph more than like noise: smooth
// gradients, a few discs and a little texture; the same bytes every run.
struct HostFrame {
    int w, h, max_w;
    std::vector<PIXEL_YC> pixels;
    HostFrame(int width, int height) : w(width), h(height), max_w(width + 16) {
        pixels.resize(static_cast<std::size_t>(max_w) * h);
        std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(w));
        std::uint32_t noise = 12345;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                noise = noise * 1664525u + 1013904223u;
                const int grain = static_cast<int>(noise >> 28) - 8;
                const int dx = x - w / 3, dy = y - h / 2;
                const bool disc = dx * static_cast<long long>(dx) + dy * static_cast<long long>(dy) <
                                  static_cast<long long>(h) * h / 9;
                const int b = (disc ? 40 : 255 * x / w) + grain;
                const int g = (disc ? 200 : 255 * y / h) + grain;
                const int r = ((x / 64 + y / 64) % 2 ? 180 : 60) + grain;
                row[3 * x] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
                row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
                row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            }
            bgr_row_to_yc(row.data(), pixels.data() + static_cast<std::size_t>(y) * max_w, w);
        }
    }
    PIXEL_YC *data() { return pixels.data(); }
    std::size_t frame_bytes() const { return sizeof(PIXEL_YC) * static_cast<std::size_t>(w) * h; }
};

// The slider and checkbox values as a host would hold them, in table order.
struct HostFilter {
    int track[5];
    int check[2];
    FILTER record{};
    HostFilter(int cells, bool grid, bool borders, int interval) {
        static const bool maps_built = (build_name_maps(), true);
        (void)maps_built;
        track[0] = cells;
        track[1] = 128; // line level
        track[2] = 50;  // uniformity
        track[3] = interval;
        track[4] = 0; // seed
        check[0] = borders ? 1 : 0;
        check[1] = grid ? 1 : 0;
        record.track = track;
        record.check = check;
    }
};

void set_layout(int cells, bool grid, bool borders) {
    cell_count = cells;
    even_grid = grid;
    uniformity = 0.5;
    draw_borders = borders;
    line_level = 128;
}

void make_working_images(Size s) {
    source_image.create(s.h, s.w, CV_8UC3);
    canvas_image.create(s.h, s.w, CV_8UC3);
}

// ---- memory floor and the conversions ------------------------------------

void copy_host_frame(benchmark::State &state, Size s) {
    HostFrame frame(s.w, s.h);
    std::vector<PIXEL_YC> target(frame.pixels.size());
    for (auto _ : state) {
        std::memcpy(target.data(), frame.data(), frame.frame_bytes());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.frame_bytes()));
}

void copy_bgr_image(benchmark::State &state, Size s) {
    make_working_images(s);
    for (auto _ : state) {
        source_image.copyTo(canvas_image);
        benchmark::DoNotOptimize(canvas_image.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 3 * s.w * s.h));
}

void convert_to_bgr(benchmark::State &state, Size s) {
    HostFrame frame(s.w, s.h);
    make_working_images(s);
    for (auto _ : state) {
        yc_to_bgr(frame.max_w, frame.data(), s.w, s.h);
        benchmark::DoNotOptimize(source_image.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.frame_bytes()));
}

void convert_to_yc(benchmark::State &state, Size s) {
    HostFrame frame(s.w, s.h);
    make_working_images(s);
    yc_to_bgr(frame.max_w, frame.data(), s.w, s.h);
    source_image.copyTo(canvas_image);
    for (auto _ : state) {
        bgr_to_yc(frame.max_w, frame.data(), s.w, s.h);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.frame_bytes()));
}

// One conversion with no kernel wider than `level` (1 scalar, 2 SSE2, 3 AVX2).
void convert_with_kernel(benchmark::State &state, Size s, bool to_bgr, int level) {
    if (level > row_kernel_levels()) {
        state.SkipWithError("kernel not available on this processor");
        return;
    }
    limit_row_kernels(level);
    if (to_bgr)
        convert_to_bgr(state, s);
    else
        convert_to_yc(state, s);
    limit_row_kernels(3);
}

void clear_canvas(benchmark::State &state, Size s) {
    make_working_images(s);
    for (auto _ : state) {
        canvas_image.setTo(cv::Scalar(0, 255, 0, 0));
        benchmark::DoNotOptimize(canvas_image.data);
        benchmark::ClobberMemory();
    }
}

// ---- the rebuild, and its OpenCV share ----------------------------------

void rebuild(benchmark::State &state, Size s, int cells, bool grid) {
    set_layout(cells, grid, false);
    std::uint64_t period = 0;
    for (auto _ : state) {
        mwc_seed((static_cast<std::uint64_t>(cells) << 32) + period++);
        rebuild_subdivision(s.w, s.h);
    }
    subdivision.reset();
}

// The same rebuild with the subdivision built by our rebuild or by the
// library's calls, switched at run time: both sides in one tree and one run.
void rebuild_with(benchmark::State &state, Size s, int cells, bool grid, bool library) {
    const bool saved = use_library_subdivision;
    use_library_subdivision = library;
    rebuild(state, s, cells, grid);
    use_library_subdivision = saved;
}

struct Sites {
    std::vector<cv::Point2f> points;
    static void collect(float x, float y, void *context) {
        static_cast<Sites *>(context)->points.emplace_back(x, y);
    }
};

void place_only(benchmark::State &state, Size s, int cells, bool grid) {
    set_layout(cells, grid, false);
    Sites sites;
    sites.points.reserve(static_cast<std::size_t>(cells) + 1024);
    for (auto _ : state) {
        sites.points.clear();
        mwc_seed(static_cast<std::uint64_t>(cells) << 32);
        place_sites(s.w, s.h, &Sites::collect, &sites);
        benchmark::DoNotOptimize(sites.points.data());
    }
}

// The library's part of the rebuild: construction, insertion, Voronoi.
void subdivision_calls(benchmark::State &state, Size s, int cells, bool grid) {
    set_layout(cells, grid, false);
    Sites sites;
    mwc_seed(static_cast<std::uint64_t>(cells) << 32);
    place_sites(s.w, s.h, &Sites::collect, &sites);
    for (auto _ : state) {
        auto fresh = std::make_unique<SubdivisionAccess>(cv::Rect(0, 0, s.w, s.h));
        for (const cv::Point2f &p : sites.points) fresh->insert(p);
        fresh->calcVoronoi();
        benchmark::DoNotOptimize(fresh.get());
    }
}

// ---- the painting, and its OpenCV share ----------------------------------

struct PreparedFrame {
    HostFrame frame;
    PreparedFrame(Size s, int cells, bool grid, bool borders) : frame(s.w, s.h) {
        set_layout(cells, grid, borders);
        make_working_images(s);
        mwc_seed(static_cast<std::uint64_t>(cells) << 32);
        rebuild_subdivision(s.w, s.h);
        yc_to_bgr(frame.max_w, frame.data(), s.w, s.h);
    }
    ~PreparedFrame() { subdivision.reset(); }
};

// The kernels in use, with each batch worked out afresh when `afresh` (as in
// a frame with a new pattern, although a benchmark draws the same one again).
DrawingKernels planned(bool afresh) {
    DrawingKernels k = tessarin::drawing_kernels;
    k.reuse_plan = k.reuse_plan && !afresh;
    return k;
}

// The painting of a new pattern's frame (the batch worked out afresh).
void paint(benchmark::State &state, Size s, int cells, bool grid, bool borders) {
    PreparedFrame prepared(s, cells, grid, borders);
    const ::drawing_kernels::Selected afresh(planned(true));
    canvas_image.setTo(cv::Scalar(0, 255, 0, 0));
    for (auto _ : state) {
        paint_cells(source_image, canvas_image);
        benchmark::DoNotOptimize(canvas_image.data);
    }
}

// The paintings exactly as the painting hands them to the drawing, gathered
// from the frame's state; replaying them times the drawing alone (the
// library's calls, painting by painting, in the library's tree; ours,
// leaving out what later fills overwrite, in our own).
struct DrawList {
    PaintingBatch batch;
    explicit DrawList(const cv::Mat &source) : batch(gather_paintings(source, canvas_image)) {}
    void draw(cv::Mat &canvas) const { draw_paintings(canvas, batch); }
    std::size_t paintings() const { return batch.paintings.size(); }
};

void drawing_calls(benchmark::State &state, Size s, int cells, bool grid, bool borders) {
    PreparedFrame prepared(s, cells, grid, borders);
    const ::drawing_kernels::Selected afresh(planned(true));
    const DrawList list(source_image);
    // The replay must paint the very picture the painting paints.
    canvas_image.setTo(cv::Scalar(0, 255, 0, 0));
    paint_cells(source_image, canvas_image);
    cv::Mat painted = canvas_image.clone();
    canvas_image.setTo(cv::Scalar(0, 255, 0, 0));
    list.draw(canvas_image);
    if (cv::norm(painted, canvas_image, cv::NORM_INF) != 0) {
        state.SkipWithError("the replayed drawing differs from paint_cells");
        return;
    }
    for (auto _ : state) {
        list.draw(canvas_image);
        benchmark::DoNotOptimize(canvas_image.data);
    }
    state.counters["drawn_cells"] = static_cast<double>(list.paintings());
}

// ---- far-out vertices -------------------------------------------------------

// A thin cell reaching `distance` pixels below the canvas, drawn the way
// the painting draws it: as listed within the unclipped margin, clipped to
// it beyond. The cost grows with the distance up to the margin, then stays.
void far_vertex(benchmark::State &state, Size s, double distance) {
    set_layout(2, false, true);
    make_working_images(s);
    canvas_image.setTo(cv::Scalar(0, 255, 0, 0));
    const cv::Point2d exact[3] = {{s.w * 0.25, s.h * 0.5}, {s.w * 0.75, s.h * 0.5}, {s.w * 0.5, s.h + distance}};
    const bool listed = s.h + distance <= s.h + unclipped_margin;
    cv::Point rounded[3];
    for (int i = 0; i < 3; ++i)
        rounded[i] = cv::Point(static_cast<int>(std::nearbyint(exact[i].x)), static_cast<int>(std::nearbyint(exact[i].y)));
    const cv::Scalar fill(10, 20, 30, 0);
    for (auto _ : state) {
        if (listed)
            draw_cell(canvas_image, rounded, 3, fill);
        else
            draw_clipped_cell(canvas_image, exact, 3, fill, unclipped_margin);
        benchmark::DoNotOptimize(canvas_image.data);
    }
}

// ---- whole frames ---------------------------------------------------------

void whole_frame(benchmark::State &state, Size s, int cells, bool grid, bool borders, int interval) {
    HostFrame frame(s.w, s.h);
    HostFilter filter(cells, grid, borders, interval);
    release_working_images();
    subdivision.reset();
    int index = 0;
    const std::uint64_t rebuilds_before = rebuild_count;
    for (auto _ : state) {
        FILTER_PROC_INFO info{};
        info.ycp_edit = frame.data();
        info.w = s.w;
        info.h = s.h;
        info.max_w = frame.max_w;
        info.frame = index++;
        if (run_mosaic(&info, &filter.record) != 1) {
            state.SkipWithError("run_mosaic failed");
            break;
        }
    }
    state.counters["rebuilds"] = static_cast<double>(rebuild_count - rebuilds_before);
    release_working_images();
    subdivision.reset();
}

// ---- the frame's own share ---------------------------------------------------

// Each iteration renders one real frame through run_mosaic and then, on the
// state that frame left (its sites, subdivision and source image), times
// the subdivision and the drawing alone: a fresh subdivision of the same
// sites built as the frame built it (when the frame rebuilt) and a replay of
// the same drawing calls. The three
// timings of one iteration lie within a fraction of a second of each other,
// so a change of machine load between benchmarks does not enter the share.
void frame_share(benchmark::State &state, Size s, int cells, bool grid, bool borders, int interval) {
    using clock = std::chrono::steady_clock;
    const auto ms_since = [](clock::time_point t) {
        return std::chrono::duration<double, std::milli>(clock::now() - t).count();
    };
    HostFrame frame(s.w, s.h);
    HostFilter filter(cells, grid, borders, interval);
    release_working_images();
    subdivision.reset();
    std::vector<double> shares;
    double frame_sum = 0, subdivision_sum = 0, drawing_sum = 0;
    int index = 0;
    for (auto _ : state) {
        FILTER_PROC_INFO info{};
        info.ycp_edit = frame.data();
        info.w = s.w;
        info.h = s.h;
        info.max_w = frame.max_w;
        info.frame = index;
        const std::uint64_t rebuilds = rebuild_count;
        auto t = clock::now();
        run_mosaic(&info, &filter.record);
        const double frame_ms = ms_since(t);
        double subdivision_ms = 0;
        const bool rebuilt = rebuild_count != rebuilds;
        if (rebuilt) {
            Sites sites;
            mwc_seed(rebuild_key(cells, 0, interval, index));
            place_sites(s.w, s.h, &Sites::collect, &sites);
            // Built as the rebuild builds it: our rebuild, or the library's calls.
            t = clock::now();
            auto fresh = std::make_unique<SubdivisionAccess>(cv::Rect(0, 0, s.w, s.h));
            if (use_library_subdivision) {
                for (const cv::Point2f &p : sites.points) fresh->insert(p);
                fresh->calcVoronoi();
            } else {
                begin_delaunay(*fresh);
                std::size_t inserted = 0;
                insert_delaunay_sites(sites.points.data(), sites.points.size(), inserted);
                finish_delaunay(*fresh);
            }
            subdivision_ms = ms_since(t);
        }
        // Drawn as the frame drew it: a new pattern's batch worked out
        // afresh, a held one's with what the frame before worked out. Then
        // once more as the frame left it, for the next frame to find.
        const DrawList list(source_image);
        double drawing_ms;
        {
            const ::drawing_kernels::Selected planning(planned(rebuilt));
            t = clock::now();
            list.draw(canvas_image);
            drawing_ms = ms_since(t);
        }
        if (rebuilt) list.draw(canvas_image);
        benchmark::DoNotOptimize(canvas_image.data);
        ++index;
        frame_sum += frame_ms;
        subdivision_sum += subdivision_ms;
        drawing_sum += drawing_ms;
        shares.push_back((frame_ms - subdivision_ms - drawing_ms) / frame_ms);
    }
    std::sort(shares.begin(), shares.end());
    const double n = static_cast<double>(shares.size());
    state.counters["frame_ms"] = frame_sum / n;
    state.counters["subdivision_ms"] = subdivision_sum / n;
    state.counters["drawing_ms"] = drawing_sum / n;
    state.counters["own_ms"] = (frame_sum - subdivision_sum - drawing_sum) / n;
    state.counters["own_share_median"] = shares[shares.size() / 2];
    state.counters["own_share_max"] = shares.back();
    release_working_images();
    subdivision.reset();
}

// ---- memory over many frames ----------------------------------------------

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd; // small blocks plus mmapped ones (the images)
}

std::size_t resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * 4096;
}

// Heap held by the module between frames (images plus subdivision) after
// the first frame, and its change over the remaining frames.
void memory_over_frames(benchmark::State &state, Size s, int cells, int frames) {
    HostFrame frame(s.w, s.h);
    HostFilter filter(cells, false, true, 1);
    release_working_images();
    subdivision.reset();
    malloc_trim(0);
    const std::size_t before = heap_in_use();
    std::size_t after_first = 0, largest = 0, resident_first = 0, resident_last = 0;
    for (auto _ : state) {
        for (int i = 0; i < frames; ++i) {
            FILTER_PROC_INFO info{};
            info.ycp_edit = frame.data();
            info.w = s.w;
            info.h = s.h;
            info.max_w = frame.max_w;
            info.frame = i;
            run_mosaic(&info, &filter.record);
            const std::size_t now = heap_in_use();
            if (i == 0) {
                after_first = now;
                resident_first = resident_bytes();
            }
            if (now > largest) largest = now;
        }
        resident_last = resident_bytes();
    }
    const std::size_t last = heap_in_use();
    constexpr double mib = 1024.0 * 1024.0;
    // Signed: a frame smaller than the one before can leave less behind.
    state.counters["state_MiB"] = (static_cast<double>(after_first) - static_cast<double>(before)) / mib;
    state.counters["largest_state_MiB"] = (static_cast<double>(largest) - static_cast<double>(before)) / mib;
    state.counters["growth_KiB"] = (static_cast<double>(last) - static_cast<double>(after_first)) / 1024.0;
    state.counters["rss_growth_KiB"] =
        (static_cast<double>(resident_last) - static_cast<double>(resident_first)) / 1024.0;
    state.counters["frames"] = frames;
    release_working_images();
    subdivision.reset();
}

void register_all() {
    for (Size s : sizes) {
        const std::string sz = size_name(s);
        benchmark::RegisterBenchmark(("copy_frame/" + sz).c_str(), copy_host_frame, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("copy_bgr/" + sz).c_str(), copy_bgr_image, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("yc_to_bgr/" + sz).c_str(), convert_to_bgr, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("bgr_to_yc/" + sz).c_str(), convert_to_yc, s)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("clear/" + sz).c_str(), clear_canvas, s)->Unit(benchmark::kMillisecond);
    }
    for (int level = 1; level <= 3; ++level) {
        const std::string kernel = level == 1 ? "scalar" : (level == 2 ? "sse2" : "avx2");
        benchmark::RegisterBenchmark(("kernel_yc_to_bgr/1920x1080/" + kernel).c_str(), convert_with_kernel,
                                     Size{1920, 1080}, true, level)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("kernel_bgr_to_yc/1920x1080/" + kernel).c_str(), convert_with_kernel,
                                     Size{1920, 1080}, false, level)
            ->Unit(benchmark::kMillisecond);
    }
    for (Size s : sizes)
        for (int cells : cell_counts)
            for (bool grid : {false, true}) {
                const std::string base = size_name(s) + layout_name(cells, grid);
                benchmark::RegisterBenchmark(("rebuild/" + base).c_str(), rebuild, s, cells, grid)
                    ->Unit(benchmark::kMillisecond);
                for (bool library : {false, true})
                    benchmark::RegisterBenchmark(("rebuild_with/" + base + (library ? "/library" : "/own")).c_str(),
                                                 rebuild_with, s, cells, grid, library)
                        ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("place_sites/" + base).c_str(), place_only, s, cells, grid)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("subdivision_calls/" + base).c_str(), subdivision_calls, s, cells,
                                             grid)
                    ->Unit(benchmark::kMillisecond);
                for (bool borders : {false, true}) {
                    const std::string b = base + (borders ? "/borders:on" : "/borders:off");
                    benchmark::RegisterBenchmark(("paint/" + b).c_str(), paint, s, cells, grid, borders)
                        ->Unit(benchmark::kMillisecond);
                    benchmark::RegisterBenchmark(("drawing_calls/" + b).c_str(), drawing_calls, s, cells, grid,
                                                 borders)
                        ->Unit(benchmark::kMillisecond);
                    for (int interval : {1, 0})
                        benchmark::RegisterBenchmark(
                            ("frame/" + b + "/interval:" + std::to_string(interval)).c_str(), whole_frame, s, cells,
                            grid, borders, interval)
                            ->Unit(benchmark::kMillisecond);
                }
            }
    for (bool grid : {false, true})
        for (bool borders : {false, true})
            for (int interval : {1, 0})
                benchmark::RegisterBenchmark(("frame_share/1920x1080" + layout_name(2000, grid) +
                                              (borders ? "/borders:on" : "/borders:off") +
                                              "/interval:" + std::to_string(interval))
                                                 .c_str(),
                                             frame_share, Size{1920, 1080}, 2000, grid, borders, interval)
                    ->Iterations(25)
                    ->Unit(benchmark::kMillisecond);
    for (double d : {100.0, 1000.0, 10000.0, 32000.0, 1e5, 1e7, 1e9, 1e30}) {
        char name[64];
        std::snprintf(name, sizeof name, "far_vertex/1920x1080/distance:%g", d);
        benchmark::RegisterBenchmark(name, far_vertex, Size{1920, 1080}, d)->Unit(benchmark::kMicrosecond);
    }
    // One pass of many frames each; the counters carry the result, not the
    // time. The largest case shows the size of the working state, the
    // small one shows that thousands of rebuilds leave nothing behind.
    benchmark::RegisterBenchmark("memory/1920x1080/cells:20000/random/borders:on/interval:1", memory_over_frames,
                                 Size{1920, 1080}, 20000, 10)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("memory/1920x1080/cells:2000/random/borders:on/interval:1", memory_over_frames,
                                 Size{1920, 1080}, 2000, 300)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("memory/640x480/cells:100/random/borders:on/interval:1", memory_over_frames,
                                 Size{640, 480}, 100, 3000)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

// Registered before main runs, as the library's own macros do.
const bool registered = (register_all(), true);

} // namespace
