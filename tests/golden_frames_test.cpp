// Whole output frames pinned by hash (the table is in golden_frames.h,
// shared with the Windows test host), rendered through run_mosaic with
// every choice of the drawing's fast kernels and their plain twins.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "drawing_kernels.h"
#include "filter_records.h"
#include "filter_table.h"
#include "frame_pipeline.h"
#include "golden_frames.h"
#include "subdivision.h"

namespace golden {
// Names a case in failure output instead of a byte dump.
void PrintTo(const GoldenCase &g, std::ostream *os) { *os << g.name; }
} // namespace golden

namespace {

using golden::GoldenCase;
using Param = std::tuple<GoldenCase, drawing_kernels::Choice>;

std::string case_name(const testing::TestParamInfo<Param> &info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

class GoldenFrame : public testing::TestWithParam<Param> {
protected:
    static void SetUpTestSuite() { tessarin::build_name_maps(); }
};

TEST_P(GoldenFrame, WholeFrameHashIsPinned) {
    const GoldenCase &g = std::get<0>(GetParam());
    const drawing_kernels::Selected kernels(std::get<1>(GetParam()).kernels);
    const int max_w = g.w + golden::stride_padding;
    std::vector<PIXEL_YC> pixels = golden::synthetic_frame(g.w, g.h, max_w);

    int tracks[5] = {g.cell_count, g.line_level, g.uniformity, g.update_interval, g.seed};
    int checks[2] = {g.draw_borders, g.even_grid};
    FILTER fp{};
    fp.track = tracks;
    fp.check = checks;
    FILTER_PROC_INFO fpip{};
    fpip.ycp_edit = pixels.data();
    fpip.w = g.w;
    fpip.h = g.h;
    fpip.max_w = max_w;
    fpip.frame = g.frame;

    // Once with each subdivision builder, each building its own.
    const bool saved_builder = tessarin::use_library_subdivision;
    for (bool library : {false, true}) {
        std::vector<PIXEL_YC> frame = pixels;
        fpip.ycp_edit = frame.data();
        tessarin::use_library_subdivision = library;
        tessarin::subdivision.reset();
        ASSERT_EQ(tessarin::run_mosaic(&fpip, &fp), 1);
        const std::uint64_t hash = golden::fnv1a(frame);
        char shown[32];
        std::snprintf(shown, sizeof shown, "0x%016llxull", static_cast<unsigned long long>(hash));
        EXPECT_EQ(hash, g.hash) << g.name << (library ? " (library's subdivision)" : "") << " now hashes to " << shown;
    }
    tessarin::use_library_subdivision = saved_builder;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenFrame,
                         testing::Combine(testing::ValuesIn(golden::cases), testing::ValuesIn(drawing_kernels::choices)),
                         case_name);

} // namespace
