// Reference for the end-to-end tests: raw rgb24 frames through the module
// under our own host, frame n with index n.
//   frei0r_reference_render MODULE IN.rgb OUT.rgb WIDTH HEIGHT
//       cell_count line_level uniformity update_interval seed borders even_grid
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "filter_instance.h"
#include "module_loader.h"
#include "setting_names.h"
#include "yc_frame.h"

// Status 2 means unusable arguments or input: a wrong count, a setting that set_by_name rejects,
// or a file that is not whole frames. Status 1 means the run failed. argc is 13: the program name,
// five fixed arguments and seven values.
int main(int argc, char **argv) {
    if (argc != 13) {
        std::fprintf(stderr, "usage: %s MODULE IN OUT WIDTH HEIGHT and the seven values\n", argv[0]);
        return 2;
    }
    try {
        tessarin::host::Module module(argv[1]);
        // Built on the module's table, so it is declared after module and destroyed before it.
        tessarin::host::FilterInstance filter(*module.table());
        // Same order as the values on the command line: names[i] takes argv[6 + i], so
        // update_interval, at index 3, reads argv[9].
        const char *names[] = {tessarin::names::cell_count, tessarin::names::line_level,
                               tessarin::names::uniformity, tessarin::names::update_interval,
                               tessarin::names::seed,       tessarin::names::draw_borders,
                               tessarin::names::even_grid};
        for (int i = 0; i < 7; ++i) {
            std::string error;
            if (!filter.set_by_name(tessarin::host::cp932_to_utf8(names[i]), std::atoi(argv[6 + i]), error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 2;
            }
        }
        filter.set_saving(true);
        const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
        std::ifstream in(argv[2], std::ios::binary);
        std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t frame_bytes = static_cast<size_t>(w) * h * 3;
        // The size tests come before the modulo because a width or height of 0 makes frame_bytes
        // 0, and the short circuit avoids dividing by it. A 4x2 frame takes 24 bytes, so 48 bytes
        // are two frames and 50 are refused.
        if (w <= 0 || h <= 0 || data.empty() || data.size() % frame_bytes != 0) {
            std::fprintf(stderr, "%s does not hold whole %dx%d rgb24 frames\n", argv[2], w, h);
            return 2;
        }
        std::vector<unsigned char> bgr(frame_bytes);
        tessarin::host::YcFrame yc(w, h);
        for (size_t n = 0; n < data.size() / frame_bytes; ++n) {
            unsigned char *rgb = data.data() + n * frame_bytes;
            for (size_t p = 0; p < frame_bytes; p += 3)
                for (int c = 0; c < 3; ++c) bgr[p + c] = rgb[p + 2 - c];
            yc.from_bgr(bgr.data(), static_cast<size_t>(w) * 3);
            if (filter.process(yc, static_cast<int>(n)) != 1) {
                std::fprintf(stderr, "the module failed frame %zu\n", n);
                return 1;
            }
            yc.to_bgr(bgr.data(), static_cast<size_t>(w) * 3);
            // Swaps back into data, so each finished frame replaces its source.
            for (size_t p = 0; p < frame_bytes; p += 3)
                for (int c = 0; c < 3; ++c) rgb[p + c] = bgr[p + 2 - c];
        }
        // Opened only after the last frame succeeds, so a failed frame leaves an existing output
        // file untouched.
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
        return out ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
