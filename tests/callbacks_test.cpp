// filter_exit against the working images themselves, which a loaded module
// keeps out of a host's sight.
#include <gtest/gtest.h>

#include "callbacks.h"
#include "filter_instance.h"
#include "filter_table.h"
#include "working_images.h"
#include "yc_frame.h"

namespace {

TEST(FilterExit, ReleasesBothWorkingImagesAndTheNextFrameCreatesThemAgain) {
    tessarin::build_name_maps();
    tessarin::host::FilterInstance filter(tessarin::filter_table());
    std::string error;
    ASSERT_TRUE(filter.set_by_name("分割数", 30, error)) << error;

    // Before any frame there is nothing to release.
    EXPECT_EQ(tessarin::filter_exit(filter.record()), 1);
    EXPECT_TRUE(tessarin::source_image.empty());
    EXPECT_TRUE(tessarin::canvas_image.empty());

    tessarin::host::YcFrame frame(40, 24);
    ASSERT_EQ(filter.process(frame, 0), 1);
    ASSERT_FALSE(tessarin::source_image.empty());
    ASSERT_FALSE(tessarin::canvas_image.empty());

    EXPECT_EQ(tessarin::filter_exit(filter.record()), 1);
    EXPECT_TRUE(tessarin::source_image.empty());
    EXPECT_TRUE(tessarin::canvas_image.empty());

    tessarin::host::YcFrame again(40, 24);
    ASSERT_EQ(filter.process(again, 0), 1);
    EXPECT_EQ(tessarin::source_image.cols, 40);
    EXPECT_EQ(tessarin::canvas_image.rows, 24);
}

} // namespace
