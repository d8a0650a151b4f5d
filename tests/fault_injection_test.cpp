// Allocation failures inside a frame, forced through the loaded module: the
// frame fails (result 0), the host's pixels stay as they were, nothing
// unwinds into the host, and the next frame renders as if nothing happened.
//
// The program replaces the global operator new (failing_new.cpp), so every
// allocation the module makes with it (its containers, the subdivision, the
// image library's own C++ allocations) can be made to fail on the Nth call
// of one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "refusing_allocator.h"

#include "failing_new.h"
#include "filter_instance.h"
#include "hardening_support.h"
#include "module_loader.h"
#include "win_services.h"
#include "yc_frame.h"

// LeakSanitizer, for this program only: when the image library's own
// `new UMatData` fails inside cv::Mat::create, the library drops the pixel
// buffer it has just allocated. That leak is inside the library and occurs
// only under the forced failure; the module's own allocations stay checked.
extern "C" const char *__lsan_default_suppressions() { return "leak:cv::Mat::create\n"; }

namespace {

using tessarin::host::FilterInstance;
using tessarin::host::Module;
using tessarin::host::YcFrame;

struct Layout {
    const char *label;
    int cells, grid, borders;
    int w, h; // a frame with far-out cell vertices goes through the clipped drawing
};

void PrintTo(const Layout &l, std::ostream *os) { *os << l.label; }

class FailingFrame : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        module_ = std::make_unique<Module>(TESSARIN_MODULE_PATH);
        filter_ = std::make_unique<FilterInstance>(*module_->table());
        // A saving host leaves the window title alone, so the frame's own
        // work is all that runs under the failing allocator.
        filter_->set_saving(true);
        const Layout &l = GetParam();
        std::string error;
        ASSERT_TRUE(filter_->set_by_name("分割数", l.cells, error)) << error;
        ASSERT_TRUE(filter_->set_by_name("均等分割", l.grid, error)) << error;
        ASSERT_TRUE(filter_->set_by_name("境界線", l.borders, error)) << error;
        ASSERT_TRUE(filter_->set_by_name("線明度", 230, error)) << error;
        ASSERT_TRUE(filter_->set_by_name("均等度", 20, error)) << error;
    }

    void TearDown() override {
        failing_new::disarm();
        filter_.reset();
        module_.reset();
    }

    YcFrame picture() const {
        YcFrame frame(GetParam().w, GetParam().h, 6);
        hardening::fill_picture(frame, 11);
        return frame;
    }

    // The frame rendered with nothing failing, after the state was dropped.
    std::vector<PIXEL_YC> reference() {
        EXPECT_EQ(filter_->exit(), 1);
        YcFrame frame = picture();
        EXPECT_EQ(filter_->process(frame, 7), 1);
        return hardening::all_pixels(frame);
    }

    std::unique_ptr<Module> module_;
    std::unique_ptr<FilterInstance> filter_;
};

TEST_P(FailingFrame, EveryFailingAllocationFailsTheFrameAndLeavesItUntouched) {
    const std::vector<PIXEL_YC> expected = reference();
    const std::vector<PIXEL_YC> untouched = hardening::all_pixels(picture());
    ASSERT_FALSE(hardening::same_pixels(expected, untouched));

    // Each round drops the working state first, so the frame creates its
    // images and rebuilds its subdivision: every allocation a frame can make.
    // A second pass reuses them and fails inside the painting alone.
    for (bool fresh : {true, false}) {
        long rounds = 0;
        // Every allocation point early on (the images, the rebuild), then a
        // widening stride through the painting's many similar ones.
        for (long fail_at = 1;; fail_at += fail_at <= 256 ? 1 : fail_at / 64) {
            SCOPED_TRACE(testing::Message() << (fresh ? "fresh" : "reused") << " state, allocation " << fail_at);
            if (fresh) {
                ASSERT_EQ(filter_->exit(), 1);
            } else {
                YcFrame warm = picture();
                ASSERT_EQ(filter_->process(warm, 7), 1);
            }
            YcFrame frame = picture();
            failing_new::arm(fail_at);
            const int result = filter_->process(frame, 7);
            const long failures = failing_new::disarm();
            if (failures == 0) {
                // Past the last allocation: the frame went through.
                ASSERT_EQ(result, 1);
                ASSERT_TRUE(hardening::same_pixels(hardening::all_pixels(frame), expected));
                break;
            }
            ++rounds;
            ASSERT_EQ(result, 0);
            ASSERT_TRUE(hardening::same_pixels(hardening::all_pixels(frame), untouched))
                << "a failed frame changed the host's pixels";

            // The next frame, with nothing failing, renders as it always does.
            YcFrame again = picture();
            ASSERT_EQ(filter_->process(again, 7), 1);
            ASSERT_TRUE(hardening::same_pixels(hardening::all_pixels(again), expected));
            ASSERT_LT(fail_at, 100000) << "the frame never stops allocating";
        }
        if (fresh) {
            EXPECT_GT(rounds, 3) << "a fresh frame should allocate in several places";
        }
        RecordProperty(fresh ? "failure_points_fresh" : "failure_points_reused", std::to_string(rounds));
    }
}

TEST_P(FailingFrame, RefusedImageAllocationFailsTheFrameAndTheNextOneRecovers) {
    const std::vector<PIXEL_YC> expected = reference();
    for (bool as_library_error : {false, true}) {
        SCOPED_TRACE(as_library_error ? "library error" : "bad_alloc");
        ASSERT_EQ(filter_->exit(), 1);
        // The module and this program share the image library, so its
        // default allocator is the module's too.
        RefusingAllocator refusing(as_library_error);
        cv::MatAllocator *saved = cv::Mat::getDefaultAllocator();
        cv::Mat::setDefaultAllocator(&refusing);
        YcFrame frame = picture();
        const std::vector<PIXEL_YC> before = hardening::all_pixels(frame);
        const int result = filter_->process(frame, 7);
        cv::Mat::setDefaultAllocator(saved);
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(hardening::same_pixels(hardening::all_pixels(frame), before));

        YcFrame again = picture();
        ASSERT_EQ(filter_->process(again, 7), 1);
        EXPECT_TRUE(hardening::same_pixels(hardening::all_pixels(again), expected));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FailingFrame,
    ::testing::Values(Layout{"RandomWithBorders", 120, 0, 1, 64, 48}, Layout{"GridPlain", 90, 1, 0, 61, 47},
                      // A thin strip: border cells reach far beyond the canvas.
                      Layout{"ThinStripFarVertices", 40, 0, 1, 300, 2}),
    [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.label); });

} // namespace
