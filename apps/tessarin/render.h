// The render loop shared by `render` and `demo`: frames from a source, through
// the module (in this process or in worker processes), to a sink, in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filter_instance.h"
#include "module_loader.h"

namespace tessarin::cli {

class WorkerPool;

// Slider and checkbox values by table position, as validated against the table.
struct Settings {
    std::vector<int> track, check;
};
Settings settings_of(const host::FilterInstance &filter);
void apply_settings(host::FilterInstance &filter, const Settings &settings);

// Why the module failed on a frame, as far as the host can tell: out of
// memory if its errno says so.
std::string module_failure(long frame, int error_number);

// Bytes for one bgr24 frame with the slack after it that the conversions
// may read past its last pixel (swscale reads packed pixels in wider words).
std::size_t frame_buffer_bytes(int width, int height);

// When a frame is shown and for how long, in its source's time base.
struct FrameTime {
    std::int64_t pts = 0, duration = 0;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame as bgr24 rows of width * 3 bytes, and its time; false
    // at the end.
    virtual bool read(std::uint8_t *bgr, FrameTime &time) = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A rendered frame, with its real frame number and its time.
    virtual void write(const std::uint8_t *bgr, long frame, const FrameTime &time) = 0;
    // Everything that follows the last frame (an encoder's delayed frames,
    // an index, a trailer), with `progress` told of frames finished.
    virtual void finish(const std::function<void(long)> &progress) { progress(frames_finished()); }
    // Frames completely written so far (an encoder holds some back).
    virtual long frames_finished() const = 0;
};

struct RenderJob {
    int width = 0, height = 0;
    long first = 0, count = 0; // real frame numbers first .. first + count - 1 (count: as expected)
    int jobs = 1;
    std::string module_path;
    Settings settings;
};

struct RenderStats {
    long frames = 0;
    double seconds = 0;
};

// The module in this process (one job), or loaded in worker processes, one
// each. Made before anything starts threads (decoders, encoders): the
// workers are forked.
class Renderer {
public:
    // `module` (if given) is used for one job; with more, every worker loads
    // its own and this process keeps none.
    Renderer(const RenderJob &job, std::unique_ptr<host::Module> &module);
    ~Renderer();
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    // Renders every frame of `source` into `sink` and finishes the sink.
    // Throws HostError on the first failure.
    long run(FrameSource &source, FrameSink &sink);
    // Wall time since this renderer was made.
    double seconds() const;

private:
    RenderJob job_;
    int jobs_;
    std::chrono::steady_clock::time_point start_;
    std::unique_ptr<host::Module> module_;
    std::unique_ptr<WorkerPool> pool_;
};

// The line printed once a render ends.
std::string summary_line(const RenderStats &stats, const std::string &output);

} // namespace tessarin::cli
