// The kinds of clips people have, made here with the ffmpeg program, through
// `tessarin render`: every frame kept with its time, the turn, the colour
// tags, every stream with its duration, and the frames (lossless) exactly
// the module applied to the decoded frames. And a disk that fills at the
// start, in the middle and at the very end of an MP4.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "clip_tools.h"
#include "filter_instance.h"
#include "module_loader.h"
#include "run_program.h"
#include "yc_frame.h"

namespace cli_test {
namespace {

// ---- making the clips --------------------------------------------------

// Puts a turn of `degrees` (clockwise, as players apply it) into the first
// track header of an MP4, as a phone writes it.
void turn_mp4(const std::string &path, int degrees) {
    std::string bytes = read_file(path);
    const size_t at = bytes.find("tkhd");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes[at + 4], 0) << "version 0 track header";
    // Version and flags, four 32-bit fields, reserved 12, layer and group,
    // volume and reserved: then the matrix.
    const size_t matrix = at + 4 + 4 + 20 + 8 + 8;
    const double r = degrees * M_PI / 180;
    const int32_t c = static_cast<int32_t>(std::lround(std::cos(r) * 65536)),
                  s = static_cast<int32_t>(std::lround(std::sin(r) * 65536));
    const int32_t m[9] = {c, s, 0, -s, c, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[matrix + 4 * i + b] = static_cast<char>((static_cast<uint32_t>(m[i]) >> (24 - 8 * b)) & 0xff);
    write_file(path, bytes);
}

// Sets the frame count an AVI announces (main header and the video's
// stream header), as old files do wrongly.
void announce_avi_frames(const std::string &path, uint32_t frames) {
    std::string bytes = read_file(path);
    auto put = [&](size_t at) {
        for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<char>((frames >> (8 * b)) & 0xff);
    };
    const size_t avih = bytes.find("avih"), strh = bytes.find("strh");
    ASSERT_NE(avih, std::string::npos);
    ASSERT_NE(strh, std::string::npos);
    put(avih + 8 + 16); // dwTotalFrames
    put(strh + 8 + 32); // dwLength
    write_file(path, bytes);
}

const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};

void phone_clip(const TempDir &, const std::string &path) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30"};
    a.insert(a.end(), tone.begin(), tone.end());
    // Frames 10 to 15 missing: a gap, as a phone leaves one under load.
    a.insert(a.end(), {"-t", "1", "-vf", "select='not(between(n\\,10\\,15))',scale=out_color_matrix=bt709:out_range=tv",
                       "-fps_mode", "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries", "bt709",
                       "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac", path});
    ffmpeg(a);
    turn_mp4(path, 90);
}

void two_rates_clip(const TempDir &, const std::string &path) {
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24:duration=0.5", "-f", "lavfi", "-i",
            "testsrc2=size=64x48:rate=30:duration=0.5", "-filter_complex", "[0][1]concat=n=2:v=1:a=0", "-fps_mode",
            "vfr", "-c:v", "libx264", "-pix_fmt", "yuv420p", path});
}

void transport_clip(const TempDir &, const std::string &path) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25"};
    a.insert(a.end(), tone.begin(), tone.end());
    a.insert(a.end(), {"-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", path});
    ffmpeg(a);
}

void cut_clip(const TempDir &dir, const std::string &path) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25"};
    a.insert(a.end(), tone.begin(), tone.end());
    a.insert(a.end(), {"-t", "2", "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "long.mp4"});
    ffmpeg(a);
    // Cut without re-encoding: the lead-in from the key frame stays, an
    // edit list hides it, and the header counts it.
    ffmpeg({"-ss", "0.5", "-i", dir / "long.mp4", "-c", "copy", path});
}

void miscounted_avi(const TempDir &, const std::string &path) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=44100"};
    a.insert(a.end(), {"-t", "1", "-c:v", "mjpeg", "-c:a", "libmp3lame", path});
    ffmpeg(a);
    announce_avi_frames(path, 444);
}

