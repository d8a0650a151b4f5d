// The site patterns of the effects the host shows, one per effect and
// sub-object, so that effects taking turns keep each their own. Bounded in
// memory: past the budget the least recently used patterns go. Not locked
// itself: callers hold the binding's lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture_mosaic.h"

namespace tessarin::aviutl2 {

// Bytes the patterns may hold together (the one in use is always kept).
extern std::size_t pattern_budget;

// The pattern of an effect's sub-object, empty the first time; valid until
// the next call of trim_patterns or clear_patterns.
PicturePattern &pattern_for(std::int64_t effect_id, int index);

// Counts the pattern of (effect_id, index) anew after a picture, then lets
// the least recently used others go until the patterns fit the budget.
void trim_patterns(std::int64_t effect_id, int index);

// Releases every pattern.
void clear_patterns();

// Patterns held and the bytes they hold.
std::size_t pattern_count();
std::size_t pattern_total_bytes();

} // namespace tessarin::aviutl2
