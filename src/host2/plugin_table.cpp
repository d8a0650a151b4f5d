#include "plugin_table.h"

#include <cmath>
#include <cstring>

#include "video_proc.h"

namespace tessarin::aviutl2 {
namespace {

struct SliderRange {
    double default_value, min, max;
};

// The classic table's sliders, in its order.
constexpr SliderRange cells_range{2000, 1, 20000};
constexpr SliderRange line_range{0, 0, 255};
constexpr SliderRange evenness_range{50, 0, 100};
constexpr SliderRange interval_range{1, 0, 600};
constexpr SliderRange seed_range{0, 0, 65535};

constexpr FILTER_ITEM_TRACK slider(const wchar_t *name, const SliderRange &range) {
    return {FILTER_ITEM_TYPE_TRACK, name, range.default_value, range.min, range.max, 1.0};
}

// The names are the keys of saved projects: never to be changed. The
// classic module's names, in UTF-16.
FILTER_ITEM_TRACK cells = slider(L"\u5206\u5272\u6570", cells_range);                  // 分割数
FILTER_ITEM_TRACK line_level = slider(L"\u7DDA\u660E\u5EA6", line_range);              // 線明度
FILTER_ITEM_TRACK evenness = slider(L"\u5747\u7B49\u5EA6", evenness_range);            // 均等度
FILTER_ITEM_TRACK interval = slider(L"\u66F4\u65B0\u9593\u9694", interval_range);      // 更新間隔
FILTER_ITEM_TRACK seed = slider(L"\u4E71\u6570\uFF7C\uFF70\uFF84\uFF9E", seed_range); // 乱数ｼｰﾄﾞ
FILTER_ITEM_CHECK borders = {FILTER_ITEM_TYPE_CHECK, L"\u5883\u754C\u7DDA", false};    // 境界線
FILTER_ITEM_CHECK grid = {FILTER_ITEM_TYPE_CHECK, L"\u5747\u7B49\u5206\u5272", false}; // 均等分割

void *items[] = {&cells, &line_level, &evenness, &interval, &seed, &borders, &grid, nullptr};

FILTER_PLUGIN_TABLE table = {
    FILTER_PLUGIN_FLAG_VIDEO | FILTER_PLUGIN_FLAG_MEDIA_OBJECT | FILTER_PLUGIN_FLAG_FILTER_OBJECT,
    L"Tessarin",
    L"\u52A0\u5DE5", // 加工
    L"Tessarin " TESSARIN_VERSION L" by Tessarin Developers",
    items,
    filter_proc_video,
    nullptr,
};

// Compared as doubles first, so that infinities and values beyond int clamp
// before the conversion.
int whole_value(const FILTER_ITEM_TRACK &item, const SliderRange &range) {
    const double v = item.value;
    if (std::isnan(v)) return static_cast<int>(range.default_value);
    if (v <= range.min) return static_cast<int>(range.min);
    if (v >= range.max) return static_cast<int>(range.max);
    return static_cast<int>(std::nearbyint(v));
}

// The byte as the host stored it: a bool holding anything but 0 or 1 must
// not be read as a bool.
bool checked(const FILTER_ITEM_CHECK &item) {
    unsigned char byte;
    std::memcpy(&byte, &item.value, 1);
    return byte != 0;
}

} // namespace

FILTER_PLUGIN_TABLE &plugin_table() { return table; }

PictureSettings current_settings() {
    return {whole_value(cells, cells_range),       whole_value(line_level, line_range),
            whole_value(evenness, evenness_range), whole_value(interval, interval_range),
            whole_value(seed, seed_range),         checked(borders),
            checked(grid)};
}

} // namespace tessarin::aviutl2
