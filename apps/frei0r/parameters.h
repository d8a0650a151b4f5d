// The bridge's frei0r parameters and how their values become the module's
// slider and checkbox values and frame index. Pure functions: the pattern
// of a frame depends on the time and these values alone.
#pragma once

#include <array>
#include <optional>

namespace tessarin::frei0r {

enum class ParamKind { frame_rate, time_in_ms, slider, checkbox };

struct Parameter {
    const char *name;        // frei0r parameter name (melt property name)
    int type;                // F0R_PARAM_DOUBLE or F0R_PARAM_BOOL
    const char *explanation; // shown by hosts
    ParamKind kind;
    const char *setting;     // the module's code page 932 name, or null
    // The range the explanation states, checked against the module's table.
    int stated_minimum, stated_maximum;
};

inline constexpr int param_count = 9;
const std::array<Parameter, param_count> &parameter_table();

// Frame rate = position x this many frames per second.
inline constexpr double frame_rate_scale = 100.0;
// 25 fps.
inline constexpr double default_frame_rate_position = 0.25;

// A host's double as a position in [0, 1]; nullopt (ignore the call) for NaN
// or infinity. Finite values outside are clamped.
std::optional<double> position_of(double host_value);

// Nearest integer, ties to even, of position x maximum, held within
// minimum..maximum. An editor's plain factor (shown = stored x maximum) is
// then exact for every integer of the range; the cell count's minimum of 1
// only lifts position 0.
int slider_value(double position, int minimum, int maximum);
// The position that gives back `value`: value / maximum (0 for an empty range).
double slider_position(int value, int minimum, int maximum);

// frei0r bools: on from 0.5.
int checkbox_value(double position);

// The module's frame index for a host time: nearest integer, ties to even,
// of seconds x frame rate, where seconds is `time` or `time` / 1000; huge
// times give INT_MAX. nullopt when the time is no time: NaN, infinite, or
// negative by a frame or more (FFmpeg 5.1 hands over its "no timestamp"
// value, scaled, for frames whose width is not a multiple of 64).
std::optional<int> frame_index(double time, double frame_rate_position, bool time_in_ms);

} // namespace tessarin::frei0r
