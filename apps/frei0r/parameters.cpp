/*
 * Turns the 0 to 1 positions a frei0r host sets into whole slider values, checkbox states and
 * frame numbers. The bridge stores what position_of lets through and converts it again for each
 * frame it processes, so the functions keep no state between calls. Slider values and frame
 * numbers share round_even, so both treat ties alike. slider_position runs the other way and gives
 * the bridge its starting positions from the module's defaults.
 */
#include "parameters.h"

#include <cfenv>
#include <climits>
#include <cmath>

#include "frei0r.h"
#include "setting_names.h"

namespace tessarin::frei0r {

// Row order matters: the bridge reads position 0 as the frame rate and position 1 as the time unit
// by fixed index. A slider or checkbox row must name a setting the module has, or f0r_construct
// returns null.
const std::array<Parameter, param_count> &parameter_table() {
    // Time first: FFmpeg sets parameters by position, so "0.25|y" alone is
    // enough to render with the module's defaults.
    static const std::array<Parameter, param_count> table{{
        {"frame_rate", F0R_PARAM_DOUBLE,
         "Frame rate of the clip: position x 100 frames per second (0.25 = 25 fps, 0.3 = 30 fps, "
         "0.2997002997 = 29.97 fps); with the time it gives the frame number",
         ParamKind::frame_rate, nullptr, 0, 100},
        {"time_in_ms", F0R_PARAM_BOOL,
         "On when the host gives the time in milliseconds (FFmpeg), off when in seconds (MLT, frei0r's rule); "
         "by default on when FFmpeg's libavfilter runs the filter, off elsewhere",
         ParamKind::time_in_ms, nullptr, 0, 1},
        {"cell_count", F0R_PARAM_DOUBLE,
         "Number of cells: position x 20000 (1 to 20000), rounded to the nearest integer, at least 1",
         ParamKind::slider, names::cell_count, 1, 20000},
        {"line_brightness", F0R_PARAM_DOUBLE,
         "Grey level of the cell outlines: position x 255 (0 to 255), rounded to the nearest integer",
         ParamKind::slider, names::line_level, 0, 255},
        {"evenness", F0R_PARAM_DOUBLE,
         "Evenness of the grid layout, position x 100 percent (0 to 100); 100 gives the exact staggered grid",
         ParamKind::slider, names::uniformity, 0, 100},
        {"update_interval", F0R_PARAM_DOUBLE,
         "Frames that share one pattern: position x 600 (0 to 600); 0 keeps one pattern for the whole clip",
         ParamKind::slider, names::update_interval, 0, 600},
        {"seed", F0R_PARAM_DOUBLE,
         "Random seed: position x 65535 (0 to 65535), rounded to the nearest integer",
         ParamKind::slider, names::seed, 0, 65535},
        {"borders", F0R_PARAM_BOOL, "Outline every cell", ParamKind::checkbox, names::draw_borders, 0, 1},
        {"even_grid", F0R_PARAM_BOOL, "Place the cells on a staggered grid instead of at random",
         ParamKind::checkbox, names::even_grid, 0, 1},
    }};
    return table;
}

std::optional<double> position_of(double host_value) {
    if (!std::isfinite(host_value)) return std::nullopt;
    if (host_value < 0.0) return 0.0;
    if (host_value > 1.0) return 1.0;
    return host_value;
}

namespace {
// Nearest integer with ties to even, whatever rounding mode the host left set.
double round_even(double x) {
    // nearbyint obeys the calling thread's rounding mode, which belongs to the host, so it is
    // saved here and put back below.
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(x);
    std::fesetround(mode);
    return r;
}
} // namespace

int slider_value(double position, int minimum, int maximum) {
    // Position 0.5 on a 0 to 255 slider gives 127.5, which rounds to 128.
    const double v = round_even(position * static_cast<double>(maximum));
    if (v <= static_cast<double>(minimum)) return minimum;
    if (v >= static_cast<double>(maximum)) return maximum;
    return static_cast<int>(v);
}

double slider_position(int value, int minimum, int maximum) {
    // maximum is the divisor below, so zero must be turned away first. In a normal range, 128 of
    // 255 gives 128 / 255, which slider_value turns back into 128.
    if (maximum <= 0 || maximum < minimum) return 0.0;
    const double p = static_cast<double>(value < minimum ? minimum : value) / static_cast<double>(maximum);
    return p > 1.0 ? 1.0 : p;
}

int checkbox_value(double position) { return position >= 0.5 ? 1 : 0; }

std::optional<int> frame_index(double time, double frame_rate_position, bool time_in_ms) {
    if (!std::isfinite(time)) return std::nullopt;
    const double seconds = time_in_ms ? time / 1000.0 : time;
    // 33 ms at position 0.3 is 0.99 frames and gives frame 1, where truncation would give 0.
    const double frames = round_even(seconds * (frame_rate_position * frame_rate_scale));
    // A time up to half a frame below zero has rounded to negative zero, which is not below 0.0,
    // and gives frame 0.
    if (frames < 0.0) return std::nullopt;
    if (frames >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(frames);
}

} // namespace tessarin::frei0r
