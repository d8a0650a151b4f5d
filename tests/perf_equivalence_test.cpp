// The vectorised row conversions against a plain per-pixel evaluation of the
// conversion rules, written with explicit floor divisions.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "yc_rows.h"

namespace {

using tessarin::bgr_row_to_yc;
using tessarin::limit_row_kernels;
using tessarin::row_kernel_levels;
using tessarin::yc_row_to_bgr;

// Runs a check once per row kernel that this build and processor offer.
class RowConversionEquivalence : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so a level that is not available is never selected and
        // the test body does not run; TearDown still does.
        if (GetParam() > row_kernel_levels()) GTEST_SKIP() << "kernel level " << GetParam() << " not available";
        limit_row_kernels(GetParam());
    }
    // Level 3 is the highest this suite asks for, so a lower limit set for one parameter does not
    // carry over into the next test.
    void TearDown() override { limit_row_kernels(3); }
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division truncates towards zero, which is one too high when there is a remainder and the
    // signs differ: -7 / 2 gives -3 with remainder -1 and becomes -4, while -8 / 2 is exact and
    // stays -4.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int clamp_byte(std::int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }

// The member order matters: reference_bgr fills the struct by position.
struct Bgr {
    int b, g, r;
};

// With cb and cr 0, y 4096 gives 255 * 4096 + 3072 = 1047552 in each channel, and 1047552 / 4096 =
// 255.75 floors to 255, so 4096 is white. Clamping comes last, because arbitrary 16-bit input can
// land far outside a byte.
Bgr reference_bgr(PIXEL_YC p) {
    const std::int64_t luma = 255 * std::int64_t{p.y};
    // Each chroma product is floored on its own before it is scaled up again, so the terms cannot
    // be merged into one division. For k 28919, c 1 gives 0 but c -1 gives -1024.
    const auto term = [](std::int64_t k, std::int64_t c) { return floor_div(k * c, 65536) * 1024; };
    return {clamp_byte(floor_div(luma + term(28919, p.cb) + 3072, 4096)),
            clamp_byte(floor_div(luma + term(-5616, p.cb) + term(-11655, p.cr) + 3072, 4096)),
            clamp_byte(floor_div(luma + term(22881, p.cr) + 3072, 4096))};
}

// Every term is rounded separately. White gives y 2404 + 1225 + 467 = 4096, where one floor over
// the whole sum would give 4097; its cb is -1357 - 691 + 2048 = 0.
PIXEL_YC reference_yc(int b, int g, int r) {
    const auto t = [](std::int64_t k, std::int64_t x, std::int64_t c) { return floor_div(k * x + c, 1024); };
    PIXEL_YC p;
    p.y = static_cast<short>(t(9655, g, 585) + t(4918, r, 354) + t(1875, b, 523));
    p.cb = static_cast<short>(t(-5449, g, 515) + t(-2775, r, 240) + t(8224, b, 256));
    p.cr = static_cast<short>(t(-6887, g, 110) + t(8224, r, 256) + t(-1337, b, 646));
    return p;
}

// Converts the pixels in rows of `width` (the last one shorter) and counts
// the pixels whose bytes differ from the reference; reports the first.
std::size_t yc_mismatches(const std::vector<PIXEL_YC> &pixels, int width) {
    std::vector<std::uint8_t> bgr(3 * static_cast<std::size_t>(width));
    std::size_t bad = 0;
    // The width must be positive, or start would never advance.
    for (std::size_t start = 0; start < pixels.size(); start += width) {
        // The last row takes what is left: 4,012,167 pixels at width 1920 end in a row of 1287.
        const int n = static_cast<int>(std::min<std::size_t>(width, pixels.size() - start));
        yc_row_to_bgr(pixels.data() + start, bgr.data(), n);
        for (int c = 0; c < n; ++c) {
            const PIXEL_YC p = pixels[start + c];
            const Bgr want = reference_bgr(p);
            if (bgr[3 * c] != want.b || bgr[3 * c + 1] != want.g || bgr[3 * c + 2] != want.r) {
                // Only the first mismatch prints its values; the rest are just counted, so a
                // broken kernel does not flood the log with millions of messages.
                if (bad++ == 0)
                    ADD_FAILURE() << "y " << p.y << " cb " << p.cb << " cr " << p.cr << " gave " << int(bgr[3 * c])
                                  << "," << int(bgr[3 * c + 1]) << "," << int(bgr[3 * c + 2]) << " not " << want.b
                                  << "," << want.g << "," << want.r;
            }
        }
    }
    return bad;
}

