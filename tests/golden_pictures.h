// The golden pictures of tessarin.auf2: object images in RGBA made from the
// golden frames' synthetic picture with an alpha of one kind or another, and
// the hash of each finished image. Shared by the Linux test of the picture
// pipeline (which also holds every one to the image library's four-channel
// drawing) and the Windows test host of tessarin.auf2, so that the DLL is
// held to the same bytes.
#ifndef TESSARIN_TESTS_GOLDEN_PICTURES_H
#define TESSARIN_TESTS_GOLDEN_PICTURES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "golden_frames.h"
#include "yc_rows.h"

namespace golden {

enum class Alpha {
    opaque,      // 255 everywhere
    transparent, // 0 everywhere
    disc,        // an opaque disc with a soft rim in a transparent surround
    ramp,        // 0 at the left edge to 255 at the right
    holes,       // opaque with square holes, a cut-out
    noise,       // any value, pixel by pixel
};

// The synthetic frame's colours (through the exact YC to BGR conversion, so
// that an opaque picture is the golden frame's picture) as r, g, b, and an
// alpha of the given kind. Integer arithmetic only.
inline std::vector<std::uint8_t> synthetic_picture(int w, int h, Alpha alpha) {
    const std::vector<PIXEL_YC> yc = synthetic_frame(w, h, w);
    std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(w));
    std::vector<std::uint8_t> rgba(4 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    const long long cx = w / 2, cy = h / 2, radius = (w < h ? w : h) / 3;
    const long long inner = (radius - 3) * (radius - 3), outer = (radius + 3) * (radius + 3);
    std::uint32_t noise = 0x2545F491u;
    for (int r = 0; r < h; ++r) {
        tessarin::yc_row_to_bgr(yc.data() + static_cast<std::size_t>(r) * w, bgr.data(), w);
        for (int c = 0; c < w; ++c) {
            std::uint8_t *p = rgba.data() + 4 * (static_cast<std::size_t>(r) * w + c);
            p[0] = bgr[3 * c + 2];
            p[1] = bgr[3 * c + 1];
            p[2] = bgr[3 * c];
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const long long d2 = (c - cx) * (c - cx) + (r - cy) * (r - cy);
            int a = 255;
            switch (alpha) {
            case Alpha::opaque: break;
            case Alpha::transparent: a = 0; break;
            case Alpha::disc:
                a = d2 <= inner ? 255 : d2 >= outer ? 0 : static_cast<int>(255 * (outer - d2) / (outer - inner));
                break;
            case Alpha::ramp: a = w > 1 ? c * 255 / (w - 1) : 255; break;
            case Alpha::holes: a = ((c / 24) % 3 == 1 && (r / 24) % 3 == 1) ? 0 : 255; break;
            case Alpha::noise: a = static_cast<int>(noise >> 24); break;
            }
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    return rgba;
}

// FNV-1a, 64 bits, over the bytes.
inline std::uint64_t fnv1a_bytes(const std::vector<std::uint8_t> &bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A picture's colour as the host frame of a golden case: through the exact
// BGR to YC conversion into a frame with the goldens' padding, which keeps
// the synthetic frame's values. For an opaque picture this is the golden
// frame's hash.
inline std::uint64_t golden_hash_of(const std::vector<std::uint8_t> &rgba, int w, int h) {
    const int max_w = w + stride_padding;
    std::vector<PIXEL_YC> frame = synthetic_frame(w, h, max_w);
    std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(w));
    for (int r = 0; r < h; ++r) {
        const std::uint8_t *p = rgba.data() + 4 * static_cast<std::size_t>(r) * w;
        for (int c = 0; c < w; ++c) {
            bgr[3 * c] = p[4 * c + 2];
            bgr[3 * c + 1] = p[4 * c + 1];
            bgr[3 * c + 2] = p[4 * c];
        }
        tessarin::bgr_row_to_yc(bgr.data(), frame.data() + static_cast<std::size_t>(r) * max_w, w);
    }
    return fnv1a(frame);
}

struct PictureCase {
    const char *name;
    int w, h;
    int cell_count, line_level, uniformity, update_interval, seed;
    int draw_borders, even_grid;
    int frame;
    Alpha alpha;
    std::uint64_t hash; // fnv1a_bytes of the finished RGBA image
};

// name, w, h, cells, line level, uniformity, interval, seed, borders, grid, frame, alpha, hash
inline constexpr PictureCase picture_cases[] = {
    {"disc_320x240_borders", 320, 240, 300, 128, 50, 1, 3, 1, 0, 0, Alpha::disc, 0x70c2b657edd94e7full},
    {"disc_640x480_dense_plain", 640, 480, 5000, 0, 50, 1, 0, 0, 0, 0, Alpha::disc, 0xda930db2e9ddcffdull},
    {"ramp_256x160_grid_borders", 256, 160, 400, 40, 70, 1, 1, 1, 1, 0, Alpha::ramp, 0x77c36e4503da37f8ull},
    {"holes_400x300_random_borders", 400, 300, 1200, 220, 50, 3, 9, 1, 0, 7, Alpha::holes, 0x39d4b8532793a873ull},
    {"noise_200x150_plain", 200, 150, 800, 0, 50, 1, 0, 0, 0, 0, Alpha::noise, 0x5f7a6fb4d8c663c8ull},
    {"noise_97x61_grid_white_borders", 97, 61, 60, 255, 0, 0, 5, 1, 1, 3, Alpha::noise, 0x6c92aef493c1e28cull},
    {"transparent_160x120_borders", 160, 120, 200, 90, 50, 1, 2, 1, 0, 0, Alpha::transparent, 0x92911c0518119c96ull},
    // Wide strips put hull vertices far out: those cells are drawn clipped.
    {"holes_8000x60_clipped_hull_plain", 8000, 60, 40, 0, 50, 1, 0, 0, 0, 0, Alpha::holes, 0x4735d3fee1d2c627ull},
    {"ramp_60x8000_clipped_hull_plain", 60, 8000, 40, 0, 50, 1, 0, 0, 0, 0, Alpha::ramp, 0xd78bbbe007995e5dull},
};

} // namespace golden

#endif
