// The golden frames: scenarios and the hash of each finished frame, shared
// by the Linux golden test and the Windows test host so that both builds
// are held to the same bits. Any change to the engine that alters one bit of
// a finished frame (site placement, subdivision, painting order,
// anti-aliasing, conversion) changes one of these hashes. Optimisations must
// leave every hash as it is; a deliberate change of behaviour updates the
// table and says why in its commit.
#ifndef TESSARIN_TESTS_GOLDEN_FRAMES_H
#define TESSARIN_TESTS_GOLDEN_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filter_records.h"

namespace golden {

// A deterministic, colourful host frame made with integer arithmetic only, so
// that no math library can change it: diagonal luma ramps with a checker
// modulation, hue sweeps in cb and cr, and a few hard-edged blocks.
inline std::vector<PIXEL_YC> synthetic_frame(int w, int h, int max_w) {
    std::vector<PIXEL_YC> pixels(static_cast<std::size_t>(max_w) * h);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < max_w; ++c) {
            PIXEL_YC &p = pixels[static_cast<std::size_t>(r) * max_w + c];
            if (c >= w) { // padding: the filter must leave it alone
                p = PIXEL_YC{static_cast<short>(1111 + r), static_cast<short>(-222), static_cast<short>(333)};
                continue;
            }
            const int ramp = (c * 3 + r * 2) * 4096 / (3 * w + 2 * h);
            const int checker = (((c >> 5) ^ (r >> 5)) & 1) ? 300 : -300;
            int y = ramp + checker;
            int cb = (c * 4096) / w - 2048;
            int cr = (r * 4096) / h - 2048;
            if (((c / 97) + (r / 61)) % 4 == 0) { // saturated blocks
                cb = -cb;
                cr = 2047 - (c * 7 + r * 3) % 4095;
            }
            if (y < 0) y = 0;
            if (y > 4096) y = 4096;
            p = PIXEL_YC{static_cast<short>(y), static_cast<short>(cb), static_cast<short>(cr)};
        }
    }
    return pixels;
}

// FNV-1a, 64 bits, over the frame's shorts as little-endian bytes (padding
// included), so the hash does not depend on the host's byte order.
inline std::uint64_t fnv1a(const std::vector<PIXEL_YC> &pixels) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto feed = [&hash](short value) {
        const auto u = static_cast<std::uint16_t>(value);
        for (const std::uint8_t byte : {static_cast<std::uint8_t>(u & 0xff), static_cast<std::uint8_t>(u >> 8)}) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    };
    for (const PIXEL_YC &p : pixels) {
        feed(p.y);
        feed(p.cb);
        feed(p.cr);
    }
    return hash;
}

struct GoldenCase {
    const char *name;
    int w, h;
    int cell_count, line_level, uniformity, update_interval, seed;
    int draw_borders, even_grid;
    int frame;
    std::uint64_t hash;
};

// Every case runs with a row stride 16 pixels wider than the picture.
constexpr int stride_padding = 16;

// name, w, h, cells, line level, uniformity, interval, seed, borders, grid, frame, hash
inline constexpr GoldenCase cases[] = {
    {"random_640x480_plain", 640, 480, 2000, 0, 50, 1, 0, 0, 0, 0, 0x6d30ad41a0d79696ull},
    {"random_640x480_borders", 640, 480, 2000, 128, 50, 1, 7, 1, 0, 0, 0x177e49089e1e9743ull},
    {"grid_640x480_plain", 640, 480, 2000, 0, 50, 1, 0, 0, 1, 0, 0x9cbfe4fa27fb2576ull},
    {"grid_640x480_borders_white_loose", 640, 480, 1000, 255, 0, 1, 3, 1, 1, 0, 0xf001b4bd9cd8cf58ull},
    {"grid_640x480_exact_lattice_borders", 640, 480, 300, 40, 100, 1, 0, 1, 1, 0, 0xf91a88db0ff7c152ull},
    {"random_640x480_few_cells_borders", 640, 480, 5, 200, 50, 1, 11, 1, 0, 0, 0x25ac4fae6686758eull},
    {"random_640x480_dense_borders", 640, 480, 20000, 90, 50, 30, 5, 1, 0, 95, 0x736f5c351ae24e32ull},
    {"random_1920x1080_borders", 1920, 1080, 2000, 64, 50, 1, 3, 1, 0, 0, 0x87f19e5ff4852c83ull},
    {"random_1920x1080_plain", 1920, 1080, 500, 0, 50, 1, 42, 0, 0, 17, 0x39bc1da4a557690dull},
    {"grid_1920x1080_plain", 1920, 1080, 2000, 0, 80, 1, 0, 0, 1, 0, 0x369e0ea7dd0bf99dull},
    {"grid_1920x1080_borders", 1920, 1080, 4000, 160, 30, 1, 9, 1, 1, 0, 0x0a2edbe4dfc98864ull},
    // Wide strips put hull vertices more than 32768 pixels out: their cells
    // are drawn clipped.
    {"random_8000x60_clipped_hull_borders", 8000, 60, 40, 100, 50, 1, 0, 1, 0, 0, 0x402a4040f6031385ull},
    {"random_60x8000_clipped_hull_plain", 60, 8000, 40, 0, 50, 1, 0, 0, 0, 0, 0xced49e92af858e0dull},
    {"grid_7000x50_clipped_hull_borders", 7000, 50, 30, 230, 50, 1, 1, 1, 1, 0, 0xf735701a3d1734f8ull},
};

} // namespace golden

#endif
