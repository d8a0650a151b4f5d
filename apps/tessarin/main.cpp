// tessarin: renders images and videos through pallisk.auf, loaded as a host
// loads it, using nothing but the module's filter table and callbacks.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>

#include <CLI/CLI.hpp>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "commands.h"
#include "filter_instance.h"
#include "media_writer.h"
#include "module_loader.h"
#include "stream_plan.h"
#include "video_reader.h"

namespace tessarin::cli {
namespace {

using host::HostError;

// Friendly options and the displayed name of the setting each stands for;
// the name is looked up in the module's table when the program runs.
struct Friendly {
    const char *option;
    const char *name;
    const char *what;
};
// The names are compared as exact text, half-width kana included. One that the module lacks is an
// error only when its option is used.
constexpr Friendly sliders[] = {
    {"--cells", "分割数", "number of cells"},
    {"--line", "線明度", "brightness of the cell borders"},
    {"--evenness", "均等度", "evenness of the layout, in percent"},
    {"--interval", "更新間隔", "frames the pattern holds still (0: forever)"},
    {"--seed", "乱数ｼｰﾄﾞ", "random seed"},
};
constexpr Friendly checkboxes[] = {
    {"--borders", "境界線", "draw cell borders"},
    {"--grid", "均等分割", "staggered grid layout instead of random sites"},
};

// The reverse lookup, for the listing of `info`: a displayed name gives its option, or an empty
// string when it can be reached only through --set.
std::string friendly_option_of(const std::string &name) {
    for (const Friendly &f : sliders)
        if (name == f.name) return f.option;
    for (const Friendly &f : checkboxes)
        if (name == f.name) return f.option;
    return "";
}

// Names the known bits in the table's order and clears each from `rest`; what remains is printed
// as one hex number. 0x43 gives ACTIVE, ALWAYS_ACTIVE and EX_DATA under their full names, 0x9
// gives "FILTER_FLAG_ACTIVE | 0x8", and 0 gives "none".
std::string flag_names(int flag) {
    static const std::pair<int, const char *> known[] = {
        {0x40000000, "FILTER_FLAG_MAIN_MESSAGE"}, {0x00040000, "FILTER_FLAG_EX_INFORMATION"},
        {0x00000001, "FILTER_FLAG_ACTIVE"},       {0x00000002, "FILTER_FLAG_ALWAYS_ACTIVE"},
        {0x00000010, "FILTER_FLAG_WINDOW_SIZE"},  {0x00000040, "FILTER_FLAG_EX_DATA"},
    };
    std::string text;
    int rest = flag;
    for (const auto &[bit, name] : known) {
        if ((flag & bit) == 0) continue;
        text += (text.empty() ? "" : " | ") + std::string(name);
        rest &= ~bit;
    }
    if (rest != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(rest));
        text += (text.empty() ? "" : " | ") + std::string(hex);
    }
    return text.empty() ? "none" : text;
}

// Reads everything from the filter table and renders nothing. The option in brackets after a
// slider or checkbox is the short way to set it.
int cmd_info(const std::string &module_path) {
    host::Module module(module_path);
    const FILTER_DLL &t = *module.table();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(t.flag));
    std::cout << "module       " << module.path() << "\n"
              << "name         " << host::cp932_to_utf8(t.name) << "\n"
              << "information  " << host::cp932_to_utf8(t.information) << "\n"
              << "flags        " << hex << " (" << flag_names(t.flag) << ")\n"
              << "sliders      " << t.track_n << "\n";
    for (const host::SliderInfo &s : host::sliders_of(t)) {
        std::string option = friendly_option_of(s.name);
        std::cout << "  " << s.name << "  default " << s.default_value << ", range " << s.minimum << " to "
                  << s.maximum << (option.empty() ? "" : "  (" + option + ")") << "\n";
    }
    std::cout << "checkboxes   " << t.check_n << "\n";
    for (const host::CheckboxInfo &c : host::checkboxes_of(t)) {
        std::string option = friendly_option_of(c.name);
        std::cout << "  " << c.name << "  default " << c.default_value << (c.default_value ? " (on)" : " (off)")
                  << (option.empty() ? "" : "  (" + option + ")") << "\n";
    }
    return 0;
}

