// The demo: a clip of moving gradients and shapes made here, rendered with
// the module's defaults, plus a picture of one frame before and after.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "commands.h"
#include "filter_instance.h"
#include "media_writer.h"

namespace tessarin::cli {

using host::HostError;

namespace {

// Both sizes are even, so the halves used for the before/after picture are exact: 640 by 360 each.
// 120 frames at 30 a second make a clip of 4 seconds.
constexpr int demo_width = 1280, demo_height = 720, demo_rate = 30, demo_frames = 120;
// Must stay below demo_frames, or the sink keeps no frame and the right half of the picture has no
// source. Frame 60 is shown at 60 / 30 = 2 seconds.
constexpr long picture_frame = 60;

// Frame t of the clip; the same for the same t.
void draw_frame(cv::Mat &frame, long t) {
    const double s = static_cast<double>(t) / demo_rate;
    for (int y = 0; y < frame.rows; ++y) {
        auto *p = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < frame.cols; ++x) {
            double u = static_cast<double>(x) / frame.cols, v = static_cast<double>(y) / frame.rows;
            double b = 0.5 + 0.5 * std::sin(6.2832 * (u + 0.35 * s));
            double g = 0.5 + 0.5 * std::sin(6.2832 * (v * 0.8 - 0.25 * s) + 1.7);
            double r = 0.5 + 0.5 * std::sin(6.2832 * (u + v) * 0.7 + 1.3 * s + 3.1);
            // b, g and r lie between 0 and 1, so the channels stay within 40 to 240, 30 to 230 and
            // 50 to 250 and the casts to uchar cannot wrap.
            p[x] = cv::Vec3b(static_cast<uchar>(40 + 200 * b), static_cast<uchar>(30 + 200 * g),
                             static_cast<uchar>(50 + 200 * r));
        }
    }
    const cv::Scalar colours[] = {{40, 40, 240}, {240, 200, 30}, {30, 230, 250}, {200, 40, 200}, {60, 220, 60}};
    // The radii run 50, 68, 86, 104, 122, and a later circle covers an earlier one. The centres
    // are in pixels of a 1280 by 720 frame, so they do not follow a change of the demo's size.
    for (int i = 0; i < 5; ++i) {
        double a = s * (0.6 + 0.25 * i) + i * 1.3;
        cv::Point centre(static_cast<int>(640 + 460 * std::cos(a)), static_cast<int>(360 + 250 * std::sin(1.4 * a)));
        cv::circle(frame, centre, 50 + 18 * i, colours[i], cv::FILLED, cv::LINE_AA);
    }
    // The box turns by 40 degrees a second: 80 degrees at frame 60.
    cv::RotatedRect box(cv::Point2f(640.f, 360.f), cv::Size2f(360.f, 140.f), static_cast<float>(40.0 * s));
    cv::Point2f corners[4];
    box.points(corners);
    std::vector<cv::Point> poly(corners, corners + 4);
    cv::fillConvexPoly(frame, poly, cv::Scalar(250, 250, 250), cv::LINE_AA);
    double k = 2.0 * s;
    std::vector<cv::Point> triangle;
    // 2.0944 radians is a third of a turn, which keeps the triangle equilateral while k rotates
    // it.
    for (int i = 0; i < 3; ++i)
        triangle.emplace_back(static_cast<int>(220 + 130 * std::cos(k + i * 2.0944)),
                              static_cast<int>(560 + 130 * std::sin(k + i * 2.0944)));
    cv::fillConvexPoly(frame, triangle, cv::Scalar(20, 20, 20), cv::LINE_AA);
}

// Draws the clip straight into the renderer's buffers. Times are in ticks of 1/30 second, so they
// fit only a video whose time base is 1/demo_rate.
class DemoSource : public FrameSource {
public:
    bool read(std::uint8_t *bgr, FrameTime &time) override {
        if (next_ >= demo_frames) return false;
        // The Mat borrows `bgr` and allocates nothing, so drawing fills the caller's buffer. That
        // buffer must hold 1280 * 720 * 3 = 2764800 bytes, with no padding between rows.
        cv::Mat frame(demo_height, demo_width, CV_8UC3, bgr);
        // Set before next_ advances below, so that the time and the picture belong to the same
        // frame.
        time = {next_, 1};
        draw_frame(frame, next_++);
        return true;
    }

private:
    long next_ = 0;
};

// Passes frames on to the video and keeps one for the picture.
class DemoSink : public FrameSink {
public:
    explicit DemoSink(VideoWriter &video) : video_(video) {}
    void write(const std::uint8_t *bgr, long frame, const FrameTime &time) override {
        // The clone is needed because the Mat only points at `bgr`, which is the caller's, while
        // the picture is made after the render has ended.
        if (frame == picture_frame)
            kept_ = cv::Mat(demo_height, demo_width, CV_8UC3, const_cast<std::uint8_t *>(bgr)).clone();
        video_.write(bgr, frame, time);
    }
    void finish(const std::function<void(long)> &progress) override { video_.finish(progress); }
    long frames_finished() const override { return video_.frames_finished(); }
    const cv::Mat &kept() const { return kept_; }

private:
    VideoWriter &video_;
    cv::Mat kept_;
};

// Creates each level of the path in turn: for "a/b" it makes "a" at the slash and "a/b" at the
// end. A leading slash is skipped, and a level that exists already is no error.
void make_directory(const std::string &dir) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || (dir[i] == '/' && i > 0)) {
            partial = dir.substr(0, i);
            if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
                throw HostError("cannot create " + partial + ": " + std::strerror(errno));
        }
    }
    // EEXIST is also what mkdir reports for a plain file of that name, so the final path is
    // checked to be a directory.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw HostError(dir + " is not a directory");
}

} // namespace

