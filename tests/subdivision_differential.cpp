// The long differential run of our subdivision rebuild against the image
// library's Subdiv2D:
//   subdivision_differential [first seed] [count]
// builds count site sets from first seed on (see site_cases.h) with both and
// prints any case that differs, with the seed that replays it alone
// (subdivision_differential SEED 1). Exits 1 when any case differs. One
// thread, as the engine runs; .ci/checks/56-subdivision-differential runs
// one process per core.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "site_cases.h"

int main(int argc, char **argv) {
    if (argc > 3) {
        std::fprintf(stderr, "usage: subdivision_differential [first seed] [count]\n");
        return 2;
    }
    const std::uint64_t first = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t differing = 0, sites = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const site_cases::Case c = site_cases::make_case(first + i);
        sites += c.sites.size();
        const std::string diff = site_cases::compare(c);
        if (diff.empty()) continue;
        if (differing++ < 20) std::printf("DIFFERS: %s\n  %s\n", site_cases::describe(c).c_str(), diff.c_str());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("subdivision differential: %llu site sets (%llu sites) from seed %llu in %.1f s, %llu differing\n",
                static_cast<unsigned long long>(count), static_cast<unsigned long long>(sites),
                static_cast<unsigned long long>(first), seconds, static_cast<unsigned long long>(differing));
    return differing == 0 ? 0 : 1;
}