// The two maps hold just the options that were given, so a missing key means that the module's
// default stands.
struct RenderOptions {
    std::string input, output, frames, codec, module_path;
    std::vector<std::string> set;
    std::map<std::string, int> slider_values;   // friendly option -> value
    std::map<std::string, bool> checkbox_values;
    bool overwrite = false;
    int jobs = 1;
};

// Both ends are inclusive. `given` tells "--frames 0:0" from no option at all, which matters for
// an image input.
struct FrameRange {
    long first = 0, last = -1; // last -1: to the end
    bool given = false;
};

// Succeeds only if the whole text is a number: "", "12x", " 5" and "+5" fail, and so does a value
// too large for long.
bool parse_long(const std::string &text, long &value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "5" gives 5 to 5, "10:19" gives 10 to 19, and "10:" gives 10 with last -1. ":5" fails because
// FIRST is empty, and "7:3" because it runs backwards. Empty text gives the default range, the
// whole video.
FrameRange parse_frames(const std::string &text) {
    FrameRange range;
    if (text.empty()) return range;
    range.given = true;
    auto colon = text.find(':');
    bool ok;
    if (colon == std::string::npos) {
        ok = parse_long(text, range.first);
        range.last = range.first;
    } else {
        ok = parse_long(text.substr(0, colon), range.first);
        // Only an empty LAST runs to the end; -1 is a number like any other.
        std::string last = text.substr(colon + 1);
        if (ok && !last.empty()) ok = parse_long(last, range.last) && range.last >= 0;
    }
    if (!ok || range.first < 0 || (range.last >= 0 && range.last < range.first))
        throw UsageError("--frames " + text + ": expected FIRST:LAST with 0 <= FIRST <= LAST, or FIRST: for the "
                         "rest (frames count from 0)");
    return range;
}

// Starts from a fresh instance, applies the friendly options and then each --set in command-line
// order, so a later value replaces an earlier one: "--cells 50 --set 分割数=80" ends with 80.
Settings validated_settings(host::Module &module, const RenderOptions &o) {
    host::FilterInstance filter(*module.table());
    std::string error;
    for (const Friendly &f : sliders) {
        auto it = o.slider_values.find(f.option);
        if (it == o.slider_values.end()) continue;
        // set_by_name serves sliders and checkboxes alike, so the kind is checked first; the
        // message can then name the option the user typed.
        if (filter.slider_index(f.name) < 0)
            throw HostError(std::string(f.option) + ": the module has no slider " + f.name);
        if (!filter.set_by_name(f.name, it->second, error)) throw HostError(std::string(f.option) + ": " + error);
    }
    for (const Friendly &f : checkboxes) {
        auto it = o.checkbox_values.find(f.option);
        if (it == o.checkbox_values.end()) continue;
        if (filter.checkbox_index(f.name) < 0)
            throw HostError(std::string(f.option) + ": the module has no checkbox " + f.name);
        filter.set_by_name(f.name, it->second ? 1 : 0, error);
    }
    for (const std::string &assignment : o.set) {
        // Splits at the first '=': "A=1=2" leaves "1=2" as the value, which is then refused as no
        // whole number.
        auto eq = assignment.find('=');
        if (eq == std::string::npos || eq == 0)
            throw HostError("--set " + assignment + ": expected NAME=VALUE");
        std::string name = assignment.substr(0, eq), text = assignment.substr(eq + 1);
        long value = 0;
        // Checked against 32 bits before the cast to int, so 3000000000 is refused and not turned
        // into another number.
        if (!parse_long(text, value) || value < INT32_MIN || value > INT32_MAX)
            throw HostError("--set " + assignment + ": " + text + " is not a whole number");
        if (!filter.set_by_name(name, static_cast<int>(value), error)) throw HostError("--set: " + error);
    }
    return settings_of(filter);
}

// Throws unless the range lies within a video of `frames` frames: checked
// against the packets' count before the render and the frames decoded after.
void check_range_within(const FrameRange &range, long frames, const std::string &text) {
    // An open end (last -1) passes the second test by itself. With 100 frames, 0:99 fits, "100:"
    // fails on its first frame and 50:100 on its last.
    if (range.first >= frames || range.last >= frames)
        throw HostError("--frames " + text + ": the video has " + std::to_string(frames) + " frames (0 to " +
                        std::to_string(frames - 1) + ")");
}

// Says once that the video has more bits or a wider range of light than the
// output keeps.
void describe_input(const std::string &input, const VideoProperties &p) {
    // Judged by the stream's own transfer tag. A 10-bit PQ clip gives "10 bits a sample, HDR
    // (smpte2084)"; 8 bits without HDR gives no message.
    const bool deep = p.bits > 8, hdr = is_hdr(p.tagged.transfer);
    if (!deep && !hdr) return;
    std::string what = deep ? std::to_string(p.bits) + " bits a sample" : "";
    if (hdr) what += std::string(deep ? ", " : "") + "HDR (" + av_color_transfer_name(p.tagged.transfer) + ")";
    std::cerr << "tessarin: input " << input << " has " << what
              << "; the output has 8 bits a sample, with the input's colour tags (" << colour_text(p.colour) << ")"
              << std::endl;
}

// Renders a range already checked against the packet count. The reader feeds the renderer, whose
// frames go to either an image sink or a video writer; the range is checked again on what was
// decoded before the output is committed.
int render_video(RenderOptions &o, RenderJob &job, std::unique_ptr<host::Module> &module, MediaInput &input,
                 const FrameRange &range, const FrameCount &count, bool image_out) {
    // A range that names the last frame also counts as running to the end: of 100 frames, 20:99 is
    // treated like "20:" here, though `last` keeps 99.
    const bool to_end = range.last < 0 || range.last >= count.frames - 1;
    const long last = range.last < 0 ? -1 : range.last;
    StreamPlan plan;
    if (!image_out) {
        plan = plan_streams(input, o.output);
        for (const StreamChoice &c : plan.streams)
            if (!c.notice.empty()) std::cerr << "tessarin: " << c.notice << std::endl;
    }
    const VideoProperties props = properties_of(input.stream(input.video()));
    describe_input(o.input, props);

    Renderer renderer(job, module);
    OutputFile file(o.output, o.overwrite);
    // Exactly one of the two is set, by image_out. Both refer to `file`, so they are declared
    // after it and destroyed before it.
    std::unique_ptr<VideoWriter> writer;
    std::unique_ptr<ImageSink> image;
    if (image_out) {
        image = std::make_unique<ImageSink>(file, job.width, job.height);
    } else {
        VideoOutput video;
        video.width = props.width;
        video.height = props.height;
        video.time_base = props.time_base;
        video.frame_rate = props.frame_rate;
        video.sample_aspect = props.sample_aspect;
        rounded_constant_rate(count, props.frame_rate, video.encode_base, video.step);
        video.colour = props.colour;
        video.codec = o.codec;
        video.from = input.stream(input.video());
        // The chapters of the stretch rendered, by the frames' times.
        std::int64_t from = input.format()->start_time == AV_NOPTS_VALUE ? 0 : input.format()->start_time,
                     to = INT64_MAX;
        // Start of a frame in microseconds, the unit of AV_TIME_BASE_Q. The frame must be an index
        // into count.times, which both uses below check first.
        const auto at = [&](long frame) { return av_rescale_q(count.times[static_cast<std::size_t>(frame)],
                                                               count.time_base, AV_TIME_BASE_Q); };
        // A range from frame 0 keeps the container's own start time, which may lie before the
        // first video frame.
        if (!count.times.empty() && range.first > 0 && range.first < static_cast<long>(count.times.size()))
            from = at(range.first);
        // The stretch ends where the next frame starts: 10:19 ends at the time of frame 20. With
        // no next frame, or when running to the end, it stays open.
        if (!count.times.empty() && !to_end && last + 1 < static_cast<long>(count.times.size())) to = at(last + 1);
        writer = std::make_unique<VideoWriter>(file, video, &input, &plan, from, to);
    }
    // The writer pointer is null for an image output. The reader is declared after the writer and
    // so is destroyed before it.
    VideoReader reader(input, range.first, last, to_end, 0, writer.get());
    long frames = 0;
    try {
        frames = image_out ? renderer.run(reader, *image) : renderer.run(reader, *writer);
    } catch (const CorruptVideo &e) {
        // Turned into a HostError that names the input and the frame. It leaves before the commit,
        // as do the checks below.
        throw HostError("input " + o.input + " is corrupt at frame " + std::to_string(e.frame) + ffmpeg_says(e.what()));
    }
    // The packets promised more frames than decoded.
    if (reader.decoded() == 0) throw HostError("input " + o.input + ": no frame of its video decodes");
    // The packet count passed earlier, but packets may fail to decode. For 10:19 to pass here,
    // decoded() must have reached at least 20.
    check_range_within(range, reader.decoded(), o.frames);
    // Compared only when the reader reached the end, since a range that stops early says nothing
    // about the total. A difference is reported but does not fail the render.
    if (reader.ended() && count.announced > 0 && reader.decoded() != count.announced)
        std::cerr << "tessarin: input " << o.input << " announces " << count.announced << " frames in its header but holds "
                  << reader.decoded() << "; all " << reader.decoded() << " were read" << std::endl;
    file.commit();
    std::cout << summary_line({frames, renderer.seconds()}, o.output) << std::endl;
    return 0;
}

// Checks run from cheap to costly: options, paths and range first, then the module and its
// settings, then the input's contents. The output file is created only after all of these, and
// committed once the render has succeeded.
int cmd_render(RenderOptions &o) {
    if (o.jobs < 1) throw UsageError("--jobs must be 1 or more (got " + std::to_string(o.jobs) + ")");
    check_input(o.input);
    const std::string out_ext = extension_of(o.output);
    const bool image_out = is_image_extension(out_ext);
    if (!image_out && !is_video_extension(out_ext))
        throw HostError("output " + o.output + ": unknown kind " + (out_ext.empty() ? "(no extension)" : out_ext) +
                        "; use .png .jpg .bmp .tif .webp for an image or .mp4 .mkv .mov .avi .webm .ts for a video");
    check_output_target(o.input, o.output, o.overwrite);
    // Parsed before the module is loaded, so a malformed range fails at once. Whether it fits the
    // input is known only after the frames are counted.
    FrameRange range = parse_frames(o.frames);

    auto module = std::make_unique<host::Module>(o.module_path);
    RenderJob job;
    job.module_path = module->path();
    job.settings = validated_settings(*module, o);
    job.jobs = o.jobs;
    install_interrupt_cleanup();

    if (!is_image_file(o.input)) {
        std::unique_ptr<MediaInput> input;
        try {
            input = std::make_unique<MediaInput>(o.input);
        } catch (const NotMedia &e) {
            throw HostError("input " + o.input + " is neither an image nor a video (" + e.what() + ")");
        }
        if (input->video() < 0) throw HostError("input " + o.input + " is neither an image nor a video (no video stream)");
        // Given the path and not `input`, so counting does not move the reading position the
        // render starts from.
        const FrameCount count = count_frames(o.input);
        if (count.frames <= 0) throw HostError("input " + o.input + " is neither an image nor a video (no frames)");
        const VideoProperties props = properties_of(input->stream(input->video()));
        job.width = props.width;
        job.height = props.height;
        check_range_within(range, count.frames, o.frames);
        job.first = range.first;
        // Both ends count: "90:" in a video of 100 frames gives 99 - 90 + 1 = 10. The range was
        // checked just above, so the result is at least 1.
        job.count = (range.last < 0 ? count.frames - 1 : range.last) - job.first + 1;
        if (image_out && job.count != 1)
            throw HostError("an image output holds one frame; pick it with --frames N (the video has " +
                            std::to_string(job.count) + " frames)");
        return render_video(o, job, module, *input, range, count, image_out);
    }

    cv::Mat image = read_image(o.input);
    job.width = image.cols;
    job.height = image.rows;
    // A still picture can be repeated without limit, so an open range would never end.
    if (range.given && range.last < 0)
        throw HostError("--frames " + o.frames + ": an image has no end; give FIRST:LAST");
    job.first = range.first;
    // The number of copies of the picture: 0:49 makes 50, which is 2 seconds at 25 frames a
    // second. Without --frames it is one.
    job.count = range.given ? range.last - range.first + 1 : 1;
    // Also refuses a range of a single frame such as 5:5, not just a missing --frames.
    if (!image_out && job.count < 2)
        throw HostError("an image input makes a video only when --frames asks for several frames");
    if (image_out && job.count != 1)
        throw HostError("an image output holds one frame; pick it with --frames N (the video has " +
                        std::to_string(job.count) + " frames)");

    Renderer renderer(job, module);
    OutputFile file(o.output, o.overwrite);
    // Its times count from 0 whatever job.first is, so a video of frames 100 to 149 still starts
    // at time 0.
    ImageSource source(image, job.count);
    long frames = 0;
    if (image_out) {
        ImageSink sink(file, job.width, job.height);
        frames = renderer.run(source, sink);
    } else {
        VideoOutput video;
        video.width = job.width;
        video.height = job.height;
        // ImageSource hands out one tick a frame, so the time base must be 1/25 for 25 frames a
        // second.
        video.time_base = {1, 25};
        video.frame_rate = {25, 1};
        video.colour = decided_colour({}, AV_PIX_FMT_BGR24, job.width, job.height);
        video.codec = o.codec;
        VideoWriter sink(file, video);
        frames = renderer.run(source, sink);
    }
    // The sinks are gone by now, but finishing is not left to them: run has returned, and an
    // exception in it would have skipped this commit.
    file.commit();
    std::cout << summary_line({frames, renderer.seconds()}, o.output) << std::endl;
    return 0;
}

// Without the option `path` stays empty and goes to host::Module as it is.
void add_module_option(CLI::App *app, std::string &path) {
    app->add_option("--module", path,
                    "pallisk.auf to load (default: $TESSARIN_MODULE if set, else next to this program)");
}

} // namespace

