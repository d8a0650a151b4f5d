// Several instances on several threads, frames out of order: what melt does
// under parallel rendering. Run under ThreadSanitizer by .ci/checks/30-frei0r-tsan.
#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_api.h"

namespace {

using frei0r_test::Bridge;
using frei0r_test::test_picture;

constexpr unsigned width = 64, height = 40;
constexpr int frames = 10;

// Positions for: cell_count, line_brightness, evenness, update_interval, seed, borders, even_grid.
const std::vector<std::vector<double>> setting_groups = {
    {0.01, 0.0, 0.5, 1.0 / 600, 0.0, 0.0, 0.0},
    {0.05, 1.0, 0.3, 2.0 / 600, 7.0 / 65535, 1.0, 1.0},
    {0.002, 0.5, 1.0, 0.0, 1.0, 1.0, 0.0},
    {0.03, 0.2, 0.0, 3.0 / 600, 0.5, 0.0, 1.0},
};

f0r_instance_t make(const Bridge &bridge, const std::vector<double> &group) {
    f0r_instance_t in = bridge.construct(width, height);
    for (size_t i = 0; i < group.size(); ++i) bridge.set(in, static_cast<int>(i) + 2, group[i]);
    return in;
}

std::vector<std::uint32_t> render(const Bridge &bridge, f0r_instance_t in, int frame) {
    const auto src = test_picture(width, height, static_cast<unsigned>(frame));
    std::vector<std::uint32_t> out(src.size());
    bridge.update(in, frame / 25.0, src.data(), out.data());
    return out;
}

TEST(Frei0rConcurrency, InstancesOnThreadsGiveTheSequentialPixels) {
    Bridge bridge(TESSARIN_TEST_BRIDGE);
    // In order, one instance at a time.
    std::vector<std::vector<std::vector<std::uint32_t>>> expected(setting_groups.size());
    for (size_t g = 0; g < setting_groups.size(); ++g) {
        f0r_instance_t in = make(bridge, setting_groups[g]);
        ASSERT_NE(in, nullptr);
        for (int f = 0; f < frames; ++f) expected[g].push_back(render(bridge, in, f));
        bridge.destruct(in);
    }
    // Two threads per group, each with its own instance built on that thread,
    // each taking the frames in its own shuffled order, twice.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 2 * setting_groups.size(); ++t)
        threads.emplace_back([&, t] {
            const size_t g = t % setting_groups.size();
            f0r_instance_t in = make(bridge, setting_groups[g]);
            std::vector<int> order(frames);
            for (int f = 0; f < frames; ++f) order[f] = f;
            std::mt19937 shuffle(static_cast<unsigned>(t) + 1);
            for (int round = 0; round < 2; ++round) {
                std::shuffle(order.begin(), order.end(), shuffle);
                for (int f : order)
                    if (render(bridge, in, f) != expected[g][f]) ++mismatches;
            }
            bridge.destruct(in);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
