// Conversion between the host's YC frame and the 8-bit BGR working images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "core_support.h"
#include "working_images.h"
#include "yc_conversion.h"

namespace {

using namespace tessarin_test;
using tessarin::bgr_to_yc;
using tessarin::canvas_image;
using tessarin::source_image;
using tessarin::yc_to_bgr;

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr &o) const { return b == o.b && g == o.g && r == o.r; }
};
std::ostream &operator<<(std::ostream &os, const Bgr &c) { return os << "BGR(" << c.b << ',' << c.g << ',' << c.r << ')'; }

struct Yc {
    int y, cb, cr;
    bool operator==(const Yc &o) const { return y == o.y && cb == o.cb && cr == o.cr; }
};
std::ostream &operator<<(std::ostream &os, const Yc &c) { return os << "YC(" << c.y << ',' << c.cb << ',' << c.cr << ')'; }

Bgr bgr_at(const cv::Mat &image, int row, int column) {
    const cv::Vec3b p = image.at<cv::Vec3b>(row, column);
    return {p[0], p[1], p[2]};
}
Yc yc_of(const PIXEL_YC &p) { return {p.y, p.cb, p.cr}; }

// Converts `values` laid out in rows of `w` pixels (stride w + 1, one row
// unless given) through yc_to_bgr, read back in the same order.
std::vector<Bgr> to_bgr(const std::vector<PIXEL_YC> &values, int w = 0) {
    const int n = static_cast<int>(values.size());
    if (w <= 0) w = n;
    // Rounds up so that a partly filled last row counts: 65536 values at w = 7 give 9363 rows, the
    // last holding 2. The spare column in the stride makes code that steps by w instead of max_w
    // read the wrong pixels. `values` must not be empty, since w would then be 0 here.
    const int h = (n + w - 1) / w, max_w = w + 1;
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(max_w) * h, PIXEL_YC{});
    for (int i = 0; i < n; ++i) frame[static_cast<std::size_t>(i / w) * max_w + i % w] = values[i];
    // yc_to_bgr takes no image argument; its result is read from the shared source_image, so that
    // is given its size and type first.
    source_image.create(h, w, CV_8UC3);
    yc_to_bgr(max_w, frame.data(), w, h);
    std::vector<Bgr> out;
    for (int i = 0; i < n; ++i) out.push_back(bgr_at(source_image, i / w, i % w));
    return out;
}

// floor(a / b) for b > 0, written without shifts.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int clamp_byte(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 255)); }

// The closed form of the YC to BGR equations in 64-bit arithmetic.
Bgr reference_bgr(int y, int cb, int cr) {
    const std::int64_t luma = 255 * std::int64_t{y};
    // Each chroma product is floored on its own before the sum. For (2048, 1, 1) both green terms
    // become -1, so green is (522240 + 1024 * (-2 + 3)) / 4096 = 127.75, which floors to 127,
    // while blue has a zero term and gives 525312 / 4096 = 128.25, hence 128.
    const auto term = [](std::int64_t k, std::int64_t c) { return floor_div(k * c, 65536); };
    return {clamp_byte(floor_div(luma + 1024 * (term(28919, cb) + 3), 4096)),
            clamp_byte(floor_div(luma + 1024 * (term(-5616, cb) + term(-11655, cr) + 3), 4096)),
            clamp_byte(floor_div(luma + 1024 * (term(22881, cr) + 3), 4096))};
}

struct YcToBgrCase {
    Yc in;
    Bgr out;
};

