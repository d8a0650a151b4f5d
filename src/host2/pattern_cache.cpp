/*
 * Keeps site patterns in a map keyed by effect and sub-object, with a use counter for age and a
 * running byte total. pattern_for fetches or creates an entry and stamps it as newest. Once the
 * caller has painted with it, trim_patterns measures it again and evicts others.
 */
#include "pattern_cache.h"

#include <map>
#include <utility>

namespace tessarin::aviutl2 {

// About 30 patterns of 20,000 cells (3 MiB each), some 250 of the default
// 2000 (0.4 MiB).
std::size_t pattern_budget = std::size_t{96} << 20;

namespace {

struct Entry {
    PicturePattern pattern;
    std::uint64_t last_use = 0;
    std::size_t bytes = 0;
};

using Key = std::pair<std::int64_t, int>;

std::map<Key, Entry> entries;
std::size_t total_bytes = 0;
std::uint64_t uses = 0;

} // namespace

PicturePattern &pattern_for(std::int64_t effect_id, int index) {
    Entry &entry = entries[Key{effect_id, index}];
    entry.last_use = ++uses;
    return entry.pattern;
}

void trim_patterns(std::int64_t effect_id, int index) {
    const Key kept{effect_id, index};
    const auto current = entries.find(kept);
    if (current != entries.end()) {
        // Swaps the entry's old share for its new size: growing from 3 to 5 MiB moves a total of
        // 90 to 92.
        total_bytes -= current->second.bytes;
        current->second.bytes = pattern_bytes(current->second.pattern);
        total_bytes += current->second.bytes;
    }
    // With two or more entries at least one is not the kept key, so the search finds an entry to
    // erase.
    while (total_bytes > pattern_budget && entries.size() > 1) {
        auto oldest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first != kept && (oldest == entries.end() || it->second.last_use < oldest->second.last_use))
                oldest = it;
        total_bytes -= oldest->second.bytes;
        entries.erase(oldest);
    }
}

void clear_patterns() {
    entries.clear();
    total_bytes = 0;
}

std::size_t pattern_count() { return entries.size(); }
std::size_t pattern_total_bytes() { return total_bytes; }

} // namespace tessarin::aviutl2
