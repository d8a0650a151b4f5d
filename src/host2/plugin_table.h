// The filter table the 64-bit editor lists: one video filter with the
// classic module's seven settings, and their values as the engine takes them.
#pragma once

#include "filter2_records.h"
#include "picture_mosaic.h"

namespace tessarin::aviutl2 {

// The static table; its items are the host's to write.
FILTER_PLUGIN_TABLE &plugin_table();

// The values the host wrote into the items, each rounded to the nearest
// integer (ties to even) and clamped to its range; a slider that holds no
// number reads as its default.
PictureSettings current_settings();

} // namespace tessarin::aviutl2