// Opens the file and closes it at once, for the errors alone. The path is opened again later, and
// that can still fail.
void check_input(const std::string &path, const std::string &what) { close(open_regular_file(path, what)); }

// sysconf gives -1 when it cannot tell, which becomes one job, so the result is valid for --jobs.
int default_jobs() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

} // namespace tessarin::cli

// Declares the options, parses, then runs the one subcommand chosen. The exit status is 0 for
// success, 1 for a failure while working and 2 for a wrong command line.
int main(int argc, char **argv) {
    using namespace tessarin::cli;
    CLI::App app{"tessarin: turns images and videos into Voronoi mosaics with the pallisk.auf filter module."};
    app.name("tessarin");
    // The dispatch below relies on this: when no other subcommand was parsed, it must be `render`.
    app.require_subcommand(1);

    std::string info_module;
    CLI::App *info = app.add_subcommand("info", "show the module's name, flags, sliders and checkboxes");
    add_module_option(info, info_module);

    RenderOptions ro;
    // Set before the option is bound, since the parser writes to the variable only when --jobs is
    // given.
    ro.jobs = default_jobs();
    CLI::App *render = app.add_subcommand("render", "render an image or a video into a mosaic");
    render->add_option("INPUT", ro.input, "image (PNG, JPEG, BMP, TIFF, WebP) or video (MP4, MKV, MOV, AVI, WebM, MPEG-TS)")
        ->required();
    render->add_option("-o,--output", ro.output, "output image or video; its extension picks the kind")->required();
    std::vector<std::pair<const char *, CLI::Option *>> slider_opts, checkbox_opts;
    // The parser keeps references to these elements, so they must outlive the parse. They start at
    // zero, which is not the module's default; that is why each option's count is asked below.
    static int slider_vals[std::size(sliders)];
    static bool checkbox_vals[std::size(checkboxes)];
    for (size_t i = 0; i < std::size(sliders); ++i)
        slider_opts.emplace_back(
            sliders[i].option,
            render->add_option(sliders[i].option, slider_vals[i],
                               std::string("slider ") + sliders[i].name + ": " + sliders[i].what)
                ->type_name("N"));
    for (size_t i = 0; i < std::size(checkboxes); ++i) {
        // Skipping the two dashes turns "--grid" into "--grid,!--no-grid". The '!' makes the
        // second form set the flag to false, so a checkbox that is on by default can be turned
        // off.
        std::string names = std::string(checkboxes[i].option) + ",!--no-" + (checkboxes[i].option + 2);
        checkbox_opts.emplace_back(
            checkboxes[i].option,
            render->add_flag(names, checkbox_vals[i], std::string("checkbox ") + checkboxes[i].name + ": " +
                                                          checkboxes[i].what));
    }
    render->add_option("--set", ro.set, "any slider or checkbox by its displayed name (see `tessarin info`)")
        ->type_name("NAME=VALUE");
    render->add_option("--frames", ro.frames,
                       "render frames FIRST to LAST only, counted from 0, with their real frame numbers "
                       "(FIRST: runs to the end; N is N:N)")
        ->type_name("FIRST:LAST");
    render->add_option("--codec", ro.codec, "FFmpeg video encoder (default: libx264 yuv420p, crf 16; VP9 for .webm)");
    render->add_flag("-y,--overwrite", ro.overwrite, "replace an existing output");
    render->add_option("--jobs", ro.jobs, "worker processes rendering frames in parallel, 1 or more (default: the "
                                          "number of cores)");
    add_module_option(render, ro.module_path);

    std::string demo_dir = "tessarin-demo", demo_module;
    int demo_jobs = default_jobs();
    CLI::App *demo = app.add_subcommand("demo", "make a colourful clip, render it, and write a before/after picture");
    demo->add_option("-o,--output", demo_dir, "directory for the results (default: tessarin-demo)")->type_name("DIR");
    demo->add_option("--jobs", demo_jobs, "worker processes, 1 or more (default: the number of cores)");
    add_module_option(demo, demo_module);

    long part_count = 0;
    std::string parts_input, parts_prefix = "part";
    CLI::App *parts = app.add_subcommand("parts", "print frame ranges that split a video into N parts, for "
                                                  "render --frames on several machines");
    parts->add_option("N", part_count, "number of parts, 1 or more")->required();
    parts->add_option("INPUT", parts_input, "the video to split")->required();
    parts->add_option("--prefix", parts_prefix, "name of the parts (default: part, giving part-1, part-2, ...)");

    std::vector<std::string> join_parts;
    std::string join_output;
    bool join_overwrite = false;
    CLI::App *join = app.add_subcommand("join", "join rendered parts, in the order given, into one video "
                                                "(streams copied)");
    join->add_option("PARTS", join_parts, "the parts, first frames first")->required();
    join->add_option("-o,--output", join_output, "the joined video")->required();
    join->add_flag("-y,--overwrite", join_overwrite, "replace an existing output");

    // The two help requests derive from ParseError, so they are caught before it; otherwise --help
    // would be printed as an error with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::cerr << "tessarin: " << e.what() << " (see tessarin --help)" << std::endl;
        return 2;
    }

    tessarin::cli::library_log::install();
    try {
        if (info->parsed()) return cmd_info(info_module);
        if (demo->parsed()) {
            // The parser accepts any int, and run_demo does not check the number itself.
            if (demo_jobs < 1) throw UsageError("--jobs must be 1 or more (got " + std::to_string(demo_jobs) + ")");
            return run_demo(demo_dir, demo_jobs, demo_module);
        }
        if (parts->parsed()) {
            // run_parts takes the smaller of this and the frame count, so 0 would print no ranges
            // and still succeed.
            if (part_count < 1) throw UsageError("N must be 1 or more (got " + std::to_string(part_count) + ")");
            return run_parts(part_count, parts_input, parts_prefix);
        }
        if (join->parsed()) return run_join(join_parts, join_output, join_overwrite);
        // Only options that were given are passed on. "--interval 0" has to reach the module
        // although the array holds 0 anyway, and a slider not mentioned must keep its default.
        for (size_t i = 0; i < slider_opts.size(); ++i)
            if (slider_opts[i].second->count() > 0) ro.slider_values[slider_opts[i].first] = slider_vals[i];
        for (size_t i = 0; i < checkbox_opts.size(); ++i)
            if (checkbox_opts[i].second->count() > 0) ro.checkbox_values[checkbox_opts[i].first] = checkbox_vals[i];
        return cmd_render(ro);
    } catch (const UsageError &e) {
        std::cerr << "tessarin: " << e.what() << " (see tessarin --help)" << std::endl;
        return 2;
    } catch (const tessarin::host::HostError &e) {
        std::cerr << "tessarin: " << e.what() << std::endl;
        return 1;
    } catch (const std::bad_alloc &) {
        std::cerr << "tessarin: out of memory (the system or a limit such as ulimit -v has no more)" << std::endl;
        return 1;
    } catch (const std::exception &e) {
        std::cerr << "tessarin: " << e.what() << std::endl;
        return 1;
    }
}
