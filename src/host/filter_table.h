// The module's filter table and the lookup of settings by displayed name.
#pragma once

#include "filter_records.h"

namespace tessarin {

// The static table handed to the host; its texts are code page 932.
FILTER_DLL &filter_table();

// Refills the slider and checkbox maps from the table.
void build_name_maps();

// The host's current value of a slider or checkbox by exact name. A name
// that is not in the table is reported in a message box and reads as 0.
int track_value(const char *name, FILTER *fp);
int check_value(const char *name, FILTER *fp);

// Entries currently in the maps (for checks).
int slider_map_size();
int checkbox_map_size();

} // namespace tessarin