// The expected colours are literals and do not come from reference_bgr, so the two check the
// conversion separately. With all three inputs at -32768 the green terms are 2808 and 5827, giving
// (-8355840 + 1024 * 8638) / 4096 = 119.5, hence 119.
TEST(YcToBgr, WorkedValues) {
    const YcToBgrCase cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{1, 0, 0}, {0, 0, 0}},
        {{16, 0, 0}, {1, 1, 1}}, // 255 * 16 + 3072 = 7152: the rounding term is 3072
        {{2048, 0, 0}, {128, 128, 128}},
        {{4095, 0, 0}, {255, 255, 255}},
        {{4096, 0, 0}, {255, 255, 255}},
        {{2048, 1, 1}, {128, 127, 128}}, // both green terms floor to -1024
        {{2048, -2048, -2048}, {0, 255, 0}},
        // Far out of range: no overflow, every channel clamped.
        {{-32768, 0, 0}, {0, 0, 0}},
        {{32767, 0, 0}, {255, 255, 255}},
        {{0, 32767, 0}, {255, 0, 0}},
        {{0, 0, 32767}, {0, 0, 255}},
        {{4096, -32768, -32768}, {0, 255, 0}},
        {{-32768, -32768, -32768}, {0, 119, 0}}, // the chroma terms outweigh the luma
        {{32767, 32767, 32767}, {255, 0, 255}},
    };
    std::vector<PIXEL_YC> row;
    for (const auto &c : cases)
        row.push_back({static_cast<short>(c.in.y), static_cast<short>(c.in.cb), static_cast<short>(c.in.cr)});
    const std::vector<Bgr> got = to_bgr(row);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].out) << cases[i].in;
}


// Row widths that send every pixel through one way of converting a row: in
// bulk, eight at a time, or one by one.
struct RowWidth {
    const char *label;
    int w;
};
void PrintTo(const RowWidth &c, std::ostream *os) { *os << c.label; }

class ConversionByRowWidth : public ::testing::TestWithParam<RowWidth> {};

// Every value of one component against a spread of the other two, so that
// truncating instead of flooring, or a wrong rounding term, cannot hide.
TEST_P(ConversionByRowWidth, YcToBgrMatchesFloorEquationsOverTheSixteenBitRange) {
    const int w = GetParam().w;
    // Holds both ends of the range and values on either side of zero, where flooring and
    // truncating part: 22881 * -1 / 65536 floors to -1 but truncates to 0.
    const int others[] = {-32768, -2049, -1, 0, 1, 2048, 32767};
    std::vector<PIXEL_YC> row(65536);
    for (int component = 0; component < 3; ++component) {
        for (int a : others) {
            for (int b : others) {
                // `v` is an int because a short could never exceed 32767 and the loop would not
                // end. Adding 32768 maps the range onto indexes 0 to 65535.
                for (int v = -32768; v <= 32767; ++v) {
                    const short s = static_cast<short>(v), sa = static_cast<short>(a), sb = static_cast<short>(b);
                    row[v + 32768] = component == 0 ? PIXEL_YC{s, sa, sb}
                                     : component == 1 ? PIXEL_YC{sa, s, sb}
                                                      : PIXEL_YC{sa, sb, s};
                }
                const std::vector<Bgr> got = to_bgr(row, w);
                int mismatches = 0;
                for (std::size_t i = 0; i < row.size() && mismatches < 5; ++i) {
                    const Bgr want = reference_bgr(row[i].y, row[i].cb, row[i].cr);
                    if (!(got[i] == want)) {
                        ++mismatches;
                        ADD_FAILURE() << yc_of(row[i]) << " gave " << got[i] << ", want " << want;
                    }
                }
                if (mismatches) return;
            }
        }
    }
}

