// The long differential run of the cell drawing against the image library:
//   raster_differential [first seed] [count] [threads]
// draws count cases from first seed on (see polygon_cases.h) and prints any
// case that differs, with the seed that replays it alone
// (raster_differential SEED 1). Exits 1 when any case differs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "polygon_cases.h"

int main(int argc, char **argv) {
    const std::uint64_t first = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::max(1l, std::strtol(argv[3], nullptr, 10)))
                                      : std::min(8u, hardware);
    if (argc > 4) {
        std::fprintf(stderr, "usage: raster_differential [first seed] [count] [threads]\n");
        return 2;
    }
    polygon_cases::real_cells(); // built once, before the workers share it

    std::atomic<std::uint64_t> next{0}, differing{0};
    std::mutex print;
    const auto started = std::chrono::steady_clock::now();
    auto work = [&] {
        constexpr std::uint64_t chunk = 4096;
        for (;;) {
            const std::uint64_t from = next.fetch_add(chunk);
            if (from >= count) return;
            for (std::uint64_t i = from; i < std::min(count, from + chunk); ++i) {
                const polygon_cases::Case c = polygon_cases::make_case(first + i);
                const std::string diff = polygon_cases::compare(c);
                if (diff.empty()) continue;
                if (differing.fetch_add(1) < 20) {
                    std::lock_guard<std::mutex> lock(print);
                    std::printf("DIFFERS: %s\n  %s\n", polygon_cases::describe(c).c_str(), diff.c_str());
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread &t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("raster differential: %llu polygons from seed %llu in %.1f s on %u threads, %llu differing\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(first), seconds, threads,
                static_cast<unsigned long long>(differing.load()));
    return differing.load() == 0 ? 0 : 1;
}