int run_demo(const std::string &directory, int jobs, const std::string &module_path) {
    make_directory(directory);
    auto module = std::make_unique<host::Module>(module_path);
    RenderJob job;
    job.module_path = module->path();
    {
        // The block ends the instance as soon as its default settings are copied, before the
        // renderer is given the module.
        host::FilterInstance defaults(*module->table());
        job.settings = settings_of(defaults);
    }
    job.width = demo_width;
    job.height = demo_height;
    job.first = 0;
    job.count = demo_frames;
    job.jobs = jobs;

    const std::string video_path = directory + "/tessarin-demo.mp4";
    const std::string picture_path = directory + "/before-after.png";
    install_interrupt_cleanup();
    Renderer renderer(job, module);
    // The demo's own results are replaced on every run.
    OutputFile video_file(video_path, true);
    VideoOutput w;
    w.width = demo_width;
    w.height = demo_height;
    // One tick a frame, to match the times DemoSource hands out: frame 60 has time 60, which is 2
    // seconds.
    w.time_base = {1, demo_rate};
    w.frame_rate = {demo_rate, 1};
    w.colour = decided_colour({}, AV_PIX_FMT_BGR24, demo_width, demo_height);
    DemoSource source;
    VideoWriter video(video_file, w);
    DemoSink sink(video);
    const long frames = renderer.run(source, sink);

    // Before on the left, after on the right, each at half size.
    cv::Mat before(demo_height, demo_width, CV_8UC3);
    // draw_frame depends on nothing but t, so this repeats the input of frame 60 exactly and the
    // source need not keep a copy.
    draw_frame(before, picture_frame);
    cv::Mat picture(demo_height / 2, demo_width, CV_8UC3);
    // The target is a view into `picture` that already has the size and type resize produces, so
    // the pixels land in place. With another size, resize would allocate a new image and leave
    // `picture` unfilled.
    cv::resize(before, picture(cv::Rect(0, 0, demo_width / 2, demo_height / 2)), cv::Size(demo_width / 2, demo_height / 2),
               0, 0, cv::INTER_AREA);
    cv::resize(sink.kept(), picture(cv::Rect(demo_width / 2, 0, demo_width / 2, demo_height / 2)),
               cv::Size(demo_width / 2, demo_height / 2), 0, 0, cv::INTER_AREA);
    OutputFile picture_file(picture_path, true);
    write_image(picture_file.fd(), ".png", picture, picture_path);
    // Both results are committed only after the render and the picture have succeeded, so an error
    // in either leaves neither committed.
    video_file.commit();
    picture_file.commit();

    std::cout << summary_line({frames, renderer.seconds()}, video_path) << "\n"
              << "video:  " << video_path << "\n"
              << "before/after: " << picture_path << std::endl;
    return 0;
}

} // namespace tessarin::cli
