// The one summary line module_timing and plugin_timing print, which
// bench/windows-ratio reads: frames, median and mean milliseconds per frame.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

inline void print_frame_times(int frames, std::vector<double> ms) {
    double sum = 0;
    for (double v : ms) sum += v;
    const double mean = sum / static_cast<double>(ms.size());
    std::sort(ms.begin(), ms.end());
    std::printf("frames %d median_ms %.3f mean_ms %.3f\n", frames, ms[ms.size() / 2], mean);
}
