// Lookups before the maps are first built: a process of its own, since the
// maps cannot be emptied once filled.
#include <gtest/gtest.h>

#include <string>

#include "core_support.h"
#include "filter_table.h"

namespace {

using namespace tessarin_test;

// Looks up five sliders and two checkboxes by name while both name maps are empty, and expects 0
// and one error box from each lookup. It then builds the maps and repeats two of the lookups on
// the same FILTER, which now read its track and check arrays.
TEST(UnbuiltNameMaps, EveryLookupMissesUntilTheMapsAreBuilt) {
    int tracks[5] = {11, 12, 13, 14, 15};
    int checks[2] = {1, 1};
    FILTER fp{};
    fp.track = tracks;
    fp.check = checks;
    fp.hwnd = HostFrame::window();
    // Later checks mean something only if nothing in this process has built the maps yet.
    ASSERT_EQ(tessarin::slider_map_size(), 0);
    ASSERT_EQ(tessarin::checkbox_map_size(), 0);

    MessageBoxRecorder boxes;
    const std::string sliders[] = {cp932_cell_count, cp932_line_level, cp932_uniformity, cp932_update_interval,
                                   cp932_seed};
    for (const std::string &name : sliders) EXPECT_EQ(tessarin::track_value(name.c_str(), &fp), 0);
    EXPECT_EQ(tessarin::check_value(cp932_draw_borders.c_str(), &fp), 0);
    EXPECT_EQ(tessarin::check_value(cp932_even_grid.c_str(), &fp), 0);
    // Five sliders plus two checkboxes; the assertion also guards the indexing of calls[0] and
    // calls[6].
    ASSERT_EQ(boxes.calls.size(), 7u);
    EXPECT_EQ(boxes.calls[0].text, "track " + cp932_cell_count + cp932_does_not_exist);
    EXPECT_EQ(boxes.calls[6].text, "check " + cp932_even_grid + cp932_does_not_exist);
    for (const MessageBoxCall &box : boxes.calls) {
        EXPECT_EQ(box.caption, cp932_error);
        EXPECT_EQ(box.owner, HostFrame::window());
        EXPECT_EQ(box.type, MB_OK);
    }

    tessarin::build_name_maps();
    EXPECT_EQ(tessarin::track_value(cp932_seed.c_str(), &fp), 15);
    EXPECT_EQ(tessarin::check_value(cp932_even_grid.c_str(), &fp), 1);
    // Still seven: a lookup that succeeds raises no box.
    EXPECT_EQ(boxes.calls.size(), 7u);
}

} // namespace
