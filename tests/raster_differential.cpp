// The long differential runs of the drawing:
//   raster_differential [polygons|paintings] [first seed] [count]
// polygons (the default): count cases from first seed on (polygon_cases.h),
// each a polygon drawn by our rasteriser and by the image library; paintings:
// count whole paintings (painting_cases.h), each painted by the painting that
// leaves out overwritten work and in the plain painting order. Prints any
// case that differs, with the seed that replays it alone (raster_differential
// polygons SEED 1), and exits 1 when any case differs. One thread, as the
// engine runs; .ci/checks/55-raster-differential runs one process per core.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "painting_cases.h"
#include "polygon_cases.h"

namespace {

template <class Make, class Compare, class Describe>
std::uint64_t run(std::uint64_t first, std::uint64_t count, Make make, Compare compare, Describe describe) {
    std::uint64_t differing = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto c = make(first + i);
        const std::string diff = compare(c);
        if (diff.empty()) continue;
        if (differing++ < 20) std::printf("DIFFERS: %s\n  %s\n", describe(c).c_str(), diff.c_str());
    }
    return differing;
}

} // namespace

int main(int argc, char **argv) {
    int arg = 1;
    bool paintings = false;
    if (arg < argc && (std::strcmp(argv[arg], "polygons") == 0 || std::strcmp(argv[arg], "paintings") == 0))
        paintings = std::strcmp(argv[arg++], "paintings") == 0;
    if (argc - arg > 2) {
        std::fprintf(stderr, "usage: raster_differential [polygons|paintings] [first seed] [count]\n");
        return 2;
    }
    const std::uint64_t first = arg < argc ? std::strtoull(argv[arg], nullptr, 10) : 0;
    const std::uint64_t count = arg + 1 < argc ? std::strtoull(argv[arg + 1], nullptr, 10) : (paintings ? 10000 : 1000000);
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t differing =
        paintings ? run(first, count, painting_cases::make_case, painting_cases::compare, painting_cases::describe)
                  : run(first, count, polygon_cases::make_case, polygon_cases::compare, polygon_cases::describe);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("raster differential: %llu %s from seed %llu in %.1f s, %llu differing\n",
                static_cast<unsigned long long>(count), paintings ? "paintings" : "polygons",
                static_cast<unsigned long long>(first), seconds, static_cast<unsigned long long>(differing));
    return differing == 0 ? 0 : 1;
}