// All 16,777,216 colours, one blue level at a time, through both frame
// conversions: back exactly, and every YC value within the nominal ranges.
TEST_P(ConversionByRowWidth, EveryBgrColourComesBackUnchanged) {
    const int w = GetParam().w, h = (65536 + w - 1) / w, max_w = w + 3;
    canvas_image.create(h, w, CV_8UC3);
    // At width 7 the last row uses only 2 of its 7 pixels. Clearing gives the other 5 a defined
    // value, since create() does not initialise memory.
    canvas_image.setTo(cv::Scalar(0, 0, 0));
    source_image.create(h, w, CV_8UC3);
    std::vector<PIXEL_YC> frame(static_cast<std::size_t>(max_w) * h);
    int failures = 0;
    for (int b = 0; b < 256 && failures < 5; ++b) {
        // The high byte of `i` is green and the low byte red: i = 513 is green 2, red 1.
        for (int i = 0; i < 65536; ++i) canvas_image.at<cv::Vec3b>(i / w, i % w) = cv::Vec3b(b, i >> 8, i & 255);
        // The order matters: bgr_to_yc fills `frame` from canvas_image, then yc_to_bgr turns that
        // frame into source_image, which is compared with the colours put in.
        bgr_to_yc(max_w, frame.data(), w, h);
        yc_to_bgr(max_w, frame.data(), w, h);
        for (int i = 0; i < 65536 && failures < 5; ++i) {
            const PIXEL_YC &p = frame[static_cast<std::size_t>(i / w) * max_w + i % w];
            // Both ends count as inside: white reaches y = 4096 and pure blue cb = 2048, as the
            // worked values below show.
            const bool in_range =
                p.y >= 0 && p.y <= 4096 && p.cb >= -2048 && p.cb <= 2048 && p.cr >= -2048 && p.cr <= 2048;
            const Bgr colour{b, i >> 8, i & 255};
            const Bgr back = bgr_at(source_image, i / w, i % w);
            if (!in_range || !(back == colour)) {
                ++failures;
                ADD_FAILURE() << colour << " -> " << yc_of(p) << " -> " << back;
            }
        }
    }
}

// The label becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Widths, ConversionByRowWidth,
                         ::testing::Values(RowWidth{"Bulk", 256}, RowWidth{"EightAtATime", 8},
                                           RowWidth{"OneByOne", 7}),
                         [](const ::testing::TestParamInfo<RowWidth> &info) { return std::string(info.param.label); });

struct BgrToYcCase {
    Bgr in;
    Yc out;
};

// Pure blue shows how these values lead back: (467, 2048, -333) gives blue (119085 + 1024 * 906) /
// 4096 = 255.57, hence 255, while green and red are both 2349 / 4096, hence 0.
TEST(BgrToYc, WorkedValues) {
    const BgrToYcCase cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{1, 1, 1}, {17, 0, 0}},
        {{128, 128, 128}, {2056, 0, 0}},
        {{255, 255, 255}, {4096, 0, 0}},
        {{0, 255, 0}, {2404, -1357, -1715}}, // negative numerators floor: -1357, not -1356
        {{255, 0, 0}, {467, 2048, -333}},
        {{0, 0, 255}, {1225, -691, 2048}},
    };
    // Seven cases make a row of width 7, the OneByOne width above; an eighth would make it the
    // EightAtATime width.
    const int w = static_cast<int>(std::size(cases));
    canvas_image.create(1, w, CV_8UC3);
    for (int c = 0; c < w; ++c)
        canvas_image.at<cv::Vec3b>(0, c) = cv::Vec3b(cases[c].in.b, cases[c].in.g, cases[c].in.r);
    std::vector<PIXEL_YC> frame(w);
    bgr_to_yc(w, frame.data(), w, 1);
    for (int c = 0; c < w; ++c) EXPECT_EQ(yc_of(frame[c]), cases[c].out) << cases[c].in;
}

// Widths that end a row in the middle of every way of converting it.
class PaddingByWidth : public ::testing::TestWithParam<int> {};

