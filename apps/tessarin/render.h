// The render loop shared by `render` and `demo`: frames from a source, through
// the module (in this process or in worker processes), to a sink, in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filter_instance.h"
#include "module_loader.h"

namespace tessarin::cli {

// Slider and checkbox values by table position, as validated against the table.
struct Settings {
    std::vector<int> track, check;
};
Settings settings_of(const host::FilterInstance &filter);
void apply_settings(host::FilterInstance &filter, const Settings &settings);

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame as bgr24 rows of width * 3 bytes; false at the end.
    virtual bool read(std::uint8_t *bgr) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A rendered frame, with its real frame number.
    virtual void write(const std::uint8_t *bgr, long frame) = 0;
};

struct RenderJob {
    int width = 0, height = 0;
    long first = 0, count = 0; // real frame numbers first .. first + count - 1
    int jobs = 1;
    std::string module_path;
    Settings settings;
    std::string output_name; // for the summary line
};

struct RenderStats {
    long frames = 0;
    double seconds = 0;
};

// Renders every frame of `source` into `sink`. With job.jobs > 1 the frames go
// to worker processes, each loading the module itself; `module` (if given)
// is only used for one job. Throws HostError on the first failure.
RenderStats render_frames(const RenderJob &job, FrameSource &source, FrameSink &sink,
                          std::unique_ptr<host::Module> &module);

// The line printed once a render ends.
std::string summary_line(const RenderStats &stats, const std::string &output);

} // namespace tessarin::cli