void matroska_clip(const TempDir &dir, const std::string &path) {
    write_file(dir / "subs.srt", "1\n00:00:00,100 --> 00:00:00,500\nHello\n\n2\n00:00:00,600 --> 00:00:00,900\nWorld\n");
    std::string font(3000, '\0');
    for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 7);
    write_file(dir / "font.ttf", font);
    write_file(dir / "chapters.txt", ";FFMETADATA1\ntitle=A film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                                     "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Two\n");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000", "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100", "-i",
            dir / "subs.srt", "-i", dir / "chapters.txt", "-t", "1", "-map", "0", "-map", "1", "-map", "2", "-map", "3",
            "-map_metadata", "4", "-map_chapters", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a:0", "aac",
            "-c:a:1", "flac", "-c:s", "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
            "-metadata:s:a:1", "title=Commentary", "-metadata:s:s:0", "language=deu", "-attach", dir / "font.ttf",
            "-metadata:s:t", "mimetype=application/x-truetype-font", path});
}

void hevc_clip(const std::string &path, const std::vector<std::string> &colour) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-c:v", "libx265",
                                  "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le"};
    a.insert(a.end(), colour.begin(), colour.end());
    a.push_back(path);
    ffmpeg(a);
}

// 0x20C040 green, coded as BT.709 (tagged, or untagged at HD size).
void flat_clip(const std::string &path, const std::string &size, bool tagged) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "color=c=0x20C040:size=" + size + ":rate=25", "-frames:v", "3",
                                  "-vf", "scale=out_color_matrix=bt709:out_range=tv", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p"};
    if (tagged) a.insert(a.end(), {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
    a.push_back(path);
    ffmpeg(a);
}

// ---- what a file holds ---------------------------------------------------

std::vector<double> frame_times(const std::string &path) {
    std::vector<double> t;
    for (const Record &r : probe(path, "frame=best_effort_timestamp_time", {"-select_streams", "v:0"}))
        t.push_back(std::stod(r.at("best_effort_timestamp_time")));
    return t;
}

// Each stream once (ffprobe lists those of an MPEG-TS program again).
std::vector<Record> streams_of(const std::string &path, const std::string &entries) {
    std::vector<Record> once;
    for (const Record &r : probe(path, "stream=index," + entries))
        if (std::none_of(once.begin(), once.end(), [&](const Record &o) { return o.at("index") == r.at("index"); }))
            once.push_back(r);
    return once;
}

// "video h264", "audio flac fra Commentary", ...: each stream in order.
std::vector<std::string> stream_list(const std::string &path) {
    std::vector<std::string> list;
    for (const Record &r : streams_of(path, "codec_type,codec_name:stream_tags=language,title,filename")) {
        std::string s = r.at("codec_type") + " " + r.at("codec_name");
        for (const char *tag : {"tag:language", "tag:title", "tag:filename"})
            if (auto it = r.find(tag); it != r.end() && it->second != "und") s += " " + it->second;
        list.push_back(s);
    }
    return list;
}

struct Span {
    std::string type;
    double first = 1e9, end = -1e9; // the first packet's time, the last one's end
};

// Each stream's packets from first to last, by stream index; packets an
// edit list drops are not counted.
std::vector<Span> spans(const std::string &path) {
    std::vector<Span> s;
    for (const Record &r : streams_of(path, "codec_type")) s.push_back({r.at("codec_type")});
    for (const Record &r : probe(path, "packet=stream_index,pts_time,duration_time,flags")) {
        Span &x = s.at(std::stoul(r.at("stream_index")));
        if (r.at("pts_time") == "N/A" || r.at("flags").find('D') != std::string::npos) continue;
        const double t = std::stod(r.at("pts_time")), d = r.at("duration_time") == "N/A" ? 0 : std::stod(r.at("duration_time"));
        x.first = std::min(x.first, t);
        x.end = std::max(x.end, t + d);
    }
    return s;
}

std::vector<double> packet_times(const std::string &path, const std::string &streams) {
    std::vector<double> t;
    for (const Record &r : probe(path, "packet=pts_time", {"-select_streams", streams}))
        if (r.at("pts_time") != "N/A") t.push_back(std::stod(r.at("pts_time")));
    return t;
}

// ---- the module, applied here --------------------------------------------

struct ModuleSettings {
    int cells, interval;
    bool borders;
    std::vector<std::string> options() const {
        std::vector<std::string> o = {"--cells", std::to_string(cells), "--interval", std::to_string(interval)};
        o.push_back(borders ? "--borders" : "--no-borders");
        return o;
    }
};

// Frame i of `frames` through the module as frame number i.
std::vector<std::string> module_applied(const std::vector<std::string> &frames, int width, int height,
                                        const ModuleSettings &s) {
    tessarin::host::Module module(TESSARIN_MODULE_PATH);
    tessarin::host::FilterInstance filter(*module.table());
    std::string error;
    EXPECT_TRUE(filter.set_by_name("分割数", s.cells, error)) << error;
    EXPECT_TRUE(filter.set_by_name("更新間隔", s.interval, error)) << error;
    EXPECT_TRUE(filter.set_by_name("境界線", s.borders ? 1 : 0, error)) << error;
    filter.set_saving(true);
    tessarin::host::YcFrame yc(width, height);
    std::vector<std::string> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string bgr = frames[i];
        yc.from_bgr(reinterpret_cast<const uint8_t *>(bgr.data()), static_cast<size_t>(width) * 3);
        EXPECT_EQ(filter.process(yc, static_cast<int>(i)), 1);
        yc.to_bgr(reinterpret_cast<uint8_t *>(bgr.data()), static_cast<size_t>(width) * 3);
        out.push_back(bgr);
    }
    filter.exit();
    return out;
}

