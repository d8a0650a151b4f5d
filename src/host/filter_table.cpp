/*
 * Holds the static filter table and turns a setting's displayed name into its current value.
 * build_name_maps records each name's position in the table's name lists; track_value and
 * check_value then use that position as the index into the host record's live arrays. The maps
 * must therefore be filled before the first lookup, which GetFilterTable does before it returns
 * the table.
 */
#include "filter_table.h"

#include <cstdio>
#include <map>
#include <string>

#include "callbacks.h"
#include "setting_names.h"
#include "win_services.h"

namespace tessarin {
namespace {

char filter_name[] = "Tessarin";
char filter_information[] = "Tessarin0.01";

// The host never writes through these; the record's fields are plain char*.
char *track_names[] = {const_cast<char *>(names::cell_count), const_cast<char *>(names::line_level),
                       const_cast<char *>(names::uniformity), const_cast<char *>(names::update_interval),
                       const_cast<char *>(names::seed)};
// The name, default, minimum and maximum arrays run in parallel: entry 3 is the update interval,
// starting at 1 within 0 to 600. The table's slider count, 5, must match their length.
int track_defaults[] = {2000, 0, 50, 1, 0};
int track_minimums[] = {1, 0, 0, 0, 0};
int track_maximums[] = {20000, 255, 100, 600, 65535};

char *check_names[] = {const_cast<char *>(names::draw_borders), const_cast<char *>(names::even_grid)};
int check_defaults[] = {0, 0};

// Initialised by position, so the entries must follow the field order of FILTER_DLL; neighbours of
// the same type would swap without a compile error.
FILTER_DLL table = {
    FILTER_FLAG_MAIN_MESSAGE | FILTER_FLAG_EX_INFORMATION,
    0,
    0,
    filter_name,
    5,
    track_names,
    track_defaults,
    track_minimums,
    track_maximums,
    2,
    check_names,
    check_defaults,
    filter_proc,
    nullptr,
    filter_exit,
    filter_update,
    filter_wndproc,
    nullptr,
    nullptr,
    nullptr,
    0,
    filter_information,
    {},
};

// Keys compare as unsigned bytes (std::string uses memcmp order).
std::map<std::string, int> slider_positions;
std::map<std::string, int> checkbox_positions;

char error_caption[] = "\x83\x47\x83\x89\x81\x5b"; // エラー
char missing_track_format[] = "track %s \x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1";
char missing_check_format[] = "check %s \x82\xcd\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1";

// Clearing first makes a repeated call harmless. If a name occurs twice, its last position wins.
void fill_map(std::map<std::string, int> &map, char **list, int count) {
    map.clear();
    for (int i = 0; i < count; ++i) map[list[i]] = i;
}

int lookup(const std::map<std::string, int> &map, const char *format, const char *name, const int *values,
           FILTER *fp) {
    auto found = map.find(name);
    if (found != map.end()) return values[found->second];
    char message[8192];
    // The format must hold exactly one %s; an overlong name is cut to the buffer and still
    // terminated.
    std::snprintf(message, sizeof message, format, name);
    MessageBoxA(fp ? static_cast<HWND>(fp->hwnd) : nullptr, message, error_caption, MB_OK);
    return 0;
}

} // namespace

FILTER_DLL &filter_table() { return table; }

void build_name_maps() {
    fill_map(slider_positions, table.track_name, table.track_n);
    fill_map(checkbox_positions, table.check_name, table.check_n);
}

int track_value(const char *name, FILTER *fp) {
    return lookup(slider_positions, missing_track_format, name, fp ? fp->track : nullptr, fp);
}

int check_value(const char *name, FILTER *fp) {
    return lookup(checkbox_positions, missing_check_format, name, fp ? fp->check : nullptr, fp);
}

int slider_map_size() { return static_cast<int>(slider_positions.size()); }
int checkbox_map_size() { return static_cast<int>(checkbox_positions.size()); }

} // namespace tessarin