TEST_P(PaddingByWidth, BgrToYcLeavesHostColumnsBeyondWidthUntouched) {
    const int w = GetParam(), h = 3, max_w = w + 3;
    HostFrame host(w, h, max_w);
    const std::vector<PIXEL_YC> before = host.pixels;
    // The canvas is the left part of a wider image whose extra columns are
    // white: reading past 3 * w bytes of a row would show.
    cv::Mat wide(h, w + 4, CV_8UC3, cv::Scalar(255, 255, 255));
    // The assigned view shares the pixels of `wide`, and its rows lie 3 * (w + 4) bytes apart, so
    // code that assumes tightly packed rows would read wrong colours.
    canvas_image = wide(cv::Rect(0, 0, w, h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) canvas_image.at<cv::Vec3b>(r, c) = cv::Vec3b(7 * c, 20 * r, 3 * c + r);
    bgr_to_yc(max_w, host.info.ycp_edit, w, h);

    for (int r = 0; r < h; ++r) {
        // Only the w real columns are passed on. Reading them back with to_bgr relies on the exact
        // round trip, so a mismatch can come from either direction of the conversion.
        std::vector<PIXEL_YC> area(host.pixels.begin() + r * max_w, host.pixels.begin() + r * max_w + w);
        const std::vector<Bgr> back = to_bgr(area);
        for (int c = 0; c < max_w; ++c) {
            SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
            const std::size_t i = static_cast<std::size_t>(r) * max_w + c;
            if (c >= w)
                EXPECT_EQ(yc_of(host.pixels[i]), yc_of(before[i]));
            else
                EXPECT_EQ(back[c], (Bgr{7 * c, 20 * r, 3 * c + r}));
        }
    }
    EXPECT_EQ(yc_of(host.pixels.back()), yc_of(before.back()));
}

TEST_P(PaddingByWidth, YcToBgrLeavesImageBytesBeyondWidthUntouched) {
    const int w = GetParam(), h = 3, max_w = w + 3;
    HostFrame host(w, h, max_w);
    // Padding columns hold white, which must not leak into the image.
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < max_w; ++c)
            host.at(r, c) = c < w ? PIXEL_YC{static_cast<short>(100 * c + 40 * r), static_cast<short>(-20 * c),
                                             static_cast<short>(30 * r - 10 * c)}
                                  : PIXEL_YC{4096, 0, 0};
    // Taken after the fill, so it holds what the conversion is given; the frame is input and must
    // come out unchanged.
    const std::vector<PIXEL_YC> before = host.pixels;
    cv::Mat wide(h, w + 4, CV_8UC3, cv::Scalar(7, 8, 9));
    source_image = wide(cv::Rect(0, 0, w, h));
    yc_to_bgr(max_w, host.info.ycp_edit, w, h);

    EXPECT_TRUE(same_pixels(host.pixels, before));
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w + 4; ++c) {
            SCOPED_TRACE(::testing::Message() << "row " << r << " column " << c);
            // Reads through `wide` and not source_image. This shows bytes written past column w,
            // and also leaves the fill colour visible inside the area if the result went to a
            // newly allocated image.
            const Bgr got = bgr_at(wide, r, c);
            if (c >= w)
                EXPECT_EQ(got, (Bgr{7, 8, 9}));
            else
                EXPECT_EQ(got, reference_bgr(100 * c + 40 * r, -20 * c, 30 * r - 10 * c));
        }
    }
}

// 37 is the largest width the BGR pattern above allows: column 36 has blue 7 * 36 = 252, while
// column 37 would need 259, which does not fit a byte.
INSTANTIATE_TEST_SUITE_P(Widths, PaddingByWidth, ::testing::Values(1, 5, 13, 29, 37));

struct EmptySize {
    int w, h;
};
void PrintTo(const EmptySize &c, std::ostream *os) { *os << c.w << "x" << c.h; }

class EmptyFrame : public ::testing::TestWithParam<EmptySize> {};

TEST_P(EmptyFrame, ConvertsNothing) {
    const EmptySize s = GetParam();
    // Real 4 x 4 buffers stand behind the empty size, so a stray write to them shows in the
    // comparisons below.
    HostFrame host(4, 4, 4);
    const std::vector<PIXEL_YC> before = host.pixels;
    source_image = cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    canvas_image = cv::Mat(4, 4, CV_8UC3, cv::Scalar(200, 100, 50));
    // clone() is needed because copying a cv::Mat shares its pixels, and the image would then be
    // compared with itself.
    const cv::Mat source_before = source_image.clone();
    yc_to_bgr(4, host.info.ycp_edit, s.w, s.h);
    bgr_to_yc(4, host.info.ycp_edit, s.w, s.h);
    EXPECT_TRUE(same_pixels(host.pixels, before));
    EXPECT_EQ(cv::norm(source_image, source_before, cv::NORM_INF), 0.0);
}

// Width and height each take a zero and a negative value while the other is a valid 4, so a check
// of one dimension alone is not enough.
INSTANTIATE_TEST_SUITE_P(Sizes, EmptyFrame,
                         ::testing::Values(EmptySize{0, 4}, EmptySize{4, 0}, EmptySize{0, 0}, EmptySize{-1, 4},
                                           EmptySize{4, -3}));

} // namespace