// ---- the table -------------------------------------------------------------

struct ClipKind {
    const char *name;
    std::string input, output; // their extensions pick the containers
    std::function<void(const TempDir &, const std::string &)> make;
    int width, height;
    std::vector<std::string> streams;  // of the output, as stream_list gives them
    std::string colour;                // the output's "space primaries transfer range"
    std::vector<std::string> notices;  // the lines on standard error, one part each
    std::string decoded_as;            // the input's matrix and range, for the reference decoding
    ModuleSettings settings = {40, 3, true};
    int chapters = 0;
    bool flat = false;                 // one colour: it comes back within 2 levels
};

void PrintTo(const ClipKind &c, std::ostream *os) { *os << c.name; }

const ClipKind clip_kinds[] = {
    {"phone", "in.mp4", "out.mp4", phone_clip, 160, 90, {"video h264", "audio aac"}, "bt709 bt709 bt709 tv", {},
     "bt709:tv"},
    {"two_rates", "in.mp4", "out.mp4", two_rates_clip, 64, 48, {"video h264"}, "smpte170m unknown unknown tv", {},
     "bt601:tv"},
    {"transport_stream", "in.ts", "out.ts", transport_clip, 64, 48, {"video h264", "audio aac"},
     "smpte170m unknown unknown tv", {}, "bt601:tv"},
    {"cut_without_reencoding", "in.mp4", "out.mp4", cut_clip, 64, 48, {"video h264", "audio aac"},
     "smpte170m unknown unknown tv", {"announces 50 frames in its header but holds 37"}, "bt601:tv"},
    {"avi_miscounted", "in.avi", "out.mkv", miscounted_avi, 64, 48, {"video h264", "audio mp3"},
     "bt470bg unknown unknown pc", {"announces 444 frames in its header but holds 25"}, "bt601:pc"},
    {"matroska_everything", "in.mkv", "out.mkv", matroska_clip, 64, 48,
     {"video h264", "audio aac eng", "audio flac fra Commentary", "subtitle subrip deu", "attachment ttf font.ttf"},
     "smpte170m unknown unknown tv", {}, "bt601:tv", {40, 3, true}, 2},
    {"matroska_into_mp4", "in.mkv", "out.mp4", matroska_clip, 64, 48,
     // MP4 keeps chapters in a text track of their own.
     {"video h264", "audio aac eng", "audio aac fra", "data bin_data eng"}, "smpte170m unknown unknown tv",
     {"audio stream a:1 (flac, 44100 Hz, 1 channel) cannot go into", "subtitle stream s:0 (subrip) cannot go into",
      "attachment t:0 (ttf, font.ttf) cannot go into"},
     "bt601:tv", {40, 3, true}, 2},
    {"hevc_10_bit", "in.mkv", "out.mp4",
     [](const TempDir &, const std::string &p) {
         hevc_clip(p, {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"});
     },
     64, 48, {"video h264"}, "bt709 bt709 bt709 tv", {"has 10 bits a sample; the output has 8"}, "bt709:tv"},
    {"hevc_hdr", "in.mkv", "out.mkv",
     [](const TempDir &, const std::string &p) {
         hevc_clip(p, {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"});
     },
     // FFmpeg 5.1's scale filter knows no BT.2020 matrix: no reference frames.
     64, 48, {"video h264"}, "bt2020nc bt2020 smpte2084 tv", {"has 10 bits a sample, HDR (smpte2084)"}, ""},
    {"flat_bt709", "in.mp4", "out.mp4", [](const TempDir &, const std::string &p) { flat_clip(p, "320x180", true); },
     320, 180, {"video h264"}, "bt709 bt709 bt709 tv", {}, "bt709:tv", {1, 1, false}, 0, true},
    {"flat_untagged_hd", "in.mp4", "out.mp4",
     [](const TempDir &, const std::string &p) { flat_clip(p, "1280x720", false); }, 1280, 720, {"video h264"},
     "bt709 unknown unknown tv", {}, "bt709:tv", {1, 1, false}, 0, true},
};

class ClipKindTest : public ::testing::TestWithParam<ClipKind> {
protected:
    TempDir dir;
};

TEST_P(ClipKindTest, KeepsTimesTurnColourStreamsAndTheFrames) {
    const ClipKind &c = GetParam();
    const std::string in = dir / c.input, out = dir / c.output;
    c.make(dir, in);
    if (HasFatalFailure()) return;
    std::vector<std::string> args = {"render", in, "-o", out, "--jobs", "2"};
    for (const std::string &o : c.settings.options()) args.push_back(o);
    Result r = tessarin(args);
    ASSERT_EQ(r.code, 0) << r.err;
    for (const std::string &notice : c.notices) EXPECT_NE(r.err.find(notice), std::string::npos) << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.rfind("tessarin: ", 0), 0u) << line;
    EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), c.notices.size()) << r.err;

    // Every frame, each at its own time (from the first), as the input has it.
    const auto in_times = frame_times(in), out_times = frame_times(out);
    ASSERT_FALSE(in_times.empty());
    ASSERT_EQ(out_times.size(), in_times.size());
    for (size_t i = 0; i < in_times.size(); ++i)
        EXPECT_NEAR(out_times[i] - out_times[0], in_times[i] - in_times[0], 0.0006) << "frame " << i;

    // The turn, the colour tags, the streams.
    auto rotation = [](const std::string &path) {
        auto s = probe(path, "stream_side_data=rotation", {"-select_streams", "v:0"});
        for (const Record &r : s)
            if (r.count("rotation")) return r.at("rotation");
        return std::string("none");
    };
    EXPECT_EQ(rotation(out), rotation(in));
    const Record tags =
        probe(out, "stream=color_space,color_primaries,color_transfer,color_range", {"-select_streams", "v:0"}).at(0);
    EXPECT_EQ(tags.at("color_space") + " " + tags.at("color_primaries") + " " + tags.at("color_transfer") + " " +
                  tags.at("color_range"),
              c.colour);
    EXPECT_EQ(stream_list(out), c.streams);
    EXPECT_EQ(probe(out, "chapter=id", {"-show_chapters"}).size(), static_cast<size_t>(c.chapters));

    // Each kept stream lasts as long as it did, and starts where it did
    // against the picture.
    auto of_kind = [](const std::vector<Span> &all, const std::string &type) {
        std::vector<Span> kind;
        for (const Span &s : all)
            if (s.type == type) kind.push_back(s);
        return kind;
    };
    const auto in_spans = spans(in), out_spans = spans(out);
    const double in_video = of_kind(in_spans, "video").at(0).first, out_video = of_kind(out_spans, "video").at(0).first;
    for (const char *type : {"video", "audio"}) {
        const auto in_kind = of_kind(in_spans, type), out_kind = of_kind(out_spans, type);
        ASSERT_EQ(out_kind.size(), in_kind.size()) << type;
        for (size_t k = 0; k < in_kind.size(); ++k) {
            EXPECT_NEAR(out_kind[k].end - out_kind[k].first, in_kind[k].end - in_kind[k].first, 0.05) << type << k;
            if (c.notices.empty()) {
                EXPECT_NEAR(out_kind[k].first - out_video, in_kind[k].first - in_video, 0.0015)
                    << type << k << " against the video";
            }
        }
    }
    // Copied audio: every packet at its own time.
    if (c.streams.size() > 1 && c.streams[1].rfind("audio", 0) == 0 && c.notices.empty()) {
        const auto a_in = packet_times(in, "a:0"), a_out = packet_times(out, "a:0");
        ASSERT_EQ(a_out.size(), a_in.size());
        for (size_t i = 0; i < a_in.size(); ++i)
            EXPECT_NEAR(a_out[i] - out_video, a_in[i] - in_video, 0.0015) << "audio packet " << i;
    }

    const size_t bytes = static_cast<size_t>(c.width) * c.height * 3;
    if (c.flat) {
        // The colour, decoded by each file's own tags, within 2 levels.
        const auto before = decode_frames(in, bytes, "scale=in_color_matrix=" + c.decoded_as.substr(0, c.decoded_as.find(':')) +
                                                         ":in_range=" + c.decoded_as.substr(c.decoded_as.find(':') + 1));
        const std::string space = tags.at("color_space") == "bt709" ? "bt709" : "bt601";
        const auto after = decode_frames(out, bytes, "scale=in_color_matrix=" + space + ":in_range=" + tags.at("color_range"));
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        const size_t centre = (static_cast<size_t>(c.height / 2) * c.width + c.width / 2) * 3;
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(static_cast<uint8_t>(after[0][centre + k]) - static_cast<uint8_t>(before[0][centre + k])), 2)
                << "channel " << k;
    }

    // The frames, lossless: the module applied to the decoded frames.
    if (c.decoded_as.empty()) return;
    args = {"render", in, "-o", dir / "lossless.mkv", "--codec", "ffv1", "--jobs", "3"};
    for (const std::string &o : c.settings.options()) args.push_back(o);
    r = tessarin(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string matrix = c.decoded_as.substr(0, c.decoded_as.find(':')),
                      range = c.decoded_as.substr(c.decoded_as.find(':') + 1);
    const auto decoded = decode_frames(in, bytes, "scale=in_color_matrix=" + matrix + ":in_range=" + range);
    const auto expected = module_applied(decoded, c.width, c.height, c.settings);
    const auto got = decode_frames(dir / "lossless.mkv", bytes);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Render, ClipKindTest, ::testing::ValuesIn(clip_kinds),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the frames of today's path ----------------------------------------------

struct PixelCase {
    const char *name;
    int width, height;
    std::string file;                // its extension picks the container
    std::vector<std::string> coding; // ffmpeg's options for the clip
    std::string source = "testsrc2"; // testsrc2 evens odd sizes out, testsrc keeps them
};

void PrintTo(const PixelCase &c, std::ostream *os) { *os << c.name; }

class BitExactTest : public ::testing::TestWithParam<PixelCase> {
protected:
    TempDir dir;
};

// The module sees, for 8-bit BT.601 pictures of every layout, exactly the
// frames `ffmpeg -pix_fmt bgr24` gives (the pipes' path before, and the
// frei0r bridge's reference): a render's lossless frames are the module
// applied to those.
TEST_P(BitExactTest, EightBitBt601FramesAreFfmpegsOwn) {
    const PixelCase &c = GetParam();
    const std::string in = dir / c.file;
    std::vector<std::string> a = {"-f", "lavfi", "-i",
                                  c.source + "=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=25",
                                  "-frames:v", "6"};
    a.insert(a.end(), c.coding.begin(), c.coding.end());
    a.push_back(in);
    ffmpeg(a);
    const ModuleSettings settings = {60, 2, true};
    std::vector<std::string> args = {"render", in, "-o", dir / "out.mkv", "--codec", "ffv1", "--jobs", "2"};
    for (const std::string &o : settings.options()) args.push_back(o);
    Result r = tessarin(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const size_t bytes = static_cast<size_t>(c.width) * c.height * 3;
    const auto expected = module_applied(decode_frames(in, bytes), c.width, c.height, settings);
    const auto got = decode_frames(dir / "out.mkv", bytes);
    ASSERT_EQ(got.size(), 6u);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == expected[i]) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Render, BitExactTest,
    ::testing::Values(PixelCase{"yuv420p", 64, 48, "in.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}},
                      PixelCase{"yuv420p_odd_size", 61, 45, "in.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv420p"}, "testsrc"},
                      PixelCase{"yuv420p_tagged_bt601", 64, 48, "in.mkv",
                                {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-colorspace", "smpte170m"}},
                      PixelCase{"yuv420p_full_range", 64, 48, "in.mkv",
                                {"-c:v", "ffv1", "-pix_fmt", "yuv420p", "-colorspace", "bt470bg", "-color_range", "pc"}},
                      PixelCase{"yuv422p", 64, 48, "in.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv422p"}},
                      PixelCase{"yuv444p", 64, 48, "in.mkv", {"-c:v", "ffv1", "-pix_fmt", "yuv444p"}},
                      PixelCase{"yuvj420p_mjpeg", 64, 48, "in.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}},
                      PixelCase{"nv12", 64, 48, "in.nut", {"-c:v", "rawvideo", "-pix_fmt", "nv12"}},
                      PixelCase{"gray", 64, 48, "in.mkv", {"-c:v", "ffv1", "-pix_fmt", "gray"}},
                      PixelCase{"pal8", 64, 48, "in.nut", {"-c:v", "rawvideo", "-pix_fmt", "pal8"}},
                      PixelCase{"rgb", 64, 48, "in.mkv", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}},
                      PixelCase{"h264_sd", 720, 576, "in.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- a disk that fills -----------------------------------------------------

// Runs `args` with `bytes` of room for the output directory `room`: a tmpfs
// of that size mounted in a mount namespace of its own (as root, or as the
// root of a user namespace), else a limit on the size of files
// (RLIMIT_FSIZE, which fails a write as a full disk does). `how` says which,
// or is empty if neither can be had; `left` lists what is in `room` after.
// CLI_TEST_ROOM=rlimit in the environment takes the limit at once.
Result with_room(const std::string &room, long bytes, const std::vector<std::string> &args, std::string &how,
                 std::string &left) {
    const char *forced = std::getenv("CLI_TEST_ROOM");
    const bool limit_only = forced && std::string(forced) == "rlimit";
    const std::string script =
        "room=$1 size=$2; shift 2; mkdir -p \"$room\"\n"
        "mount -t tmpfs -o size=$size tmpfs \"$room\" 2>/dev/null || exit 77\n"
        // A tmpfs has at least one page: filled, it has no room at all.
        "[ \"$size\" -le 4096 ] && head -c 4096 /dev/zero >\"$room/.filler\"\n"
        "\"$@\"; rc=$?; ls -A \"$room\" >\"$room.left\"; exit $rc\n";
    std::vector<std::string> mounted = {"unshare", "--map-root-user", "--mount", "bash", "-c", script, "bash", room,
                                        std::to_string(std::max(bytes, 4096L))};
    mounted.insert(mounted.end(), args.begin(), args.end());
    Result r = limit_only ? Result{77, {}, {}} : run(mounted);
    if (r.code != 77 && exists(room + ".left")) {
        how = "tmpfs";
        left = read_file(room + ".left");
        left.erase(std::remove(left.begin(), left.end(), '\n'), left.end());
        if (left == ".filler") left.clear();
        return r;
    }
    if (run({"prlimit", "--version"}).code != 0) return how.clear(), r;
    mkdir(room.c_str(), 0755);
    // The limit holds for every file the program writes, its standard error
    // (a file here) too: that goes through a pipe.
    std::vector<std::string> limited = {"bash", "-c", "prlimit --fsize=$0 \"$@\" 2>&1 >/dev/null | cat >&2; "
                                                      "exit ${PIPESTATUS[0]}",
                                        std::to_string(bytes)};
    limited.insert(limited.end(), args.begin(), args.end());
    how = "RLIMIT_FSIZE";
    r = run(limited);
    for (const std::string &name : TempDir::names_in(room)) left += name;
    return r;
}

enum class FillsAt { start, middle, end };

class DiskFullTest : public ::testing::TestWithParam<FillsAt> {
protected:
    TempDir dir;
};

// An MP4 is finished last: its index is written, and moved to the front,
// when every frame is in. A disk that fills at any point fails the render
// with the reason, and nothing is left, under the output's name or another.
TEST_P(DiskFullTest, FailsTheRenderAndLeavesNothing) {
    std::vector<std::string> a = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=50"};
    a.insert(a.end(), tone.begin(), tone.end());
    a.insert(a.end(), {"-t", "20", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", dir / "in.mp4"});
    ffmpeg(a);
    const std::vector<std::string> settings = {"--cells", "20", "--jobs", "2"};
    std::vector<std::string> whole = {TESSARIN_BIN, "render", dir / "in.mp4", "-o", dir / "whole.mp4"};
    whole.insert(whole.end(), settings.begin(), settings.end());
    Result r = run(whole);
    ASSERT_EQ(r.code, 0) << r.err;
    // The index's size, from the finished file's top-level boxes.
    const std::string file = read_file(dir / "whole.mp4");
    long index = 0;
    for (size_t at = 0; at + 8 <= file.size();) {
        const uint32_t size = static_cast<uint8_t>(file[at]) << 24 | static_cast<uint8_t>(file[at + 1]) << 16 |
                              static_cast<uint8_t>(file[at + 2]) << 8 | static_cast<uint8_t>(file[at + 3]);
        if (file.compare(at + 4, 4, "moov") == 0) index = size;
        if (size < 8) break;
        at += size;
    }
    ASSERT_GT(index, 4 * 4096) << "an index of several pages, so that the limit falls inside it";
    const long total = static_cast<long>(file.size());
    const long room = GetParam() == FillsAt::start ? 0 : GetParam() == FillsAt::middle ? total / 2 : total - index / 2;

    std::vector<std::string> render = {TESSARIN_BIN, "render", dir / "in.mp4", "-o", dir / "room/out.mp4"};
    render.insert(render.end(), settings.begin(), settings.end());
    std::string how, left;
    r = with_room(dir / "room", room, render, how, left);
    if (how.empty()) GTEST_SKIP() << "neither a tmpfs of our own nor prlimit(1) for a file-size limit";
    EXPECT_NE(r.code, 0) << how;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("tessarin: cannot write output " + dir / "room/out.mp4", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.find("No space left on device") != std::string::npos ||
                r.err.find("File too large") != std::string::npos)
        << r.err;
    const std::string where = GetParam() == FillsAt::start ? ": " : GetParam() == FillsAt::middle ? " at frame " : " while finishing it: ";
    EXPECT_NE(r.err.find("out.mp4" + where), std::string::npos) << r.err;
    EXPECT_EQ(left, "") << how << ": nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(Render, DiskFullTest, ::testing::Values(FillsAt::start, FillsAt::middle, FillsAt::end),
                         [](const auto &info) {
                             return std::string(info.param == FillsAt::start    ? "at_the_start"
                                                : info.param == FillsAt::middle ? "in_the_middle"
                                                                                : "at_the_very_end");
                         });

} // namespace
} // namespace cli_test
