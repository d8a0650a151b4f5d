// The long differential run of the cell drawing against the image library:
//   raster_differential [first seed] [count]
// draws count cases from first seed on (see polygon_cases.h) and prints any
// case that differs, with the seed that replays it alone
// (raster_differential SEED 1). Exits 1 when any case differs. One thread,
// as the engine runs; .ci/checks/55-raster-differential runs one process
// per core.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "polygon_cases.h"

int main(int argc, char **argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: raster_differential [first seed] [count]\n");
        return 2;
    }
    const std::uint64_t first = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t differing = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const polygon_cases::Case c = polygon_cases::make_case(first + i);
        const std::string diff = polygon_cases::compare(c);
        if (diff.empty()) continue;
        if (differing++ < 20) std::printf("DIFFERS: %s\n  %s\n", polygon_cases::describe(c).c_str(), diff.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("raster differential: %llu polygons from seed %llu in %.1f s, %llu differing\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(first), seconds,
                static_cast<unsigned long long>(differing));
    return differing == 0 ? 0 : 1;
}