TEST_P(RowConversionEquivalence, EveryBgrColourMatchesTheReferenceAndComesBack) {
    // One row per (b, g) pair, r running along it: 16,777,216 colours.
    std::vector<std::uint8_t> row(3 * 256);
    std::vector<PIXEL_YC> yc(256);
    std::vector<std::uint8_t> back(3 * 256);
    std::size_t bad = 0, not_restored = 0;
    for (int b = 0; b < 256; ++b) {
        for (int g = 0; g < 256; ++g) {
            for (int r = 0; r < 256; ++r) {
                row[3 * r] = static_cast<std::uint8_t>(b);
                row[3 * r + 1] = static_cast<std::uint8_t>(g);
                row[3 * r + 2] = static_cast<std::uint8_t>(r);
            }
            bgr_row_to_yc(row.data(), yc.data(), 256);
            for (int r = 0; r < 256; ++r) {
                const PIXEL_YC want = reference_yc(b, g, r);
                if (yc[r].y != want.y || yc[r].cb != want.cb || yc[r].cr != want.cr) {
                    if (bad++ == 0)
                        ADD_FAILURE() << "BGR " << b << "," << g << "," << r << " gave " << yc[r].y << ","
                                      << yc[r].cb << "," << yc[r].cr << " not " << want.y << "," << want.cb << ","
                                      << want.cr;
                }
            }
            yc_row_to_bgr(yc.data(), back.data(), 256);
            // This compares a whole row at once, so the count is of rows out of 65,536, not of
            // colours. The YC values come from the kernel under test, which makes this a check of
            // both directions together.
            if (back != row) ++not_restored;
        }
    }
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(not_restored, 0u) << "rows whose round trip changed a colour";
}

TEST_P(RowConversionEquivalence, EdgeAndRandomYcPixelsMatchTheReference) {
    // The 23 values sit around zero, around powers of two and at the ends of the 16-bit range. All
    // combinations make 23 * 23 * 23 = 12,167 pixels.
    const short edges[] = {-32768, -32767, -16384, -4097, -4096, -2049, -2048, -2047, -1, 0, 1,
                           15, 16, 17, 2047, 2048, 2049, 4095, 4096, 4097, 16383, 32766, 32767};
    std::vector<PIXEL_YC> pixels;
    for (short y : edges)
        for (short cb : edges)
            for (short cr : edges) pixels.push_back({y, cb, cr});
    std::mt19937 random(20261222);
    // The nominal range encloses what reference_yc can produce, y from 0 to 4096 and chroma from
    // -2048 to 2048, with a margin on both sides.
    std::uniform_int_distribution<int> any(-32768, 32767), nominal(-2600, 4700);
    for (int i = 0; i < 4'000'000; ++i) {
        // Half over the whole 16-bit range, half near the nominal scale.
        auto &dist = (i & 1) ? any : nominal;
        pixels.push_back({static_cast<short>(dist(random)), static_cast<short>(dist(random)),
                          static_cast<short>(dist(random))});
    }
    // Different row widths put every pixel into vector and tail positions.
    for (int width : {1, 7, 8, 9, 15, 16, 17, 23, 24, 31, 1920})
        EXPECT_EQ(yc_mismatches(pixels, width), 0u) << "row width " << width;
}

// Rows of every short width, at every alignment: nothing outside the row is
// read into the result or written.
TEST_P(RowConversionEquivalence, ShortRowsTouchOnlyTheirOwnPixels) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255), value(-32768, 32767);
    for (int width = 0; width <= 50; ++width) {
        for (int offset = 0; offset < 4; ++offset) {
            std::vector<std::uint8_t> bgr(3 * (width + 8) + 16, 0xA5);
            // No colour converts to this filler, since chroma from a BGR pixel never exceeds 2048;
            // a converted pixel written outside the row therefore always shows.
            std::vector<PIXEL_YC> yc(width + 8, PIXEL_YC{1111, 2222, 3333});
            // The row starts at byte 1, 4, 7 or 10 of the buffer, which gives each remainder
            // modulo 4 once.
            std::uint8_t *row = bgr.data() + 3 * offset + 1;
            for (int i = 0; i < 3 * width; ++i) row[i] = static_cast<std::uint8_t>(byte(random));
            bgr_row_to_yc(row, yc.data() + offset, width);
            // The loop covers the surplus pixels too, `offset` before the row and 8 - offset after
            // it. At width 0 no pixel is inside and all must keep the filler.
            for (int c = 0; c < static_cast<int>(yc.size()); ++c) {
                const bool inside = c >= offset && c < offset + width;
                const PIXEL_YC want = inside ? reference_yc(row[3 * (c - offset)], row[3 * (c - offset) + 1],
                                                            row[3 * (c - offset) + 2])
                                             : PIXEL_YC{1111, 2222, 3333};
                ASSERT_TRUE(yc[c].y == want.y && yc[c].cb == want.cb && yc[c].cr == want.cr)
                    << "width " << width << " offset " << offset << " pixel " << c;
            }

            for (int c = 0; c < width; ++c)
                yc[offset + c] = {static_cast<short>(value(random)), static_cast<short>(value(random)),
                                  static_cast<short>(value(random))};
            std::vector<std::uint8_t> out(3 * (width + 8), 0x5A);
            yc_row_to_bgr(yc.data() + offset, out.data() + 3 * offset, width);
            for (int i = 0; i < static_cast<int>(out.size()); ++i) {
                // Maps a byte back to its pixel in the row. At offset 2, byte 7 is in pixel 7 / 3
                // - 2 = 0 and, as 7 % 3 is 1, is its green; bytes 0 to 5 give negative pixels and
                // must still be 0x5A.
                const int c = i / 3 - offset;
                int want = 0x5A;
                if (c >= 0 && c < width) {
                    const Bgr b = reference_bgr(yc[offset + c]);
                    want = (i % 3 == 0) ? b.b : (i % 3 == 1 ? b.g : b.r);
                }
                ASSERT_EQ(out[i], want) << "width " << width << " offset " << offset << " byte " << i;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RowConversionEquivalence, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 1 ? "scalar" : info.param == 2 ? "sse2" : "avx2");
                         });

} // namespace
