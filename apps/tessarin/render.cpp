/*
 * Moves frames from a source through the module to a sink, in frame order. The constructor settles
 * the way by the number of jobs: one job runs the module in this process, more go to a pool of
 * workers. run() then either reads, processes and writes one frame at a time, or keeps up to one
 * frame in flight per worker and collects them round robin. Each frame's time travels beside its
 * pixels, and the sink is finished, with progress still shown, after the last frame.
 */
#include "render.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "workers.h"
#include "yc_frame.h"

namespace tessarin::cli {

using host::HostError;

// error_number means something only if the caller cleared errno before calling the module, as
// run() does.
std::string module_failure(long frame, int error_number) {
    // The module says only that it failed; an allocation that failed in it
    // leaves its errno.
    if (error_number == ENOMEM)
        return "out of memory rendering frame " + std::to_string(frame) +
               " (the system or a limit such as ulimit -v has no more for the module)";
    return "the module failed on frame " + std::to_string(frame);
}

std::size_t frame_buffer_bytes(int width, int height) {
    constexpr std::size_t slack = 64;
    // The casts come before the product so that large sizes do not overflow int. A 10 x 10 frame
    // needs 300 + 64 = 364 bytes, which the next line rounds up to 384, a multiple of 64.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 + slack;
    return (bytes + slack - 1) / slack * slack;
}

Settings settings_of(const host::FilterInstance &filter) {
    Settings s;
    for (size_t i = 0; i < filter.sliders().size(); ++i) s.track.push_back(filter.slider(static_cast<int>(i)));
    for (size_t i = 0; i < filter.checkboxes().size(); ++i) s.check.push_back(filter.checkbox(static_cast<int>(i)));
    return s;
}

// The shorter list decides: values beyond the filter's controls are ignored, and controls without
// a value keep the one they have.
void apply_settings(host::FilterInstance &filter, const Settings &settings) {
    for (size_t i = 0; i < settings.track.size() && i < filter.sliders().size(); ++i)
        filter.set_slider(static_cast<int>(i), settings.track[i]);
    for (size_t i = 0; i < settings.check.size() && i < filter.checkboxes().size(); ++i)
        filter.set_checkbox(static_cast<int>(i), settings.check[i]);
}

namespace {

using Clock = std::chrono::steady_clock;

// Rounds to the nearest second first, so 59.6 becomes "1:00" and not "0:60"; 3725 becomes
// "1:02:05".
std::string clock_text(double seconds) {
    long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// A one-line bar on standard error, redrawn a few times a second, only when
// standard error is a terminal.
class Progress {
public:
    Progress(long total, Clock::time_point start) : total_(total), start_(start), shown_(isatty(2) == 1) {}
    // Also runs when a render throws, so the error message starts on an empty line.
    ~Progress() { clear(); }

    void update(long done) {
        if (!shown_) return;
        auto now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(100)) return;
        // The total is only the expected count and more frames may come. Without this limit the
        // bar could pass its width, making width - filled negative, and the time left could fall
        // below zero.
        done = std::min(done, total_);
        last_ = now;
        double elapsed = std::chrono::duration<double>(now - start_).count();
        double fps = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
        constexpr int width = 30;
        // 50 of 200 frames give 30 * 50 / 200 = 7 marks and 23 dots.
        int filled = total_ > 0 ? static_cast<int>(width * done / total_) : 0;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        std::string left = fps > 0 ? clock_text(static_cast<double>(total_ - done) / fps) : "?";
        std::fprintf(stderr, "\r[%s] %ld/%ld frames  %.1f fps  %s left \x1b[K", bar.c_str(), done, total_, fps,
                     left.c_str());
        std::fflush(stderr);
        drawn_ = true;
    }

    void clear() {
        if (drawn_) std::fprintf(stderr, "\r\x1b[K");
        drawn_ = false;
    }

private:
    long total_;
    Clock::time_point start_, last_{};
    bool shown_, drawn_ = false;
};

} // namespace

// There are never more jobs than frames, and at least one: 8 jobs for 3 frames become 3, and a
// count of 0 still gives 1. The clock starts before the module is loaded or the workers are made,
// so seconds() includes that.
Renderer::Renderer(const RenderJob &job, std::unique_ptr<host::Module> &module)
    : job_(job), jobs_(static_cast<int>(std::max<long>(1, std::min<long>(job.jobs, job.count)))),
      start_(Clock::now()) {
    if (jobs_ == 1) {
        // Takes over the caller's module if there is one, leaving the caller's pointer null.
        module_ = module ? std::move(module) : std::make_unique<host::Module>(job.module_path);
    } else {
        // Every worker loads its own copy; this process keeps none loaded.
        module.reset();
        pool_ = std::make_unique<WorkerPool>(jobs_, job.width, job.height, job.module_path, job.settings);
    }
}

// Defined here, where WorkerPool is a complete type; the header only declares it, and unique_ptr
// cannot delete an incomplete type.
Renderer::~Renderer() = default;

double Renderer::seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

long Renderer::run(FrameSource &source, FrameSink &sink) {
    Progress progress(job_.count, start_);
    auto show = [&](long finished) { progress.update(finished); };
    long done = 0;

    if (!pool_) {
        host::FilterInstance filter(*module_->table());
        apply_settings(filter, job_.settings);
        filter.set_saving(true);
        host::YcFrame frame(job_.width, job_.height);
        // One buffer serves both ways: the source fills it, and the rendered frame overwrites it
        // before the sink reads it.
        std::vector<std::uint8_t> bgr(frame_buffer_bytes(job_.width, job_.height));
        const std::size_t step = static_cast<std::size_t>(job_.width) * 3;
        FrameTime time;
        while (source.read(bgr.data(), time)) {
            const long number = job_.first + done;
            frame.from_bgr(bgr.data(), step);
            // Cleared so that an ENOMEM left by some earlier call is not blamed on the module.
            errno = 0;
            if (filter.process(frame, static_cast<int>(number)) != 1) throw HostError(module_failure(number, errno));
            frame.to_bgr(bgr.data(), step);
            sink.write(bgr.data(), number, time);
            ++done;
            show(sink.frames_finished());
        }
        filter.exit();
    } else {
        WorkerPool &pool = *pool_;
        const int jobs = pool.size();
        std::vector<FrameTime> times(static_cast<std::size_t>(jobs));
        long read = 0;
        // Gives each worker its first frame. A source shorter than the pool ends the loop early,
        // and `read` then counts just the frames started.
        for (int w = 0; w < jobs && source.read(pool.slot(w), times[static_cast<std::size_t>(w)]); ++w)
            pool.start(w, job_.first + read++);
        while (done < read) {
            // Frame n, counted from 0, is always with worker n % jobs. With 3 jobs, frames 0, 1
            // and 2 start the workers; once frame 0 is written, frame 3 goes to worker 0. Waiting
            // for this worker even when another is ready keeps the output in order.
            const int w = static_cast<int>(done % jobs);
            pool.finish(w);
            // The slot must be written out before the next read refills it, and its entry in
            // `times` likewise.
            sink.write(pool.slot(w), job_.first + done, times[static_cast<std::size_t>(w)]);
            ++done;
            show(sink.frames_finished());
            // Round robin: the next frame read is always this worker's turn.
            if (source.read(pool.slot(w), times[static_cast<std::size_t>(w)])) pool.start(w, job_.first + read++);
        }
    }
    // The encoder's delayed frames and the file's end count as rendering.
    sink.finish(show);
    progress.clear();
    return done;
}

std::string summary_line(const RenderStats &stats, const std::string &output) {
    char text[256];
    double fps = stats.seconds > 0 ? static_cast<double>(stats.frames) / stats.seconds : 0;
    // The output path is added outside the fixed buffer, so a long one is not cut.
    std::snprintf(text, sizeof text, "%ld frame%s in %.2f s (%.1f fps) -> ", stats.frames,
                  stats.frames == 1 ? "" : "s", stats.seconds, fps);
    return text + output;
}

} // namespace tessarin::cli
