// Memory running out in the middle of the painting: the drawing calls throw,
// and every vertex buffer taken so far must still be given back. (A buffer
// per cell used to leak whenever a drawing call threw.) Cells near the canvas
// allocate only when the library draws them; cells far out are cut first,
// which allocates whoever draws.
#include <cstddef>
#include <cstdlib>
#include <new>
#include <ostream>
#include <optional>
#include <string>
#include <tuple>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "cell_painting.h"
#include "drawing_kernels.h"
#include "failing_new.h"
#include "mosaic_settings.h"
#include "mwc_generator.h"
#include "subdivision.h"

namespace {

long outstanding_buffers = 0;
long buffers_taken = 0;

void *counted_allocate(std::size_t bytes) {
    ++outstanding_buffers;
    ++buffers_taken;
    return std::malloc(bytes);
}

void counted_release(void *buffer) {
    if (buffer) --outstanding_buffers;
    std::free(buffer);
}

struct Case {
    const char *label;
    int w, h, cells;
    bool borders;
    bool far_cells; // some cells take the cut path
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.label; }

// Each case with the batch that leaves out overwritten work and with each
// facet painted in order.
class PaintingOutOfMemory : public ::testing::TestWithParam<std::tuple<Case, drawing_kernels::Choice>> {
protected:
    void SetUp() override {
        selected_.emplace(std::get<1>(GetParam()).kernels);
        saved_allocate_ = tessarin::allocate_vertex_buffer;
        saved_release_ = tessarin::release_vertex_buffer;
        tessarin::allocate_vertex_buffer = counted_allocate;
        tessarin::release_vertex_buffer = counted_release;
    }
    void TearDown() override {
        failing_new::disarm();
        tessarin::allocate_vertex_buffer = saved_allocate_;
        tessarin::release_vertex_buffer = saved_release_;
        tessarin::subdivision.reset();
        selected_.reset();
    }

private:
    std::optional<drawing_kernels::Selected> selected_;
    void *(*saved_allocate_)(std::size_t) = nullptr;
    void (*saved_release_)(void *) = nullptr;
};

TEST_P(PaintingOutOfMemory, EveryVertexBufferIsReleasedWhenADrawingCallThrows) {
    const Case &c = std::get<0>(GetParam());
    tessarin::cell_count = c.cells;
    tessarin::even_grid = false;
    tessarin::draw_borders = c.borders;
    tessarin::line_level = 200;
    tessarin::mwc_seed(0x1234'0000'0005ull);
    tessarin::rebuild_subdivision(c.w, c.h);
    cv::Mat source(c.h, c.w, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat canvas(c.h, c.w, CV_8UC3);

    long throwing_rounds = 0, failing_rounds = 0;
    for (long fail_at = 1;; fail_at += fail_at < 64 ? 1 : fail_at / 16) {
        SCOPED_TRACE(fail_at);
        outstanding_buffers = 0;
        buffers_taken = 0;
        bool threw = false;
        failing_new::arm(fail_at);
        try {
            tessarin::paint_cells(source, canvas);
        } catch (const std::bad_alloc &) {
            threw = true;
        } catch (const cv::Exception &) {
            threw = true;
        }
        const long failures = failing_new::disarm();
        EXPECT_EQ(outstanding_buffers, 0) << "vertex buffers kept after " << (threw ? "a throw" : "the painting");
        if (failures == 0) break;
        ++failing_rounds;
        if (threw && buffers_taken > 0) ++throwing_rounds;
        ASSERT_LT(fail_at, 1000000);
    }
    if (c.far_cells || failing_rounds > 0) {
        EXPECT_GT(throwing_rounds, 0) << "no drawing call threw while a buffer was held";
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, PaintingOutOfMemory,
                         ::testing::Combine(::testing::Values(Case{"FilledCells", 48, 36, 30, false, false},
                                                              Case{"OutlinedCells", 48, 36, 30, true, false},
                                                              Case{"ThinStrip", 200, 2, 12, true, false},
                                                              // Hull vertices beyond the margin: the cut drawing allocates.
                                                              Case{"WideStrip", 8000, 60, 40, true, true}),
                                            ::testing::ValuesIn(drawing_kernels::painting_choices)),
                         [](const ::testing::TestParamInfo<std::tuple<Case, drawing_kernels::Choice>> &info) {
                             return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
