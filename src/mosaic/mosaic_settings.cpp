#include "mosaic_settings.h"

namespace tessarin {

// The values before the first frame has set them.
int cell_count = 1000;
int line_level = 0;
double uniformity = 1.0;
bool draw_borders = false;
bool even_grid = false;
bool outline_in_fill = false;

} // namespace tessarin
